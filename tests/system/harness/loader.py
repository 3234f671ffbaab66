"""Launcher: QEMU's generic loader device places files raw in memory; a four-instruction boot
shim enters an address with chosen registers."""
import os


def loader_args(loads, start=None):
    """Arguments of QEMU's generic loader device that place the files of loads [(path,
    address)] raw and, given start, start the first processor there."""
    args = []
    for path, address in loads:
        args += ["-device", f"loader,file={path},addr={address:#x},force-raw=on"]
    if start is not None:
        args += ["-device", f"loader,addr={start:#x},cpu-num=0"]
    return args


def boot_shim_args(ctx, address, entry, r0, r1, r2, loads=()):
    """Arguments that place the files of loads raw and start a boot shim at address: four
    instructions that load r0, r1, r2 and pc from the literals behind them (ldr rN, [pc, #8]),
    i.e. enter `entry` with the given registers.  Unlike tests/shim, it runs on every core."""
    path = os.path.join(ctx.tmp, "boot-shim.bin")
    words = [0xe59f0008, 0xe59f1008, 0xe59f2008, 0xe59ff008, r0, r1, r2, entry]
    with open(path, "wb") as f:
        f.write(b"".join(w.to_bytes(4, "little") for w in words))
    return loader_args(list(loads) + [(path, address)], address)
