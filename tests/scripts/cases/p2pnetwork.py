# Script cases of ad-hoc play: two vantor programs on one machine meet in
# the lobby, play in game mode and exchange their values over loopback UDP.
import os
import random
import signal
import subprocess
import tempfile
import threading
import time

import run_case

HOST_VALUES = ("PEER VALUES [('credits', -1), ('disturbed!', 2), ('gameState', 5), ('numGamesPlayed', 33), "
               "('numGamesWon', 44), ('synchroState', 1)]")
JOIN_VALUES = ("PEER VALUES [('credits', 100000), ('disturbed!', 1), ('gameState', -3), ('numGamesPlayed', 11), "
               "('numGamesWon', 22), ('synchroState', 2)]")


class Program:
    """One vantor program on its own game folder; its log is read as it comes."""

    def __init__(self, vantor, tmp, game, nickname, port, args):
        env, self.host0, _, _ = run_case.prepare({"game": game}, os.path.join(tmp, nickname))
        env.update({"VANTOR_NICKNAME": nickname, "VANTOR_ADHOC_PORT": str(port)})
        self.lines = []
        self.ended = False
        self.seen = threading.Condition()
        self.proc = subprocess.Popen([vantor] + args, cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.reader = threading.Thread(target=self.read)
        self.reader.start()

    def read(self):
        for raw in iter(self.proc.stderr.readline, b""):
            with self.seen:
                self.lines.append(raw.decode("utf-8", "replace"))
                self.seen.notify_all()
        with self.seen:
            self.ended = True
            self.seen.notify_all()

    def wait_line(self, text, seconds):
        """True once the log holds the text; False when the program ended
        without it or the time ran out."""
        def has():
            return any(text in line for line in self.lines)
        with self.seen:
            self.seen.wait_for(lambda: self.ended or has(), seconds)
            return has()

    def finish(self, seconds):
        try:
            status = self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = None
        self.reader.join(10)
        return status

    def log(self):
        return "".join(self.lines)


def pair(host_args, join_args, kill_host_after=None):
    def driver(vantor):
        failures = []
        port = random.randrange(20000, 60000, 16)
        with tempfile.TemporaryDirectory(prefix="vantor-adhoc-") as tmp:
            host = Program(vantor, tmp, "adhoc_host", "Hana", port, host_args)
            join = Program(vantor, tmp, "adhoc_join", "Jiro", port, join_args)
            # Each side plays on until both have the other's values.
            deadline = time.monotonic() + 90
            for program in (host, join):
                program.wait_line("PEER VALUES [", max(0.0, deadline - time.monotonic()))
            for program in (host, join):
                open(os.path.join(program.host0, "done"), "w").close()
            if kill_host_after is not None:
                if host.wait_line(kill_host_after, 60):
                    host.proc.send_signal(signal.SIGKILL)
                else:
                    failures.append("host never logged %r" % kill_host_after)
                join_status = join.finish(60)
                host.finish(10)
                expected = {join: (0, [JOIN_VALUES, "EVENT OnConnectionLost", "LOST TOLD 1"])}
                statuses = {join: join_status}
            else:
                statuses = {host: host.finish(70), join: join.finish(70)}
                expected = {host: (0, ["REQUEST FROM Jiro", "EVENT OnGameModeConnected", HOST_VALUES]),
                            join: (0, ["OFFER FROM Hana {'playlistId': 3, 'numGamesToWin': 2, 'difficulty': 1, "
                                       "'initialCredits': 100, 'seed': 0.25, 'gamesList': [4, 5]}",
                                       "EVENT OnGameModeConnected", JOIN_VALUES])}
            for program, (status, lines) in expected.items():
                who = "host" if program is host else "joiner"
                if statuses[program] != status:
                    failures.append("%s: status %r, expected %d" % (who, statuses[program], status))
                problem = run_case.check_in_order(program.log(), lines, who + " log")
                if problem:
                    failures.append(problem)
            if failures:
                print("---- host ----\n%s\n---- joiner ----\n%s" % (host.log(), join.log()))
        return failures
    return driver


# One console: setMode before OnRoomConnected does nothing but warn;
# createGame before OnRoomDisconnected logs that the room is not left yet.
EARLY_MODE = "TARNEL WARNING: setMode: cannot set mode while not connected !"
NOT_LEFT = "TARNEL ERROR: setGameModeState: GameMode has been set to an invalid state"


def alone(when, port, log, absent):
    return dict(game="adhoc_host", args=["alone", when], status=0, settings={"VANTOR_ADHOC_PORT": port},
                log=[EARLY_MODE, "EVENT OnRoomConnected"] + log + ["NO GAME: Error while creating game"],
                absent=["Traceback"] + absent)


CASES = {
    "adhoc_create_at_once": alone("now", "41000", ["CREATING", NOT_LEFT], []),
    "adhoc_create_after_leaving": alone("wait", "41016", ["EVENT OnRoomDisconnected", "CREATING"], [NOT_LEFT]),
    "adhoc_pair": dict(driver=pair([], [])),
    "adhoc_host_killed": dict(driver=pair(["stay"], ["wait-lost"], kill_host_after="HOST STAYS")),
}
