// XZ streams for the tests, made by the xz program from Debian's xz-utils.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Pseudo-random data with repeats, so that the encoder finds matches: looks a little like code.
Bytes sample_kernel(size_t size);

// Compresses data with `xz <options>`; the image's own settings by default.
Bytes xz_compress(const Bytes &data,
                  const std::string &options = "--check=crc32 --arm --lzma2=preset=6,dict=32MiB");
