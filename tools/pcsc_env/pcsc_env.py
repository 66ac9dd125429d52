#!/usr/bin/python3
"""Runs pcscd with the project's vpcd readers and simulated cards for a test, then stops them.

Command line (what CTest and the demo use):

    /usr/bin/python3 tools/pcsc_env/pcsc_env.py run [--card "R:SIMULATOR OPTIONS"]... \
        [--no-readers] [--port P] [--timeout S] [--workdir DIR] -- command args...

  Starts `pcscd -f -c DIR` with one vpcd reader configuration (two readers: "Virtual PCD 00 00"
  on TCP port P and "Virtual PCD 00 01" on P+1), starts one simulated card per --card in reader
  R (0 or 1) with the options of tools/card_simulator/card_simulator.py, waits until pcscd sees
  every card, runs the command, and stops everything afterwards, also on failure, timeout or
  SIGTERM. Exits with the command's status (124 on timeout, 127 when it cannot be started,
  2 when the setup failed, with the reason on stderr).
  Example: pcsc_env.py run --card "1:--apps long_aid --pin 1234" -- ./card_driver_test
  Without --card the readers are empty; with --no-readers pcscd has no reader at all.

  The command sees in its environment:
    RZ_CARD_DIR      per-card files: readerR/apdu.log (every command APDU received, upper-case
                     hex with spaces, one per line), readerR/power.log (the reader's power
                     changes: OFF, ON or RESET and the commands received before it),
                     readerR/cert.der, cert.pem, public_key.pem, readerR/simulator.log, pcscd.log
    RZ_READER0/1     the reader names; RZ_PCSC_PORT the port P
    RZ_CARD_CONTROL  socket through which the command changes cards while it runs:
        pcsc_env.py control insert R [SIMULATOR OPTIONS]   (returns once pcscd sees the card)
        pcsc_env.py control remove R                       (returns once pcscd saw it go)
    RZ_PCSC_ENV      this script, RZ_CARD_SIMULATOR the simulator

Python tests use the same thing as a module:

    with PcscEnvironment() as env:
        card = env.insert_card(0, "--apps", "csp")
        ... card.apdu_log(), card.export_dir, env.reader_name(0) ...
        env.remove_card(0)

Only one pcscd can run on a machine (it always serves /run/pcscd/pcscd.comm): when another one
is running this says so and which process it is, instead of letting the tests fail obscurely.
With --wait-other S (or RZ_PCSCD_WAIT=S in the environment) it first waits up to S seconds for
the other one to end.
"""
import argparse
import ctypes
import os
import pathlib
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from smartcard import scard

HERE = pathlib.Path(__file__).resolve().parent
SIMULATOR = HERE.parent / "card_simulator" / "card_simulator.py"
PYTHON = "/usr/bin/python3"
PCSCD = "/usr/sbin/pcscd"
PCSCD_SOCKET = pathlib.Path("/run/pcscd/pcscd.comm")
VPCD_DRIVER = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so"
FRIENDLY_NAME = "Virtual PCD"
READERS = 2          # one vpcd configuration gives two readers, on PORT and PORT + 1
FIRST_PORT = 35963   # vpcd's own default; another free pair is taken when it is in use
SETUP_TIMEOUT = 15.0
POLL_INTERVAL = 0.02
EXIT_SETUP_FAILED = 2
EXIT_TIMEOUT = 124
EXIT_CANNOT_RUN = 127
PR_SET_PDEATHSIG = 1


class SetupError(Exception):
    """pcscd or a card could not be brought up; the message says why."""


def die_with_parent():
    # pcscd and the cards go when the harness goes, even when CTest kills it with SIGKILL.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def stop_process(process, grace):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def other_pcscd():
    """Text naming a running pcscd, or None. An unreaped zombie serves nothing and is skipped."""
    for entry in pathlib.Path("/proc").iterdir():
        try:
            if not entry.name.isdigit() or (entry / "comm").read_text().strip() != "pcscd":
                continue
            if (entry / "stat").read_text().rsplit(")", 1)[1].split()[0] != "Z":
                command = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode().strip()
                return f"pid {entry.name}: {command}"
        except OSError:
            continue
    return None


def port_pair_free(port):
    for candidate in (port, port + 1):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            try:
                probe.bind(("", candidate))
            except OSError:
                return False
    return True


