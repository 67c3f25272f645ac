#!/usr/bin/env python3
"""End-to-end tests of the vask tool, driven as a black box through its command line.

Usage: vask_tests.py PATH_TO_VASK [unittest arguments, e.g. a test class name]
"""

import json
import os
import random
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

VASK = None  # set from the command line
WAIT_LIMIT = 10.0  # generous bound for waits that normally end in milliseconds


class Home:
    """An isolated home with KDX_HOME below it, removed at the end."""

    def __init__(self):
        self.temp = tempfile.TemporaryDirectory(prefix="vask_tests_")
        self.root = self.temp.name  # holds nothing but home/, to see escapes
        self.path = os.path.join(self.root, "home")
        self.kdx = os.path.join(self.path, ".kdx")
        os.mkdir(self.path)
        self.env = dict(os.environ, HOME=self.path, USERPROFILE=self.path, KDX_HOME=self.kdx)
        self.env.pop("VASK_SESSION_ID", None)

    def run(self, *args, stdin=b"", env=None, timeout=WAIT_LIMIT):
        return subprocess.run([VASK, *args], input=stdin, capture_output=True,
                              env=dict(self.env, **(env or {})), timeout=timeout)

    def send(self, listener_id, body, sender="racesender"):
        return self.run("send", listener_id, sender, stdin=body)

    def hook_check(self, session_id, payload=None, env_session=None):
        if payload is None:
            payload = json.dumps({"session_id": session_id}).encode()
        env = {"VASK_SESSION_ID": session_id if env_session is None else env_session}
        return self.run("hook-check", stdin=payload, env=env)

    def info_path(self, listener_id):
        return os.path.join(self.kdx, "vaskden", listener_id, "info.json")

    def start_listener(self, listener_id, pulse_ms=10):
        """Starts `vask poll ID listen` with its output on a pipe, and waits for its info.json;
        returns the process and the info document."""
        process = subprocess.Popen(
            [VASK, "poll", listener_id, "listen", "--setup", "--pulse-interval", str(pulse_ms)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env)
        deadline = time.monotonic() + WAIT_LIMIT
        while time.monotonic() < deadline:
            try:
                with open(self.info_path(listener_id)) as info:
                    return process, json.load(info)
            except FileNotFoundError:
                time.sleep(0.001)
        process.kill()
        raise AssertionError("info.json never appeared")

    def all_paths(self):
        found = []
        for folder, dirs, files in os.walk(self.root):
            found += [os.path.join(folder, name) for name in dirs + files]
        return found

    def close(self):
        self.temp.cleanup()


class Listener:
    """A running `vask poll ID listen`, whose standard output is drained on a thread."""

    def __init__(self, home, listener_id, pulse_ms=10):
        self.home = home
        self.id = listener_id
        self.process, info = home.start_listener(listener_id, pulse_ms)
        self.session_id = info["session_id"]
        self.lines = []
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()

    def _drain(self):
        for line in self.process.stdout:
            self.lines.append(line.decode())

    def stop(self):
        result = self.home.run("stop", self.id)
        ended = self.process.poll() is not None
        self.finish()
        return result, ended

    def finish(self):
        """Kills the listener if it still runs, and waits for its output to end."""
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=WAIT_LIMIT)
        self.reader.join(timeout=WAIT_LIMIT)
        self.process.stdout.close()

    def stream(self):
        return "".join(self.lines)


class VaskCase(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.listeners = []
        self.addCleanup(self.home.close)
        self.addCleanup(lambda: [listener.finish() for listener in self.listeners])

    def listen(self, listener_id="L", pulse_ms=10):
        listener = Listener(self.home, listener_id, pulse_ms)
        self.listeners.append(listener)
        return listener

    def assert_ok(self, result):
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))

    def assert_refused(self, result, *words):
        stderr = result.stderr.decode(errors="replace")
        self.assertNotEqual(result.returncode, 0, stderr)
        for word in words:
            self.assertIn(word, stderr)

    def assert_each_delivered_once(self, tokens, outputs):
        everything = "".join(outputs)
        counts = {token: everything.count(token) for token in tokens}
        wrong = {token: count for token, count in counts.items() if count != 1}
        self.assertEqual(wrong, {}, "tokens not delivered exactly once")


