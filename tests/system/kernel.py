#!/usr/bin/env python3
"""The test kernel itself, loaded directly by QEMU's loader (a raw binary at the loader's
address) on every board the tests use: it finds the board's UART from r1 and the main ID,
reports what it received, checks its own image and ends the run, in SVC and in HYP mode."""
import harness
from harness import PSR_HYP, PSR_MODE_MASK, PSR_SVC, add_case, check

# (board, mode at entry): every board in SVC mode, and a Cortex-A15 that QEMU's loader enters
# in HYP mode on virt with the virtualization extensions and on versatilepb.
BOARDS = [(board, PSR_SVC) for board in harness.BOARDS] + [
    (harness.Board("virt-hyp-cortex-a15", ["-M", "virt,virtualization=on", "-cpu", "cortex-a15"],
                   0xffffffff, 0x40000000, 0x414fc0f0), PSR_HYP),
    (harness.Board("versatilepb-hyp-cortex-a15", ["-M", "versatilepb", "-cpu", "cortex-a15"],
                   0x183, 0, 0x414fc0f0), PSR_HYP),
]


def direct_boot(ctx, board, mode):
    run = harness.run_qemu(board.args + ["-kernel", ctx.kernel("test-kernel")])
    run.ended_by_kernel()
    report = run.report()
    facts = ctx.kernel_facts("test-kernel")
    load = board.ram_start + harness.QEMU_LOADER_OFFSET
    expected = dict(r0=0, r1=board.machine_type, load=load, midr=board.midr,
                    size=facts["size"], crc=facts["crc"])
    harness.check_fields(run, report, expected)
    check(report["cpsr"] & PSR_MODE_MASK == mode, f"cpsr {report['cpsr']:#x}: mode", run)
    hyp_fields = {"hsctlr", "hvbar"} & report.keys()
    check(hyp_fields == ({"hsctlr", "hvbar"} if mode == PSR_HYP else set()),
          f"HYP registers reported: {sorted(hyp_fields)}", run)


for board, mode in BOARDS:
    add_case(board.name, direct_boot, board, mode)

if __name__ == "__main__":
    raise SystemExit(harness.main())
