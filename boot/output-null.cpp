// Character output of the image users get: the decompressor has no output device, so every
// byte is discarded.
#include "decompressor.h"

extern "C" void output_char(char) {}
