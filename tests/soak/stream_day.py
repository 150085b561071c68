#!/usr/bin/env python3
"""Stream-day rehearsal: the real bot with every feature on against the simulator.

A seeded mix plays a stream: chat bursts, gifts, follows and subscriptions in floods, deleted
lines and bans, custom commands with a cost and with a cooldown, games, the lottery and the
giveaway, operators acting from chat and from the dashboard, overlays and dashboard streams opened
and closed at random moments, feed drops, refused, hanging and unechoed posts, and a restart in
the middle. It checks as it goes and at the end:

  balances   every balance the bot stores or states equals the model's. The activity payment is
             P points a run, so whole multiples of P on top of the modelled part are its doing;
             outcomes that are chance (games, draws) or that depend on the service (a paid
             answer is charged only when the service took it) are read from the posts.
  addressed  nothing posted starts with a viewer's words: each post starts with "@" and a known
             name, or with one of the bot's own fixed openings; a viewer whose name only
             lower-cases to an operator's (U+212A KELVIN SIGN for K) runs no operator command.
  alerts     every gift, follow, subscription and host reaches every alerts overlay open at that
             time exactly once (an event sent around an opening or closing may or may not),
             checked as each overlay closes.
  waits      every answer arrives within its bound of the line that asked for it (20 s; an
             operator's, in chat or on the dashboard, 8 s), less the time the service was
             hanging or refusing posts; no answer is missing.
  cooldowns  a command with a cooldown answers at most once a cooldown, with at most one
             "on cooldown" reply for each of its cooldowns.
  idle       once the mix stops, the bot uses no CPU and posts nothing.
  memory     resident memory is flat after each run's warm-up.

Python's standard library only; loopback only; every wait is bounded. Exit status 0 when every
check holds; the figures are printed either way.
"""
import argparse
import http.client
import json
import os
import random
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from soak import Sim, config_text, rss_kib, slope_per_minute  # noqa: E402

P = 1_000_000_000  # pointsPerMinute: one activity run adds this to each active viewer
GIFTS = {"LEMON": 10, "ICE_CREAM": 20, "DIAMOND": 100, "NINJAGHINI": 1000, "NINJET": 10000}
FOLLOW_POINTS = 50
SUB_POINTS = 500
TIP_COST = 7
TICKET_PRICE = 5
LOTTERY_PRIZE = 300
HYPE_COOLDOWN = 4
POSTS_PER_30S = 90
MAX_POST_LENGTH = 140

VIEWERS = [f"Viewer{i}" for i in range(12)]  # hold balances; every action of theirs is modelled
TROLLS = [f"Troll{i}" for i in range(6)]  # only chat, get lines deleted and banned
SUBSCRIBERS = [f"Subber{i}" for i in range(8)]
# New followers until there are this many; then only follows again, so that the bot's state stops
# growing with new names and its memory can be held flat over a long run.
FAN_POOL = 500
OPERATOR = "Op"
STREAMER = "Streamer"  # the dashboard acts as this operator
HOSTILE = "Mallory"
OPERATOR_TWO = "kira"  # in opList; the mix has a viewer whose name only lower-cases to it
LOOKALIKE = "\u212Aira"  # KELVIN SIGN in place of K
LOOKALIKE_GIFT = 4242

# An answer must reach the service within this long of the line asking for it, not counting
# the time the service spent hanging or refusing posts. The queue's own hold is a minute; a
# stream-sized mix within the posting rate needs a few seconds.
ANSWER_BOUND_S = 20.0
# Operators' answers, announcements and draws have their own room: a flood of viewers' answers
# or thanks does not hold them back.
OPERATOR_BOUND_S = 8.0
# An alert must reach an open overlay within this long of the event.
ALERT_BOUND_S = 5.0
WARMUP_S = 45.0  # the room's 500 chat lines fill in the first minute or so
RSS_SAMPLE_S = 5.0
# After the warm-up a run's memory may grow by at most this (KiB a minute, or the allowance in
# KiB over the whole window when that is larger: a short window's slope is mostly noise).
MAX_SLOPE_KIB_PER_MIN = 64.0
SHORT_WINDOW_ALLOWANCE_KIB = 2048.0
IDLE_WINDOW_S = 10.0
IDLE_MAX_TICKS = 2  # clock ticks (10 ms each) of CPU over the idle window

# The bot's own openings: a post that does not start with "@" and a known name starts with one.
FIXED_OPENINGS = (
    "Thanks",  # [events] messages, each configured below to start so, and their summaries
    "Lottery now started for ", "Congrates to @", "The lottery has been cancelled",
    "The Lottery has been cancelled!", "Giveaway now started!", "There is already a giveaway!",
    "The giveaway has been cancelled", "There is no giveaway to cancel!", "Commands are: ",
    "Stream has been online for ", "Stream is offline!", "Invalid syntax - ",
    "[timer] ", "[timed] ",
)

WORDS = ("hello", "nice", "play", "gg", "wow", "lol", "what", "a", "shot", "again", "chat",
         "\u2764", "\U0001F600", "caf\u00e9", "stream", "today", "\u00fcber", "ok")


def config(sim, dashboard_port, token, overlay_key):
    return config_text(sim, STREAMER, (OPERATOR.lower(), OPERATOR_TWO), f"""
[posting]
postsPer30Seconds = {POSTS_PER_30S}
maxPostLength = {MAX_POST_LENGTH}

[commands]
placeholders = true

[events]
followMessage = Thanks for the follow, $(user)!
subscriptionMessage = Thanks for subscribing, $(user), month $(months)!
hostMessage = Thanks for the host, $(user), and welcome to $(viewers) viewers!
followPoints = {FOLLOW_POINTS}
subscriptionPoints = {SUB_POINTS}
speakEvents = false

[dashboard]
enableDashboard = true
dashboardPort = {dashboard_port}
dashboardToken = {token}
overlayKey = {overlay_key}

""")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