class ExactlyOnceTests(VaskCase):
    def test_stream_and_hook_race_delivers_each_message_once(self):
        listener = self.listen(pulse_ms=10)

        def send_then_hook(index):
            token = f"TOKEN_{index}_{random.getrandbits(32):08x}"
            self.assert_ok(self.home.send("L", token.encode()))
            time.sleep(random.uniform(0, 0.004))  # within one pulse: either road may win
            hook = self.home.hook_check(listener.session_id)
            self.assertEqual(hook.returncode, 0)
            return token, hook.stdout.decode()

        with ThreadPoolExecutor(max_workers=6) as pool:
            results = list(pool.map(send_then_hook, range(150)))
        result, _ = listener.stop()
        self.assert_ok(result)
        tokens = [token for token, _ in results]
        hook_outputs = [output for _, output in results]
        self.assert_each_delivered_once(tokens, [listener.stream(), *hook_outputs])
        by_hook = sum(1 for token, output in results if token in output)
        print(f"\n  delivered by hook: {by_hook}, by stream: {len(tokens) - by_hook}",
              file=sys.stderr)

    def test_many_deliverers_racing_for_one_inbox_deliver_each_message_once(self):
        # A listener that sleeps through its whole pulse leaves the messages waiting; then hook
        # checks and the listener's last round after a stop all race for the same inbox.
        listener = self.listen(pulse_ms=3_600_000)
        tokens = [f"QUEUED_{index}_END" for index in range(120)]
        for token in tokens:
            self.assert_ok(self.home.send("L", token.encode()))
        with ThreadPoolExecutor(max_workers=7) as pool:
            hooks = [pool.submit(self.home.hook_check, listener.session_id) for _ in range(6)]
            stop = pool.submit(listener.stop)
            hook_outputs = [hook.result().stdout.decode() for hook in hooks]
            self.assert_ok(stop.result()[0])
        self.assert_each_delivered_once(tokens, [listener.stream(), *hook_outputs])

    def test_claims_of_ended_deliverers_are_taken_over_and_nothing_is_written_twice(self):
        # A deliverer killed between its claim and its write leaves the claim behind; one killed
        # while writing leaves a delivering entry. Each is planted here as such a deliverer
        # would have left it; the listener sleeps through its pulse, so only the hook check
        # delivers.
        listener = self.listen(pulse_ms=3_600_000)
        ended = subprocess.Popen(["true"])
        ended.wait()
        with open(f"/proc/{listener.process.pid}/stat") as stat:
            live_ticks = stat.read().rsplit(")", 1)[1].split()[19]
        folder = os.path.join(self.home.kdx, "vaskden", "L")
        cases = [
            ("ENDED_CLAIMER", "claimed", f"stream-{ended.pid}-0", 1),
            ("LIVE_CLAIMER", "claimed", f"stream-{listener.process.pid}-{live_ticks}", 0),
            ("UNREADABLE_CLAIMER", "claimed", "stream-x-0", 0),
            ("ENDED_WHILE_WRITING", "delivering", f"stream-{ended.pid}-0", 0),
        ]
        def entries(shelf):
            return [entry for entry in os.listdir(folder) if entry.startswith(shelf + ".")]

        for token, place, claimer, _ in cases:
            self.assert_ok(self.home.send("L", token.encode()))
            [entry] = entries("in")
            name = entry[len("in."):]
            os.rename(os.path.join(folder, entry),
                      os.path.join(folder, f"{place}.{name}.{claimer}"))
        delivered = self.home.hook_check(listener.session_id).stdout.decode()
        again = self.home.hook_check(listener.session_id).stdout.decode()
        for token, place, claimer, times in cases:
            with self.subTest(token=token):
                self.assertEqual((delivered + again).count(token), times)
        # What was not taken over stays where it was.
        self.assertEqual(len(entries("claimed")), 2)
        self.assertEqual(len(entries("delivering")), 1)

    def test_delivered_line_holds_the_body_unchanged(self):
        listener = self.listen()
        body = 'tab\there "quotes" \\backslash\\ ../../etc/passwd ünïcødé 🙂'
        self.assert_ok(self.home.send("L", body.encode() + b"\n"))
        hook = self.home.hook_check(listener.session_id)
        listener.stop()
        self.assertEqual((listener.stream() + hook.stdout.decode()).count(body), 1)


