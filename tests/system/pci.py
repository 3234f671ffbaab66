#!/usr/bin/env python3
"""The PCI bus-master stop ("efi=disable_early_pci_dma") under the UEFI firmware (AAVMF32).

virt with highmem off puts its PCIe host's ECAM window below 4 GiB (0x3f000000), where the
test kernel, with the MMU off, reads every function's class word and command register and
reports them as "pci.BB.DD.F" fields.  On that board: a PCI-to-PCI bridge on bus 0 with a
virtio RNG behind it (bus 1), and a second virtio RNG on bus 0.  The firmware enables Bus
Master on the bridge and, through its virtio RNG driver, on both RNGs, and leaves it so at the
hand-over when the stub stops nothing.

With the option the stub first lets every driver go of the devices behind a bridge (the RNG on
bus 1: its driver puts the command register back as it found it, Bus Master off), leaves the
bus-0 RNG alone, and then clears Bus Master Enable on the bridge, keeping its other bits.  The
difference between a run without the option and one with it is the evidence that the stub's
code ran; the firmware's own state without it is checked first, since a bridge it left with
Bus Master off would show nothing.

Only the stub writes "kovra,uefi-system-table" into the tree, so a report that carries it shows
that the stub ran."""
import harness
from harness import STUB_PREFIX, UEFI_SHELL, add_case, check, stub_lines, stub_report

MACHINE = "virt,highmem=off"
DEVICES = ["-device", "pci-bridge,id=bridge,chassis_nr=1,bus=pcie.0,addr=1",
           "-device", "virtio-rng-pci,bus=bridge,addr=1",
           "-device", "virtio-rng-pci,bus=pcie.0,addr=2"]
# (bus, device, function) of the functions the firmware finds, with their class words.
HOST, BRIDGE, RNG_BEHIND, RNG_BUS0 = (0, 0, 0), (0, 1, 0), (1, 1, 0), (0, 2, 0)
CLASSES = {HOST: 0x0600, BRIDGE: 0x0604, RNG_BEHIND: 0x00ff, RNG_BUS0: 0x00ff}
BUS_MASTER = 0x0004


def functions(run, report):
    """{(bus, device, function): command} of the report's PCI fields, which must be the
    board's four functions with their classes."""
    found = {}
    for key, value in report.items():
        if key.startswith("pci."):
            bus, device, function = (int(part, 16) for part in key.split(".")[1:])
            found[(bus, device, function)] = value
    check({location: value >> 16 for location, value in found.items()} == CLASSES,
          f"PCI functions and classes {found!r}, expected {CLASSES!r} (the class word in the "
          "high half)", run)
    return {location: value & 0xffff for location, value in found.items()}


def boot(ctx, options):
    """The kernel's report of the PCI functions' command registers after a boot with options;
    the stub printed no error."""
    args = harness.uefi_args(ctx.image("test-small"), options, machine=MACHINE) + DEVICES
    run = harness.run_qemu(args, timeout=60, stop_marker=UEFI_SHELL, settle=0.1)
    commands = functions(run, stub_report(run))
    errors = [line for line in stub_lines(run) if line.startswith(STUB_PREFIX + "ERROR: ")]
    check(not errors, f"stub errors {errors!r}", run)
    return run, commands


def as_firmware_left(ctx, options):
    """Without the option (or with "efi=no_disable_early_pci_dma") the stub stops nothing: the
    bridge and both RNGs keep the Bus Master Enable the firmware gave them."""
    run, commands = boot(ctx, options)
    for location in (BRIDGE, RNG_BEHIND, RNG_BUS0):
        check(commands[location] & BUS_MASTER, f"{location}: command {commands[location]:#06x} "
              "without Bus Master Enable", run)


def stopped(ctx, options):
    """With the option, against a run without it: Bus Master Enable clear on the bridge, its
    other bits unchanged; the RNG behind it lost its driver, and with it Bus Master; the bus-0
    RNG and the host bridge unchanged."""
    _, before = boot(ctx, None)
    check(before[BRIDGE] & BUS_MASTER and before[RNG_BEHIND] & BUS_MASTER,
          f"the firmware left Bus Master off (bridge {before[BRIDGE]:#06x}, RNG behind it "
          f"{before[RNG_BEHIND]:#06x}): nothing to show")
    run, after = boot(ctx, options)
    expected = {**before, BRIDGE: before[BRIDGE] & ~BUS_MASTER}
    for location in (HOST, BRIDGE, RNG_BUS0):
        check(after[location] == expected[location], f"{location}: command "
              f"{after[location]:#06x}, expected {expected[location]:#06x}", run)
    check(not after[RNG_BEHIND] & BUS_MASTER, f"{RNG_BEHIND}: command "
          f"{after[RNG_BEHIND]:#06x}: Bus Master Enable still set, its driver not let go", run)


add_case("uefi-default", as_firmware_left, None)
add_case("uefi-no-disable", as_firmware_left, "efi=no_disable_early_pci_dma")
add_case("uefi-disable", stopped, "efi=disable_early_pci_dma")

if __name__ == "__main__":
    raise SystemExit(harness.main())
