// The heap's arithmetic: 8-byte rounding, the end test, live counting and the reset to the
// start when the last block is released.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decompressor.h"

namespace {

constexpr uint32_t kStart = 0x40010000;

struct Step {
	enum Kind { Alloc, Free } kind;
	int32_t size;      // Alloc: requested size
	uint32_t expected; // Alloc: expected block address (0 = NULL)
};

Step alloc(int32_t size, uint32_t expected) { return {Step::Alloc, size, expected}; }
Step release() { return {Step::Free, 0, 0}; }

struct Scenario {
	const char *name;
	uint32_t start;
	uint32_t end;
	std::vector<Step> steps;
	uint32_t next_after;      // heap_next after the steps
	int32_t live_after;       // heap_live_count after the steps
};

void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }

class HeapScenario : public testing::TestWithParam<Scenario> {
protected:
	void SetUp() override
	{
		heap_next = 0;
		heap_live_count = 0;
		heap_start = GetParam().start;
		heap_end = GetParam().end;
	}
};

TEST_P(HeapScenario, HandsOutAndTakesBack)
{
	const Scenario &s = GetParam();
	int n = 0;
	for (const Step &step : s.steps) {
		++n;
		if (step.kind == Step::Free) {
			heap_free(reinterpret_cast<void *>(0xdead0000u));
			continue;
		}
		void *block = heap_alloc(step.size);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(block), step.expected) << "step " << n;
	}
	EXPECT_EQ(heap_next, s.next_after);
	EXPECT_EQ(heap_live_count, s.live_after);
}

const Scenario scenarios[] = {
	{"FirstBlockIsTheStartRoundedUpTo8", kStart + 3, kStart + 0x10000,
	 {alloc(16, kStart + 8)}, kStart + 24, 1},
	{"SizeZeroCountsAsALiveBlock", kStart, kStart + 0x10000,
	 {alloc(5, kStart), alloc(0, kStart + 8)}, kStart + 8, 2},
	{"NegativeSizeChangesNothing", kStart, kStart + 0x10000,
	 {alloc(4, kStart), alloc(-1, 0)}, kStart + 4, 1},
	{"TwoOneByteBlocksAreEightApart", kStart, kStart + 0x10000,
	 {alloc(1, kStart), alloc(1, kStart + 8)}, kStart + 9, 2},
	{"BlockMayNotTakeTheLastByte", kStart, kStart + 0x10000,
	 {alloc(0x10000, 0)}, 0, 0},
	{"BlockEndingOneByteBeforeTheEndFits", kStart, kStart + 0x10000,
	 {alloc(0xffff, kStart)}, kStart + 0xffff, 1},
	{"LastReleaseReturnsToTheStart", kStart, kStart + 0x10000,
	 {alloc(1208, kStart), alloc(56, kStart + 1208), alloc(28456, kStart + 1264), release(),
	  release(), release(), alloc(8, kStart)},
	 kStart + 8, 1},
	{"PartialReleaseReusesNothing", kStart, kStart + 0x10000,
	 {alloc(100, kStart), alloc(100, kStart + 104), release(), alloc(8, kStart + 208)},
	 kStart + 216, 2},
	{"EndZeroMeansNoLimit", 0x80000000u, 0,
	 {alloc(0x7ffffff0, 0x80000000u)}, 0xfffffff0u, 1},
	// A request that does not fit leaves the rest of the heap usable.
	{"FailedRequestTakesNoRoom", kStart, kStart + 0x10000,
	 {alloc(0x8000, kStart), alloc(0x9000, 0), alloc(0x7000, kStart + 0x8000)},
	 kStart + 0xf000, 2},
	// Block + size past 4 GiB: refused instead of wrapping around to low memory.
	{"RequestWrappingPast4GiBFails", 0xfffff000u, 0,
	 {alloc(0x2000, 0)}, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Heap, HeapScenario, testing::ValuesIn(scenarios),
                         [](const auto &info) { return std::string(info.param.name); });

}
