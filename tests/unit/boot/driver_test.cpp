// The driver over the real decoding call: what it outputs, what it records, and how every
// failure ends in the halt.
#include <gtest/gtest.h>

#include <cstring>

#include "decompressor.h"
#include "halt-capture.h"
#include "xz-streams.h"

// The payload area of the image: the stream at its start, the size word at its end.
asm(".pushsection .data\n"
    ".balign 8\n"
    ".globl compressed_payload_start\n"
    "compressed_payload_start:\n"
    ".space 0x40000\n"
    ".globl compressed_payload_end\n"
    "compressed_payload_end:\n"
    ".popsection\n");

namespace {

// Both the decoded size and the default size word.
constexpr size_t kKernelSize = 200 * 1024;
// Passed through the driver and expected back in boot_machine_id.
constexpr uint32_t kMachine = 0x8e0;

// Clears the whole area first so no earlier test's bytes remain between the stream and the size
// word, which is stored little-endian: 204800 (0x32000) becomes 00 20 03 00.
void place_payload(const Bytes &stream, uint32_t size_word)
{
	// The asm above places the area in .data, so writing through the cast works.
	auto *start = const_cast<uint8_t *>(compressed_payload_start);
	size_t length = static_cast<size_t>(compressed_payload_end - compressed_payload_start);
	// Stream and size word together must fit in the 0x40000-byte area.
	ASSERT_LE(stream.size() + 4, length);
	std::memset(start, 0, length);
	std::memcpy(start, stream.data(), stream.size());
	for (size_t i = 0; i < 4; ++i)
		start[length - 4 + i] = static_cast<uint8_t>(size_word >> (8 * i));
}

class Driver : public testing::Test {
protected:
	// Static and aligned to 8, so the heap's start needs no rounding.
	alignas(8) static inline uint8_t heap[0x10000];

	void SetUp() override
	{
		reset_output();
		// The heap's counters are globals and must be cleared for each test.
		heap_next = 0;
		heap_live_count = 0;
		// 64 spare bytes of 0xa5 past the kernel's size show any write beyond the size word.
		kernel.assign(kKernelSize + 64, 0xa5);
	}

	uint32_t address(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

	// Runs the driver; true when it returned, false when it halted.
	bool run(uint32_t heap_bytes = sizeof heap)
	{
		// The Halted thrown by the halt_forever double is the only way a halt ends the call.
		try {
			decompress_payload(address(kernel.data()), address(heap), address(heap) + heap_bytes,
			                   kMachine);
			return true;
		} catch (const Halted &) {
			return false;
		}
	}

	Bytes kernel;
};

// Built once per test binary and shared by every test.
const Bytes &sample()
{
	static const Bytes data = sample_kernel(kKernelSize);
	return data;
}

TEST_F(Driver, DecodesIntoTheKernelAndReturns)
{
	// The size word equals the exact decoded size.
	place_payload(xz_compress(sample()), kKernelSize);
	ASSERT_TRUE(run());
	EXPECT_EQ(captured_output(), "Uncompressing Kovra... done, booting the kernel.\n");
	EXPECT_TRUE(std::equal(sample().begin(), sample().end(), kernel.begin()));
	// The driver records the kernel address, machine id and heap bounds in globals.
	EXPECT_EQ(kernel_output, address(kernel.data()));
	EXPECT_EQ(boot_machine_id, kMachine);
	EXPECT_EQ(heap_start, address(heap));
	EXPECT_EQ(heap_end, address(heap) + 0x10000);
	EXPECT_EQ(heap_live_count, 0);
}

// prepare changes the stream, size word or heap size before the payload is placed.
struct Failure {
	const char *name;
	void (*prepare)(Bytes &stream, uint32_t &size_word, uint32_t &heap_bytes);
	const char *message;
};

// Lets gtest print a parameter by its name.
void PrintTo(const Failure &f, std::ostream *os) { *os << f.name; }

class DriverFailure : public Driver, public testing::WithParamInterface<Failure> {};

TEST_P(DriverFailure, HaltsWithTheMessage)
{
	Bytes stream = xz_compress(sample());
	uint32_t size_word = kKernelSize, heap_bytes = sizeof heap;
	GetParam().prepare(stream, size_word, heap_bytes);
	place_payload(stream, size_word);

	EXPECT_FALSE(run(heap_bytes));
	EXPECT_EQ(captured_output(),
	          std::string("Uncompressing Kovra...\n\n") + GetParam().message + "\n\n -- System halted");
	EXPECT_EQ(heap_live_count, 0);
	// For SizeWordTooSmall the check starts 4096 bytes short of 200 KiB.
	for (size_t i = size_word; i < kernel.size(); ++i)
		ASSERT_EQ(kernel[i], 0xa5) << "written past the size word's end at " << i;
}

INSTANTIATE_TEST_SUITE_P(Payloads, DriverFailure,
	testing::Values(
		Failure{"WrongMagic", [](Bytes &s, uint32_t &, uint32_t &) { s[1] = 'X'; },
		        "Input is not in the XZ format (wrong magic bytes)"},
		Failure{"CorruptByte", [](Bytes &s, uint32_t &, uint32_t &) { s[s.size() / 2] ^= 0x40; },
		        "XZ-compressed data is corrupt"},
		Failure{"HeapTooSmall", [](Bytes &, uint32_t &, uint32_t &heap) { heap = 16 * 1024; },
		        "XZ decompressor ran out of memory"},
		// A size word smaller than what the stream decodes to: the decoder stops at it.
		Failure{"SizeWordTooSmall", [](Bytes &, uint32_t &size, uint32_t &) { size -= 4096; },
		        "XZ-compressed data is corrupt"}),
	[](const auto &info) { return std::string(info.param.name); });

struct Trap {
	const char *name;
	void (*fire)();
	const char *output;
};

void PrintTo(const Trap &t, std::ostream *os) { *os << t.name; }

class Traps : public testing::TestWithParam<Trap> {};

TEST_P(Traps, HaltWithTheirMessage)
{
	reset_output();
	EXPECT_THROW(GetParam().fire(), Halted);
	EXPECT_EQ(captured_output(), GetParam().output);
}

// Each message is framed as two newlines, the message, two newlines and the halt line, so even the
// empty one outputs four newlines.
INSTANTIATE_TEST_SUITE_P(Halt, Traps,
	testing::Values(
		Trap{"EmptyMessage", [] { halt_with_message(""); }, "\n\n\n\n -- System halted"},
		Trap{"DivisionByZero", [] { division_by_zero_trap(); },
		     "\n\nAttempting division by 0!\n\n -- System halted"},
		Trap{"BufferOverflow", [] { buffer_overflow_trap("strnlen"); },
		     "\n\ndetected buffer overflow\n\n -- System halted"}),
	[](const auto &info) { return std::string(info.param.name); });

}
