// The kernel's random seed: which sources end up in the table and in what order, every failure
// and its warnings, what is zeroed before it is given back, and the guards on the sizes the
// firmware reports.
#include "random-seed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "stub-fixture.h"

using namespace efi_stub;
using fakefw::Arguments;
using fakefw::Rng;
using fakefw::Service;

namespace {

const std::u16string_view VARIABLE = u"RandomSeed";
constexpr UINT32 VARIABLE_ATTRIBUTES = 0x7; // non-volatile, boot and runtime access

constexpr EFI_GUID OTHER_ALGORITHM{
	0x6b1b3e5d, 0x0c7a, 0x4f5a, {0x8e, 0x2b, 0x41, 0x11, 0x3d, 0x0a, 0x6e, 0x22}};

const std::string ALLOCATION_WARNING =
	"EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
const std::string NO_SEED_WARNING =
	"EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\r\n";
const std::string RETAINING_WARNING = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// The bytes of each source: the generator's count up from 0x10 (the fake's generator), the
// variable's from 0x80, an earlier table's from 0xc0.
std::vector<uint8_t> counting(uint8_t first, size_t n)
{
	std::vector<uint8_t> bytes(n);
	for (size_t i = 0; i < n; ++i)
		bytes[i] = static_cast<uint8_t>(first + i);
	return bytes;
}
std::vector<uint8_t> generator_bytes() { return counting(0x10, SEED_RNG_BYTES); }
std::vector<uint8_t> variable_bytes(size_t n) { return counting(0x80, n); }
std::vector<uint8_t> earlier_bytes(size_t n) { return counting(0xc0, n); }

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// The variable's two GetVariable calls: the size probe (no buffer) and the read into the block.
bool size_probe(const Arguments &a) { return a.at<void *>(4) == nullptr; }
bool read_into_block(const Arguments &a) { return a.at<void *>(4) != nullptr; }

enum class Generator { none, raw, default_only, failing };

class RandomSeed : public efi_test::StubTest {
protected:
	void add_generator(Generator kind)
	{
		switch (kind) {
		case Generator::none:
			break;
		case Generator::raw:
			fw.add<Rng>(nullptr);
			break;
		case Generator::default_only: // refuses the raw algorithm
			fw.add<Rng>(nullptr, std::vector<EFI_GUID>{OTHER_ALGORITHM});
			break;
		case Generator::failing:
			fw.add<Rng>(nullptr);
			fw.fail(Rng::GetRNG, EFI_DEVICE_ERROR);
			break;
		}
	}

	void set_seed_variable(size_t size)
	{
		fw.set_variable(VARIABLE, KOVRA_EFI_SEED_TABLE_GUID, VARIABLE_ATTRIBUTES,
				variable_bytes(size));
	}
	bool variable_left() const
	{
		return fw.variable(VARIABLE, KOVRA_EFI_SEED_TABLE_GUID).has_value();
	}

	// An earlier stage's table in firmware pool, installed under the seed GUID.
	seed_table *add_earlier_table(uint32_t seed_size)
	{
		void *block = nullptr;
		EXPECT_EQ(fw.allocate_pool(EfiACPIReclaimMemory, 4 + seed_size, &block), EFI_SUCCESS);
		auto *table = static_cast<seed_table *>(block);
		table->seed_size = seed_size;
		const std::vector<uint8_t> bytes = earlier_bytes(seed_size);
		std::memcpy(table->seed_bytes, bytes.data(), bytes.size());
		fw.add_config_table(KOVRA_EFI_SEED_TABLE_GUID, table);
		return table;
	}
	bool earlier_intact(const seed_table *table, uint32_t seed_size) const
	{
		return fw.pool_block(table) && table->seed_size == seed_size &&
		       std::vector<uint8_t>(table->seed_bytes, table->seed_bytes + seed_size) ==
			       earlier_bytes(seed_size);
	}

	const seed_table *installed() const
	{
		return static_cast<const seed_table *>(fw.config_table(KOVRA_EFI_SEED_TABLE_GUID));
	}