def choose_port(wanted):
    if wanted:
        if not port_pair_free(wanted):
            raise SetupError(f"TCP port {wanted} or {wanted + 1} is in use; choose another --port")
        return wanted
    for port in range(FIRST_PORT, FIRST_PORT + 200, 2):
        if port_pair_free(port):
            return port
    raise SetupError("no free pair of TCP ports for the vpcd readers")


def write_reader_config(directory, port):
    (directory / "vpcd").write_text(
        f'FRIENDLYNAME "{FRIENDLY_NAME}"\n'
        f"DEVICENAME /dev/null:0x{port:X}\n"
        f"LIBPATH {VPCD_DRIVER}\n"
        f"CHANNELID 0x{port:X}\n")


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise SetupError(f"timed out after {timeout:.0f} s waiting until {what}")
        time.sleep(POLL_INTERVAL)


class PcscMonitor:
    """What pcscd reports, through the ordinary PC/SC client library."""

    def __init__(self):
        self.context = None

    def connect(self):
        if self.context is None:
            result, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
            if result == scard.SCARD_S_SUCCESS:
                self.context = context
        return self.context is not None

    def readers(self):
        result, readers = scard.SCardListReaders(self.context, [])
        return readers if result == scard.SCARD_S_SUCCESS else []

    def card_present(self, reader):
        states = [(reader, scard.SCARD_STATE_UNAWARE)]
        result, states = scard.SCardGetStatusChange(self.context, 0, states)
        if result != scard.SCARD_S_SUCCESS:
            return False
        event = states[0][1]
        return bool(event & scard.SCARD_STATE_PRESENT) and not event & scard.SCARD_STATE_MUTE

    def close(self):
        if self.context is not None:
            scard.SCardReleaseContext(self.context)
            self.context = None


class SimulatedCard:
    """One running card_simulator process in one reader."""

    def __init__(self, reader, directory, process):
        self.reader = reader
        self.directory = directory
        self.process = process

    @property
    def export_dir(self):
        return self.directory

    def apdu_log(self):
        """The command APDUs the card received so far, one hex string per command."""
        path = self.directory / "apdu.log"
        return path.read_text().splitlines() if path.exists() else []

    def power_log(self):
        """The reader's power changes so far: (OFF, ON or RESET, commands received before)."""
        path = self.directory / "power.log"
        lines = path.read_text().splitlines() if path.exists() else []
        return [(event, int(count)) for event, count in (line.split() for line in lines)]

    def stderr_text(self):
        path = self.directory / "simulator.log"
        return path.read_text() if path.exists() else ""

    def stop(self):
        stop_process(self.process, 5)


