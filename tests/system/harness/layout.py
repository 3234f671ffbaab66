"""The image's layout constants, read from the header that the image's code and linker script
use (include/kovra/layout.h), and the reader of such headers' "#define NAME value" lines."""
import ast
import operator
import os
import re


REPOSITORY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                           "..", "..", ".."))
LAYOUT_HEADER = os.path.join(REPOSITORY, "include", "kovra", "layout.h")

_DEFINE = re.compile(r"^\s*#\s*define\s+([A-Za-z_]\w*)\s+(.+?)\s*$")
_COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)
_OPERATORS = {ast.LShift: operator.lshift, ast.RShift: operator.rshift, ast.BitOr: operator.or_,
              ast.BitAnd: operator.and_, ast.Add: operator.add, ast.Sub: operator.sub,
              ast.Mult: operator.mul}


def _value(node, known):
    if isinstance(node, ast.Constant) and isinstance(node.value, int):
        return node.value
    if isinstance(node, ast.Name) and node.id in known:
        return known[node.id]
    if isinstance(node, ast.BinOp) and type(node.op) in _OPERATORS:
        return _OPERATORS[type(node.op)](_value(node.left, known), _value(node.right, known))
    raise ValueError(ast.dump(node))


def read_defines(path):
    """{NAME: value} of a C header's object-like "#define NAME value" lines whose value is an
    integer expression (numbers, earlier names, parentheses, << >> | & + - *).  Macros with
    parameters and other values are left out."""
    with open(path) as f:
        text = _COMMENT.sub(" ", f.read())
    defines = {}
    for line in text.splitlines():
        m = _DEFINE.match(line)
        if not m:
            continue
        try:
            defines[m.group(1)] = _value(ast.parse(m.group(2), mode="eval").body, defines)
        except (SyntaxError, ValueError):
            pass
    return defines


LAYOUT = read_defines(LAYOUT_HEADER)
# The kernel's place: RAM start + KERNEL_TEXT_OFFSET.
KERNEL_TEXT_OFFSET = LAYOUT["KERNEL_TEXT_OFFSET"]
# The page directory that the MMU routines build below the kernel.
PAGE_DIR_SIZE = LAYOUT["PAGE_DIR_SIZE"]
HEAP_SIZE = LAYOUT["HEAP_SIZE"]
# The caches are deferred for a kernel above the code and below BSS end + PAGE_DIR_SIZE + this.
CACHE_DEFER_MARGIN = LAYOUT["CACHE_DEFER_MARGIN"]
# A short image's data section begins here.
MIN_DATA_START = LAYOUT["MIN_DATA_START"]
