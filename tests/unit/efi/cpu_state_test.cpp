// The CPU-state table at entry and after the exit, and the large-physical-address check.
#include "cpu-state.h"

#include <gtest/gtest.h>

#include "firmware.h"
#include "stub-fixture.h"

using namespace efi_stub;
using fakefw::Service;

namespace {

class CpuState : public efi_test::StubTest {
protected:
	// The record as the firmware's configuration table lists it, or null when none is installed.
	const cpu_state_table *installed() const
	{
		return static_cast<const cpu_state_table *>(
			fw.config_table(KOVRA_EFI_CPU_STATE_TABLE_GUID));
	}
	// Back to no table and no output, for the next case of a table.
	void next_case()
	{
		// Removing the table and then freeing its block leaves no pool block in use, which each
		// case checks before it sets up registers.
		if (const cpu_state_table *table = installed()) {
			remove_config_table(KOVRA_EFI_CPU_STATE_TABLE_GUID);
			fw.boot_services()->FreePool(const_cast<cpu_state_table *>(table));
		}
		ASSERT_EQ(fw.pool_blocks_in_use(), 0u);
		fw.clear_console();
		// Back to the fake's default registers. The tests that set only id_mmfr0 expect these to
		// report SVC mode with the MMU enabled.
		fw.cpu() = {};
	}
};

// CPSR mode values; the tests OR them into the low bits of a CPSR.
constexpr uint32_t MODE_SVC = 0x13, MODE_SYS = 0x1f, MODE_HYP = 0x1a;

TEST_F(CpuState, EntryStateByMode)
{
	struct Case {
		uint32_t mode, sctlr, hsctlr;
		const char *printed;
		uint32_t recorded;
	};
	// In HYP mode HSCTLR is recorded and decides the MMU message; in other modes SCTLR does. SYS
	// mode is reported as SVC. In these cases odd register values print "enabled" and even ones
	// print "disabled".
	const Case cases[] = {
		{MODE_HYP, 0x00c50078, 0x30c5083d, "EFI stub: Entering in HYP mode with MMU enabled\r\n",
		 0x30c5083d},
		{MODE_HYP, 0x00c5187d, 0x30c50838, "EFI stub: Entering in HYP mode with MMU disabled\r\n",
		 0x30c50838},
		{MODE_SVC, 0x00c50078, 0x30c5083d, "EFI stub: Entering in SVC mode with MMU disabled\r\n",
		 0x00c50078},
		{MODE_SVC, 0x00c5187d, 0, "EFI stub: Entering in SVC mode with MMU enabled\r\n",
		 0x00c5187d},
		{MODE_SYS, 0x00c5187d, 0x30c50838, "EFI stub: Entering in SVC mode with MMU enabled\r\n",
		 0x00c5187d},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.printed);
		next_case();
		fw.cpu().cpsr = 0x600001c0 | c.mode;
		fw.cpu().sctlr = c.sctlr;
		fw.cpu().hsctlr = c.hsctlr;
		ASSERT_EQ(record_entry_cpu_state(), EFI_SUCCESS);
		EXPECT_EQ(fw.console_text(), c.printed);
		const cpu_state_table *table = installed();
		ASSERT_NE(table, nullptr);
		EXPECT_EQ(table, cpu_state_table_ptr);
		EXPECT_EQ(table->cpsr_at_entry, 0x600001c0 | c.mode);
		EXPECT_EQ(table->sctlr_at_entry, c.recorded);
		EXPECT_EQ(fw.pool_block(table)->type, EfiLoaderData);
		// The record is a 16-byte EfiLoaderData pool block.
		EXPECT_EQ(fw.pool_block(table)->size, 16u);
	}
}

TEST_F(CpuState, OnlyVmsaFieldsFiveToSevenPass)
{
	for (uint32_t field = 0; field < 16; ++field) {
		SCOPED_TRACE(field);
		next_case();
		// Only the low four bits of id_mmfr0 vary here, and only the values 5, 6 and 7 are
		// accepted.
		fw.cpu().id_mmfr0 = 0x10201100 | field;
		const bool passes = field >= 5 && field <= 7;
		EXPECT_EQ(record_entry_cpu_state(), passes ? EFI_SUCCESS : EFI_UNSUPPORTED);
		std::string printed = "EFI stub: Entering in SVC mode with MMU enabled\r\n";
		if (!passes)
			printed += "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n";
		EXPECT_EQ(fw.console_text(), printed);
		EXPECT_EQ(fw.config_table(KOVRA_EFI_CPU_STATE_TABLE_GUID) != nullptr, passes);
		// A refused processor leaves no table and no block behind.
		EXPECT_EQ(fw.pool_blocks_in_use(), passes ? 1u : 0u);
		// The exit step finds the record through the pointer: none once it is freed.
		EXPECT_EQ(cpu_state_table_ptr, passes ? installed() : nullptr);
	}
}

