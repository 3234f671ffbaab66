"""The emulated screen: QEMU's QMP socket takes a picture of it (screendump, a PPM file), read
back as rows of (red, green, blue) pixels."""
import json
import os
import socket


def qmp_args(ctx):
    """Arguments that give QEMU a QMP socket in the case's scratch folder."""
    return ["-qmp", f"unix:{qmp_socket(ctx)},server=on,wait=off"]


def qmp_socket(ctx):
    return os.path.join(ctx.tmp, "qmp.sock")


def qmp(ctx, *commands):
    """Sends commands ({"execute": ...} records) over the QMP socket after the greeting and the
    capabilities handshake; returns their answers, events skipped."""
    answers = []
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(20)
        s.connect(qmp_socket(ctx))
        stream = s.makefile("rw")
        stream.readline()  # the greeting
        for command in [{"execute": "qmp_capabilities"}] + list(commands):
            stream.write(json.dumps(command) + "\n")
            stream.flush()
            while True:
                answer = json.loads(stream.readline())
                if "event" not in answer:
                    break
            answers.append(answer)
    return answers[1:]


def screendump(ctx, process=None):
    """A picture of the screen, then QEMU quits: [[(r, g, b), ...], ...] row by row (the
    process argument lets it serve as a run_qemu action)."""
    path = os.path.join(ctx.tmp, "screen.ppm")
    qmp(ctx, {"execute": "screendump", "arguments": {"filename": path}}, {"execute": "quit"})
    return read_ppm(path)


def read_ppm(path):
    """The pixels of a binary PPM file (P6, 8 bits per channel) as rows of (r, g, b)."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1  # the single blank after the maximum value
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(f"{path}: not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at:at + 3 * width * height]
    return [[tuple(pixels[3 * (y * width + x):3 * (y * width + x) + 3]) for x in range(width)]
            for y in range(height)]
