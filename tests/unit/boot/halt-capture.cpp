/*
 * Collects output_char bytes in one static string and turns halt_forever into a thrown Halted.
 */
#include "halt-capture.h"

#include "decompressor.h"

std::string &captured_output()
{
	static std::string text;
	return text;
}

void reset_output()
{
	captured_output().clear();
}

extern "C" void output_char(char c)
{
	captured_output().push_back(c);
}

extern "C" void halt_forever(void)
{
	throw Halted{};
}
