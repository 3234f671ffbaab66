"""System-test harness: boots images in qemu-system-arm, captures the serial output, reads the
test kernel's report line and runs the cases that a case file registers.

A case file (one per area, e.g. loader.py) registers its cases and ends with
`harness.main()`; tests/system/CMakeLists.txt registers every case it lists with
kovra_system_cases(<file>).  Run one case by hand:

    python3 tests/system/loader.py --image-dir build-X/image qemu-cortex-a15-small
    python3 tests/system/loader.py --list

A case is a function taking a Context; it fails by raising CaseFailure (through check()) and is
skipped by raising CaseSkipped.

The modules, one seam each: report (serial output, report line, failing a case), qemu (running
QEMU), registers and layout (constants), boards (the board table), image (the test kernels and
the image model), the launchers loader, uboot and uefi, disks (FAT disks for them), tpm (a TPM
and its log), screen (a picture of the emulated screen), and cases (registration and main).
Everything is re-exported here, so a case file needs only `import harness`.
"""
from .boards import *  # noqa: F401,F403
from .cases import *  # noqa: F401,F403
from .disks import *  # noqa: F401,F403
from .image import *  # noqa: F401,F403
from .layout import *  # noqa: F401,F403
from .loader import *  # noqa: F401,F403
from .qemu import *  # noqa: F401,F403
from .registers import *  # noqa: F401,F403
from .report import *  # noqa: F401,F403
from .screen import *  # noqa: F401,F403
from .tpm import *  # noqa: F401,F403
from .uboot import *  # noqa: F401,F403
from .uefi import *  # noqa: F401,F403
