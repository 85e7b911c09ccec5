#!/usr/bin/env python3
"""The Linux build names no Windows to its users: not in the native message tables as this build
compiles them, not in the strings of its programs, not in the built user interface.

    platform_words_test.py CXX SOURCE_DIR UI_DIST PROGRAM...
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

CXX, SOURCE, UI_DIST, *PROGRAMS = sys.argv[1:]
TABLES = ["src/printer/printer_messages.h", "src/matrix_printer/matrix_messages.h"]


def table_texts():
    """Every string literal of the message tables after this build's preprocessor has chosen."""
    source = "".join('#include "%s"\n' % os.path.join(SOURCE, t) for t in TABLES)
    out = subprocess.run([CXX, "-std=c++20", "-E", "-P", "-x", "c++", "-"], input=source.encode(),
                         capture_output=True, check=True).stdout.decode("utf-8")
    return re.findall(r'"((?:[^"\\]|\\.)*)"', out)


def data_sections(program):
    """The bytes of the program's read-only and initialised data (where its texts live)."""
    data = b""
    with tempfile.TemporaryDirectory() as tmp:
        for section in (".rodata", ".data.rel.ro", ".data"):
            path = os.path.join(tmp, "section")
            subprocess.run(["objcopy", "-O", "binary", "--only-section=" + section, program, path], check=True)
            with open(path, "rb") as f:
                data += f.read()
    return data


class LinuxWords(unittest.TestCase):
    def test_message_tables(self):
        texts = table_texts()
        self.assertIn("Служба печати CUPS недоступна. Проверьте службу CUPS и подключение принтера", texts)
        self.assertEqual([t for t in texts if "Windows" in t], [])

    def test_programs(self):
        for program in PROGRAMS:
            with self.subTest(program=os.path.basename(program)):
                data = data_sections(program)
                self.assertIn("Служба печати CUPS".encode(), data)
                found = [m.group(0) for m in re.finditer(rb".{0,60}Windows.{0,60}", data, re.S)]
                self.assertEqual(found, [])

    def test_user_interface(self):
        seen_cups = False
        for folder, _, files in os.walk(UI_DIST):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    content = f.read()
                seen_cups = seen_cups or b"CUPS" in content
                at = content.find(b"Windows")
                self.assertEqual(at, -1, "%s: %r" % (name, content[max(0, at - 80):at + 80]))
        self.assertTrue(seen_cups, "the bundle carries no Linux print words: not the Linux build?")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
