// Outcomes of the XZ decoding call: what it accepts, what it refuses with which message, and
// that the heap is back at its start afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decompressor.h"
#include "xz-streams.h"

namespace {

// Both the decoded size and the output room given by default.
constexpr size_t kKernelSize = 300 * 1024;
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xa5;

// record_message is passed as a plain callback, so it writes into this namespace-level vector,
// cleared in SetUp.
std::vector<std::string> messages;

void record_message(const char *message)
{
	messages.emplace_back(message);
}

class XzDecode : public testing::Test {
protected:
	alignas(8) static inline uint8_t heap[0x10000];

	void SetUp() override
	{
		messages.clear();
		// The heap is static, so its bounds and counters are set again for each test.
		heap_start = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap));
		heap_end = heap_start + sizeof heap;
		heap_next = 0;
		heap_live_count = 0;
	}

	// Decodes `stream` into a buffer of `room` bytes followed by guard bytes.
	int decode(const Bytes &stream, size_t room = kKernelSize)
	{
		// Reassigned for each call so the guard bytes show only this call's writes.
		output.assign(room + kGuard, kGuardByte);
		return xz_decompress_buffer(stream.data(), static_cast<uint32_t>(stream.size()),
		                            output.data(), static_cast<uint32_t>(room), record_message);
	}

	void expect_heap_released()
	{
		EXPECT_EQ(heap_live_count, 0);
		// After the last release heap_next is back at the start; it stays 0 if nothing was
		// allocated.
		EXPECT_TRUE(heap_next == 0 || heap_next == heap_start) << std::hex << heap_next;
	}

	void expect_guard_intact(size_t room)
	{
		for (size_t i = room; i < output.size(); ++i)
			ASSERT_EQ(output[i], kGuardByte) << "byte written past the limit at " << i;
	}

	Bytes output;
};

const Bytes &kernel()
{
	static const Bytes data = sample_kernel(kKernelSize);
	return data;
}

const Bytes &image_stream()
{
	// Compressed once with the image's default options and shared.
	static const Bytes stream = xz_compress(kernel());
	return stream;
}

TEST_F(XzDecode, DecodesTheImagesStreamCompletely)
{
	ASSERT_EQ(decode(image_stream()), 0);
	EXPECT_TRUE(messages.empty());
	EXPECT_TRUE(std::equal(kernel().begin(), kernel().end(), output.begin()));
	expect_heap_released();
}

struct Accepted {
	const char *name;
	const char *options;
};

void PrintTo(const Accepted &p, std::ostream *os) { *os << p.name; }

class XzAccepted : public XzDecode, public testing::WithParamInterface<Accepted> {};

TEST_P(XzAccepted, DecodesIt)
{
	Bytes stream = xz_compress(kernel(), GetParam().options);
	// On failure the first reported message is printed.
	ASSERT_EQ(decode(stream), 0) << (messages.empty() ? "" : messages.front());
	EXPECT_TRUE(std::equal(kernel().begin(), kernel().end(), output.begin()));
	expect_heap_released();
}

INSTANTIATE_TEST_SUITE_P(Streams, XzAccepted,
	testing::Values(Accepted{"Lzma2Alone", "--check=crc32 --lzma2=preset=1"},
	                Accepted{"NoIntegrityCheck", "--check=none --arm --lzma2=preset=6"},
	                Accepted{"SmallDictionary", "--check=crc32 --arm --lzma2=dict=64KiB"}),
	[](const auto &info) { return std::string(info.param.name); });

struct Refused {
	const char *name;
	const char *options;
	const char *message;
};

void PrintTo(const Refused &p, std::ostream *os) { *os << p.name; }

class XzRefused : public XzDecode, public testing::WithParamInterface<Refused> {};

TEST_P(XzRefused, ReportsOneMessage)
{
	Bytes stream = xz_compress(kernel(), GetParam().options);
	EXPECT_EQ(decode(stream), -1);
	// ASSERT so that front() is never read on an empty vector.
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages.front(), GetParam().message);
	expect_heap_released();
	expect_guard_intact(kKernelSize);
}

constexpr const char *kUnsupported =
	"Input was encoded with settings that are not supported by this XZ decoder";

INSTANTIATE_TEST_SUITE_P(Streams, XzRefused,
	testing::Values(Refused{"X86BranchConverter", "--check=crc32 --x86 --lzma2", kUnsupported},
	                Refused{"ThumbBranchConverter", "--check=crc32 --armthumb --lzma2", kUnsupported},
	                Refused{"Crc64Check", "--check=crc64 --arm --lzma2", kUnsupported},
	                Refused{"Sha256Check", "--check=sha256 --arm --lzma2", kUnsupported},
	                Refused{"DeltaFilter", "--check=crc32 --delta=dist=4 --lzma2", kUnsupported}),
	[](const auto &info) { return std::string(info.param.name); });

