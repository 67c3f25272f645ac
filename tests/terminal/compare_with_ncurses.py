#!/usr/bin/env python3
"""Compares what our terminal writes with what ncurses writes for the same description.

For every terminal description installed on this machine, the colour requests (1, 2, 3, 6 and
9) and the colour reset must produce the very bytes that ncurses produces for the capabilities
they use, and every capability our reader finds must have the value ncurses gives it. ncurses
is called in-process through its shared library (the same tparm and tputs that tput runs); a
sample is checked against tput itself so that the harness cannot drift from the real tool.
Descriptions compiled with tic into temporary directories cover the search order, the
hexadecimal directories, the 32-bit number format and a description without setab.

Usage: compare_with_ncurses.py --probe PATH [unittest options]
"""

import argparse
import ctypes
import ctypes.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

PROBE = None
COLOURS = (1, 2, 3, 6, 9)
# Where both ncurses (as Debian builds it) and our terminal look, after $HOME/.terminfo.
SYSTEM_DIRS = ("/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo")
LOOKUP_VARIABLES = ("TERMINFO", "TERMINFO_DIRS", "MSYSCON", "TERM")
WIDE_NUMBER_MAGIC = 0o1036


class Ncurses:
    """The terminfo functions of the ncurses library."""

    def __init__(self):
        path = ctypes.util.find_library("tinfo") or ctypes.util.find_library("ncursesw")
        lib = ctypes.CDLL(path or "libtinfo.so.6")
        lib.setupterm.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
        lib.tigetstr.argtypes = [ctypes.c_char_p]
        lib.tigetstr.restype = ctypes.c_void_p
        lib.tigetnum.argtypes = [ctypes.c_char_p]
        lib.tigetflag.argtypes = [ctypes.c_char_p]
        lib.tparm.restype = ctypes.c_void_p
        self.putc_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int)
        lib.tputs.argtypes = [ctypes.c_void_p, ctypes.c_int, self.putc_type]
        self.lib = lib
        self.written = bytearray()
        self.putc = self.putc_type(self._collect)
        # Output that is no terminal: no line speed, so delays are dropped, as tput does
        # when its output is a pipe.
        self.fd = os.open(os.devnull, os.O_WRONLY)

    def _collect(self, c):
        self.written.append(c & 0xFF)
        return c

    def load(self, name):
        error = ctypes.c_int()
        loaded = self.lib.setupterm(name.encode(), self.fd, ctypes.byref(error)) == 0
        # A hard-copy terminal is refused for full-screen use, but loaded all the same.
        return loaded or error.value == 1

    def string(self, capname):
        """The string's bytes, or None when the description lacks it."""
        value = self.lib.tigetstr(capname.encode())
        if value is None or value == ctypes.c_void_p(-1).value:
            return None
        return ctypes.string_at(value)

    def number(self, capname):
        return self.lib.tigetnum(capname.encode())

    def flag(self, capname):
        return self.lib.tigetflag(capname.encode())

    def expand(self, format_bytes, *numbers):
        """tparm's expansion alone, without tputs."""
        arguments = [ctypes.c_long(n) for n in numbers] + [ctypes.c_long(0)] * (9 - len(numbers))
        expanded = self.lib.tparm(ctypes.c_char_p(format_bytes), *arguments)
        return ctypes.string_at(expanded) if expanded else None

    def output(self, capability, *numbers):
        """What tput writes for the capability expanded with the numbers."""
        arguments = [ctypes.c_long(n) for n in numbers] + [ctypes.c_long(0)] * (9 - len(numbers))
        expanded = self.lib.tparm(ctypes.c_char_p(capability), *arguments)
        self.written.clear()
        self.lib.tputs(expanded, 1, self.putc)
        return bytes(self.written)


