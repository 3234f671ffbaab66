#!/usr/bin/env python3
"""The test kernel itself, loaded directly by QEMU's loader (a raw binary at the loader's
address) on every board the tests use: it finds the board's UART from r1 and the main ID,
reports what it received, checks its own image and ends the run, in SVC and in HYP mode."""
import harness
from harness import add_case, check

PSR_MODE_MASK, PSR_SVC, PSR_HYP = 0x1f, 0x13, 0x1a

# (case, QEMU arguments, machine type in r1, load address, main ID, mode at entry)
BOARDS = [
    ("virt-cortex-a15", ["-M", "virt", "-cpu", "cortex-a15"], 0xffffffff, 0x40010000, 0x414fc0f0, PSR_SVC),
    ("virt-cortex-a7", ["-M", "virt", "-cpu", "cortex-a7"], 0xffffffff, 0x40010000, 0x410fc075, PSR_SVC),
    ("virt-hyp-cortex-a15", ["-M", "virt,virtualization=on", "-cpu", "cortex-a15"],
     0xffffffff, 0x40010000, 0x414fc0f0, PSR_HYP),
    ("vexpress-a9", ["-M", "vexpress-a9"], 0x8e0, 0x60010000, 0x410fc090, PSR_SVC),
    ("vexpress-a15", ["-M", "vexpress-a15"], 0x8e0, 0x80010000, 0x414fc0f0, PSR_SVC),
    ("realview-pb-a8", ["-M", "realview-pb-a8"], 0x769, 0x70010000, 0x410fc080, PSR_SVC),
    ("realview-pbx-a9", ["-M", "realview-pbx-a9"], 0x76d, 0x10000, 0x410fc090, PSR_SVC),
    ("realview-eb-arm1136", ["-M", "realview-eb", "-cpu", "arm1136"], 0x33b, 0x10000, 0x4117b363, PSR_SVC),
    ("realview-eb-arm1176", ["-M", "realview-eb", "-cpu", "arm1176"], 0x33b, 0x10000, 0x410fb767, PSR_SVC),
    ("realview-eb-arm11mpcore", ["-M", "realview-eb", "-cpu", "arm11mpcore"], 0x33b, 0x10000, 0x410fb022, PSR_SVC),
    ("versatilepb-arm926", ["-M", "versatilepb", "-cpu", "arm926"], 0x183, 0x10000, 0x41069265, PSR_SVC),
    ("versatilepb-arm1026", ["-M", "versatilepb", "-cpu", "arm1026"], 0x183, 0x10000, 0x4106a262, PSR_SVC),
    ("versatilepb-pxa255", ["-M", "versatilepb", "-cpu", "pxa255"], 0x183, 0x10000, 0x69052d00, PSR_SVC),
    ("versatilepb-ti925t", ["-M", "versatilepb", "-cpu", "ti925t"], 0x183, 0x10000, 0x54029252, PSR_SVC),
    ("versatilepb-sa1100", ["-M", "versatilepb", "-cpu", "sa1100"], 0x183, 0x10000, 0x4401a11b, PSR_SVC),
    ("versatilepb-cortex-r5", ["-M", "versatilepb", "-cpu", "cortex-r5"], 0x183, 0x10000, 0x411fc153, PSR_SVC),
    ("versatilepb-arm946", ["-M", "versatilepb", "-cpu", "arm946"], 0x183, 0x10000, 0x41059461, PSR_SVC),
    ("versatilepb-hyp-cortex-a15", ["-M", "versatilepb", "-cpu", "cortex-a15"],
     0x183, 0x10000, 0x414fc0f0, PSR_HYP),
    ("integratorcp", ["-M", "integratorcp"], 0x113, 0x10000, 0x41069265, PSR_SVC),
    ("collie", ["-M", "collie", "-m", "512"], 0x208, 0xc0010000, 0x6901b119, PSR_SVC),
]


def direct_boot(ctx, args, machine_type, load, midr, mode):
    run = harness.run_qemu(args + ["-kernel", ctx.kernel("test-kernel")])
    run.ended_by_kernel()
    report = run.report()
    facts = ctx.kernel_facts("test-kernel")
    expected = dict(r0=0, r1=machine_type, load=load, midr=midr,
                    size=facts["size"], crc=facts["crc"])
    harness.check_fields(run, report, expected)
    check(report["cpsr"] & PSR_MODE_MASK == mode, f"cpsr {report['cpsr']:#x}: mode", run)
    hyp_fields = {"hsctlr", "hvbar"} & report.keys()
    check(hyp_fields == ({"hsctlr", "hvbar"} if mode == PSR_HYP else set()),
          f"HYP registers reported: {sorted(hyp_fields)}", run)


for name, args, machine_type, load, midr, mode in BOARDS:
    add_case(name, direct_boot, args, machine_type, load, midr, mode)

if __name__ == "__main__":
    raise SystemExit(harness.main())