class PcscEnvironment:
    """pcscd on a private reader configuration plus the simulated cards in its readers."""

    def __init__(self, port=None, readers=True, workdir=None, pcscd_args=(), wait_other=None):
        self.wanted_port = port
        # Seconds to wait for another pcscd to end before giving up; RZ_PCSCD_WAIT by default,
        # for developers whose test runs overlap.
        self.wait_other = float(os.environ.get("RZ_PCSCD_WAIT", 0)) if wait_other is None \
            else wait_other
        self.with_readers = readers
        self.own_workdir = workdir is None
        self.workdir = pathlib.Path(workdir or tempfile.mkdtemp(prefix="rz-pcsc-"))
        self.pcscd_args = list(pcscd_args)
        self.port = None
        self.pcscd = None
        self.cards = {}
        self.monitor = PcscMonitor()
        self.lock = threading.RLock()

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *_):
        self.stop()

    def reader_name(self, reader):
        return f"{FRIENDLY_NAME} 00 {reader:02d}"

    def environment(self):
        variables = {"RZ_CARD_DIR": str(self.workdir), "RZ_PCSC_PORT": str(self.port or 0),
                     "RZ_PCSC_ENV": str(HERE / "pcsc_env.py"),
                     "RZ_CARD_SIMULATOR": str(SIMULATOR)}
        for reader in range(READERS):
            variables[f"RZ_READER{reader}"] = self.reader_name(reader)
        return variables

    # pcscd ------------------------------------------------------------------------------------
    def start(self):
        deadline = time.monotonic() + self.wait_other
        while other_pcscd() and time.monotonic() < deadline:
            time.sleep(0.2)
        running = other_pcscd()
        if running:
            raise SetupError(
                f"another pcscd is already running ({running}). Only one pcscd can run on this "
                f"machine, as every pcscd serves {PCSCD_SOCKET}. Stop it (kill that pid, or "
                "`systemctl stop pcscd.socket pcscd.service`) and run again.")
        config = self.workdir / "reader.conf.d"
        config.mkdir(parents=True, exist_ok=True)
        if self.with_readers:
            self.port = choose_port(self.wanted_port)
            write_reader_config(config, self.port)
        log = open(self.workdir / "pcscd.log", "wb")
        self.pcscd = subprocess.Popen([PCSCD, "-f", "-c", str(config)] + self.pcscd_args,
                                      stdout=log, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL, preexec_fn=die_with_parent)
        log.close()
        try:
            wait_until(self.pcscd_ready, SETUP_TIMEOUT, "pcscd answered with its readers")
        except SetupError as error:
            raise SetupError(f"{error}\n--- pcscd.log ---\n{self.pcscd_log()}") from None

    def pcscd_ready(self):
        if self.pcscd.poll() is not None:
            raise SetupError(f"pcscd exited with status {self.pcscd.returncode}:\n"
                             f"{self.pcscd_log()}")
        if not self.monitor.connect():
            return False
        wanted = {self.reader_name(r) for r in range(READERS)} if self.with_readers else set()
        return wanted <= set(self.monitor.readers())

    def pcscd_log(self):
        path = self.workdir / "pcscd.log"
        return path.read_text(errors="replace")[-4000:] if path.exists() else ""

    def stop(self):
        with self.lock:
            for card in list(self.cards.values()):
                card.stop()
            self.cards.clear()
        self.monitor.close()
        if self.pcscd is not None:
            # A pcscd whose reader driver hangs on a card ignores SIGTERM; then it is killed.
            stop_process(self.pcscd, 10)
        self.pcscd = None
        if self.own_workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)

    # cards ------------------------------------------------------------------------------------
    def insert_card(self, reader, *options):
        """Starts a card in reader 0 or 1 and returns once pcscd reports it present."""
        if not self.with_readers or reader not in range(READERS):
            raise SetupError(f"there is no reader {reader}")
        with self.lock:
            if reader in self.cards:
                self.remove_card(reader)
            directory = self.workdir / f"reader{reader}"
            directory.mkdir(exist_ok=True)
            command = [PYTHON, str(SIMULATOR), "--port", str(self.port + reader),
                       "--apdu-log", str(directory / "apdu.log"),
                       "--power-log", str(directory / "power.log"), "--export", str(directory)]
            with open(directory / "simulator.log", "wb") as log:
                process = subprocess.Popen(command + list(options), stdout=log, stderr=log,
                                           stdin=subprocess.DEVNULL, preexec_fn=die_with_parent)
            card = SimulatedCard(reader, directory, process)
            self.cards[reader] = card
            try:
                wait_until(lambda: self.card_seen(card), SETUP_TIMEOUT,
                           f"pcscd saw the card in {self.reader_name(reader)}")
            except SetupError:
                card.stop()
                del self.cards[reader]
                raise
            return card

    def card_seen(self, card):
        if card.process.poll() is not None:
            raise SetupError(f"the card simulator in reader {card.reader} exited with status "
                             f"{card.process.returncode}:\n{card.stderr_text()}")
        return self.monitor.card_present(self.reader_name(card.reader))

    def remove_card(self, reader):
        """Pulls the card out and returns once pcscd noticed (it polls about every 400 ms)."""
        with self.lock:
            card = self.cards.pop(reader, None)
            if card is not None:
                card.stop()
            name = self.reader_name(reader)
            wait_until(lambda: not self.monitor.card_present(name), SETUP_TIMEOUT,
                       f"pcscd saw the card leave {name}")

    def card(self, reader):
        return self.cards.get(reader)


# ------------------------------------------------------------------------------- control socket