def expected_colours(ncurses, name):
    """The probe's "colours" line that ncurses' output calls for."""
    setaf = ncurses.string("setaf")
    has_setab = ncurses.string("setab") is not None
    colors = ncurses.number("colors")
    count = colors if setaf is not None and has_setab and colors > 0 else 0
    fields = [name, str(count)]
    for colour in COLOURS:
        used = colour - 8 if colour >= count and 8 <= colour <= 15 else colour
        fields.append(ncurses.output(setaf, used).hex() if used < count else "-")
    reset = next((s for s in map(ncurses.string, ("sgr0", "sgr", "op")) if s is not None), None)
    fields.append(ncurses.output(reset).hex() if reset is not None else "-")
    return "\t".join(fields)


def installed_names():
    """Every installed name with the directory it is taken from (the first that has it)."""
    found = {}
    for directory in SYSTEM_DIRS:
        if not os.path.isdir(directory):
            continue
        for letter in sorted(os.listdir(directory)):
            subdirectory = os.path.join(directory, letter)
            if not os.path.isdir(subdirectory):
                continue
            for name in sorted(os.listdir(subdirectory)):
                found.setdefault(name, os.path.join(subdirectory, name))
    return found


def run_probe(mode, lines, environment):
    completed = subprocess.run([PROBE, mode], input="".join(l + "\n" for l in lines),
                               capture_output=True, text=True, env=environment, check=True)
    return completed.stdout.splitlines()


def compile_description(directory, source):
    """Compiles terminfo source with tic into `directory`; tic's own checks stay quiet."""
    path = os.path.join(directory, "source.ti")
    with open(path, "w", encoding="ascii") as out:
        out.write(source)
    subprocess.run(["tic", "-x", "-o", directory, path], check=True, capture_output=True)
    os.remove(path)


class Isolated(unittest.TestCase):
    """A clean lookup environment: no lookup variables and an empty home."""

    def setUp(self):
        self.saved = {k: os.environ.get(k) for k in LOOKUP_VARIABLES + ("HOME",)}
        for variable in LOOKUP_VARIABLES:
            os.environ.pop(variable, None)
        self.scratch = tempfile.mkdtemp(prefix="terminal-test-")
        os.environ["HOME"] = self.scratch

    def tearDown(self):
        for variable, value in self.saved.items():
            if value is None:
                os.environ.pop(variable, None)
            else:
                os.environ[variable] = value
        shutil.rmtree(self.scratch, ignore_errors=True)

    def directory(self, name):
        path = os.path.join(self.scratch, name)
        os.makedirs(path, exist_ok=True)
        return path

    def environment(self, **variables):
        environment = dict(os.environ)
        environment.update(variables)
        return environment


