#!/usr/bin/python3
"""The harness as tests and the demo use it: `pcsc_env.py run ... -- command`."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

from pcsc_client import pcsc_env

HARNESS = [sys.executable if sys.executable == "/usr/bin/python3" else "/usr/bin/python3",
           str(pcsc_env.HERE / "pcsc_env.py")]
HERE = pathlib.Path(__file__).resolve().parent


def processes_mentioning(text):
    """Live processes whose command line contains text (to prove that nothing was left)."""
    found = []
    for entry in pathlib.Path("/proc").glob("[0-9]*"):
        try:
            command = (entry / "cmdline").read_bytes().decode(errors="replace")
            zombie = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
            if entry.name.isdigit() and text in command and not zombie:
                found.append(entry.name)
        except OSError:
            continue
    return found


class HarnessTest(unittest.TestCase):
    def setUp(self):
        self.workdir = pathlib.Path(tempfile.mkdtemp(prefix="rz-harness-test-"))
        self.addCleanup(shutil.rmtree, self.workdir, True)

    def run_harness(self, *args, script=None, command=(), timeout=120):
        """Runs the harness with a Python script as the command; returns the finished process."""
        command = ["/usr/bin/python3", "-c", textwrap.dedent(script)] if script else list(command)
        environment = dict(os.environ, PYTHONPATH=str(HERE))
        return subprocess.run(HARNESS + ["run", "--workdir", str(self.workdir), *args, "--",
                                         *command], capture_output=True, text=True,
                              timeout=timeout, env=environment)

    def assert_all_stopped(self):
        self.assertIsNone(pcsc_env.other_pcscd())
        self.assertEqual(processes_mentioning(str(self.workdir)), [])

    def test_command_runs_with_its_cards_and_everything_stops_after(self):
        finished = self.run_harness("--card", "1:--apps csp --pin 4321", script="""
            import os, sys
            from pcsc_client import CardSession
            assert os.environ["RZ_READER1"] == "Virtual PCD 00 01"
            card = os.path.join(os.environ["RZ_CARD_DIR"], "reader1")
            session = CardSession(os.environ["RZ_READER1"])
            data, sw = session.send("00 A4 04 0C 08 A0 00 00 00 63 43 53 50")
            assert sw == 0x9000, hex(sw)
            data, sw = session.send("00 20 00 80 08 24 43 21 FF FF FF FF FF")
            assert sw == 0x9000, hex(sw)
            assert os.path.exists(os.path.join(card, "cert.der"))
            assert len(open(os.path.join(card, "apdu.log")).read().splitlines()) == 2
            assert CardSession(os.environ["RZ_READER0"]).connect_result != 0
            sys.exit(7)
        """)
        self.assertEqual(finished.returncode, 7, finished.stderr)
        self.assert_all_stopped()

    def test_control_inserts_and_removes_cards_while_the_command_runs(self):
        finished = self.run_harness(script="""
            import os, subprocess
            from pcsc_client import pcsc_env
            control = ["/usr/bin/python3", os.environ["RZ_PCSC_ENV"], "control"]
            monitor = pcsc_env.PcscMonitor()
            assert monitor.connect()
            reader = os.environ["RZ_READER0"]
            assert not monitor.card_present(reader)
            subprocess.run(control + ["insert", "0", "--apps", "long_aid"], check=True)
            assert monitor.card_present(reader)
            subprocess.run(control + ["remove", "0"], check=True)
            assert not monitor.card_present(reader)
            refused = subprocess.run(control + ["insert", "5"], capture_output=True, text=True)
            assert refused.returncode == 1 and "no reader 5" in refused.stderr, refused.stderr
        """)
        self.assertEqual(finished.returncode, 0, finished.stderr)
        self.assert_all_stopped()

    def test_no_readers_gives_pcscd_without_any_reader(self):
        finished = self.run_harness("--no-readers", script="""
            from smartcard import scard
            result, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
            assert result == 0, hex(result)
            result, readers = scard.SCardListReaders(context, [])
            assert result == scard.SCARD_E_NO_READERS_AVAILABLE, (hex(result), readers)
        """)
        self.assertEqual(finished.returncode, 0, finished.stderr)

    def test_another_pcscd_is_named_instead_of_failing_obscurely(self):
        with pcsc_env.PcscEnvironment() as environment:
            finished = self.run_harness("--wait-other", "0", "--card", "0:",
                                        script="print('ran')")
            pid = str(environment.pcscd.pid)
        self.assertEqual(finished.returncode, pcsc_env.EXIT_SETUP_FAILED)
        self.assertNotIn("ran", finished.stdout)
        self.assertIn("another pcscd is already running", finished.stderr)
        self.assertIn(f"pid {pid}", finished.stderr)

    def test_failures_are_reported_and_torn_down(self):
        python = ["/usr/bin/python3", "-c"]
        cases = [  # harness arguments, command, exit status, text in stderr
            (["--card", "0:--apps nonsense"], python + ["print('ran')"],
             pcsc_env.EXIT_SETUP_FAILED, "unknown application nonsense"),
            (["--timeout", "1"], python + ["import time; time.sleep(60)"],
             pcsc_env.EXIT_TIMEOUT, "did not end within 1 s"),
            (["--card", "0:"], [str(self.workdir / "missing")], pcsc_env.EXIT_CANNOT_RUN,
             "cannot run"),
        ]
        for args, command, status, message in cases:
            with self.subTest(args=args, command=command):
                started = time.monotonic()
                finished = self.run_harness(*args, command=command)
                self.assertEqual(finished.returncode, status, finished.stderr)
                self.assertIn(message, finished.stderr)
                self.assertLess(time.monotonic() - started, 30)
                self.assert_all_stopped()

    def test_killed_harness_takes_pcscd_and_cards_with_it(self):
        harness = subprocess.Popen(HARNESS + ["run", "--workdir", str(self.workdir), "--card",
                                              "0:", "--", "sleep", "60"])
        pcsc_env.wait_until(lambda: (self.workdir / "control").exists(), 20, "the card is up")
        harness.kill()  # what CTest does on its own timeout
        harness.wait()
        pcsc_env.wait_until(lambda: pcsc_env.other_pcscd() is None and not
                            processes_mentioning(str(self.workdir)), 15, "everything stopped")


if __name__ == "__main__":
    unittest.main(verbosity=2)