class ControlServer:
    """Lets the command under test insert and remove cards while it runs (one line per request)."""

    def __init__(self, environment, path):
        self.environment = environment
        self.path = str(path)
        pathlib.Path(path).unlink(missing_ok=True)  # left by an earlier run in the same --workdir
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(self.path)
        self.server.listen(4)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            with connection:
                request = connection.makefile("r").readline()
                connection.sendall((self.handle(request) + "\n").encode())

    def handle(self, request):
        words = shlex.split(request)
        try:
            if len(words) >= 2 and words[0] == "insert":
                self.environment.insert_card(int(words[1]), *words[2:])
            elif len(words) == 2 and words[0] == "remove":
                self.environment.remove_card(int(words[1]))
            else:
                return "error: requests are 'insert R [options]' and 'remove R'"
        except (SetupError, ValueError) as error:
            return f"error: {error}"
        return "ok"

    def close(self):
        self.server.close()
        pathlib.Path(self.path).unlink(missing_ok=True)


def control(words):
    """Client side of the control socket; exit status 0 when the request was done."""
    path = os.environ.get("RZ_CARD_CONTROL")
    if not path:
        print("pcsc_env control: RZ_CARD_CONTROL is not set (run under 'pcsc_env.py run')",
              file=sys.stderr)
        return EXIT_SETUP_FAILED
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.connect(path)
        client.sendall((shlex.join(words) + "\n").encode())
        answer = client.makefile("r").readline().strip()
    if answer != "ok":
        print(f"pcsc_env control: {answer}", file=sys.stderr)
        return 1
    return 0


# ---------------------------------------------------------------------------------------- run

def parse_card(text):
    reader, _, options = text.partition(":")
    return int(reader), shlex.split(options)


def parse_run_args(argv):
    parser = argparse.ArgumentParser(prog="pcsc_env.py run",
                                     description="Run a command with pcscd and simulated cards.")
    parser.add_argument("--card", action="append", default=[], type=parse_card,
                        metavar="R:OPTIONS", help="a card in reader R (0 or 1) with these "
                        "card_simulator options; repeatable")
    parser.add_argument("--no-readers", action="store_true", help="pcscd without any reader")
    parser.add_argument("--port", type=int, help="TCP port of reader 0 (reader 1: port + 1)")
    parser.add_argument("--timeout", type=float, default=600, help="seconds for the command")
    parser.add_argument("--workdir", help="keep the card and pcscd files here")
    parser.add_argument("--pcscd-debug", action="store_true", help="pcscd logs APDUs and more")
    parser.add_argument("--wait-other", type=float, metavar="S",
                        help="wait up to S seconds for another pcscd to end (default "
                        "RZ_PCSCD_WAIT or 0)")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    if args.command[:1] == ["--"]:
        args.command = args.command[1:]
    if not args.command:
        parser.error("no command given after --")
    return args


def run_command(command, environment, timeout):
    try:
        process = subprocess.Popen(command, env=environment, start_new_session=True,
                                   preexec_fn=die_with_parent)
    except OSError as error:
        print(f"pcsc_env: cannot run {shlex.join(command)}: {error}", file=sys.stderr)
        return EXIT_CANNOT_RUN

    def forward(signum, _frame):
        os.killpg(process.pid, signum)

    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, forward)
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        print(f"pcsc_env: {shlex.join(command)} did not end within {timeout:.0f} s; stopped",
              file=sys.stderr)
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        return EXIT_TIMEOUT


def run(argv):
    args = parse_run_args(argv)
    pcscd_args = ["--debug", "--apdu"] if args.pcscd_debug else []
    environment = PcscEnvironment(args.port, not args.no_readers, args.workdir, pcscd_args,
                                  args.wait_other)
    # SIGTERM during setup still tears down through the finally below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(EXIT_SETUP_FAILED))
    server = None
    try:
        environment.start()
        for reader, options in args.card:
            environment.insert_card(reader, *options)
        server = ControlServer(environment, environment.workdir / "control")
        variables = dict(os.environ, **environment.environment(), RZ_CARD_CONTROL=server.path)
        return run_command(args.command, variables, args.timeout)
    except SetupError as error:
        print(f"pcsc_env: {error}", file=sys.stderr)
        return EXIT_SETUP_FAILED
    finally:
        if server:
            server.close()
        environment.stop()


def main(argv):
    if argv[:1] == ["run"]:
        return run(argv[1:])
    if argv[:1] == ["control"]:
        return control(argv[1:])
    print(__doc__, file=sys.stderr)
    return EXIT_SETUP_FAILED


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
