// Test doubles for the decompressor's output hook and halt loop: output is captured, and the
// halt loop ends the call with an exception the test can catch.
#pragma once

#include <string>

struct Halted {};

// Everything output_char received since the last reset_output().
std::string &captured_output();
void reset_output();