TEST_F(CpuState, RefusedProcessorWhoseTableTheFirmwareKeeps)
{
	fw.cpu().id_mmfr0 = 0x10201104;
	// The firmware keeps the table, so its block stays allocated and the table never points at
	// freed memory. Only the stub's own pointer is cleared.
	efi_test::refuse_table_removal(fw, KOVRA_EFI_CPU_STATE_TABLE_GUID);
	EXPECT_EQ(record_entry_cpu_state(), EFI_UNSUPPORTED);
	EXPECT_EQ(fw.console_text(), "EFI stub: Entering in SVC mode with MMU enabled\r\n"
				     "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n");
	const cpu_state_table *table = installed();
	ASSERT_NE(table, nullptr);
	EXPECT_TRUE(fw.pool_block(table)) << "the table points at a live block";
	EXPECT_EQ(table->cpsr_at_entry, fw.cpu().cpsr);
	EXPECT_EQ(cpu_state_table_ptr, nullptr) << "the boot goes no further with it";
}

TEST_F(CpuState, FirmwareFailures)
{
	struct Case {
		fakefw::CallName call;
		const char *message;
	};
	const Case cases[] = {
		{Service::AllocatePool, "allocate_pool() failed"},
		{Service::InstallConfigurationTable, "install_configuration_table() failed"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.message);
		next_case();
		// next() fails only the following call. Whichever call fails, the same status is returned
		// and no table, block or pointer remains.
		fw.fail(c.call, EFI_OUT_OF_RESOURCES).next();
		EXPECT_EQ(record_entry_cpu_state(), EFI_OUT_OF_RESOURCES);
		EXPECT_EQ(fw.console_text(),
			  std::string("EFI stub: Entering in SVC mode with MMU enabled\r\n"
				      "EFI stub: ERROR: ") +
				  c.message + "\r\n");
		EXPECT_EQ(fw.config_table(KOVRA_EFI_CPU_STATE_TABLE_GUID), nullptr);
		EXPECT_EQ(fw.pool_blocks_in_use(), 0u);
		EXPECT_EQ(cpu_state_table_ptr, nullptr);
	}
}

TEST_F(CpuState, ExitStateAfterTheExitWithoutFirmwareCalls)
{
	// 0x...da has 0x1a, HYP, in its low bits, so HSCTLR 0x30c5083d is recorded at entry.
	fw.cpu() = {0x600001da, 0x00c50078, 0x30c5083d, 0x10201105}; // HYP, HYP MMU on
	ASSERT_EQ(record_entry_cpu_state(), EFI_SUCCESS);
	// The registers that the fake switches to once the exit succeeds: 0x...d3 is SVC mode.
	fw.cpu_after_exit = fakefw::CpuRegisters{0x600001d3, 0x00c5187d, 0, 0x10201105};
	ASSERT_EQ(fw.boot_services()->ExitBootServices(fw.image_handle(), fw.map_key()),
		  EFI_SUCCESS);
	fw.clear_console();
	const size_t calls = fw.calls().size();

	record_exit_cpu_state();
	// The exit record is made without any firmware call or output, since boot services are gone by
	// then.
	EXPECT_EQ(fw.calls().size(), calls);
	EXPECT_EQ(console(), "");
	const cpu_state_table *table = installed();
	ASSERT_NE(table, nullptr);
	EXPECT_EQ(table->cpsr_at_entry, 0x600001dau);
	EXPECT_EQ(table->sctlr_at_entry, 0x30c5083du);
	EXPECT_EQ(table->cpsr_after_exit, 0x600001d3u);
	EXPECT_EQ(table->sctlr_after_exit, 0x00c5187du); // SVC now: SCTLR, MMU still on

	// In HYP mode the exit record reads HSCTLR.
	fw.cpu().cpsr = 0x600001da;
	// The exit record reads the registers as they are when it is called, so changing the mode to
	// HYP here switches it to HSCTLR.
	fw.cpu().hsctlr = 0x30c50838;
	record_exit_cpu_state();
	EXPECT_EQ(table->cpsr_after_exit, 0x600001dau);
	EXPECT_EQ(table->sctlr_after_exit, 0x30c50838u);
}

} // namespace
