"""Cases: registration, the context a case gets, and the command line that runs one."""
import argparse
import os
import shutil
import tempfile

from .image import elf_symbols
from .report import CaseFailure, CaseSkipped, check, read_facts


class Context:
    """What a case gets: where the built images and kernels are, and a scratch folder."""

    def __init__(self, image_dir, tmp):
        self.image_dir = image_dir
        self.tmp = tmp

    def image(self, name):
        """Path of a test image: <image dir>/<name>.img."""
        path = os.path.join(self.image_dir, name + ".img")
        check(os.path.exists(path), f"{path} is missing: build the images first")
        return path

    def image_elf(self, name):
        return os.path.join(self.image_dir, name + ".elf")

    def kernel(self, stem):
        """Path of a test kernel binary: tests/kernel/<stem>.bin of the image build."""
        path = os.path.join(self.image_dir, "tests", "kernel", stem + ".bin")
        check(os.path.exists(path), f"{path} is missing: build the images first")
        return path

    def kernel_facts(self, stem):
        """size, crc and bss the build recorded for a test kernel."""
        return read_facts(os.path.join(self.image_dir, "tests", "kernel", stem + ".facts"))

    def image_symbol(self, name, symbol):
        """Link-time offset of symbol in the image <name> (from its ELF file)."""
        symbols = elf_symbols(self.image_elf(name))
        if symbol not in symbols:
            raise CaseFailure(f"{symbol} not found in {self.image_elf(name)}")
        return symbols[symbol][0]


CASES = {}


def add_case(name, function, *args, **kwargs):
    """Registers a case: function(ctx, *args, **kwargs)."""
    if name in CASES:
        raise ValueError(f"case {name} registered twice")
    CASES[name] = (function, args, kwargs)


def case(name):
    """Decorator form of add_case for a case without arguments."""
    def register(function):
        add_case(name, function)
        return function
    return register


def main():
    parser = argparse.ArgumentParser(description="Runs one system-test case.")
    parser.add_argument("--list", action="store_true", help="print the case names")
    parser.add_argument("--image-dir", default=os.environ.get("KOVRA_IMAGE_DIR"),
                        help="the image build folder (build-X/image)")
    parser.add_argument("case", nargs="?")
    opts = parser.parse_args()
    if opts.list:
        print("\n".join(CASES))
        return 0
    if opts.case not in CASES:
        parser.error(f"unknown case {opts.case!r}")
    if not opts.image_dir:
        parser.error("--image-dir (or KOVRA_IMAGE_DIR) is required")
    function, args, kwargs = CASES[opts.case]
    tmp = tempfile.mkdtemp(prefix="kovra-system-")
    try:
        function(Context(opts.image_dir, tmp), *args, **kwargs)
    except CaseSkipped as e:
        print(f"SKIPPED: {e}")
        return 77
    except CaseFailure as e:
        print(f"FAILED: {opts.case}: {e}")
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"passed: {opts.case}")
    return 0