class LifecycleTests(VaskCase):
    def test_stop_returns_after_the_listener_has_ended(self):
        listener = self.listen()
        result, ended = listener.stop()
        self.assert_ok(result)
        self.assertTrue(ended, "the listener still ran when stop returned")
        self.assertFalse(os.path.exists(self.home.info_path("L")))

    def test_stop_ends_a_listener_blocked_on_a_stalled_reader(self):
        process, _ = self.home.start_listener("L")  # nobody reads its output until the end
        self.addCleanup(process.stdout.close)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        for _ in range(3):  # more than a pipe holds
            self.assert_ok(self.home.send("L", b"x" * 60_000))
        self.assert_ok(self.home.run("stop", "L"))
        self.assertIsNotNone(process.poll(), "the listener still ran when stop returned")

    def test_listener_ends_once_its_output_has_no_reader(self):
        process, _ = self.home.start_listener("L")
        process.stdout.close()
        self.assertIsNotNone(process.wait(timeout=WAIT_LIMIT))
        self.assert_refused(self.home.send("L", b"late"), "no listener")

    def test_commands_for_a_listener_that_is_not_running_fail(self):
        for args in (("send", "nobody", "racesender"), ("stop", "nobody")):
            with self.subTest(args=args):
                self.assert_refused(self.home.run(*args, stdin=b"hello\n"), "nobody")
        listener = self.listen()
        listener.stop()
        self.assert_refused(self.home.send("L", b"after the stop\n"), "no listener")

    def test_second_listener_with_a_running_id_is_refused(self):
        self.listen()
        result = self.home.run("poll", "L", "listen", "--setup", "--pulse-interval", "10")
        self.assert_refused(result, "already running")

    def test_listener_needs_setup_for_a_fresh_home(self):
        result = self.home.run("poll", "L", "listen", "--pulse-interval", "10")
        self.assert_refused(result, "--setup")


class BadInputTests(VaskCase):
    def test_malformed_command_lines_are_refused(self):
        cases = [
            ((), "no command"),
            (("frobnicate",), "unknown command"),
            (("send", "L"), "send takes 2"),
            (("stop",), "stop takes 1"),
            (("poll", "L"), "listen"),
            (("poll", "L", "listen", "--pulse-interval"), "--pulse-interval"),
            (("poll", "L", "listen", "--pulse-interval", "0"), "from 1 to"),
            (("poll", "L", "listen", "--pulse-interval", "10ms"), "from 1 to"),
            (("poll", "L", "listen", "--bogus"), "--bogus"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                result = self.home.run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(words, result.stderr.decode())

    def test_unfit_message_bodies_are_refused(self):
        self.listen()
        cases = [
            (b"", "empty"),
            (b"\n", "empty"),
            (b"x" * (64 * 1024 + 1), "longer than"),
            (b"two\nlines\n", "single line"),
            (b"carriage\rreturn", "single line"),
            (b"nul\x00byte", "control character"),
            (b"\xff\xfe", "UTF-8"),
        ]
        for body, words in cases:
            with self.subTest(body=body[:20]):
                result = self.home.send("L", body)
                self.assertEqual(result.returncode, 2)
                self.assertIn(words, result.stderr.decode())
        self.assert_ok(self.home.send("L", b"y" * (64 * 1024) + b"\n"))

    def test_hook_check_exits_zero_and_delivers_nothing_on_bad_input(self):
        listener = self.listen(pulse_ms=3_600_000)  # keeps the message pending
        self.assert_ok(self.home.send("L", b"PENDING"))
        sid = listener.session_id
        cases = [
            ("no VASK_SESSION_ID", dict(env={}), "VASK_SESSION_ID"),
            ("ids disagree", dict(env_session="0" * 32), "differs"),
            ("payload not JSON", dict(payload=b"{session"), "not JSON"),
            ("payload not an object", dict(payload=b'["x"]'), "session_id"),
            ("session_id not a string", dict(payload=b'{"session_id":7}'), "session_id"),
            ("payload too large", dict(payload=b" " * (64 * 1024 + 1)), "longer than"),
            ("unknown session", dict(session="f" * 32), "no listener"),
            ("hostile session id", dict(session="../vaskden/L"), "invalid session id"),
        ]
        for name, case, words in cases:
            with self.subTest(name):
                if "env" in case:
                    result = self.home.run("hook-check", stdin=json.dumps({"session_id": sid}).encode())
                else:
                    result = self.home.hook_check(case.get("session", sid), case.get("payload"),
                                                  case.get("env_session"))
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout, b"")
                self.assertIn(words, result.stderr.decode())
        delivered = self.home.hook_check(sid)
        self.assertEqual(delivered.stdout.decode().count("PENDING"), 1)

    def test_hostile_names_cannot_leave_the_data_home(self):
        hostile = ["../escape", "a/b", "..", ".", "", "x" * 129, "/tmp/abs", "sp ace", "nl\nx"]
        self.listen()
        for name in hostile:
            with self.subTest(name=name):
                for args in (("poll", name, "listen", "--setup", "--pulse-interval", "10"),
                             ("send", name, "racesender"), ("send", "L", name), ("stop", name)):
                    result = self.home.run(*args, stdin=b"body\n")
                    self.assertEqual(result.returncode, 2, args)
                    self.assertIn("invalid", result.stderr.decode())
        outside = [path for path in self.home.all_paths()
                   if not path.startswith(self.home.kdx) and path != self.home.path]
        self.assertEqual(outside, [])
        vaskden = os.listdir(os.path.join(self.home.kdx, "vaskden"))
        self.assertEqual(vaskden, ["L"])


if __name__ == "__main__":
    VASK = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=1)
