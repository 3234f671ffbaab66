/*
 * Makes the tests' input: a repeatable pseudo-random byte pattern, and its XZ stream, made by
 * running the xz program on a temporary file and reading its standard output through a pipe.
 */
#include "xz-streams.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

Bytes sample_kernel(size_t size)
{
	Bytes data(size);
	uint32_t state = 0x12345678;
	for (size_t i = 0; i < size; ++i) {
		// A linear congruential step from a fixed seed gives the same bytes each run; every other
		// 512-byte block keeps only four bits, which adds repeats.
		state = state * 1103515245u + 12345u;
		// Every fourth byte a condition/opcode byte of an ARM instruction; runs of repeats.
		data[i] = (i % 4 == 3) ? 0xe0 | ((state >> 28) & 0x0f)
		                       : static_cast<uint8_t>((state >> 24) & ((i / 512) % 2 ? 0x0f : 0xff));
	}
	return data;
}

Bytes xz_compress(const Bytes &data, const std::string &options)
{
	char in_name[] = "/tmp/kovra-xz-in-XXXXXX";
	int fd = mkstemp(in_name);
	if (fd < 0)
		throw std::runtime_error("mkstemp");
	if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
		throw std::runtime_error("write");
	close(fd);

	std::string command = "xz --format=xz --threads=1 --stdout " + options + " " + in_name;
	FILE *pipe = popen(command.c_str(), "r");
	if (!pipe)
		throw std::runtime_error("popen " + command);
	Bytes out;
	uint8_t buffer[65536];
	size_t n;
	while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
		out.insert(out.end(), buffer, buffer + n);
	int status = pclose(pipe);
	unlink(in_name);
	// A nonzero exit status or empty output throws, after the temporary file is removed.
	if (status != 0 || out.empty())
		throw std::runtime_error("xz failed: " + command);
	return out;
}