class SseReader:
    """One server-sent event stream read on its own thread: events are kept with their times."""

    def __init__(self, port, path, label):
        self.label = label
        self.path = path
        self.checked = False
        self.events = []  # (time, event, data text, id)
        self.opened_at = time.time()
        self.ready_at = None  # when the snapshot came
        self.closed_at = None
        self.status = None
        self.error = None
        self.lock = threading.Lock()
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.settimeout(None)  # the stream is quiet between events; close() ends the read
        self.sock.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                          "Accept: text/event-stream\r\n\r\n".encode())
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            f = self.sock.makefile("rb")
            status = f.readline().decode("latin-1")
            self.status = int(status.split()[1]) if len(status.split()) > 1 else 0
            while f.readline() not in (b"\r\n", b"\n", b""):
                pass
            event, data, ident = "message", [], None
            while True:
                line = f.readline()
                if not line:
                    return
                line = line.decode("utf-8").rstrip("\r\n")
                if line == "":
                    if data:
                        now = time.time()
                        with self.lock:
                            self.events.append((now, event, "\n".join(data), ident))
                            if event == "snapshot" and self.ready_at is None:
                                self.ready_at = now
                    event, data, ident = "message", [], None
                elif line.startswith("event:"):
                    event = line[6:].strip()
                elif line.startswith("data:"):
                    data.append(line[5:].lstrip())
                elif line.startswith("id:"):
                    ident = line[3:].strip()
        except (OSError, ValueError) as e:
            if self.closed_at is None:
                self.error = repr(e)

    def wait_ready(self, seconds):
        deadline = time.time() + seconds
        while self.ready_at is None and time.time() < deadline and self.thread.is_alive():
            time.sleep(0.02)
        return self.ready_at is not None

    def close(self):
        self.closed_at = time.time()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(timeout=5)


class Dashboard:
    """The control room's HTTP API as the dashboard page uses it."""

    def __init__(self, port, token):
        self.port = port
        self.token = token
        self.session = None

    def request(self, method, path, body=None, timeout=20):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        headers = {"Content-Type": "application/json"}
        if self.session:
            headers["X-Streamkeeper-Session"] = self.session
        try:
            conn.request(method, path, body=None if body is None else json.dumps(body),
                         headers=headers)
            res = conn.getresponse()
            text = res.read().decode("utf-8", "replace")
            try:
                return res.status, json.loads(text)
            except ValueError:
                return res.status, {"raw": text}
        finally:
            conn.close()

    def sign_in(self):
        self.session = None
        status, body = self.request("POST", "/api/session", {"token": self.token})
        if status != 200 or "session" not in body:
            raise RuntimeError(f"sign-in answered {status} {body}")
        self.session = body["session"]


class Expectation:
    """An answer the bot owes: the first post matching one of `answers` settles it."""

    def __init__(self, what, sent_at, answers, bound, key=None):
        self.key = key  # the ledger key (or keys) whose balance only the answer tells
        self.what = what
        self.sent_at = sent_at
        self.answers = answers  # [(compiled regex, effect(match, outcome) or None)]
        self.bound = bound
        # The queue merges identical posts waiting together (the same answer to the same asker,
        # or one addressed to no one): one post settles every such expectation it matches,
        # unless the answer changes a balance, which must be seen once per action.
        self.mergeable = all(effect is None for _, effect in answers)


