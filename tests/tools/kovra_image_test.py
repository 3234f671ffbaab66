#!/usr/bin/env python3
"""kovra-image over a built image.

The test finds the parts of the image itself (the XZ stream by its bytes, the header and table
words at their fixed offsets), builds broken copies that each break one layout rule, and compares
"print" with values it reads from the file or from `xz --robot --list -vv`.

    kovra_image_test.py --tool T --image IMG --elf ELF --kernel KERNEL --stream XZ --xz XZPROG
                        [unittest arguments, e.g. a test class name]
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'system'))
from harness.layout import MIN_DATA_START  # noqa: E402  (the image's layout header)

ARGS = None

PAGE = 0x1000
DATA_SECTION = 512
IMAGE_END_ADDRESS = 0x2c
EXT_TABLE_OFFSET = 0x38
HEADER_WORDS = [
    (0x24, 'image_magic'), (0x28, 'image_start_address'), (0x2c, 'image_end_address'),
    (0x30, 'endian_flag'), (0x34, 'ext_table_magic'), (0x38, 'ext_table_offset'),
    (0x3c, 'pe_header_offset'),
]
SIZE_RECORD_FIELDS = ['size_word_offset', 'kernel_bss_size', 'kernel_text_offset', 'heap_size']
XZ_GOOD = ['--check=crc32', '--arm', '--lzma2=preset=6,dict=32MiB']


def le32(data, offset):
    return struct.unpack_from('<I', data, offset)[0]


def with_word(data, offset, value):
    data = bytearray(data)
    struct.pack_into('<I', data, offset, value & 0xffffffff)
    return bytes(data)


def with_half(data, offset, value):
    data = bytearray(data)
    struct.pack_into('<H', data, offset, value & 0xffff)
    return bytes(data)


def with_byte_flipped(data, offset):
    data = bytearray(data)
    data[offset] ^= 0xff
    return bytes(data)


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def make_stream(options):
    """The test kernel compressed by xz with the given options."""
    return subprocess.run([ARGS.xz, '--format=xz', '--stdout', '--threads=1', *options,
                           ARGS.kernel], check=True, capture_output=True, timeout=60).stdout


def xz_list(stream):
    """`xz --robot --list -vv` of a stream: its lines split into columns, by line kind."""
    with tempfile.NamedTemporaryFile(suffix='.xz') as f:
        f.write(stream)
        f.flush()
        out = subprocess.run([ARGS.xz, '--robot', '--list', '-vv', f.name], check=True,
                             capture_output=True, text=True, timeout=60).stdout
    lines = {}
    for line in out.splitlines():
        columns = line.split('\t')
        lines.setdefault(columns[0], []).append(columns)
    return lines


class Built:
    """The built image, its stream located by the stream file's bytes."""

    def __init__(self):
        self.image = read(ARGS.image)
        self.elf = read(ARGS.elf)
        self.kernel = read(ARGS.kernel)
        self.stream = read(ARGS.stream)
        assert self.image.count(self.stream) == 1, 'the stream is not in the image once'
        self.start = self.image.find(self.stream)
        self.end = self.start + len(self.stream)
        self.ext = le32(self.image, EXT_TABLE_OFFSET)
        self.data_start = len(self.image) - DATA_SECTION

    def assemble(self, stream, size_word=None, fill=None):
        """The image rebuilt around another stream: everything in front of the stream, the
        stream, its size word, zero fill (up to the next 4 KiB boundary, at least up to
        MIN_DATA_START, unless `fill` bytes are given), the data section; image_end_address, size_word_offset and the PE header's
        section fields follow."""
        if size_word is None:
            size_word = len(self.kernel)
        payload_end = self.start + len(stream) + 4
        if fill is None:
            fill = max(align_up(payload_end, PAGE), MIN_DATA_START) - payload_end
        image = (self.image[:self.start] + stream + struct.pack('<I', size_word) + bytes(fill) +
                 self.image[self.data_start:])
        image = with_word(image, IMAGE_END_ADDRESS, len(image))
        return with_pe_data_start(with_word(image, self.ext + 8, self.start + len(stream)))