class InstalledDescriptions(Isolated):
    def assert_refused_only_as_generic(self, refused):
        """ncurses refuses to set up a generic description ("gn"); nothing else."""
        generic = {line.split("\t")[0] for line in run_probe("dump", refused, self.environment())
                   if line.split("\t")[1:3] == ["flag", "gn"]}
        self.assertEqual(sorted(set(refused) - generic), [], "ncurses could not load these")

    def test_colour_requests_and_reset_write_what_ncurses_writes(self):
        names = installed_names()
        self.assertGreater(len(names), 100, "install ncurses-term")
        ours = run_probe("colours", names, self.environment())
        self.assertEqual(len(ours), len(names))
        ncurses = Ncurses()
        mismatches, refused = [], []
        for name, line in zip(names, ours):
            if not ncurses.load(name):
                refused.append(name)
                continue
            expected = expected_colours(ncurses, name)
            if line != expected:
                mismatches.append(f"ours:    {line}\nncurses: {expected}")
        self.assert_refused_only_as_generic(refused)
        compared = len(names) - len(refused)
        files = len({os.path.realpath(p) for p in names.values()})
        print(f"\ninstalled descriptions: {compared - len(mismatches)} of {compared} names match "
              f"ncurses ({len(names)} names in {files} files; {len(refused)} generic ones "
              "ncurses will not load)", file=sys.stderr)
        self.assertEqual(mismatches, [], "\n".join(mismatches[:10]))

    def test_every_capability_read_has_the_value_ncurses_gives_it(self):
        # One name per file: aliases share the file.
        by_file = {}
        for name, path in installed_names().items():
            by_file.setdefault(os.path.realpath(path), name)
        ncurses = Ncurses()
        getters = {"flag": lambda c: str(ncurses.flag(c)),
                   "number": lambda c: str(ncurses.number(c)),
                   "string": lambda c: (ncurses.string(c) or b"").hex()}
        mismatches, refused = [], set()
        loaded = None
        for line in run_probe("dump", by_file.values(), self.environment()):
            name, kind, capname, value = line.split("\t")
            if name != loaded:
                loaded = name
                if not ncurses.load(name):
                    refused.add(name)
            if name not in refused and getters[kind](capname) != value:
                mismatches.append(f"{name} {kind} {capname}: ours {value}, "
                                  f"ncurses {getters[kind](capname)}")
        self.assert_refused_only_as_generic(sorted(refused))
        self.assertEqual(mismatches, [], "\n".join(mismatches[:10]))

    def test_the_library_harness_writes_what_tput_writes(self):
        names = sorted(installed_names())
        sample = names[:: max(1, len(names) // 40)] + ["vt100", "xterm", "xterm-256color"]
        ncurses = Ncurses()
        for name in sample:
            with self.subTest(name=name):
                self.assertTrue(ncurses.load(name))
                for capname, numbers in [("setaf", (1,)), ("setaf", (9,)), ("sgr0", ()),
                                         ("op", ())]:
                    value = ncurses.string(capname)
                    # tput writes a string that takes no parameters as it is, without
                    # expanding its other %-codes; the library (and our terminal) expands it.
                    if value is None or (b"%" in value and b"%p" not in value):
                        continue
                    tput = subprocess.run(["tput", "-T", name, capname, *map(str, numbers)],
                                          capture_output=True, env=self.environment())
                    self.assertEqual(ncurses.output(value, *numbers), tput.stdout, capname)


class Expansion(Isolated):
    # The library reads "%:+" as the addition operator where terminfo(5) (and our expander)
    # make the '+' a flag, so the corpus has no such format.
    FORMATS = [
        "%p1%d", "%p1%5d|", "%p1%:-5d|", "%p1%05d", "%p1%.3d", "%p1%7.3d", "%p1% d",
        "%p1%x", "%p1%X", "%p1%#x", "%p1%o", "%p1%#o", "%p1%:-#6x|", "%p1%{64}%+%c",
        "%p1%p2%+%d", "%p1%p2%-%d", "%p1%p2%*%d", "%p1%p2%/%d", "%p1%p2%m%d",
        "%p1%p2%&%d", "%p1%p2%|%d", "%p1%p2%^%d", "%p1%~%d", "%p1%!%d",
        "%p1%p2%=%d", "%p1%p2%>%d", "%p1%p2%<%d", "%p1%p2%A%d", "%p1%p2%O%d",
        "%i%p1%d;%p2%d;%p3%d", "%{42}%d", "%{4294967295}%d", "%'A'%d", "%'z'%c", "100%%",
        "%p1%Pa%p2%Pb%gb%ga%-%d", "%p2%PZ%gZ%gZ%*%d",
        "%?%p1%t1%e%p2%t2%e3%;", "%?%p1%{1}%>%tbig%?%p2%tX%eY%;%esmall%;.",
        "%?%p1%p2%<%t%p2%p1%-%d%e%p1%p2%-%d%;",
        "\x1b[0%?%p6%t;1%;%?%p2%t;4%;%?%p1%p3%|%t;7%;%?%p4%t;5%;%?%p7%t;8%;m",
        "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m",
        "%p9%p8%p7%p6%p5%p4%p3%p2%p1%d%d%d%d%d%d%d%d%d",
    ]
    ARGUMENTS = [(0, 0, 0), (1, 2, 3), (7, 3, 9), (-5, 2, 1), (255, 16, 0), (12, 0, 0),
                 (2147483647, 2, 5), (-2147483648, 3, 1), (3, 3, 3, 4, 5, 6, 7, 8, 9)]

    def test_expansions_match_the_library(self):
        ncurses = Ncurses()
        self.assertTrue(ncurses.load("xterm"))
        cases = [(f.encode("latin-1").decode("unicode_escape").encode("latin-1"), a)
                 for f in self.FORMATS for a in self.ARGUMENTS]
        # Leaves out what the library does differently on purpose: it writes byte 0x80
        # for a character 0.
        cases = [(f, a) for f, a in cases if not (b"%c" in f and ncurses.expand(f, *a) == b"\x80")]
        lines = ["\t".join([f.hex(), *map(str, a)]) for f, a in cases]
        ours = run_probe("expand", lines, self.environment())
        for (format_bytes, arguments), line in zip(cases, ours):
            with self.subTest(format=format_bytes, arguments=arguments):
                self.assertEqual(line, ncurses.expand(format_bytes, *arguments).hex())
        self.assertEqual(len(ours), len(cases))


class CompiledDescriptions(Isolated):
    SOURCE = "{name}|probe terminal {tag},\n\tcolors#8,\n\tsetaf={tag}%p1%d,\n\tsetab=b,\n"

    def colours(self, term, **variables):
        return run_probe("colours", [term], self.environment(**variables))[0]

    def tagged(self, directory, tag, name="probe-term"):
        compile_description(self.directory(directory),
                            self.SOURCE.format(name=name, tag=tag))
        return os.path.join(self.scratch, directory)

    def setaf_tag(self, line):
        """Which compiled description answered: the tag its setaf writes before the colour."""
        fields = line.split("\t")
        return bytes.fromhex(fields[2])[:-1].decode() if len(fields) > 2 else fields[1]

    def test_terminfo_comes_first_then_terminfo_dirs_in_order(self):
        first, second, third = (self.tagged(d, d) for d in ("one", "two", "three"))
        cases = [
            ({"TERMINFO": first, "TERMINFO_DIRS": f"{second}:{third}"}, "one"),
            ({"TERMINFO_DIRS": f"{second}:{third}"}, "two"),
            ({"TERMINFO_DIRS": f"{third}:{second}"}, "three"),
            ({"TERMINFO": os.path.join(self.scratch, "missing"), "TERMINFO_DIRS": third},
             "three"),
            ({"TERMINFO_DIRS": os.path.join(self.scratch, "missing")}, "none"),
        ]
        for variables, tag in cases:
            with self.subTest(variables=variables):
                self.assertEqual(self.setaf_tag(self.colours("probe-term", **variables)), tag)

    def test_an_empty_terminfo_dirs_entry_stands_for_the_system_directory(self):
        system_only = next((n for n, p in installed_names().items()
                            if p.startswith("/usr/share/terminfo/")), None)
        if system_only is None:
            self.skipTest("nothing installed in /usr/share/terminfo")
        elsewhere = self.directory("elsewhere")
        self.assertEqual(self.colours(system_only, TERMINFO_DIRS=elsewhere).split("\t")[1],
                         "none")
        for listing in (f":{elsewhere}", f"{elsewhere}:", f"{elsewhere}::{elsewhere}"):
            with self.subTest(TERMINFO_DIRS=listing):
                self.assertNotEqual(
                    self.colours(system_only, TERMINFO_DIRS=listing).split("\t")[1], "none")

    def test_home_terminfo_comes_before_the_system_directories_without_terminfo_dirs(self):
        compile_description(self.directory(".terminfo"),
                            self.SOURCE.format(name="xterm", tag="home"))
        self.assertEqual(self.setaf_tag(self.colours("xterm")), "home")
        elsewhere = self.directory("elsewhere")
        self.assertEqual(self.colours("xterm", TERMINFO_DIRS=elsewhere).split("\t")[1], "none")

    def test_hexadecimal_directory_when_the_letter_directory_lacks_the_name(self):
        first = self.tagged("first", "first")
        second = self.tagged("second", "second")
        # "p" is 0x70.
        os.rename(os.path.join(first, "p"), os.path.join(first, "70"))
        self.assertEqual(self.setaf_tag(self.colours("probe-term", TERMINFO_DIRS=f"{first}:{second}")),
                         "first")
        # Within one directory the letter comes first.
        self.tagged("first", "letter")
        self.assertEqual(self.setaf_tag(self.colours("probe-term", TERMINFO=first)), "letter")

    def test_a_term_naming_a_path_finds_nothing(self):
        directory = self.tagged("dir", "dir")
        target = os.path.join(directory, "p", "probe-term")
        for term in (target, "../dir/p/probe-term", "p/probe-term", ".", ".."):
            with self.subTest(term=term):
                line = self.colours(term, TERMINFO=directory, TERMINFO_DIRS=directory)
                self.assertEqual(line.split("\t")[1], "none")

    def test_32_bit_numbers_and_user_defined_capabilities_match_ncurses(self):
        directory = self.directory("wide")
        compile_description(directory, "wide-term|probe terminal with 32-bit numbers,\n"
                                        "\tcolors#0x1000000, pairs#0x10000,\n"
                                        "\tsetaf=\\E[38;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;"
                                        "%p1%{255}%&%dm,\n"
                                        "\tsetab=\\E[48;5;%p1%dm, sgr0=\\E[0m$<5>,\n"
                                        "\tXT, Tc, Umx#70000, Ust=\\E[%p1%d u,\n")
        with open(os.path.join(directory, "w", "wide-term"), "rb") as compiled:
            magic = struct.unpack("<h", compiled.read(2))[0]
        self.assertEqual(magic, WIDE_NUMBER_MAGIC, "tic wrote the 16-bit format")
        os.environ["TERMINFO"] = directory
        ncurses = Ncurses()
        self.assertTrue(ncurses.load("wide-term"))
        self.assertEqual(self.colours("wide-term", TERMINFO=directory),
                         expected_colours(ncurses, "wide-term"))
        dump = run_probe("dump", ["wide-term"], self.environment(TERMINFO=directory))
        for capability in ("wide-term\tnumber\tcolors\t16777216", "wide-term\tflag\tTc\t1",
                           "wide-term\tnumber\tUmx\t70000",
                           "wide-term\tstring\tUst\t" + b"\x1b[%p1%d u".hex()):
            self.assertIn(capability, dump)

    def test_colors_without_setab_means_no_colour(self):
        directory = self.directory("nosetab")
        compile_description(directory, "nosetab|probe terminal without setab,\n"
                                        "\tcolors#8, setaf=\\E[3%p1%dm, op=\\E[39;49m,\n")
        self.assertEqual(self.colours("nosetab", TERMINFO=directory),
                         "\t".join(["nosetab", "0", "-", "-", "-", "-", "-",
                                    b"\x1b[39;49m".hex()]))

    def test_unreadable_description_falls_back_to_the_built_in_one_under_mintty(self):
        directory = self.tagged("broken", "broken")
        path = os.path.join(directory, "p", "probe-term")
        with open(path, "rb") as compiled:
            data = compiled.read()
        with open(path, "wb") as truncated:
            truncated.write(data[: len(data) // 2])
        self.assertEqual(self.colours("probe-term", TERMINFO=directory).split("\t")[1], "none")
        builtin = self.colours("probe-term", TERMINFO=directory, MSYSCON="mintty.exe")
        self.assertEqual(builtin, "\t".join(["probe-term", "8", b"\x1b[31m".hex(),
                                             b"\x1b[32m".hex(), b"\x1b[33m".hex(),
                                             b"\x1b[36m".hex(), b"\x1b[31m".hex(),
                                             b"\x1b[0m".hex()]))


def main():
    global PROBE
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    options, rest = parser.parse_known_args()
    PROBE = os.path.abspath(options.probe)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
