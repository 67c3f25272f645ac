#!/usr/bin/env python3
"""The console colours of the Windows build, seen on a real console.

Runs the report fixture under Wine inside a tmux session of its own, so that the program writes
to a console, and reads the screen back with its colours (`tmux capture-pane -e`). Wine draws a
console's text attributes with the terminal's SGR colours, the console's red and blue bits
swapped back: console value 4 (red) shows as SGR 31, 2 (green) as 32, 6 (yellow) as 33 and
3 (cyan) as 36.

- A console with its usual attributes (white on black): the result words come in their colours,
  and after each the colour goes back to the terminal's default (SGR 39).
- A console whose attributes `color 1E` set first (bright yellow on blue): the words come in the
  same colours on the blue, and after each the colour goes back to bright yellow (SGR 93), never
  to white: the reset restores the attributes the program found when it started.
- Standard output through a pipe: the attributes cannot be read, the defaults apply and the
  attribute calls reach no console, so the piped bytes are those of --color never and hold no
  control bytes.

TERM is unset for the programs: with TERM set the terminal-description back-end comes first.

    console_colours.py BUILD_DIR        (build-windows: bin/report_fixture.exe, run_under_wine)
"""

import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ESC = "\x1b"
GREEN, RED, YELLOW, CYAN = (f"{ESC}[{n}m" for n in (32, 31, 33, 36))
DEFAULT_FG = f"{ESC}[39m"
BRIGHT_YELLOW = f"{ESC}[93m"
END = "END-OF-RUN"
RUN_ARGS = ["--color", "always", "--test-threads", "1"]
RUN_FILTERS = ["adds_numbers", "compares_strings", "ignored_plain"]
BENCH_ARGS = ["--bench", "bench_runs_once_as_test"]


class Console:
    """A tmux server of its own per run, with one window 200 columns wide. A server is never
    reused: one that is told to end takes a moment to go, and a session started meanwhile
    would go with it."""

    def __init__(self):
        self.runs = 0
        self.socket = None
        self.socket_path = None

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, check=False, timeout=30)

    def run(self, shell_command, timeout=120):
        """Runs the command in a fresh window and gives the screen, with colours, once it ends."""
        self.close()
        self.runs += 1
        self.socket = f"testrun-console-{os.getpid()}-{self.runs}"
        started = self.tmux("new-session", "-d", "-x", "200", "-y", "60",
                            f"{shell_command}; printf '%s\\n' {END}; sleep 600")
        if started.returncode != 0:
            raise SystemExit(f"tmux does not start: {started.stderr.decode(errors='replace')}")
        self.socket_path = self.tmux("display-message", "-p", "#{socket_path}").stdout.strip()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            screen = self.tmux("capture-pane", "-e", "-p").stdout.decode(errors="replace")
            if END in screen:
                return screen
            time.sleep(0.5)
        raise SystemExit(f"no end of run on the console within {timeout} s:\n{screen}")

    def close(self):
        if self.socket:
            self.tmux("kill-server")
            self.socket = None
        # The server leaves its socket behind.
        if self.socket_path:
            Path(os.fsdecode(self.socket_path)).unlink(missing_ok=True)
            self.socket_path = None


def quoted(*words):
    return " ".join("'" + w.replace("'", "'\\''") + "'" for w in words)


def windows_command(launcher, cmd_line):
    """Runs a line of the Windows command interpreter under Wine, without TERM."""
    return "env -u TERM " + quoted(str(launcher), "cmd", "/c", cmd_line)


def check_words(problems, case, screen, back):
    """Each result word in its colour, followed at once by the colour that was there before. The
    screen shows a colour change where the next character stands: after a word that ends its
    line on a default background, at the start of the next line that holds text."""
    for before, colour, word, after in (("test adds_numbers ... ", GREEN, "ok", ""),
                                        ("test compares_strings ... ", RED, "FAILED", ""),
                                        ("test ignored_plain ... ", YELLOW, "ignored", ""),
                                        ("test result: ", RED, "FAILED", "."),
                                        ("test bench_runs_once_as_test ... ", CYAN, "bench", ":")):
        line_breaks = r"\n*" if not after else ""
        pattern = re.escape(before + colour + word) + line_breaks + re.escape(back + after)
        if not re.search(pattern, screen):
            problems.append(f"{case}: {word!r} is not in its colour with {back!r} after it")


def normalised(text):
    text = re.sub(r"thread '([^']*)' \(\d+\)", r"thread '\1' (TID)", text)
    text = re.sub(r"finished in \d+\.\d\ds", "finished in T", text)
    return re.sub(r"[\d,]+\.\d\d ns/iter \(\+/- [\d,]+\.\d\d\)", "N ns/iter", text)


def main():
    build = Path(sys.argv[1]).resolve()
    launcher = build / "run_under_wine"
    fixture = "bin\\report_fixture.exe"
    problems = []
    console = Console()
    try:
        runs = " & ".join(f"{fixture} {' '.join(args)}"
                          for args in (RUN_ARGS + RUN_FILTERS, RUN_ARGS + BENCH_ARGS))

        screen = console.run(f"cd {quoted(str(build))} && " + windows_command(launcher, runs))
        check_words(problems, "usual console", screen, DEFAULT_FG)

        screen = console.run(f"cd {quoted(str(build))} && "
                             + windows_command(launcher, "color 1E & " + runs))
        check_words(problems, "yellow on blue console", screen, BRIGHT_YELLOW)
        # Up to the end of the last summary: after it the shell writes in its own colours.
        before_end = screen[:screen.rindex("finished in")]
        # The blue stays behind every word: no other background, no white, before the run ends.
        for stray in (f"{ESC}[49m", f"{ESC}[40m", f"{ESC}[37m", f"{ESC}[97m", DEFAULT_FG):
            if stray in before_end:
                problems.append(f"yellow on blue console: {stray!r} appears before the run ends")

        with tempfile.TemporaryDirectory(prefix="console_colours_") as scratch:
            outputs = {}
            for choice in ("always", "never"):
                path = Path(scratch) / f"{choice}.txt"
                args = ["--color", choice, "--test-threads", "1"] + RUN_FILTERS
                console.run(f"cd {quoted(str(build))} && env -u TERM "
                            + quoted(str(launcher), "bin/report_fixture.exe", *args)
                            + f" | cat > {quoted(str(path))}")
                outputs[choice] = path.read_bytes().decode(errors="replace")
            if ESC in outputs["always"]:
                problems.append("through a pipe: control bytes in the output")
            if "test adds_numbers ... ok" not in outputs["always"]:
                problems.append(f"through a pipe: no result line in {outputs['always']!r}")
            if normalised(outputs["always"]) != normalised(outputs["never"]):
                problems.append("through a pipe: --color always and --color never differ:\n"
                                f"{outputs['always']!r}\n{outputs['never']!r}")
    finally:
        console.close()

    for problem in problems:
        print("FAILED: " + problem.replace(ESC, "\\e"))
    print("ok" if not problems else f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