# PE/COFF header fields (offsets in the file).
PE_SIZE_OF_CODE, PE_ENTRY_POINT, PE_BASE_OF_DATA, PE_SIZE_OF_IMAGE = 0x5c, 0x68, 0x70, 0x90
PE_TEXT, PE_DATA = 0xe8, 0x110  # section headers: +8 VirtualSize, +12 VirtualAddress,
                                 # +16 SizeOfRawData, +20 PointerToRawData, +36 Characteristics


def with_pe_data_start(image):
    """The image with the PE header's text and data sections (and the sizes that follow them)
    moved to the data section's place in the file, its last 512 bytes."""
    data_start = len(image) - DATA_SECTION
    for offset, value in [
            (PE_SIZE_OF_CODE, data_start - PAGE), (PE_BASE_OF_DATA, data_start),
            (PE_SIZE_OF_IMAGE, data_start + le32(image, PE_DATA + 8)),
            (PE_TEXT + 8, data_start - PAGE), (PE_TEXT + 16, data_start - PAGE),
            (PE_DATA + 12, data_start), (PE_DATA + 20, data_start)]:
        image = with_word(image, offset, value)
    return image


BUILT = None


def built():
    global BUILT
    if BUILT is None:
        BUILT = Built()
    return BUILT


def elf_symbol_entries(elf):
    """(name, offset of the symbol table entry, offset of the name) for every named symbol."""
    shoff = le32(elf, 0x20)
    shentsize, shnum = struct.unpack_from('<HH', elf, 0x2e)
    sections = [struct.unpack_from('<10I', elf, shoff + i * shentsize) for i in range(shnum)]
    for section in sections:
        if section[1] != 2:  # SHT_SYMTAB
            continue
        strtab = sections[section[6]][4]
        for entry in range(section[4], section[4] + section[5], 16):
            name_at = strtab + le32(elf, entry)
            name = elf[name_at:elf.index(b'\0', name_at)].decode()
            if name:
                yield name, entry, name_at


def elf_with_symbol(elf, name, delta):
    """The ELF file with every value of the symbol `name` moved by `delta`."""
    hits = [entry for n, entry, _ in elf_symbol_entries(elf) if n == name]
    assert hits, f'no symbol {name}'
    for entry in hits:
        elf = with_word(elf, entry + 4, le32(elf, entry + 4) + delta)
    return elf


def elf_symbol_value(elf, name):
    """The value of the symbol `name` (its offset in the image, which is linked at 0)."""
    values = {le32(elf, entry + 4) for n, entry, _ in elf_symbol_entries(elf) if n == name}
    assert len(values) == 1, f'symbol {name}: {values}'
    return values.pop()


def elf_without_symbol(elf, name):
    """The ELF file with the symbol `name` renamed."""
    data = bytearray(elf)
    for n, _, name_at in elf_symbol_entries(elf):
        if n == name:
            data[name_at + len(name) - 1] ^= 0x20
    return bytes(data)


def run_tool(*args):
    return subprocess.run([ARGS.tool, *args], capture_output=True, text=True, timeout=60)


def failing_rules(output):
    return set(re.findall(r'^.*?: FAIL (\S+): ', output, re.M))


class ToolTest(unittest.TestCase):
    def setUp(self):
        self.b = built()
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def write(self, name, data):
        path = os.path.join(self.tmp.name, name)
        with open(path, 'wb') as f:
            f.write(data)
        return path