	// The next FreePool keeps its block and shows what it held then (the fake poisons what it
	// frees).
	std::vector<uint8_t> *keep_next_freed_block()
	{
		fw.fail(Service::FreePool, EFI_SUCCESS).next().out([this](const Arguments &a) {
			auto *block = static_cast<const uint8_t *>(a.at<void *>(0));
			const auto pool = fw.pool_block(block);
			ASSERT_TRUE(pool);
			freed_ = std::vector<uint8_t>(block, block + pool->size);
		});
		return &freed_;
	}

private:
	std::vector<uint8_t> freed_;
};

class RandomSeedNothingToGather : public RandomSeed,
				   public testing::WithParamInterface<uint32_t> {};

// No generator and no variable: nothing is allocated, printed or installed, and an earlier table
// stays as it is, whatever its size.
TEST_P(RandomSeedNothingToGather, TouchesNothing)
{
	const uint32_t earlier_size = GetParam();
	const seed_table *earlier = earlier_size ? add_earlier_table(earlier_size) : nullptr;
	EXPECT_EQ(install_random_seed(), EFI_NOT_FOUND);
	EXPECT_EQ(fw.call_count(Service::AllocatePool), 0u);
	EXPECT_EQ(fw.call_count(Service::InstallConfigurationTable), 0u);
	EXPECT_EQ(console(), "");
	EXPECT_EQ(installed(), earlier);
	if (earlier) {
		EXPECT_TRUE(earlier_intact(earlier, earlier_size));
	}
}

INSTANTIATE_TEST_SUITE_P(EarlierTables, RandomSeedNothingToGather, testing::Values(0u, 16u, 513u));

struct Fail {
	fakefw::CallName call;
	EFI_STATUS status;
	bool (*which)(const Arguments &) = nullptr; // none: the step makes that call once
};

struct SourcesCase {
	const char *name;
	Generator generator;
	size_t variable;  // 0: none
	uint32_t earlier; // 0: none
	std::optional<Fail> fail;
	EFI_STATUS status;
	std::vector<uint8_t> seed; // empty: no new table
	uint32_t block_size;
	unsigned rng_calls;
	bool variable_left = false;
	bool earlier_taken = false;
	std::string console = "";
};

void PrintTo(const SourcesCase &c, std::ostream *os) { *os << c.name; }

class RandomSeedSources : public RandomSeed, public testing::WithParamInterface<SourcesCase> {};

TEST_P(RandomSeedSources, Gathered)
{
	const SourcesCase &c = GetParam();
	add_generator(c.generator);
	if (c.variable)
		set_seed_variable(c.variable);
	seed_table *earlier = c.earlier ? add_earlier_table(c.earlier) : nullptr;
	if (c.fail) {
		fakefw::Fault &fault = fw.fail(c.fail->call, c.fail->status);
		if (c.fail->which)
			fault.when(c.fail->which);
	}
	const size_t pool_before = fw.pool_blocks_in_use();

	EXPECT_EQ(install_random_seed(), c.status);
	EXPECT_EQ(fw.call_count(Rng::GetRNG), c.rng_calls);
	EXPECT_EQ(variable_left(), c.variable_left);
	EXPECT_EQ(console(), c.console);
	if (c.earlier_taken) {
		EXPECT_FALSE(fw.pool_block(earlier)) << "the earlier table is given back";
	} else if (earlier) {
		EXPECT_TRUE(earlier_intact(earlier, c.earlier));
	}

	const seed_table *table = installed();
	if (c.seed.empty()) {
		EXPECT_EQ(table, earlier) << "no new table";
		EXPECT_EQ(fw.pool_blocks_in_use(), pool_before) << "nothing stays allocated";
		return;
	}
	ASSERT_NE(table, earlier);
	const auto pool = fw.pool_block(table);
	ASSERT_TRUE(pool);
	EXPECT_EQ(pool->type, EfiACPIReclaimMemory);
	EXPECT_EQ(pool->size, c.block_size);
	ASSERT_EQ(table->seed_size, c.seed.size());
	EXPECT_EQ(std::vector<uint8_t>(table->seed_bytes, table->seed_bytes + c.seed.size()),
		  c.seed);
	// The block was zeroed before use: what seed_size does not cover is zero.
	const auto *block = reinterpret_cast<const uint8_t *>(table);
	EXPECT_EQ(std::vector<uint8_t>(block + 4 + c.seed.size(), block + c.block_size),
		  std::vector<uint8_t>(c.block_size - 4 - c.seed.size(), 0));
}

const std::vector<uint8_t> NO_SEED;

INSTANTIATE_TEST_SUITE_P(Cases, RandomSeedSources, testing::Values(
	SourcesCase{"GeneratorOnly", Generator::raw, 0, 0, {}, EFI_SUCCESS, generator_bytes(),
		    36, 1},
	SourcesCase{"RawRefusedDefaultAlgorithm", Generator::default_only, 0, 0, {},
		    EFI_SUCCESS, generator_bytes(), 36, 2},
	// The variable's bytes at offset 4; the 32 set aside for the generator lie behind them.
	SourcesCase{"FailingGeneratorVariable64", Generator::failing, 64, 0, {}, EFI_SUCCESS,
		    variable_bytes(64), 4 + 32 + 64, 1},
	SourcesCase{"VariableOnly", Generator::none, 24, 0, {}, EFI_SUCCESS, variable_bytes(24),
		    28, 0},
	SourcesCase{"AllThree", Generator::raw, 16, 16, {}, EFI_SUCCESS,
		    generator_bytes() + variable_bytes(16) + earlier_bytes(16), 68, 1, false, true},
	SourcesCase{"GeneratorAndEarlier16", Generator::raw, 0, 16, {}, EFI_SUCCESS,
		    generator_bytes() + earlier_bytes(16), 52, 1, false, true},
	SourcesCase{"Earlier512IsTaken", Generator::raw, 0, 512, {}, EFI_SUCCESS,
		    generator_bytes() + earlier_bytes(512), 548, 1, false, true},
	SourcesCase{"Earlier513IsNot", Generator::raw, 0, 513, {}, EFI_SUCCESS,
		    generator_bytes(), 36, 1},
	SourcesCase{"VariableReadFails", Generator::raw, 16, 0,
		    Fail{Service::GetVariable, EFI_DEVICE_ERROR, read_into_block}, EFI_SUCCESS,
		    generator_bytes(), 52, 1, true},
	SourcesCase{"DeletionFailsGeneratorAlone", Generator::raw, 16, 0,
		    Fail{Service::SetVariable, EFI_WRITE_PROTECTED}, EFI_SUCCESS,
		    generator_bytes(), 52, 1, true},
	SourcesCase{"DeletionFailsNothingElse", Generator::none, 16, 0,
		    Fail{Service::SetVariable, EFI_WRITE_PROTECTED}, EFI_WRITE_PROTECTED, NO_SEED,
		    0, 0, true, false, NO_SEED_WARNING},
	// The last failing call's status: the deletion's, after the generator's.
	SourcesCase{"DeletionFailsAfterGeneratorFailed", Generator::failing, 16, 16,
		    Fail{Service::SetVariable, EFI_WRITE_PROTECTED}, EFI_WRITE_PROTECTED, NO_SEED,
		    0, 1, true, false, NO_SEED_WARNING + RETAINING_WARNING},
	SourcesCase{"FailingGeneratorWithEarlier", Generator::failing, 0, 16, {},
		    EFI_DEVICE_ERROR, NO_SEED, 0, 1, false, false,
		    NO_SEED_WARNING + RETAINING_WARNING},
	SourcesCase{"AllocationFails", Generator::raw, 16, 0,
		    Fail{Service::AllocatePool, EFI_OUT_OF_RESOURCES}, EFI_OUT_OF_RESOURCES,
		    NO_SEED, 0, 0, true, false, ALLOCATION_WARNING},
	SourcesCase{"AllocationFailsWithEarlier", Generator::raw, 0, 16,
		    Fail{Service::AllocatePool, EFI_OUT_OF_RESOURCES}, EFI_OUT_OF_RESOURCES,
		    NO_SEED, 0, 0, false, false, ALLOCATION_WARNING + RETAINING_WARNING},
	// The variable is gone with the zeroed block.
	SourcesCase{"InstallationFails", Generator::raw, 16, 16,
		    Fail{Service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES},
		    EFI_OUT_OF_RESOURCES, NO_SEED, 0, 1, false, false,
		    NO_SEED_WARNING + RETAINING_WARNING}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(RandomSeed, CallsInOrder)
{
	add_generator(Generator::raw);
	set_seed_variable(8);
	add_earlier_table(8);
	EXPECT_EQ(install_random_seed(), EFI_SUCCESS);
	std::vector<std::string> calls;
	for (const fakefw::CallRecord &r : fw.calls())
		calls.push_back(r.call);
	EXPECT_EQ(calls, (std::vector<std::string>{"LocateProtocol", "GetVariable", "AllocatePool",
						   "Rng.GetRNG", "GetVariable", "SetVariable",
						   "InstallConfigurationTable", "FreePool"}));
}

TEST_F(RandomSeed, GivenUpSeedIsZeroedBeforeItIsFreed)
{
	// The variable is read into the block, its deletion fails, nothing else came.
	set_seed_variable(16);
	fw.fail(Service::SetVariable, EFI_WRITE_PROTECTED);
	std::vector<uint8_t> *freed = keep_next_freed_block();
	EXPECT_EQ(install_random_seed(), EFI_WRITE_PROTECTED);
	EXPECT_EQ(*freed, std::vector<uint8_t>(20, 0));
}

TEST_F(RandomSeed, FailedInstallationZeroesTheGatheredSeed)
{
	add_generator(Generator::raw);
	set_seed_variable(16);
	fw.fail(Service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES);
	std::vector<uint8_t> *freed = keep_next_freed_block();
	EXPECT_EQ(install_random_seed(), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(*freed, std::vector<uint8_t>(52, 0));
	EXPECT_FALSE(variable_left()) << "deleted before the installation failed";
}

TEST_F(RandomSeed, TakenOverSeedIsZeroedBeforeItIsFreed)
{
	add_generator(Generator::raw);
	add_earlier_table(40);
	std::vector<uint8_t> *freed = keep_next_freed_block();
	EXPECT_EQ(install_random_seed(), EFI_SUCCESS);
	// Its seed_size stays; its bytes are zero.
	EXPECT_EQ(*freed, (std::vector<uint8_t>{40, 0, 0, 0} + std::vector<uint8_t>(40, 0)));
	EXPECT_EQ(installed()->seed_size, 72u);
}

// A variable whose probe or read reports another size than it has.
struct VariableSizeCase {
	const char *name;
	size_t actual;
	UINTN probed; // the size the probe reports
	UINTN read;   // the size a successful read claims (0: the fake's own)
	bool deleted;
};

void PrintTo(const VariableSizeCase &c, std::ostream *os) { *os << c.name; }

class RandomSeedVariableSizes : public RandomSeed,
				public testing::WithParamInterface<VariableSizeCase> {};

TEST_P(RandomSeedVariableSizes, OnlyTheRoomSetAsideIsUsed)
{
	const VariableSizeCase &c = GetParam();
	add_generator(Generator::raw);
	set_seed_variable(c.actual);
	fw.tamper(Service::GetVariable).when(size_probe).out([&](const Arguments &a) {
		a.set<UINTN>(3, c.probed);
	});
	if (c.read)
		fw.tamper(Service::GetVariable).when(read_into_block).out([&](const Arguments &a) {
			a.set<UINTN>(3, c.read);
		});

	EXPECT_EQ(install_random_seed(), EFI_SUCCESS);
	EXPECT_EQ(variable_left(), !c.deleted);
	const seed_table *table = installed();
	ASSERT_TRUE(table);
	const uint32_t block_size = 4 + 32 + c.probed;
	EXPECT_EQ(fw.pool_block(table)->size, block_size);
	const auto *block = reinterpret_cast<const uint8_t *>(table);
	const std::vector<uint8_t> seed =
		generator_bytes() + (c.deleted ? variable_bytes(c.actual) : std::vector<uint8_t>{});
	EXPECT_EQ(std::vector<uint8_t>(block + 4, block + 4 + table->seed_size), seed);
	EXPECT_EQ(std::vector<uint8_t>(block + 4 + table->seed_size, block + block_size),
		  std::vector<uint8_t>(block_size - 4 - table->seed_size, 0))
		<< "a refused read leaves zeros, and so does a short one";
	// The pool's poison right behind the block: the stub's zeroing kept to its room.
	if (c.probed >= c.actual) {
		EXPECT_EQ(block[block_size], fakefw::FakeFirmware::poison);
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, RandomSeedVariableSizes, testing::Values(
	// The variable grew between the probe and the read: the read is too small.
	VariableSizeCase{"VariableGrew", 64, 16, 0, false},
	// A read that claims more than its buffer held is no answer; the variable stays.
	VariableSizeCase{"ReadClaimsMoreThanTheRoom", 64, 64, 72, false},
	// It shrank: the bytes read count, the rest of the room stays zero.
	VariableSizeCase{"VariableShrank", 40, 64, 0, true}),
	[](const auto &info) { return std::string(info.param.name); });

struct SizeSumCase {
	const char *name;
	UINTN probed;     // the variable size the probe reports (with a generator)
	uint32_t earlier; // an earlier table's seed_size (0: none)
	UINTN asked;      // the allocation asked for
};

void PrintTo(const SizeSumCase &c, std::ostream *os) { *os << c.name; }

class RandomSeedSizeSum : public RandomSeed, public testing::WithParamInterface<SizeSumCase> {};

TEST_P(RandomSeedSizeSum, DoesNotWrap)
{
	const SizeSumCase &c = GetParam();
	add_generator(Generator::raw);
	set_seed_variable(8);
	const seed_table *earlier = c.earlier ? add_earlier_table(c.earlier) : nullptr;
	fw.tamper(Service::GetVariable).when(size_probe).out([&](const Arguments &a) {
		a.set<UINTN>(3, c.probed);
	});
	std::optional<UINTN> asked;
	fw.tamper(Service::AllocatePool).next().out(
		[&](const Arguments &a) { asked = a.at<UINTN>(1); });
	const EFI_STATUS status = install_random_seed();
	EXPECT_EQ(asked, c.asked);
	if (c.asked == 0xffffffff) {
		EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
		EXPECT_EQ(console(),
			  ALLOCATION_WARNING + (earlier ? RETAINING_WARNING : std::string()));
		EXPECT_EQ(fw.call_count(Rng::GetRNG), 0u);
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, RandomSeedSizeSum, testing::Values(
	SizeSumCase{"TotalOneBelowTheCarry", 0xffffffdb, 0, 0xffffffff},
	SizeSumCase{"BlockSizeCarries", 0xffffffdc, 0, 0xffffffff},
	// Without 64-bit sums these would ask for 35 and 36 bytes and read the variable's
	// claimed size into them.
	SizeSumCase{"SeedTotalWraps", 0xffffffff, 0, 0xffffffff},
	SizeSumCase{"WrapsWithEarlierTable", 0xfffffe00, 512, 0xffffffff},
	SizeSumCase{"Ordinary", 0x1000, 512, 0x1000 + 32 + 512 + 4}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(RandomSeed, FirmwareThatGrantsAnImpossibleBlock)
{
	// A block of 4 GiB - 1 that "succeeds" for a sum that did not fit: given back unused.
	void *small = nullptr;
	ASSERT_EQ(fw.allocate_pool(EfiACPIReclaimMemory, 64, &small), EFI_SUCCESS);
	add_generator(Generator::raw);
	set_seed_variable(8);
	fw.tamper(Service::GetVariable).when(size_probe).out([](const Arguments &a) {
		a.set<UINTN>(3, 0xffffffff);
	});
	fw.fail(Service::AllocatePool, EFI_SUCCESS).out([&](const Arguments &a) {
		a.set<void *>(2, small);
	});
	EXPECT_EQ(install_random_seed(), EFI_OUT_OF_RESOURCES);
	EXPECT_FALSE(fw.pool_block(small)) << "given back";
	EXPECT_EQ(fw.call_count(Rng::GetRNG), 0u);
	EXPECT_EQ(fw.call_count(Service::GetVariable), 1u);
	EXPECT_EQ(console(), ALLOCATION_WARNING);
}

TEST_F(RandomSeed, RandomBytes)
{
	uint8_t buffer[8] = {};
	EXPECT_EQ(rng_get_random_bytes(sizeof buffer, buffer), EFI_NOT_FOUND);
	// The default algorithm (a null one): this generator refuses the raw one.
	add_generator(Generator::default_only);
	EXPECT_EQ(rng_get_random_bytes(sizeof buffer, buffer), EFI_SUCCESS);
	EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), counting(0x10, 8));
	fw.fail(Rng::GetRNG, EFI_DEVICE_ERROR);
	EXPECT_EQ(rng_get_random_bytes(sizeof buffer, buffer), EFI_DEVICE_ERROR);
	EXPECT_EQ(console(), "");
}

} // namespace
