"""A TPM 2.0 for a run: a fresh swtpm per run behind QEMU's tpm-tis-device, with its command log,
from which the PCR extends that the firmware and the stub made are read back."""
import contextlib
import hashlib
import os
import re
import subprocess
import time

from .report import CaseFailure

TPM_CC_PCR_EXTEND = 0x182
TPM_ALG_SHA256 = 0x000b
# The PCR that the stub extends with what it hands the kernel: the load options, the initrd.
PCR_KERNEL_DATA = 9
# Digest sizes of the hash algorithms a PCR extend can carry.
DIGEST_SIZES = {0x0004: 20, 0x000b: 32, 0x000c: 48, 0x000d: 64, 0x0012: 32}


@contextlib.contextmanager
def swtpm(ctx):
    """Starts a fresh swtpm in a folder of ctx.tmp; yields (QEMU arguments, log path)."""
    state = os.path.join(ctx.tmp, "tpm")
    os.makedirs(state, exist_ok=True)
    sock, log = os.path.join(state, "sock"), os.path.join(state, "log")
    proc = subprocess.Popen(["swtpm", "socket", "--tpm2", "--terminate",
                             "--tpmstate", f"dir={state}",
                             "--ctrl", f"type=unixio,path={sock}",
                             "--log", f"file={log},level=20"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(sock):
            if proc.poll() is not None or time.monotonic() > deadline:
                raise CaseFailure("swtpm did not start: " + proc.stderr.read().decode())
            time.sleep(0.02)
        yield (["-chardev", f"socket,id=chrtpm,path={sock}",
                "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                "-device", "tpm-tis-device,tpmdev=tpm0"], log)
    finally:
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        proc.stderr.close()


_READ = re.compile(r"\s*SWTPM_IO_Read: length (\d+)")


def tpm_commands(log_text):
    """The TPM commands (whole command buffers) that swtpm's log shows it received."""
    lines = log_text.splitlines()
    commands, i = [], 0
    while i < len(lines):
        m = _READ.match(lines[i])
        i += 1
        if not m:
            continue
        size, data = int(m.group(1)), b""
        while len(data) < size and i < len(lines):
            try:
                data += bytes.fromhex(lines[i].strip())
            except ValueError:
                break
            i += 1
        commands.append(data)
    return commands


def pcr_extends(log_path):
    """[(pcr, {algorithm: digest})] of every TPM2_PCR_Extend in the log, in order."""
    with open(log_path) as f:
        commands = tpm_commands(f.read())
    extends = []
    for cmd in commands:
        if len(cmd) < 14 or int.from_bytes(cmd[6:10], "big") != TPM_CC_PCR_EXTEND:
            continue
        pcr = int.from_bytes(cmd[10:14], "big")
        at = 18 + int.from_bytes(cmd[14:18], "big")  # behind the authorisation area
        count = int.from_bytes(cmd[at:at + 4], "big")
        at += 4
        digests = {}
        for _ in range(count):
            alg = int.from_bytes(cmd[at:at + 2], "big")
            size = DIGEST_SIZES.get(alg)
            if size is None:
                break
            digests[alg] = cmd[at + 2:at + 2 + size]
            at += 2 + size
        extends.append((pcr, digests))
    return extends


def pcr_sha256_digests(log_path, pcr):
    """The SHA-256 digests that swtpm's log shows extended into pcr, in order."""
    return [digests[TPM_ALG_SHA256] for index, digests in pcr_extends(log_path)
            if index == pcr and TPM_ALG_SHA256 in digests]


def load_options_digest(options):
    """The SHA-256 that the stub extends into PCR 9 for load options: of the options as both
    firmwares pass them, UTF-16 with the terminating NUL."""
    return hashlib.sha256((options + "\0").encode("utf-16-le")).digest()


def reported_digests(report, key):
    """The digests a report field lists in hex, separated by blanks (none without the field)."""
    return [bytes.fromhex(digest) for digest in report.get(key, "").split()]