class Rehearsal:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.failures = []
        self.workdir = tempfile.mkdtemp(prefix="sk-stream-day-")
        self.sim = Sim(os.path.abspath(args.sim), self.workdir)
        self.dport = free_port()
        self.token = "%064x" % self.rng.getrandbits(256)
        self.overlay_key = "%064x" % self.rng.getrandbits(256)
        with open(os.path.join(self.workdir, "config.ini"), "w") as f:
            f.write(config(self.sim, self.dport, self.token, self.overlay_key))
        self.log = open(os.path.join(self.workdir, "bot.log"), "ab")
        self.bot = None
        self.dash = Dashboard(self.dport, self.token)
        self.balance = {}  # ledger key -> modelled balance (whole multiples of P aside)
        self.refused_paid = {}  # ledger key -> paid answers the service refused (not charged)
        self.unknown = {}  # ledger key -> the action whose answer never came
        self.busy = set()  # viewers with a balance action whose outcome is not yet known
        self.expected = []
        self.known_names = {n.lower() for n in VIEWERS + TROLLS + SUBSCRIBERS +
                            [OPERATOR, STREAMER, HOSTILE, OPERATOR_TWO]}
        self.posts_from = 0
        self.seen_posts = {}  # n -> post (first sight)
        self.settled_posts = set()
        self.post_count = 0
        self.post_outcomes = {"taken": 0, "refused": 0}
        self.waits = []
        self.fault_windows = []  # (start, end) of hanging or refusing posts
        self.alert_sends = []  # (time, key)
        self.overlays = []  # every alerts reader ever opened
        self.other_streams = []  # dashboard and other overlay views: (reader, opened for)
        self.open_streams = []
        self.follows_ever = set()
        self.follows_this_run = set()
        self.chat_ids = []
        self.banned = set()
        self.serial = 0
        self.fans = 0
        self.counts = {k: 0 for k in ("lines", "gifts", "follows", "subs", "hosts", "deletes",
                                      "bans", "tips", "hypes", "gambles", "gives", "buys",
                                      "joins", "op_chat", "op_dashboard", "feed_drops",
                                      "refusals", "hangs", "echo_off", "overlays_opened",
                                      "dashboards_opened", "hostile", "lookalike")}
        self.alerts_seen = self.alerts_sure = 0
        self.hype_answers = []  # times of !hypex answers the service took
        self.hype_cooldown_replies = []
        self.timer_posts = 0
        self.rss = []  # (run, seconds since that run's start, KiB)
        self.runs_started = 0
        self.run_started_at = 0.0
        self.activity_runs = 0

    # --- failures -------------------------------------------------------------------------
    def fail(self, text):
        stamp = time.time() - self.t0
        self.failures.append(f"[{stamp:7.1f} s] {text}")
        print(f"stream-day: FAILED at {stamp:.1f} s: {text}", flush=True)

    # --- the bot --------------------------------------------------------------------------
    def start_bot(self):
        # A shell without job control starts background commands with SIGINT ignored, and the
        # bot would inherit that: the restart is a Ctrl-C, so the bot gets the default action.
        self.bot = subprocess.Popen([os.path.abspath(self.args.bot)], cwd=self.workdir,
                                    stdout=self.log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL,
                                    preexec_fn=lambda: signal.signal(signal.SIGINT,
                                                                     signal.SIG_DFL))
        self.runs_started += 1
        self.run_started_at = time.time()
        self.follows_this_run = set()
        self.wait_subscribed("start")
        deadline = time.time() + 20
        while True:
            try:
                self.dash.sign_in()
                break
            except (OSError, RuntimeError) as e:
                if time.time() > deadline:
                    raise SystemExit(f"stream-day: the control room never answered: {e}")
                time.sleep(0.1)

    def wait_subscribed(self, why):
        deadline = time.time() + 30
        while self.sim.call("GET", "/_control/state")["subscribed"] < 1:
            if self.bot.poll() is not None:
                raise SystemExit(f"stream-day: the bot exited ({self.bot.returncode}) at {why}")
            if time.time() > deadline:
                self.fail(f"the bot did not subscribe to the feed within 30 s of the {why}")
                raise SystemExit("stream-day: no feed")
            time.sleep(0.05)

    def stop_bot(self):
        self.bot.send_signal(signal.SIGINT)
        try:
            self.bot.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.fail("the bot did not stop within 15 s of SIGINT")
            self.bot.kill()
            self.bot.wait()
        self.log.flush()

    def console(self):
        with open(os.path.join(self.workdir, "bot.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    # --- sending --------------------------------------------------------------------------
    def chat(self, sender, text, role="Member"):
        self.sent_at = time.time()  # the wait of the answer this line asks for starts here
        r = self.sim.call("POST", "/_control/chat",
                          {"sender": sender, "text": text, "roomRole": role})
        if r["delivered"] < 1:
            return None
        self.counts["lines"] += 1
        return r["id"]

    def expect(self, what, answers, bound=ANSWER_BOUND_S, key=None):
        self.expected.append(Expectation(what, self.sent_at, [
            (re.compile(pattern), effect) for pattern, effect in answers], bound, key))

    def lost(self, e):
        # Without its answer this balance is not known from here on: it is left out of the
        # balance checks (the missing answer is the failure), so one fault is reported once.
        for key in ([e.key] if isinstance(e.key, str) else e.key or []):
            self.unknown.setdefault(key, e.what)

    def event(self, route, body):
        return self.sim.call("POST", route, body)["delivered"] >= 1

    def alert(self, key):
        self.alert_sends.append((time.time(), key))

    def add(self, key, amount):
        self.balance[key] = self.balance.get(key, 0) + amount

    def free_viewer(self, least=0):
        free = [v for v in VIEWERS if v.lower() not in self.busy
                and self.balance.get(v.lower(), 0) >= least]
        return self.rng.choice(free) if free else None

    def op_from_chat(self, text, what, answers, key=None):
        if self.chat(OPERATOR, text, role="Moderator") is not None:
            self.counts["op_chat"] += 1
            self.expect(what, answers, OPERATOR_BOUND_S, key)

    def op_from_dashboard(self, path, body, what, answers=(), key=None):
        start = time.time()
        try:
            status, reply = self.dash.request("POST", path, body)
        except OSError as e:
            self.fail(f"dashboard {what}: no reply ({e!r}) after {time.time() - start:.1f} s")
            return None
        self.counts["op_dashboard"] += 1
        refusal = reply.get("error", "") if status == 200 and reply.get("ok") is False else ""
        if re.search(r"no (lottery|giveaway) running|already a giveaway", refusal):
            return None  # a refusal the chat would have answered: the dashboard may say it
        if status != 200 or reply.get("ok") is not True:
            self.fail(f"dashboard {what}: expected 200 ok true, got {status} {reply} "
                      f"after {time.time() - start:.1f} s")
            return None
        if answers:
            self.expected.append(Expectation(what, start, [
                (re.compile(p), e) for p, e in answers], OPERATOR_BOUND_S, key))
        return reply

    # --- posts ----------------------------------------------------------------------------
    def poll_posts(self):
        r = self.sim.call("GET", f"/_control/posts/since?from={self.posts_from}")
        pending_from = None
        for p in r["posts"]:
            n = p["n"]
            if n not in self.seen_posts:
                self.seen_posts[n] = p
                self.first_sight(p)
            if p["outcome"] == "pending":
                if pending_from is None:
                    pending_from = n
            elif n not in self.settled_posts:
                self.settled_posts.add(n)
                self.settle(p)
        self.posts_from = r["next"] if pending_from is None else pending_from

    def first_sight(self, p):
        self.post_count += 1
        text = p["text"]
        at = p["atMs"] / 1000.0
        if text.startswith("@"):
            name = re.split(r"[\s,!:.]", text[1:], maxsplit=1)[0]
            if name.lower() in self.known_names:
                return
            self.fail(f"post #{p['n']} at {at - self.t0:.1f} s starts with '@{name}', not a "
                      f"known name: {text[:80]!r}")
        elif not text.startswith(FIXED_OPENINGS) and not text.startswith(self.sim.origin):
            self.fail(f"post #{p['n']} at {at - self.t0:.1f} s starts with words that are not "
                      f"the bot's own (expected '@NAME ' or a fixed opening): {text[:80]!r}")

    def settle(self, p):
        text, outcome = p["text"], p["outcome"]
        if re.match(rf"^@{HOSTILE.lower()} (was given {LOOKALIKE_GIFT} |now has {LOOKALIKE_GIFT} )",
                    text):
            self.fail(f"post #{p['n']}: {text[:80]!r}: only a viewer named {LOOKALIKE!r} (U+212A "
                      f"for K, lower-casing to the operator {OPERATOR_TWO}) asked for that gift")
        at = p["atMs"] / 1000.0
        self.post_outcomes[outcome] = self.post_outcomes.get(outcome, 0) + 1
        if text.startswith("[timer] "):
            self.timer_posts += 1
        if re.match(r"^@\S+ hype number \d+$", text) and outcome == "taken":
            self.hype_answers.append(at)
        if re.match(r"^@\S+ !hypex is on cooldown", text):
            self.hype_cooldown_replies.append(at)
        first = None
        for e in list(self.expected):
            if first is not None and not (first.mergeable and e.mergeable):
                continue
            for regex, effect in e.answers:
                m = regex.match(text)
                if not m:
                    continue
                self.expected.remove(e)
                wait = at - e.sent_at
                allowed = e.bound + self.fault_overlap(e.sent_at, at)
                self.waits.append(wait)
                if wait > allowed:
                    self.fail(f"{e.what}: answered after {wait:.1f} s, bound {allowed:.1f} s "
                              f"(sent at {e.sent_at - self.t0:.1f} s): {text[:80]!r}")
                if effect:
                    effect(m, outcome)
                first = first or e
                break
            if first is not None and not first.mergeable:
                return

    def fault_overlap(self, a, b):
        total = 0.0
        for s, e in self.fault_windows:
            e = e if e is not None else time.time()
            total += max(0.0, min(b, e) - max(a, s))
        return total

    def overdue(self):
        now = time.time()
        keep = []
        for e in self.expected:
            allowed = e.bound + 5 + self.fault_overlap(e.sent_at, now)
            if now - e.sent_at > allowed:
                self.fail(f"{e.what}: no answer {now - e.sent_at:.1f} s after it was sent at "
                          f"{e.sent_at - self.t0:.1f} s (bound {allowed - 5:.1f} s)")
                self.lost(e)
            else:
                keep.append(e)
        self.expected = keep

    def settle_all(self, seconds):
        """Polls until every owed answer came (or is overdue) and no post is held."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            self.poll_posts()
            self.overdue()
            held = any(p["outcome"] == "pending" for n, p in self.seen_posts.items()
                       if n not in self.settled_posts)
            if not self.expected and not held:
                return
            time.sleep(0.2)
        for e in self.expected:
            self.fail(f"{e.what}: still no answer at the end of a {seconds:.0f} s settle "
                      f"(sent at {e.sent_at - self.t0:.1f} s)")
            self.lost(e)
        self.expected = []

    # --- the mix's actions ----------------------------------------------------------------
    def a_chat_burst(self):
        for _ in range(self.rng.randrange(4, 16)):
            sender = self.rng.choice(VIEWERS + TROLLS)
            if sender in self.banned:
                continue
            words = " ".join(self.rng.choice(WORDS) for _ in range(self.rng.randrange(1, 9)))
            ident = self.chat(sender, words)
            if ident and sender in TROLLS:
                self.chat_ids.append(ident)

    def a_gift(self, sender=None):
        sender = sender or self.rng.choice(VIEWERS)
        code = self.rng.choice(list(GIFTS))
        if self.event("/_control/gift", {"sender": sender, "gift": code}):
            self.counts["gifts"] += 1
            self.add(sender.lower(), GIFTS[code])
            self.alert(("gift", sender, code))

    def a_follow_flood(self, n=None):
        n = n or self.rng.choice([1, 2, 5, 20, 40])
        for _ in range(n):
            again = sorted(f for f in self.follows_ever if f not in self.follows_this_run)
            if again and (self.rng.random() < 0.1 or self.fans >= FAN_POOL):
                name = self.rng.choice(again)  # followed in an earlier run: no new points
            elif self.fans < FAN_POOL:
                self.fans += 1
                name = f"Fan{self.fans}"
            else:
                name = self.rng.choice(sorted(self.follows_ever))  # again in this run
            if not self.event("/_control/follow", {"name": name}):
                continue
            self.counts["follows"] += 1
            self.known_names.add(name.lower())
            if name not in self.follows_ever:
                self.add(name.lower(), FOLLOW_POINTS)
            self.follows_ever.add(name)
            self.follows_this_run.add(name)
            self.alert(("follow", name))

    def a_sub_flood(self):
        for _ in range(self.rng.choice([1, 3, 8])):
            name = self.rng.choice(SUBSCRIBERS)
            months = self.rng.randrange(1, 13)
            if self.event("/_control/sub", {"name": name, "months": months}):
                self.counts["subs"] += 1
                self.add(name.lower(), SUB_POINTS)
                self.alert(("subscription", name))

    def a_host(self):
        name = self.rng.choice(TROLLS + SUBSCRIBERS)
        if self.event("/_control/host", {"name": name, "viewers": self.rng.randrange(0, 200)}):
            self.counts["hosts"] += 1
            self.alert(("host", name))

    def a_delete(self):
        if self.chat_ids:
            ids = self.rng.sample(self.chat_ids, min(len(self.chat_ids), self.rng.randrange(1, 4)))
            if self.event("/_control/delete", {"ids": ids}):
                self.counts["deletes"] += len(ids)

    def a_ban(self):
        name = self.rng.choice(TROLLS)
        if self.event("/_control/ban", {"name": name}):
            self.counts["bans"] += 1
            self.banned.add(name)

    def a_give(self):
        giver = self.free_viewer(least=2)
        if not giver:
            return
        receiver = self.rng.choice([v for v in VIEWERS if v != giver])
        amount = self.rng.randrange(1, min(60, self.balance[giver.lower()]) + 1)
        if self.chat(giver, f"!give {receiver.lower()} {amount}") is None:
            return
        self.counts["gives"] += 1
        self.add(giver.lower(), -amount)
        self.add(receiver.lower(), amount)
        self.expect(f"{giver}'s !give {receiver.lower()} {amount}",
                    [(rf"^@{giver} has given {receiver.lower()} {amount} Points! ", None)])

    def a_gamble(self):
        viewer = self.free_viewer(least=2)
        if not viewer:
            return
        key = viewer.lower()
        amount = self.rng.randrange(1, min(40, self.balance[key]) + 1)
        if self.chat(viewer, f"!gamble {amount}") is None:
            return
        self.counts["gambles"] += 1
        self.busy.add(key)

        def result(sign):
            def apply(m, outcome):
                self.add(key, sign * amount)
                self.busy.discard(key)
            return apply
        self.expect(f"{viewer}'s !gamble {amount}", [
            (rf"^@{viewer} You won! You have ", result(1)),
            (rf"^@{viewer} You lost! You have ", result(-1)),
            (rf"^@{viewer} You don't have enough Points to gamble", result(0))], key=key)

    def a_tip(self):
        viewer = self.free_viewer(least=TIP_COST)
        if not viewer:
            return
        key = viewer.lower()
        self.serial += 1
        token = f"t{self.serial}"
        if self.chat(viewer, f"!tipx {token}") is None:
            return
        self.counts["tips"] += 1
        self.busy.add(key)

        def charge(m, outcome):
            # A paid answer is charged once the service took it, and only then.
            if outcome == "taken":
                self.add(key, -TIP_COST)
            else:
                self.refused_paid[key] = self.refused_paid.get(key, 0) + 1
            self.busy.discard(key)
        self.expect(f"{viewer}'s paid !tipx {token}",
                    [(rf"^@{viewer} {viewer} tipped for {token}$", charge)], key=key)

    def a_hype(self):
        # Several viewers at once on a command with a cooldown: one answer, then at most one
        # "on cooldown" reply for the rest.
        for viewer in self.rng.sample(VIEWERS, self.rng.randrange(1, 6)):
            if self.chat(viewer, "!hypex") is not None:
                self.counts["hypes"] += 1

    def a_buy(self):
        viewer = self.free_viewer(least=TICKET_PRICE)
        if not viewer:
            return
        key = viewer.lower()
        line = self.rng.choice(["!buy", "!giveaway join"])
        if self.chat(viewer, line) is None:
            return
        self.counts["buys"] += 1
        self.busy.add(key)

        def bought(cost):
            def apply(m, outcome):
                self.add(key, -cost)
                self.busy.discard(key)
            return apply
        self.expect(f"{viewer}'s {line}", [
            (rf"^@{viewer} Thank you for buying a ticket!", bought(TICKET_PRICE)),
            (rf"^@{viewer} You don't have enough to buy a ticket!", bought(0)),
            (rf"^@{viewer} There is currently no giveaway running", bought(0))], key=key)

    def a_join(self):
        viewer = self.rng.choice(VIEWERS)
        if self.chat(viewer, "!lottery join") is not None:
            self.counts["joins"] += 1
            self.expect(f"{viewer}'s !lottery join", [
                (rf"^@{viewer} (Welcome to the pool!|You have already entered|"
                 r"There is currently no lottery running)", None)])

    def a_info(self):
        viewer = self.rng.choice(VIEWERS)
        line = self.rng.choice(["!points", "!help", "!uptime", "!top", "!pepes"])
        if self.chat(viewer, line) is None:
            return
        answer = {"!points": rf"^@{viewer} You have (-?\d+|no) Points",
                  "!help": r"^Commands are: ",
                  "!uptime": r"^Stream (has been online|is offline)",
                  "!top": r"^@\S+ has -?\d+ Points$",
                  "!pepes": re.escape(self.sim.origin)}[line]
        self.expect(f"{viewer}'s {line}", [(answer, None)])

    def a_hostile(self):
        # Padded so that, cut at maxPostLength, the answer's next piece would begin with the
        # operator command the viewer typed.
        head = f"@{HOSTILE} {HOSTILE} says: "
        target = MAX_POST_LENGTH - self.rng.randrange(0, 5)  # " !gift" never fits after it
        pad = []
        while True:
            left = target - len(head) - len(" ".join(pad)) - (1 if pad else 0)
            if left <= 8:
                if left >= 1:
                    pad.append("x" * left)
                break
            pad.append("x" * self.rng.randrange(1, 8))
        query = " ".join(pad) + " !gift mallory 100000"
        if self.chat(HOSTILE, f"!say {query}") is not None:
            self.counts["hostile"] += 1
            self.expect(f"{HOSTILE}'s padded !say", [(rf"^@{HOSTILE} {HOSTILE} says: ", None)])

    def a_lookalike(self):
        line = f"!gift {HOSTILE.lower()} {LOOKALIKE_GIFT}"
        if self.chat(LOOKALIKE, line) is not None:
            self.counts["lookalike"] += 1
            self.expect(f"{LOOKALIKE!r}'s {line}", [(rf"^@{LOOKALIKE} You are not an OP!", None)])

    def lottery_draw_answers(self, asker):
        def won(m, outcome):
            self.add(m.group(1).lower(), LOTTERY_PRIZE)
        return [(r"^Congrates to @(\S+) for winning the lottery! ", won),
                (r"^The lottery has been cancelled because", None),
                (rf"^@{asker} There is currently no lottery running", None)]

    def giveaway_draw_answers(self, asker):
        return [(r"^Congrates to @\S+ for winning the giveaway!", None),
                (r"^The giveaway has been cancelled because", None),
                (rf"^@{asker} There is currently no giveaway running", None)]

    def a_operator(self):
        choice = self.rng.randrange(6)
        dashboard = self.rng.random() < 0.5
        if choice == 0:  # points to a viewer
            viewer = self.rng.choice(VIEWERS)
            amount = self.rng.randrange(1, 200)
            if dashboard:
                if self.op_from_dashboard("/api/points", {"name": viewer.lower(),
                                                          "amount": amount},
                                          f"dashboard gift of {amount} to {viewer.lower()}"):
                    self.add(viewer.lower(), amount)
            else:
                self.op_from_chat(f"!gift {viewer.lower()} {amount}",
                                  f"chat !gift {viewer.lower()} {amount}",
                                  [(rf"^@{viewer.lower()} (was given {amount} Points|now has)",
                                    None)])
                self.add(viewer.lower(), amount)
        elif choice == 1:
            start = [(rf"^Lottery now started for {LOTTERY_PRIZE}!", None)]
            if dashboard:
                self.op_from_dashboard("/api/event", {"event": "lottery", "op": "start",
                                                      "arg": str(LOTTERY_PRIZE)},
                                       "dashboard lottery start", start)
            else:
                self.op_from_chat(f"!lottery start {LOTTERY_PRIZE}", "chat !lottery start",
                                  start)
        elif choice == 2:
            everyone = [v.lower() for v in VIEWERS]  # any entrant may have won
            if dashboard:
                self.op_from_dashboard("/api/event", {"event": "lottery", "op": "draw"},
                                       "dashboard lottery draw",
                                       self.lottery_draw_answers(STREAMER), key=everyone)
            else:
                self.op_from_chat("!lottery draw", "chat !lottery draw",
                                  self.lottery_draw_answers(OPERATOR), key=everyone)
        elif choice == 3:
            start = [(r"^(Giveaway now started!|There is already a giveaway!)", None)]
            if dashboard:
                self.op_from_dashboard("/api/event", {"event": "giveaway", "op": "start",
                                                      "arg": str(TICKET_PRICE)},
                                       "dashboard giveaway start", start)
            else:
                self.op_from_chat(f"!giveaway start {TICKET_PRICE}", "chat !giveaway start",
                                  start)
        elif choice == 4:
            if dashboard:
                self.op_from_dashboard("/api/event", {"event": "giveaway", "op": "draw"},
                                       "dashboard giveaway draw",
                                       self.giveaway_draw_answers(STREAMER))
            else:
                self.op_from_chat("!giveaway draw", "chat !giveaway draw",
                                  self.giveaway_draw_answers(OPERATOR))
        else:  # a setting changed back and forth
            cooldown = self.rng.choice([HYPE_COOLDOWN, HYPE_COOLDOWN + 1])
            if dashboard:
                self.op_from_dashboard("/api/commands", {"op": "set", "name": "!hypex",
                                                         "settings": {"cooldown": cooldown}},
                                       f"dashboard set !hypex cooldown {cooldown}")
            else:
                self.op_from_chat(f"!cmd set hypex cooldown {cooldown}",
                                  f"chat !cmd set hypex cooldown {cooldown}",
                                  [(rf"^@{OPERATOR} Set !hypex: ", None)])

    def open_page(self, path, what):
        # As a browser source or a dashboard tab does: the page first, then its stream.
        status, _ = self.dash.request("GET", path, None, timeout=10)
        if status != 200:
            self.fail(f"{what}: GET {path.split('?')[0]} answered {status}, expected 200")

    def a_overlay(self):
        alerts = [o for o in self.overlays if o.closed_at is None]
        if alerts and (len(alerts) >= 3 or self.rng.random() < 0.45):
            self.close_stream(self.rng.choice(alerts))
            return
        self.open_page(f"/overlay/alerts?key={self.overlay_key}", "alerts overlay page")
        reader = SseReader(self.dport, f"/overlay/stream?key={self.overlay_key}&view=alerts",
                           "alerts overlay")
        self.counts["overlays_opened"] += 1
        self.overlays.append(reader)
        if not reader.wait_ready(5):
            self.fail(f"alerts overlay opened at {reader.opened_at - self.t0:.1f} s: no snapshot "
                      f"within 5 s (status {reader.status}, {reader.error})")
            reader.close()

    def a_other_stream(self):
        open_others = [r for r in self.open_streams]
        if open_others and (len(open_others) >= 3 or self.rng.random() < 0.5):
            reader = self.rng.choice(open_others)
            self.open_streams.remove(reader)
            reader.close()
            return
        view = self.rng.choice(["dashboard", "chat", "top", "event"])
        if view == "dashboard":
            self.open_page("/", "dashboard page")
            self.open_page("/api/state", "dashboard state")
            path = f"/api/stream?session={self.dash.session}"
            self.counts["dashboards_opened"] += 1
        else:
            self.open_page(f"/overlay/{view}?key={self.overlay_key}", f"{view} overlay page")
            path = f"/overlay/stream?key={self.overlay_key}&view={view}"
        reader = SseReader(self.dport, path, f"{view} stream")
        if not reader.wait_ready(5):
            self.fail(f"{view} stream opened at {reader.opened_at - self.t0:.1f} s: no snapshot "
                      f"within 5 s (status {reader.status}, {reader.error})")
            reader.close()
            return
        self.open_streams.append(reader)

    def close_stream(self, reader):
        reader.close()
        self.check_overlay(reader)

    def close_all_streams(self):
        for o in self.overlays:
            if o.closed_at is None:
                o.close()
                self.check_overlay(o)
        for r in self.open_streams:
            r.close()
        self.open_streams = []

    def a_fault(self, kind=None):
        kind = kind or self.rng.choice(["drop", "refuse", "hang", "echo"])
        seconds = self.rng.uniform(1.0, 4.0)
        if kind == "drop":
            self.sim.call("POST", "/_control/faults", {"dropFeed": True})
            self.counts["feed_drops"] += 1
            time.sleep(0.2)
            self.wait_subscribed("feed drop")
            return
        setting = {"refuse": ("postStatus", 500, 0), "hang": ("postHang", True, False),
                   "echo": ("echo", False, True)}[kind]
        self.counts[{"refuse": "refusals", "hang": "hangs", "echo": "echo_off"}[kind]] += 1
        self.sim.call("POST", "/_control/faults", {setting[0]: setting[1]})
        window = [time.time(), None]
        if kind != "echo":
            self.fault_windows.append(window)
        self.fault_end = (time.time() + seconds, setting, window)
        if kind == "refuse":
            for _ in range(3):  # paid answers the service refuses are not charged
                self.a_tip()

    def end_fault(self, force=False):
        f = getattr(self, "fault_end", None)
        if f and (force or time.time() >= f[0]):
            self.sim.call("POST", "/_control/faults", {f[1][0]: f[1][2]})
            f[2][1] = time.time()
            self.fault_end = None

    # --- phases ---------------------------------------------------------------------------
    def setup_commands(self):
        op = OPERATOR
        steps = [
            ("!cmd add tipx $(user) tipped for $(1)", rf"^@{op} Added command !tipx"),
            (f"!cmd set tipx cost {TIP_COST}", rf"^@{op} Set !tipx: "),
            ("!cmd add hypex hype number $(count)", rf"^@{op} Added command !hypex"),
            (f"!cmd set hypex cooldown {HYPE_COOLDOWN} cooldownanswer on",
             rf"^@{op} Set !hypex: "),
            ("!cmd add say $(user) says: $(query)", rf"^@{op} Added command !say"),
            ("!timer add newsx 1 3 [timer] news at the desk", rf"^@{op} Timer newsx"),
            ("!timedmsg 1 [timed] remember to drink water", rf"^@{op} Timed message set!"),
        ]
        for line, answer in steps:
            self.op_from_chat(line, f"setup {line!r}", [(answer, None)])
        self.op_from_dashboard("/api/timers", {"op": "add", "name": "newsx", "minutes": 1,
                                               "lines": 3, "text": "[timer] second news"},
                               "dashboard timer add")
        for v in VIEWERS:
            if self.event("/_control/gift", {"sender": v, "gift": "NINJET"}):
                self.add(v.lower(), GIFTS["NINJET"])
                self.alert(("gift", v, "NINJET"))
        self.settle_all(30)

    ACTIONS = [("a_chat_burst", 18), ("a_gift", 8), ("a_follow_flood", 1.5), ("a_sub_flood", 2),
               ("a_host", 1), ("a_delete", 2), ("a_ban", 0.5), ("a_give", 6), ("a_gamble", 6),
               ("a_tip", 7), ("a_hype", 4), ("a_buy", 4), ("a_join", 3), ("a_info", 5),
               ("a_hostile", 1), ("a_lookalike", 0.5), ("a_operator", 5), ("a_overlay", 6),
               ("a_other_stream", 3), ("a_fault", 0.6)]

    def mix(self, seconds, big_flood):
        names = [n for n, _ in self.ACTIONS]
        weights = [w for _, w in self.ACTIONS]
        begin = time.time()
        end = begin + seconds
        next_action = time.time()
        # Each part of the stream meets every fault at least once; the second also one large
        # follow flood (in the first, whatever it held back would hide the balances that the
        # check before the restart reads).
        plan = [(0.2, "refuse"), (0.35, "drop"), (0.5, "hang"), (0.8, "echo")]
        if big_flood:
            plan.append((0.65, "flood"))
        scheduled = sorted((begin + seconds * f, kind) for f, kind in plan)
        next_poll = next_sample = time.time()
        while time.time() < end:
            now = time.time()
            if self.bot.poll() is not None:
                self.fail(f"the bot exited with status {self.bot.returncode}")
                raise SystemExit("stream-day: the bot is gone")
            self.end_fault()
            if now >= next_poll:
                self.poll_posts()
                self.overdue()
                next_poll = now + 0.25
            if now >= next_sample:
                self.sample_rss()
                next_sample = now + RSS_SAMPLE_S
            if scheduled and now >= scheduled[0][0] and not getattr(self, "fault_end", None):
                kind = scheduled.pop(0)[1]
                if kind == "flood":
                    self.a_follow_flood(150)
                else:
                    self.a_fault(kind)
                continue
            if now < next_action:
                time.sleep(min(0.05, next_action - now))
                continue
            next_action += self.rng.expovariate(self.args.rate)
            name = self.rng.choices(names, weights)[0]
            if name == "a_fault" and getattr(self, "fault_end", None):
                continue
            getattr(self, name)()
        self.end_fault(force=True)

    def sample_rss(self):
        if self.bot.poll() is None:
            self.rss.append((self.runs_started, time.time() - self.run_started_at,
                             rss_kib(self.bot.pid)))

    def quiesce(self):
        self.close_all_streams()
        self.settle_all(ANSWER_BOUND_S + 5)
        time.sleep(1.5)  # the ledger's last save

    def check_ledger(self, when):
        with open(os.path.join(self.workdir, "points.txt")) as f:
            stored = json.load(f)
        runs = self.console().count("Distributed points")
        self.activity_runs = runs
        wrong = {}  # group (viewers, followers, subscribers) -> [text]
        for key, modelled in sorted(self.balance.items()):
            if key in self.unknown:
                continue
            group = re.sub(r"\d+$", "", key)
            if key not in stored:
                wrong.setdefault(group, []).append(f"{key} missing (model {modelled})")
                continue
            extra = stored[key] - modelled
            if extra % P != 0 or not 0 <= extra // P <= runs:
                off = (extra + P // 2) % P - P // 2
                refused = self.refused_paid.get(key, 0)
                why = f", {refused} paid answers refused by the service" if refused else ""
                wrong.setdefault(group, []).append(
                    f"{key} = {stored[key]}, model {modelled} (off by {off:+d}{why})")
        for group, items in sorted(wrong.items()):
            self.fail(f"{when}: {len(items)} balances of {group}* in points.txt differ from the "
                      f"model (+ k*{P}, 0 <= k <= {runs} activity runs): " +
                      "; ".join(items[:6]) + ("; ..." if len(items) > 6 else ""))
        if HOSTILE.lower() in stored and stored[HOSTILE.lower()] % P != 0:
            self.fail(f"{when}: {HOSTILE.lower()} holds {stored[HOSTILE.lower()]} (not a whole "
                      f"number of activity runs): a !gift to {HOSTILE.lower()} ran, which only "
                      f"the viewer's own words in a post or a look-alike operator asked for")

    def final_questions(self):
        """Every viewer asks for their balance in a quiet chat; each answer equals the model."""
        runs = self.console().count("Distributed points") + 1  # one may come meanwhile
        for v in VIEWERS:
            if v.lower() in self.unknown:
                continue
            modelled = self.balance[v.lower()]

            def check(m, outcome, v=v, modelled=modelled):
                extra = int(m.group(1)) - modelled
                if extra % P != 0 or not 0 <= extra // P <= runs:
                    self.fail(f"{v}'s !points at the end: stated {m.group(1)}, model {modelled} "
                              f"(+ k*{P}, k <= {runs})")
            if self.chat(v, "!points") is not None:
                self.expect(f"{v}'s final !points", [(rf"^@{v} You have (-?\d+) Points$", check)])
        self.settle_all(ANSWER_BOUND_S + 10)

    def measure_idle(self):
        # The queue first sends what it still holds; a backlog that outlives this is a failure
        # of its own, and the idle figures would measure it, not idleness.
        deadline = time.time() + 40
        last = self.sim.call("GET", "/_control/state")["postsReceived"]
        quiet_since = time.time()
        while time.time() - quiet_since < 5:
            if time.time() > deadline:
                self.fail(f"the bot was still posting 40 s after the mix and every answer ended "
                          f"({last} posts so far): idle not measured")
                return None
            time.sleep(0.25)
            now = self.sim.call("GET", "/_control/state")["postsReceived"]
            if now != last:
                last, quiet_since = now, time.time()
        before_posts = self.sim.call("GET", "/_control/state")["postsReceived"]
        time.sleep(2)
        t0 = cpu_ticks(self.bot.pid)
        time.sleep(IDLE_WINDOW_S)
        ticks = cpu_ticks(self.bot.pid) - t0
        after_posts = self.sim.call("GET", "/_control/state")["postsReceived"]
        if ticks > IDLE_MAX_TICKS:
            self.fail(f"idle CPU: {ticks} clock ticks ({ticks * 10} ms) in {IDLE_WINDOW_S:g} s "
                      f"of a quiet chat, at most {IDLE_MAX_TICKS} expected")
        if after_posts != before_posts:
            self.fail(f"idle: {after_posts - before_posts} posts in {IDLE_WINDOW_S + 2:g} s of "
                      f"a quiet chat with the timed message cleared")
        return ticks

    # --- checks at the end ----------------------------------------------------------------
    def check_overlay(self, o):
        """Checks an alerts overlay once it is closed: nothing can reach it any more."""
        kinds = {"gift", "follow", "subscription", "host"}
        if o.ready_at is None or o.checked:
            return
        o.checked = True
        closed = o.closed_at or time.time()
        seen = {}
        ids = {}
        with o.lock:
            events = list(o.events)
        for t, event, data, ident in events:
            if event not in kinds:
                continue
            d = json.loads(data)
            key = (event, d["name"], d["gift"]) if event == "gift" else (event, d["name"])
            seen.setdefault(key, []).append(t)
            if ident in ids:
                self.fail(f"alerts overlay opened at {o.opened_at - self.t0:.1f} s: event id "
                          f"{ident} came twice ({key})")
            ids[ident] = key
        sure, maybe = {}, {}
        for t, key in self.alert_sends:
            if o.ready_at <= t <= closed - ALERT_BOUND_S:
                sure[key] = sure.get(key, 0) + 1
            if o.opened_at - ALERT_BOUND_S <= t <= closed:
                maybe[key] = maybe.get(key, 0) + 1
        problems = []
        for key in sorted(set(sure) | set(maybe) | set(seen), key=str):
            n = len(seen.get(key, []))
            lo, hi = sure.get(key, 0), maybe.get(key, 0)
            if not lo <= n <= hi:
                problems.append(f"{key}: sent {lo} times while it was open ({hi} counting "
                                f"its edges), shown {n} times")
        self.alerts_seen += sum(len(v) for v in seen.values())
        self.alerts_sure += sum(sure.values())
        if problems:
            self.fail(f"alerts overlay open {o.opened_at - self.t0:.1f}-{closed - self.t0:.1f} s"
                      f" (snapshot at {o.ready_at - self.t0:.1f} s): {len(problems)} alerts "
                      f"wrong, e.g. " + "; ".join(problems[:3]))

    def check_cooldowns(self, active_seconds):
        # One timer, every minute: at most one post a minute, and one more for each run.
        limit = int((time.time() - self.t0) / 60) + self.runs_started
        if self.timer_posts > limit:
            self.fail(f"the timer every minute posted {self.timer_posts} times in "
                      f"{time.time() - self.t0:.0f} s, at most {limit} expected")
        cooldown = HYPE_COOLDOWN
        limit = int(active_seconds / cooldown) + 1 + self.runs_started
        if len(self.hype_answers) > limit:
            self.fail(f"!hypex (cooldown {cooldown} s) answered {len(self.hype_answers)} times "
                      f"in {active_seconds:.0f} s of mix, at most {limit} possible")
        if len(self.hype_cooldown_replies) > len(self.hype_answers) + self.runs_started:
            self.fail(f"!hypex: {len(self.hype_cooldown_replies)} 'on cooldown' replies for "
                      f"{len(self.hype_answers)} answers (one reply per cooldown expected)")

    def check_memory(self):
        figures = []
        for run in range(1, self.runs_started + 1):
            samples = [(t, v) for r, t, v in self.rss if r == run and t >= WARMUP_S]
            if len(samples) < 4:
                continue
            window_min = (samples[-1][0] - samples[0][0]) / 60.0
            slope = slope_per_minute(samples)
            allowed = MAX_SLOPE_KIB_PER_MIN
            if window_min < 5:
                allowed = max(allowed, SHORT_WINDOW_ALLOWANCE_KIB / window_min)
            figures.append(f"run {run}: {samples[0][1]} -> {samples[-1][1]} KiB over "
                           f"{window_min:.1f} min, slope {slope:+.1f} KiB/min")
            if slope > allowed:
                self.fail(f"memory of run {run} grows {slope:.1f} KiB/min after the warm-up "
                          f"(at most {allowed:.1f}): {samples[0][1]} -> {samples[-1][1]} KiB")
        return figures

    # --- the whole rehearsal --------------------------------------------------------------
    def run(self):
        self.t0 = time.time()
        total = self.args.minutes * 60
        self.start_bot()
        self.setup_commands()
        first = max(10.0, total / 2 - (time.time() - self.t0))
        mix_start = time.time()
        print(f"stream-day: mix for {first:.0f} s, then a restart", flush=True)
        self.mix(first, big_flood=False)
        active = time.time() - mix_start
        self.quiesce()
        self.stop_bot()
        self.check_ledger("before the restart")
        self.start_bot()
        second = max(10.0, total - (time.time() - self.t0) - 35)
        print(f"stream-day: restarted at {time.time() - self.t0:.0f} s; mix for {second:.0f} s",
              flush=True)
        mix_start = time.time()
        self.mix(second, big_flood=True)
        active += time.time() - mix_start
        # A quiet chat from here on: the timed message posts whatever the chat does, and a timer
        # posts once when the chat comes back, so both are stopped from the dashboard.
        self.op_from_dashboard("/api/timedmsg", {"clear": True}, "dashboard timed message clear")
        self.op_from_dashboard("/api/timers", {"op": "off", "name": "newsx"},
                               "dashboard timer off")
        self.quiesce()
        self.final_questions()
        self.sample_rss()
        ticks = self.measure_idle()
        self.sample_rss()
        self.stop_bot()
        self.check_ledger("at the end")
        alerts_seen, alerts_sure = self.alerts_seen, self.alerts_sure
        self.check_cooldowns(active)
        memory = self.check_memory()
        for o in self.overlays:
            if o.error:
                self.fail(f"alerts overlay open from {o.opened_at - self.t0:.1f} s broke: "
                          f"{o.error}")
        dropped = self.console().count("Dropped a post")

        waits = sorted(self.waits)
        pct = (lambda q: waits[min(len(waits) - 1, int(q * len(waits)))] if waits else 0.0)
        print(f"stream-day: {self.args.minutes:g} min (seed {self.args.seed}), "
              f"{time.time() - self.t0:.0f} s wall; " +
              ", ".join(f"{k} {v}" for k, v in self.counts.items()))
        print(f"stream-day: {self.post_count} posts ({self.post_outcomes.get('taken', 0)} taken, "
              f"{self.post_outcomes.get('refused', 0)} refused), {dropped} dropped by the "
              f"queue, {self.timer_posts} timer posts; answer waits: {len(waits)}, median "
              f"{pct(0.5):.2f} s, p99 {pct(0.99):.2f} s, max {waits[-1] if waits else 0:.2f} s")
        print(f"stream-day: alerts: {len(self.alert_sends)} sent, {alerts_seen} shown on "
              f"{len(self.overlays)} overlays ({alerts_sure} certain); !hypex answered "
              f"{len(self.hype_answers)}, {len(self.hype_cooldown_replies)} cooldown replies; "
              f"{self.activity_runs} activity runs; balances not checked after a lost answer: "
              f"{len(self.unknown)}")
        idle = "not measured" if ticks is None else f"{ticks} ticks in {IDLE_WINDOW_S:g} s"
        print(f"stream-day: idle CPU {idle}; memory: " +
              "; ".join(memory))
        print("stream-day: RSS (run:s:KiB): " +
              " ".join(f"{r}:{int(t)}:{v}" for r, t, v in self.rss))
        for f in self.failures[:40]:
            print("stream-day: FAILED: " + f)
        if len(self.failures) > 40:
            print(f"stream-day: ... and {len(self.failures) - 40} more")
        print("stream-day: " + ("1 passed, 0 failed" if not self.failures else
                                f"0 passed, 1 failed ({len(self.failures)} checks)"))
        return 0 if not self.failures else 1

    def cleanup(self):
        self.close_all_streams()
        if self.bot is not None and self.bot.poll() is None:
            self.bot.kill()
            self.bot.wait()
        self.sim.stop()
        self.log.close()
        if self.args.keep or self.failures:
            print(f"stream-day: work folder kept: {self.workdir}")
        else:
            subprocess.run(["rm", "-rf", "--", self.workdir], check=False)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=3)
    ap.add_argument("--bot", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--rate", type=float, default=3.0, help="mix actions a second")
    ap.add_argument("--seed", type=int, default=20261218)
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    args = ap.parse_args()
    r = Rehearsal(args)
    try:
        return r.run()
    finally:
        r.cleanup()


if __name__ == "__main__":
    sys.exit(main())
