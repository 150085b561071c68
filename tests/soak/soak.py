#!/usr/bin/env python3
"""Soak: the real bot against the simulator for a given number of minutes.

The workload is mixed chat, gifts, gives, balance questions and custom commands at a steady rate,
with both workers ticking fast. Every balance is checked exactly: gifts and gives are modelled
here, and the activity payment is set so large (P points a run) that the modelled part of any
balance is what is left after removing whole multiples of P. A balance the bot states or stores is
right when (stated - modelled) is a whole, non-negative multiple of P no larger than the number of
activity runs. Resident memory is sampled every 10 s; after the warm-up its slope must be flat.

Exit status 0 when every check holds; the figures are printed either way.
"""
import argparse
import http.client
import json
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time

P = 1_000_000_000  # pointsPerMinute: one activity run
GIFTS = {"LEMON": 10, "ICE_CREAM": 20, "DIAMOND": 100, "NINJAGHINI": 1000, "NINJET": 10000}
VIEWERS = [f"Viewer{i}" for i in range(12)]
SAMPLE_SECONDS = 10
# Memory may grow by no more than this after the warm-up (a leak of one small allocation per
# chat line shows as several hundred KiB a minute at this rate).
MAX_SLOPE_KIB_PER_MIN = 64.0


class Sim:
    def __init__(self, binary, workdir):
        port_file = os.path.join(workdir, "sim-port")
        self.proc = subprocess.Popen(
            [binary, "--port", "0", "--port-file", port_file, "--quiet"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        self.port = 0
        while time.time() < deadline:
            try:
                with open(port_file) as f:
                    self.port = int(f.read().strip() or 0)
                if self.port:
                    break
            except (OSError, ValueError):
                pass
            time.sleep(0.05)
        if not self.port:
            raise SystemExit("soak: the simulator did not start")
        self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)

    @property
    def origin(self):
        return f"http://127.0.0.1:{self.port}"

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body)
        for attempt in range(2):
            try:
                self.conn.request(method, path, body=data,
                                  headers={"Content-Type": "application/json"})
                res = self.conn.getresponse()
                text = res.read()
                if res.status // 100 != 2:
                    raise SystemExit(f"soak: {path} answered {res.status}: {text[:200]!r}")
                return json.loads(text)
            except (http.client.HTTPException, ConnectionError):
                if attempt:
                    raise
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)

    def chat(self, sender, text):
        return self.call("POST", "/_control/chat", {"sender": sender, "text": text})["delivered"]

    def gift(self, sender, code):
        return self.call("POST", "/_control/gift", {"sender": sender, "gift": code})["delivered"]

    def posts(self):
        return [p["text"] for p in self.call("GET", "/_control/posts")["posts"]]

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def config_text(sim, display_name="Streamer", operators=("op",), sections=""):
    """The bot's config.ini against this simulator: points and games on, BASED tokens, the tweet
    and speech off, with `sections` (INI text) before the endpoints."""
    o = sim.origin
    op_lines = "".join(f"\n    {name}" for name in operators)
    return f"""[variables]
botAccountAuthKey = sim-auth-key
streamerBlockchainUsername = streamer
streamerDLiveDisplayName = {display_name}
persistedQuery = 3a1f6c9e0b7d42e58c1a9f3b6d0e7c2a5b8f1d4e7a0c3b6f9e2d5a8c1b4e7f0a
opList ={op_lines}

[extras]
enablePoints = true
pointsSystemName = Points
enableGambling = true
pointsPerMinute = {P}
pointsForLemon = 10
pointsForIceCream = 20
pointsForDiamond = 100
pointsForNinjaghini = 1000
pointsForNinjet = 10000

[based]
enableBased = false

[twitter]
tweetOnStreamStart = false

[tts]
ttsForDonations = false
tts = false
ttsVoice = default
{sections}
[endpoints]
chatApiEndpoint = {o}/
chatStreamEndpoint = ws://127.0.0.1:{sim.port}/
siteOrigin = {o}
livePlaylistBase = {o}
pepesPageUrl = {o}/pepes.html
twitterApi = {o}
steemNode = {o}
steemEngineApi = {o}
"""


def config(sim, tick_millis):
    return config_text(sim, sections=f"\n[testing]\ntickMillis = {tick_millis}\n")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def slope_per_minute(samples):
    """Least-squares slope of (seconds, KiB) pairs, in KiB per minute."""
    n = len(samples)
    if n < 2:
        return 0.0
    mx = sum(t for t, _ in samples) / n
    my = sum(v for _, v in samples) / n
    sxx = sum((t - mx) ** 2 for t, _ in samples)
    sxy = sum((t - mx) * (v - my) for t, v in samples)
    return 60.0 * sxy / sxx if sxx else 0.0