// Offset of the block's CRC32 check: right in front of the index, whose size the stream
// footer records as (size / 4) - 1 in its bytes 4..7.
size_t check_offset(const Bytes &s)
{
	// The stream footer is the last 12 bytes; its backward-size field is little-endian at bytes 4
	// to 7. Example: a value of 2 gives a 12-byte index, so in a 1000-byte stream the footer is at
	// 988 and the check at 972.
	size_t footer = s.size() - 12;
	// The top byte is widened to uint32_t first, since a uint8_t promotes to int and a value of
	// 0x80 or more shifted by 24 would not fit in an int.
	uint32_t backward = s[footer + 4] | s[footer + 5] << 8 | s[footer + 6] << 16 |
	                    static_cast<uint32_t>(s[footer + 7]) << 24;
	size_t index_size = (static_cast<size_t>(backward) + 1) * 4;
	return footer - index_size - 4;
}

struct Damage {
	const char *name;
	void (*apply)(Bytes &);
	const char *message;
};

void PrintTo(const Damage &p, std::ostream *os) { *os << p.name; }

class XzDamaged : public XzDecode, public testing::WithParamInterface<Damage> {};

TEST_P(XzDamaged, ReportsOneMessage)
{
	// A copy, so the shared stream stays intact.
	Bytes stream = image_stream();
	GetParam().apply(stream);
	EXPECT_EQ(decode(stream), -1);
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages.front(), GetParam().message);
	expect_heap_released();
	expect_guard_intact(kKernelSize);
}

INSTANTIATE_TEST_SUITE_P(Streams, XzDamaged,
	testing::Values(
		Damage{"WrongMagic", [](Bytes &s) { s[0] ^= 0xff; },
		       "Input is not in the XZ format (wrong magic bytes)"},
		Damage{"ByteInTheMiddle", [](Bytes &s) { s[s.size() / 2] ^= 0xff; },
		       "XZ-compressed data is corrupt"},
		Damage{"CheckDamaged", [](Bytes &s) { s[check_offset(s)] ^= 0x01; },
		       "XZ-compressed data is corrupt"},
		Damage{"CutInTheMiddle", [](Bytes &s) { s.resize(s.size() / 2); },
		       "XZ-compressed data is corrupt"},
		Damage{"FooterMissing", [](Bytes &s) { s.resize(s.size() - 12); },
		       "XZ-compressed data is corrupt"}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(XzDecode, BytesBehindTheStreamAreIgnored)
{
	Bytes stream = image_stream();
	// 00 b0 04 00 is 0x4b000 little-endian, 300 KiB, as in the image's payload area.
	for (uint8_t b : {0x00, 0xb0, 0x04, 0x00}) // the size word
		stream.push_back(b);
	ASSERT_EQ(decode(stream), 0);

	Bytes second = xz_compress(Bytes(1000, 0x55));
	stream.insert(stream.end(), second.begin(), second.end());
	// The second stream sits behind the size word; decoding stops after the first stream, so the
	// kernel still matches and nothing lands past the room.
	ASSERT_EQ(decode(stream), 0);
	EXPECT_TRUE(std::equal(kernel().begin(), kernel().end(), output.begin()));
	expect_guard_intact(kKernelSize); // the second stream is not decoded
}

// The decoder's state takes three blocks of 1208, 56 and 28,456 bytes; the heap never hands
// out its last byte.
TEST_F(XzDecode, HeapTooSmallForTheDecoderState)
{
	// The three blocks are multiples of 8 and lie back to back, so they fill exactly 29720 bytes,
	// and the last block would take the heap's last byte, which it is refused.
	heap_end = heap_start + 1208 + 56 + 28456;
	EXPECT_EQ(decode(image_stream()), -1);
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages.front(), "XZ decompressor ran out of memory");
	expect_heap_released();

	messages.clear();
	// One more byte lets all three blocks fit.
	heap_end += 1;
	EXPECT_EQ(decode(image_stream()), 0);
	EXPECT_TRUE(messages.empty());
}

// The output limit holds against a stream that decodes to more than the room given.
TEST_F(XzDecode, OutputNeverPassesTheLimit)
{
	// One byte short of the decoded size; the guard check starts at room, so even the kernel's
	// last byte must stay unwritten.
	constexpr size_t room = kKernelSize - 1;
	EXPECT_EQ(decode(image_stream(), room), -1);
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages.front(), "XZ-compressed data is corrupt");
	expect_guard_intact(room);
	expect_heap_released();
}

}