class Check(ToolTest):

    def check(self, image, elf=None, kernel=None, quiet=False):
        args = ['check', self.write('image.img', image)]
        if elf is not None:
            args += ['--elf', self.write('image.elf', elf)]
        if kernel is not None:
            args += ['--kernel', self.write('kernel.bin', kernel)]
        if quiet:
            args.append('--quiet')
        return run_tool(*args)

    def test_built_image_keeps_every_rule(self):
        b = self.b
        result = self.check(b.image, elf=b.elf, kernel=b.kernel)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(failing_rules(result.stdout), set())
        self.assertNotIn(' skip ', result.stdout, 'with --elf and --kernel every rule is judged')
        self.assertIn(' ok image_end_address: ', result.stdout)

    def test_quiet_prints_only_failures(self):
        b = self.b
        result = self.check(b.image, elf=b.elf, kernel=b.kernel, quiet=True)
        self.assertEqual((result.returncode, result.stdout), (0, ''))
        result = self.check(with_word(b.image, 0x24, 0), quiet=True)
        self.assertEqual(result.returncode, 1)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 2, result.stdout)
        self.assertRegex(lines[0], r': FAIL image_magic: .*found 0x00000000$')

    def test_broken_copies_fail_with_their_rule(self):
        b = self.b
        image, elf = b.image, b.elf
        kernel_size = len(b.kernel)
        ext, start, end = b.ext, b.start, b.end
        branch = le32(image, 0x20)
        block_header, block_header_size = start + 12, (image[start + 12] + 1) * 4

        def footer_flags_crc64(img):
            img = bytearray(img)
            img[end - 3] = 0x04
            struct.pack_into('<I', img, end - 12, zlib.crc32(bytes(img[end - 8:end - 2])))
            return bytes(img)

        def block_flags_reserved_bit(img):
            img = bytearray(img)
            img[block_header + 1] |= 0x04
            crc_at = block_header + block_header_size - 4
            struct.pack_into('<I', img, crc_at, zlib.crc32(bytes(img[block_header:crc_at])))
            return bytes(img)

        cases = [
            # name, image, extra files, rules expected to fail
            ('no "MZ"', b'ZM' + image[2:], {}, {'start_words'}),
            ('a start word not a no-op', with_word(image, 0x14, 0xe1a01001), {}, {'start_words'}),
            ('branch to 0x1004', with_word(image, 0x20, branch + 1), {}, {'entry_branch'}),
            ('no branch at 0x20', with_word(image, 0x20, 0xe1a00000), {}, {'entry_branch'}),
            ('wrong magic', with_word(image, 0x24, 0x016f2819), {}, {'image_magic'}),
            ('start address not 0', with_word(image, 0x28, 0x8000), {}, {'image_start_address'}),
            ('wrong end address', with_word(image, 0x2c, len(image) + 4), {},
             {'image_end_address'}),
            ('big-endian flag', with_word(image, 0x30, 0x01020304), {}, {'endian_flag'}),
            ('wrong table magic', with_word(image, 0x34, 0), {}, {'ext_table_magic'}),
            ('table offset not aligned', with_word(image, 0x38, ext + 2), {},
             {'ext_table_offset', 'ext_table_klsz_record'}),
            ('table offset beyond the file', with_word(image, 0x38, len(image)), {},
             {'ext_table_offset'}),
            ('table offset in the header block', with_word(image, 0x38, 0x40), {},
             {'ext_table_offset', 'ext_table_klsz_record'}),
            ('wrong PE header offset', with_word(image, 0x3c, 0x80), {}, {'pe_header_offset'}),
            ('wrong record tag', with_word(image, ext + 4, 0x59534c4b), {},
             {'ext_table_klsz_record'}),
            ('record of 5 words', with_word(image, ext, 5), {},
             {'ext_table_klsz_record', 'ext_table_terminator'}),
            ('broken table terminator', with_word(image, ext + 24, 0xffffffff), {},
             {'ext_table_terminator'}),
            ('wrong size_word_offset', with_word(image, ext + 8, end + 4), {},
             {'size_word_offset'}),
            ('wrong kernel_text_offset', with_word(image, ext + 16, 0x10000), {},
             {'kernel_text_offset'}),
            ('wrong heap_size', with_word(image, ext + 20, 0x8000), {}, {'heap_size'}),
            ('wrong size word', with_word(image, end, kernel_size + 1), {'kernel': b.kernel},
             {'decompressed_size_word', 'kernel_size'}),
            ('kernel file of another size', image, {'kernel': b.kernel + b'\0'}, {'kernel_size'}),
            ('truncated file', image[:-100], {},
             {'image_end_address', 'zero_fill', 'data_section'}),
            ('truncated inside the stream', image[:start + 20], {},
             {'image_end_address', 'data_section', 'xz_stream_footer', 'xz_block_header'}),
            ('wrong stream magic', with_byte_flipped(image, start + 1), {}, {'xz_stream_header'}),
            ('broken stream header CRC32', with_byte_flipped(image, start + 8), {},
             {'xz_stream_header'}),
            ('broken block header CRC32',
             with_byte_flipped(image, block_header + block_header_size - 1), {},
             {'xz_block_header'}),
            ('reserved block flag bit', block_flags_reserved_bit(image), {},
             {'xz_block_header'}),
            ('broken index CRC32', with_byte_flipped(image, end - 13), {}, {'xz_index'}),
            ('broken stream footer', with_byte_flipped(image, end - 1), {}, {'xz_stream_footer'}),
            ('footer flags differ from the header', footer_flags_crc64(image), {},
             {'xz_stream_footer'}),
            ('CRC64 check', b.assemble(make_stream(['--check=crc64', '--arm',
                                                   '--lzma2=preset=6,dict=32MiB'])), {},
             {'xz_check_crc32'}),
            ('no ARM branch converter',
             b.assemble(make_stream(['--check=crc32', '--lzma2=preset=6,dict=32MiB'])), {},
             {'xz_filter_chain'}),
            ('ARM branch converter with a start offset',
             b.assemble(make_stream(['--check=crc32', '--arm=start=16',
                                     '--lzma2=preset=6,dict=32MiB'])), {}, {'xz_filter_chain'}),
            ('8 MiB dictionary',
             b.assemble(make_stream(['--check=crc32', '--arm', '--lzma2=preset=6,dict=8MiB'])),
             {}, {'xz_dictionary_size'}),
            ('two blocks', b.assemble(make_stream(['--block-size=32', *XZ_GOOD])), {},
             {'xz_one_block'}),
            ('non-zero fill', with_byte_flipped(image, end + 4), {}, {'zero_fill'}),
            ('data section not at 4 KiB', b.assemble(b.stream, fill=b.data_start - end - 4 + 16),
             {}, {'zero_fill', 'data_section'}),
            ('data section a page too far',
             b.assemble(b.stream, fill=b.data_start - end - 4 + PAGE), {}, {'zero_fill'}),
            ('--elf not an ELF file', image, {'elf': image}, {'elf_file'}),
            ('no boot_entry symbol', image, {'elf': elf_without_symbol(elf, 'boot_entry')},
             {'elf_boot_entry'}),
            ('truncated file with its ELF', image[:-100], {'elf': elf},
             {'image_end_address', 'zero_fill', 'data_section', 'elf_got', 'elf_bss'}),
        ]
        entry = le32(image, PE_ENTRY_POINT)
        data_size = le32(image, PE_DATA + 8)
        log_level = elf_symbol_value(elf, 'stub_log_level')
        last_item = elf_symbol_value(elf, 'opt_disable_pci_dma')
        cases += [
            ('no PE signature', with_word(image, 0x40, 0x00004551), {}, {'pe_signature'}),
            ('x86 machine', with_half(image, 0x44, 0x014c), {}, {'pe_machine'}),
            ('three sections', with_half(image, 0x46, 3), {}, {'pe_section_count'}),
            ('a time stamp', with_word(image, 0x48, 1), {}, {'pe_coff_zero_fields'}),
            ('a symbol table', with_word(image, 0x4c, 0x100), {}, {'pe_coff_zero_fields'}),
            ('optional header of 0xe0 bytes', with_half(image, 0x54, 0xe0), {},
             {'pe_optional_header_size'}),
            ('relocations stripped', with_half(image, 0x56, 0x0307), {}, {'pe_characteristics'}),
            ('PE32+', with_half(image, 0x58, 0x020b), {}, {'pe_magic'}),
            ('other linker version', with_half(image, 0x5a, 0x1502), {}, {'pe_linker_version'}),
            ('SizeOfCode a page short', with_word(image, 0x5c, le32(image, 0x5c) - PAGE), {},
             {'pe_size_of_code'}),
            ('SizeOfInitializedData a page more', with_word(image, 0x60, data_size + PAGE), {},
             {'pe_size_of_initialized_data'}),
            ('uninitialised data', with_word(image, 0x64, PAGE), {},
             {'pe_size_of_uninitialized_data'}),
            ('Thumb entry point', with_word(image, PE_ENTRY_POINT, entry | 1), {'elf': elf},
             {'pe_entry_point', 'pe_entry_symbol'}),
            ('entry point in the header block', with_word(image, PE_ENTRY_POINT, 0x40), {},
             {'pe_entry_point'}),
            ('entry point in the data section',
             with_word(image, PE_ENTRY_POINT, b.data_start + 4), {}, {'pe_entry_point'}),
            ('entry point one instruction on', with_word(image, PE_ENTRY_POINT, entry + 4),
             {'elf': elf}, {'pe_entry_symbol'}),
            ('BaseOfCode 0', with_word(image, 0x6c, 0), {}, {'pe_base_of_code'}),
            ('BaseOfData a page on', with_word(image, PE_BASE_OF_DATA, b.data_start + PAGE), {},
             {'pe_base_of_data', 'pe_size_of_image'}),
            ('ImageBase 0x10000', with_word(image, 0x74, 0x10000), {}, {'pe_image_base'}),
            ('SectionAlignment 512', with_word(image, 0x78, 0x200), {}, {'pe_section_alignment'}),
            ('FileAlignment 4 KiB', with_word(image, 0x7c, PAGE), {}, {'pe_file_alignment'}),
            ('an OS version', with_half(image, 0x80, 6), {}, {'pe_os_version'}),
            ('image version 2', with_half(image, 0x84, 2), {}, {'pe_image_version'}),
            ('a minor image version', with_half(image, 0x86, 1), {}, {'pe_image_version'}),
            ('a subsystem version', with_half(image, 0x8a, 1), {}, {'pe_subsystem_version'}),
            ('Win32VersionValue', with_word(image, 0x8c, 1), {}, {'pe_win32_version'}),
            ('SizeOfImage a page short',
             with_word(image, PE_SIZE_OF_IMAGE, le32(image, PE_SIZE_OF_IMAGE) - PAGE), {},
             {'pe_size_of_image'}),
            ('SizeOfHeaders 512', with_word(image, 0x94, 0x200), {}, {'pe_size_of_headers'}),
            ('a checksum', with_word(image, 0x98, 0x1234), {}, {'pe_checksum'}),
            ('boot-service driver', with_half(image, 0x9c, 11), {}, {'pe_subsystem'}),
            ('NX compatible', with_half(image, 0x9e, 0x0100), {}, {'pe_dll_characteristics'}),
            ('a stack commit size', with_word(image, 0xa4, PAGE), {}, {'pe_stack_heap_sizes'}),
            ('loader flags', with_word(image, 0xb0, 1), {}, {'pe_loader_flags'}),
            ('16 data directories', with_word(image, 0xb4, 16), {}, {'pe_directory_count'}),
            ('a relocation directory', with_word(image, 0xe0, 0x2000), {},
             {'pe_data_directories'}),
            ('text section named .code', image[:PE_TEXT] + b'.code\0\0\0' + image[PE_TEXT + 8:],
             {}, {'pe_text_section'}),
            ('text section a page short',
             with_word(image, PE_TEXT + 8, le32(image, PE_TEXT + 8) - PAGE), {},
             {'pe_text_section'}),
            ('text section in memory elsewhere', with_word(image, PE_TEXT + 12, 2 * PAGE), {},
             {'pe_text_section'}),
            ('writable text section', with_word(image, PE_TEXT + 36, 0xe0000020), {},
             {'pe_text_section'}),
            ('text section with relocations', with_half(image, PE_TEXT + 32, 1), {},
             {'pe_text_section'}),
            ('data section of 1 KiB in the file', with_word(image, PE_DATA + 16, 0x400), {},
             {'pe_data_section'}),
            ('data section in the file elsewhere', with_word(image, PE_DATA + 20, PAGE), {},
             {'pe_data_section'}),
            ('executable data section', with_word(image, PE_DATA + 36, 0xe0000040), {},
             {'pe_data_section'}),
            ('data section a page short in memory',
             with_word(image, PE_DATA + 8, data_size - PAGE), {'elf': elf},
             {'pe_size_of_initialized_data', 'pe_size_of_image', 'pe_data_extent'}),
            ('data section 512 bytes short in memory',
             with_word(image, PE_DATA + 8, data_size - 0x200), {},
             {'pe_size_of_initialized_data', 'pe_size_of_image', 'pe_data_virtual_size'}),
            ('no no-op at 0x13c', with_word(image, 0x13c, 0), {}, {'pe_header_tail'}),
            ('a byte in the header block', with_byte_flipped(image, 0x800), {},
             {'pe_header_tail'}),
            ('log level 4 at load', with_byte_flipped(image, log_level), {'elf': elf},
             {'stub_data_at_load'}),
            ('a byte behind the stub data', with_byte_flipped(image, last_item + 1), {'elf': elf},
             {'stub_data_at_load'}),
            ('no efi_app_entry symbol', image, {'elf': elf_without_symbol(elf, 'efi_app_entry')},
             {'pe_entry_symbol'}),
        ]
        # Symbols of the ELF file moved by a few bytes, each against one rule.
        for symbol, delta, rule in [
                ('boot_entry', 4, 'elf_boot_entry'),
                ('__got_start', 4, 'elf_got'),
                ('__got_end', -4, 'elf_got'),
                ('hyp_stub_vector_table', 16, 'elf_hyp_vectors'),
                ('hyp_kernel_entry_vectors', 4, 'elf_hyp_vectors'),
                ('__bss_end', 4, 'elf_bss'),
                ('__bss_start', 8, 'elf_bss'),
                ('image_ext_table', 4, 'elf_ext_table_symbol'),
                ('decompressed_size_word', 1, 'elf_size_word_symbol'),
                ('efi_app_entry', 4, 'pe_entry_symbol'),
                ('__heap_end', PAGE, 'pe_data_extent'),
                ('opt_nokaslr', 1, 'stub_data_at_load')]:
            cases.append((f'{symbol} moved by {delta}', image,
                          {'elf': elf_with_symbol(elf, symbol, delta)}, {rule}))
        for name, broken, extra, expected in cases:
            with self.subTest(name):
                result = self.check(broken, **extra)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertEqual(failing_rules(result.stdout), expected, result.stdout)

    def test_command_line_errors(self):
        image = self.write('image.img', self.b.image)
        for args, status, message in [
                ([], 2, 'usage'),
                (['list', image], 2, 'usage'),
                (['check', image, '--elf'], 2, 'usage'),
                (['print', image, '--quiet'], 2, 'usage'),
                (['check', os.path.join(self.tmp.name, 'missing.img')], 1, 'cannot read'),
                (['check', image, '--kernel', os.path.join(self.tmp.name, 'none')], 1,
                 'cannot read')]:
            with self.subTest(args=args):
                result = run_tool(*args)
                self.assertEqual(result.returncode, status)
                self.assertIn(message, result.stderr)


