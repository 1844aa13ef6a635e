"""The texts of a Windows program's string table, read from its executable, so that a Python test
expects what the program shows without a copy of it.

    texts = ProgramTexts("build/windows/bin/Tavolin.exe", "panel/resources/resource.h")
    texts("IDS_REMOTE_CAPTION", "Tavolin", "127.0.0.1:5025")

Ids are read by name from the program's resource header (plain #defines); %1..%9 are replaced by
the inserts and %% by %, as the programs do.
"""
import re
import struct

RT_STRING = 6


def _resource_tree(image):
    """The resource section's bytes as (data, rva of the section start, file offset of data)."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    sections = struct.unpack_from("<H", image, pe + 6)[0]
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva = struct.unpack_from("<I", image, directories + 2 * 8)[0]
    table = optional + optional_size
    for i in range(sections):
        at = table + 40 * i
        virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", image, at + 8)
        if rva <= resource_rva < rva + max(virtual_size, raw_size):
            return raw_offset + (resource_rva - rva), rva, raw_offset
    raise ValueError("no resource section")


def string_table(path):
    """Every string of the program's string tables: {id: text}, in any language."""
    with open(path, "rb") as f:
        image = f.read()
    root, section_rva, section_offset = _resource_tree(image)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", image, directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, directory + 16 + 8 * i)
            yield name, target

    strings = {}
    for type_id, type_target in entries(root):
        if type_id != RT_STRING or not type_target & 0x80000000:
            continue
        for block, block_target in entries(root + (type_target & 0x7FFFFFFF)):
            for _language, leaf in entries(root + (block_target & 0x7FFFFFFF)):
                rva, size = struct.unpack_from("<II", image, root + leaf)[:2]
                at = rva - section_rva + section_offset
                end = at + size
                for index in range(16):
                    length = struct.unpack_from("<H", image, at)[0]
                    at += 2
                    if length:
                        strings[(block - 1) * 16 + index] = image[at:at + 2 * length].decode("utf-16-le")
                    at += 2 * length
                    if at > end:
                        raise ValueError("string block %d runs past its end" % block)
    return strings


def resource_ids(header):
    """{name: value} of the #defines in a resource header."""
    ids = {}
    with open(header, encoding="utf-8") as f:
        for line in f:
            match = re.match(r"\s*#define\s+(\w+)\s+(0x[0-9A-Fa-f]+|\d+)\b", line)
            if match:
                ids[match.group(1)] = int(match.group(2), 0)
    return ids


def insert(text, *inserts):
    """text with %1..%9 replaced by the inserts and %% by %."""
    def replace(match):
        mark = match.group(1)
        if mark == "%":
            return "%"
        index = int(mark) - 1
        return inserts[index] if index < len(inserts) else match.group(0)
    return re.sub(r"%([%1-9])", replace, text)


class ProgramTexts:
    def __init__(self, exe, header):
        self.strings = string_table(exe)
        self.ids = resource_ids(header)

    def __call__(self, name, *inserts):
        return insert(self.strings[self.ids[name]], *inserts)

    def lead(self, name):
        """The text before its first insert, without the line breaks that lead to it."""
        return re.split(r"%[1-9]", self.strings[self.ids[name]], 1)[0].rstrip("\n")

    def pattern(self, name, *inserts):
        """A regular expression for the text: the inserts given match as written (or as the
        expressions they are, for a compiled one), the others anything."""
        def replace(part):
            if part == "%%":
                return "%"
            index = int(part[1]) - 1
            if index >= len(inserts):
                return ".*"
            given = inserts[index]
            return given.pattern if isinstance(given, re.Pattern) else re.escape(given)
        parts = re.split(r"(%[%1-9])", self.strings[self.ids[name]])
        return re.compile("".join(replace(p) if i % 2 else re.escape(p) for i, p in enumerate(parts)), re.S)