class Model:
    """Balances from gifts and gives only; activity payments are whole multiples of P on top."""

    def __init__(self):
        self.balance = {}
        self.gives = []  # (giver, receiver key, amount text, receiver's modelled balance after)
        self.asks = []  # (viewer, modelled balance when asked)
        self.commands_asked = []  # expected answers of custom commands

    def key(self, name):
        return name.lower()


def check_multiple(stated, modelled, runs, what, failures):
    extra = stated - modelled
    if extra % P != 0 or not 0 <= extra // P <= runs:
        failures.append(f"{what}: stated {stated}, modelled {modelled} (+k*{P}, k <= {runs})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=30)
    ap.add_argument("--bot", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--rate", type=float, default=25.0, help="chat events a second")
    ap.add_argument("--tick-millis", type=int, default=20)
    ap.add_argument("--seed", type=int, default=20240601)
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    args = ap.parse_args()

    workdir = tempfile.mkdtemp(prefix="sk-soak-")
    sim = Sim(os.path.abspath(args.sim), workdir)
    with open(os.path.join(workdir, "config.ini"), "w") as f:
        f.write(config(sim, args.tick_millis))
    log = open(os.path.join(workdir, "bot.log"), "wb")
    bot = subprocess.Popen([os.path.abspath(args.bot)], cwd=workdir, stdout=log,
                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    failures = []
    try:
        deadline = time.time() + 20
        while sim.call("GET", "/_control/state")["subscribed"] < 1:
            if time.time() > deadline or bot.poll() is not None:
                raise SystemExit("soak: the bot never subscribed")
            time.sleep(0.05)

        rng = random.Random(args.seed)
        model = Model()
        undelivered = 0

        def send(sender, text):
            nonlocal undelivered
            if sim.chat(sender, text) != 1:
                undelivered += 1
                return False
            return True

        for v in VIEWERS:
            if sim.gift(v, "NINJET") == 1:
                model.balance[model.key(v)] = GIFTS["NINJET"]
            else:
                undelivered += 1

        start = time.time()
        end = start + args.minutes * 60
        samples = []  # (seconds since start, KiB)
        next_sample = start
        period = 1.0 / args.rate
        next_event = start
        lines = gifts = command_serial = 0
        live_commands = []
        while time.time() < end:
            now = time.time()
            if now >= next_sample:
                samples.append((now - start, rss_kib(bot.pid)))
                next_sample += SAMPLE_SECONDS
                if len(samples) % 6 == 1:
                    print(f"soak: {int(now - start):5d} s  RSS {samples[-1][1]} KiB  "
                          f"lines {lines}  gifts {gifts}", flush=True)
            if bot.poll() is not None:
                failures.append(f"the bot exited with status {bot.returncode}")
                break
            if now < next_event:
                time.sleep(min(next_event - now, 0.05))
                continue
            next_event += period
            viewer = rng.choice(VIEWERS)
            roll = rng.random()
            if roll < 0.30:
                lines += send(viewer, f"just chatting {rng.randrange(10**6)} \u2764 \U0001F600")
            elif roll < 0.45:
                code = rng.choice(list(GIFTS) + ["UNKNOWN_GIFT"])
                if sim.gift(viewer, code) == 1:
                    gifts += 1
                    k = model.key(viewer)
                    model.balance[k] = model.balance[k] + GIFTS.get(code, 0)
                else:
                    undelivered += 1
            elif roll < 0.65:
                receiver = rng.choice([v for v in VIEWERS if v != viewer])
                amount = rng.randrange(1, 60)
                g, r = model.key(viewer), model.key(receiver)
                if model.balance[g] < amount:
                    continue
                if send(viewer, f"!give {r} {amount}"):
                    lines += 1
                    model.balance[g] -= amount
                    model.balance[r] += amount
                    model.gives.append((viewer, r, amount, model.balance[r]))
            elif roll < 0.75:
                if send(viewer, "!points"):
                    lines += 1
                    model.asks.append((viewer, model.balance[model.key(viewer)]))
            elif roll < 0.85:
                # Custom commands come and go; the table stays small. Names end in "x" so that
                # one never holds another.
                if live_commands and (len(live_commands) > 5 or rng.random() < 0.3):
                    name = live_commands.pop(0)
                    lines += send("op", f"!cmd del {name}")
                else:
                    command_serial += 1
                    name = f"s{command_serial}x"
                    if send("op", f"!cmd add {name} answer number {command_serial}"):
                        live_commands.append(name)
                        lines += 1
            elif roll < 0.92:
                if live_commands:
                    name = rng.choice(live_commands)
                    if send(viewer, f"what is !{name} about"):
                        lines += 1
                        model.commands_asked.append(f"@{viewer} answer number {name[1:-1]}")
            else:
                lines += send(viewer, rng.choice(["!pepes", "!help", "!top", "!uptime"]))

        # Quiet: the last answers arrive, then every viewer asks once more.
        time.sleep(3)
        for v in VIEWERS:
            if send(v, "!points"):
                model.asks.append((v, model.balance[model.key(v)]))
        time.sleep(3)
        alive = bot.poll() is None
        if not alive:
            failures.append(f"the bot exited with status {bot.returncode}")
        posts = sim.posts()
        bot.send_signal(signal.SIGKILL)
        bot.wait()
        log.close()
        with open(os.path.join(workdir, "bot.log"), "rb") as f:
            console = f.read().decode("utf-8", "replace")
        runs = console.count("Distributed points")
        with open(os.path.join(workdir, "points.txt")) as f:
            stored = json.load(f)

        # Every give and every balance question was answered, in order, with balances that agree.
        give_re = re.compile(r"^@(\S+) has given (\S+) (\d+) Points! @(\S+) now has (-?\d+) Points!$")
        ask_re = re.compile(r"^@(\S+) You have (-?\d+) Points$")
        give_posts = [m for m in map(give_re.match, posts) if m]
        ask_posts = [m for m in map(ask_re.match, posts) if m]
        if len(give_posts) != len(model.gives):
            failures.append(f"{len(model.gives)} gives sent, {len(give_posts)} answered")
        for (giver, r, amount, modelled), m in zip(model.gives, give_posts):
            if (m.group(1), m.group(2), m.group(3)) != (giver, r, str(amount)):
                failures.append(f"give answered out of order: {m.group(0)}")
                break
            check_multiple(int(m.group(5)), modelled, runs, f"give to {r}", failures)
        if len(ask_posts) != len(model.asks):
            failures.append(f"{len(model.asks)} balance questions, {len(ask_posts)} answers")
        last_answer = {}
        for (viewer, modelled), m in zip(model.asks, ask_posts):
            if m.group(1) != viewer:
                failures.append(f"balance answered out of order: {m.group(0)}")
                break
            check_multiple(int(m.group(2)), modelled, runs, f"balance of {viewer}", failures)
            last_answer[viewer] = int(m.group(2))
        missing_commands = sum(1 for a in model.commands_asked if a not in posts)
        if missing_commands:
            failures.append(f"{missing_commands} custom command questions not answered")

        # points.txt agrees with the model and with the last answers (a run may follow them).
        for v in VIEWERS:
            k = model.key(v)
            if k not in stored:
                failures.append(f"{k} missing from points.txt")
                continue
            check_multiple(stored[k], model.balance[k], runs, f"points.txt {k}", failures)
            if v in last_answer and stored[k] - last_answer[v] not in (0, P):
                failures.append(f"points.txt {k} = {stored[k]}, last answer {last_answer[v]}")
        if stored.get("quenwick") != 100:
            failures.append(f"quenwick changed: {stored.get('quenwick')}")
        if undelivered:
            failures.append(f"{undelivered} events found no subscribed connection")

        warm = [s for s in samples if s[0] >= max(60.0, 0.2 * args.minutes * 60)]
        slope = slope_per_minute(warm)
        if len(warm) >= 6 and slope > MAX_SLOPE_KIB_PER_MIN:
            failures.append(f"RSS grows {slope:.1f} KiB/min after warm-up")
        first, last = (warm[0][1], warm[-1][1]) if warm else (0, 0)
        print(f"soak: {args.minutes:g} min, {lines} chat lines + {gifts} gifts "
              f"({args.rate:g}/s), {len(model.gives)} gives, {len(model.asks)} balance answers, "
              f"{len(model.commands_asked)} custom answers, {runs} activity runs, {len(posts)} posts")
        print(f"soak: RSS samples {len(samples)}; after warm-up {first} -> {last} KiB, "
              f"slope {slope:+.1f} KiB/min; peak {max((v for _, v in samples), default=0)} KiB")
        print("soak: RSS (s, KiB): " + " ".join(f"{int(t)}:{v}" for t, v in samples))
        for f in failures[:20]:
            print("soak: FAILED: " + f)
        print("soak: " + ("1 passed, 0 failed" if not failures else "0 passed, 1 failed"))
        return 0 if not failures else 1
    finally:
        if bot.poll() is None:
            bot.kill()
            bot.wait()
        sim.stop()
        if args.keep or failures:
            print(f"soak: work folder kept: {workdir}")
        else:
            subprocess.run(["rm", "-rf", "--", workdir], check=False)


if __name__ == "__main__":
    sys.exit(main())