class Print(ToolTest):
    def print_image(self, image):
        result = run_tool('print', self.write('image.img', image))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def assertLine(self, output, pattern):
        self.assertRegex(output, re.compile(pattern, re.M))

    def assertWord(self, output, offset, name, value):
        self.assertLine(output, rf'^\s+0x0*{offset:x}\s+{re.escape(name)}\s+0x0*{value:x}\b')

    def test_words_of_the_built_image(self):
        image = self.b.image
        out = self.print_image(image)
        self.assertEqual(image[:2], b'MZ')
        self.assertLine(out, r'^\s+first two bytes\s+"MZ"$')
        for i in range(8):
            self.assertWord(out, 4 * i, f'word {i}', le32(image, 4 * i))
        branch = le32(image, 0x20)
        self.assertEqual(branch >> 24, 0xea)
        offset = (branch & 0xffffff) - ((branch & 0x800000) << 1)
        self.assertLine(out, rf'^\s+0x0*20\s+branch\s+0x{branch:08x}\s+b 0x{0x28 + 4 * offset:x}$')
        for offset, name in HEADER_WORDS:
            self.assertWord(out, offset, name, le32(image, offset))
        ext = self.b.ext
        self.assertWord(out, ext, 'record_word_count', le32(image, ext))
        self.assertLine(out, rf'^\s+0x0*{ext + 4:x}\s+record_tag\s+0x0*{le32(image, ext + 4):x}'
                             rf'\s+"{image[ext + 4:ext + 8].decode()}"$')
        for i, name in enumerate(SIZE_RECORD_FIELDS):
            self.assertWord(out, ext + 8 + 4 * i, name, le32(image, ext + 8 + 4 * i))
        self.assertWord(out, ext + 24, 'end of table', 0)
        end, data_start = self.b.end, self.b.data_start
        self.assertWord(out, end, 'decompressed_size_word', le32(image, end))
        self.assertLine(out, rf'^\s+0x0*{end + 4:x}\s+zero fill\s+{data_start - end - 4} bytes '
                             rf'up to 0x0*{data_start:x}, all zero$')
        self.assertLine(out, rf'^\s+0x0*{data_start:x}\s+data section\s+512 bytes '
                             rf'up to 0x0*{len(image):x}$')
        self.assertLine(out, rf'^file size {len(image)} .*image_end_address 0x0*{len(image):x}: '
                             r'equal$')

    def test_stream_facts_agree_with_xz(self):
        b = self.b
        variants = [
            ('built', b.stream),
            ('CRC64', make_stream(['--check=crc64', '--arm', '--lzma2=preset=6,dict=32MiB'])),
            ('LZMA2 alone, 8 MiB',
             make_stream(['--check=crc32', '--lzma2=preset=6,dict=8MiB'])),
            ('two blocks', make_stream(['--block-size=32', *XZ_GOOD])),
        ]
        for name, stream in variants:
            with self.subTest(name):
                image = b.image if stream is b.stream else b.assemble(stream)
                out = self.print_image(image)
                listed = xz_list(stream)
                start = b.start
                self.assertLine(out, rf'^\s+0x0*{start:x}\s+xz stream\s+{len(stream)} bytes, '
                                     rf'up to 0x0*{start + len(stream):x}$')
                self.assertLine(out, rf'^\s+check\s+{listed["stream"][0][8]}$')
                self.assertLine(out, rf'^\s+uncompressed size \(index\)\s+{listed["file"][0][4]}$')
                printed_filters = re.findall(r'^\s+filter (\d+)\s+(.*)$', out, re.M)
                expected_filters = []
                for i, block in enumerate(listed['block']):
                    self.assertLine(out, rf'^\s+0x0*{start + int(block[4]):x}\s+block {i} header'
                                         rf'\s+{block[11]} bytes$')
                    for k, option in enumerate(block[15].split()):
                        expected_filters.append((str(k), option))
                # The index records the block without its padding: header, data, check.
                check_size = {'CRC32': 4, 'CRC64': 8}[listed['stream'][0][8]]
                self.assertEqual(re.findall(r'unpadded size \(index\)\s+(\d+) bytes', out),
                                 [str(int(block[11]) + int(block[13]) + check_size)
                                  for block in listed['block']])
                self.assertEqual(len(printed_filters), len(expected_filters))
                for (k, text), (k_expected, option) in zip(printed_filters, expected_filters):
                    self.assertEqual(k, k_expected)
                    if option == '--arm':
                        self.assertEqual(text, 'ARM branch converter (0x07)')
                    else:
                        size, unit = re.fullmatch(r'--lzma2=dict=(\d+)([KM])iB', option).groups()
                        dictionary = int(size) << (10 if unit == 'K' else 20)
                        self.assertRegex(text, rf'^LZMA2 \(0x21\), dictionary {dictionary} bytes')

    def test_broken_images_print_what_is_there(self):
        image = self.b.image
        out = self.print_image(image[:self.b.start + 20])
        self.assertWord(out, 0x24, 'image_magic', le32(image, 0x24))
        self.assertLine(out, r'^\s+0x[0-9a-f]+\s+xz stream\s+end not found$')
        self.assertLine(out, r'^file size .*: different$')
        out = self.print_image(image[:0x2e])
        self.assertWord(out, 0x28, 'image_start_address', le32(image, 0x28))
        self.assertLine(out, r'^\s+0x0*2c\s+image_end_address\s+\(beyond the end of the file\)$')


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ('--tool', '--image', '--elf', '--kernel', '--stream', '--xz'):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == '__main__':
    main()
