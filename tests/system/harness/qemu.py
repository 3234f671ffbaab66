"""Running qemu-system-arm: bounded runs with the serial output captured."""
import os
import select
import signal
import subprocess
import tempfile
import time

from .report import check, find_reports, strip_terminal


QEMU = "qemu-system-arm"
# Arguments of every run: serial on stdout, no monitor, no network, and semihosting so that the
# test kernel can end the run.
QEMU_COMMON = ["-nographic", "-monitor", "none", "-nic", "none",
               "-semihosting-config", "enable=on,target=native"]


class Run:
    """One finished QEMU run: output (serial, stripped), raw bytes, stderr, exit status, and
    whether it was stopped on the marker or by the timeout instead of ending by itself."""

    def __init__(self, raw, stderr, status, stopped_on_marker, timed_out):
        self.raw = raw
        self.output = strip_terminal(raw.decode("latin-1"))
        self.stderr = stderr
        self.status = status
        self.stopped_on_marker = stopped_on_marker
        self.timed_out = timed_out

    @property
    def reports(self):
        return find_reports(self.output)

    def report(self):
        """The one report line of this run; fails the case unless there is exactly one."""
        reports = self.reports
        check(len(reports) == 1, f"expected one report line, found {len(reports)}", self)
        return reports[0]

    def ended_by_kernel(self):
        """Fails the case unless the run ended by itself with status 0 (the test kernel's exit)."""
        check(not self.timed_out and not self.stopped_on_marker and self.status == 0,
              f"the run did not end with status 0 by itself (status {self.status}, "
              f"timed out {self.timed_out})", self)


def start_qemu(args, limit, stdout, stderr, cwd=None, stdin=subprocess.DEVNULL):
    """Starts qemu-system-arm with args (plus QEMU_COMMON), stdin from /dev/null unless given,
    under timeout(1): it is killed after limit seconds at the latest.  Returns the process."""
    cmd = ["timeout", "--kill-after=5", str(limit), QEMU] + list(args) + QEMU_COMMON
    env = dict(os.environ, QEMU_AUDIO_DRV="none")
    return subprocess.Popen(cmd, stdin=stdin, stdout=stdout, stderr=stderr, env=env, cwd=cwd)


def run_qemu(args, timeout=30.0, stop_marker=None, settle=0.3, cwd=None, actions=()):
    """Runs qemu-system-arm with args (plus QEMU_COMMON), stdin from /dev/null.  Stops QEMU when
    stop_marker appears in the stripped output (after settle seconds more, to catch anything
    that follows it) or after timeout seconds.  Always bounded: the command also runs under
    timeout(1).  actions are (marker, action) pairs: action(process) runs once, when its marker
    first appears in the stripped output; with actions, QEMU's stdin (the serial line's input)
    is a pipe the action can write to."""
    pending = list(actions)
    with tempfile.TemporaryFile() as err:
        proc = start_qemu(args, int(timeout) + 10, subprocess.PIPE, err, cwd,
                          subprocess.PIPE if pending else subprocess.DEVNULL)
        raw = bytearray()
        deadline = time.monotonic() + timeout
        stop_at = None
        marker_seen = timed_out = False
        fd = proc.stdout.fileno()
        while True:
            now = time.monotonic()
            end = min(deadline, stop_at) if stop_at else deadline
            if now >= end:
                timed_out = not marker_seen
                break
            ready, _, _ = select.select([fd], [], [], end - now)
            if not ready:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:  # QEMU has ended (or closed its output): collect its status
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    pass
                break
            raw += chunk
            if not pending and (not stop_marker or marker_seen):
                continue
            text = strip_terminal(raw.decode("latin-1"))
            for marker, action in [a for a in pending if a[0] in text]:
                pending.remove((marker, action))
                action(proc)
            if stop_marker and not marker_seen and stop_marker in text:
                marker_seen = True
                stop_at = time.monotonic() + settle
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            status = None
        else:
            status = proc.returncode
        # The rest of the output, if the process ended before we looked.
        raw += proc.stdout.read()
        proc.stdout.close()
        if proc.stdin:
            proc.stdin.close()
        err.seek(0)
        stderr = err.read().decode("latin-1")
    return Run(bytes(raw), stderr, status, marker_seen and status is None,
               timed_out and status is None)



def trace_args(ctx, ranges, with_registers):
    """QEMU arguments that run one instruction per block and log each execution of an
    instruction in ranges (addresses of one instruction, or (start, end) pairs) and, when asked,
    the registers before it, to a log that read_trace reads."""
    spans = [r if isinstance(r, tuple) else (r, r + 4) for r in ranges]
    return ["-d", "exec,cpu,nochain" if with_registers else "exec,nochain", "-singlestep",
            "-dfilter", ",".join(f"{start:#x}+{end - start:#x}" for start, end in spans),
            "-D", os.path.join(ctx.tmp, "trace.log")]


def read_trace(ctx):
    """[(pc, registers)] of the log that trace_args asked for, in order; registers as
    {"r0".."r15", "psr": value} ({} without them)."""
    hits = []
    with open(os.path.join(ctx.tmp, "trace.log")) as f:
        for line in f:
            if line.startswith("Trace "):
                hits.append((int(line.split("[")[1].split("/")[1], 16), {}))
            elif hits and (line.startswith("R") or line.startswith("PSR=")):
                for field in line.split():
                    name, _, value = field.partition("=")
                    if value and (name == "PSR" or name[1:].isdigit()):
                        hits[-1][1]["psr" if name == "PSR" else f"r{int(name[1:])}"] = \
                            int(value, 16)
    return hits


def traced_run(ctx, qemu_args, ranges, with_registers):
    """A run with trace_args, which must end by the test kernel's exit: the run and its trace."""
    run = run_qemu(qemu_args + trace_args(ctx, ranges, with_registers), timeout=90)
    run.ended_by_kernel()
    return run, read_trace(ctx)
