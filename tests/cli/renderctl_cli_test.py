#!/usr/bin/env python3
"""Command-line tests of renderctl against two real gmediarender renderers.

Runs inside a private network namespace with a veth pair (started through
tests/netns/run-in-netns.sh --veth): the renderers listen on vA, renderctl
is pointed at vB or left to choose. Covers list (table and --json),
selection by index, UDN and name with its errors, playing a generated WAV
file with a title, status, volume, mute, stop, following a track to its end,
a UPnP error from the renderer, watch, and the interface setting. Every
command runs with a timeout; the renderers are ended by their PIDs.
"""
import argparse
import http.client
import json
import math
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import uuid
import wave

RENDERER_ADDRESS = "192.0.2.1"
CONTROL_ADDRESS = "192.0.2.2"


def links():
    with open("/proc/self/net/dev") as f:
        return sorted(line.split(":")[0].strip() for line in f.readlines()[2:])


def write_tone(path, seconds, rate=8000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(6000 * math.sin(i * 2 * math.pi * 440 / rate)))
                               for i in range(seconds * rate)))


class Renderer:
    def __init__(self, name, port, logdir):
        self.name = name
        self.uuid = str(uuid.uuid4())
        self.udn = "uuid:" + self.uuid
        self.log = open(os.path.join(logdir, "gmediarender-%d.log" % port), "w")
        self.proc = subprocess.Popen(
            ["gmediarender", "-I", "vA", "-f", name, "-u", self.uuid, "-p", str(port),
             "--gstout-audiopipe=fakesink sync=true", "--logfile=stdout"],
            stdout=self.log, stderr=subprocess.STDOUT)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=5)
        self.log.close()


class Lines:
    """Collects a running process's stdout lines on a thread, so that a test
    can wait for one with a bound."""

    def __init__(self, proc):
        self.proc = proc
        self.lines = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def wait_for(self, pattern, seconds):
        end = time.monotonic() + seconds
        with self.cond:
            while True:
                if any(re.search(pattern, l) for l in self.lines):
                    return True
                left = end - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self.thread.is_alive()):
                    return any(re.search(pattern, l) for l in self.lines)
                self.cond.wait(min(left, 0.5))

    def text(self):
        with self.cond:
            return "\n".join(self.lines)


class Suite:
    def __init__(self, renderctl):
        self.renderctl = renderctl
        self.passed = 0
        self.failed = 0

    def run(self, *args, timeout=60, env=None):
        full_env = dict(os.environ)
        full_env.pop("RENDERCLI_INTERFACE", None)
        if env:
            full_env.update(env)
        return subprocess.run([self.renderctl, *args], capture_output=True, text=True, timeout=timeout,
                              env=full_env)

    def check(self, name, condition, detail=""):
        if condition:
            self.passed += 1
            print("ok - " + name)
        else:
            self.failed += 1
            print("FAIL - " + name + ("\n" + detail if detail else ""))
        sys.stdout.flush()
        return condition


def describe(result):
    return "status %d\nstdout:\n%s\nstderr:\n%s" % (result.returncode, result.stdout, result.stderr)


def test_usage(s):
    for args, status in ((["bogus"], 2), (["volume", "x", "101"], 2), (["list", "--follow"], 2),
                         (["--help"], 0), (["play", "--help"], 0)):
        r = s.run(*args, timeout=10)
        s.check("exit status %d for %s" % (status, " ".join(args)), r.returncode == status, describe(r))
    r = s.run("play", "--help", timeout=10)
    s.check("play --help names its options", "--follow" in r.stdout and "--title" in r.stdout, describe(r))


def list_with_types(s, *args):
    """Runs list until every renderer's accepted types are in. A renderer's
    SinkProtocolInfo comes only in the first event of a subscription, and
    the stack can lose that event when it beats the answer to the SUBSCRIBE;
    a new run subscribes afresh. Returns the last result and the runs made."""
    for attempt in range(1, 4):
        r = s.run("list", "--timeout", "3", *args)
        if r.returncode != 0 or ("not reported yet" not in r.stdout and '"audio" : null' not in r.stdout):
            break
    return r, attempt


def test_list(s, a, b):
    r, runs = list_with_types(s)
    ok = s.check("list succeeds", r.returncode == 0, describe(r))
    rows = [l for l in r.stdout.splitlines() if re.match(r"^\d+\s", l)]
    s.check("list has one row per renderer, in name order",
            ok and len(rows) == 2 and a.name in rows[0] and b.name in rows[1] and rows[0].startswith("1 "),
            describe(r))
    s.check("list shows UDN and location",
            a.udn in r.stdout and b.udn in r.stdout and "http://%s:49600/" % RENDERER_ADDRESS in r.stdout,
            describe(r))
    s.check("list shows the accepted types (%d run(s))" % runs,
            re.search(r"^\s+audio: audio/\S+, .* more \(--json lists all\)$", r.stdout, re.M) is not None
            and re.search(r"^\s+image: image/", r.stdout, re.M) is not None, describe(r))

    r, runs = list_with_types(s, "--json")
    try:
        doc = json.loads(r.stdout)
    except ValueError as e:
        s.check("list --json is JSON", False, "%s\n%s" % (e, describe(r)))
        return
    found = {x["udn"]: x for x in doc["renderers"]}
    s.check("list --json holds both renderers", set(found) == {a.udn, b.udn}, r.stdout)
    first = doc["renderers"][0]
    s.check("list --json entry fields (%d run(s))" % runs,
            first["index"] == 1 and first["name"] == a.name and first["model"] == "gmediarender"
            and first["location"].startswith("http://%s:" % RENDERER_ADDRESS)
            and isinstance(first["audio"], list) and "audio/x-wav" in first["audio"]
            and first["local_address"] is not None, json.dumps(first)[:2000])


def test_interface(s, a):
    # Only vB: the renderer can only have reached us on vB's address.
    for how, args, env in (("--interface", ["--interface", "vB"], None),
                           ("RENDERCLI_INTERFACE", [], {"RENDERCLI_INTERFACE": "vB"})):
        r = s.run("list", "--json", "--timeout", "3", *args, env=env)
        try:
            entry = {x["udn"]: x for x in json.loads(r.stdout)["renderers"]}.get(a.udn, {})
        except ValueError:
            entry = {}
        s.check("%s vB: the renderer reached us on vB" % how,
                entry.get("local_address") == CONTROL_ADDRESS and entry.get("interface") == "vB", describe(r))
    r = s.run("list", "--timeout", "1", "--interface", "nosuch0")
    s.check("an unknown interface is an error",
            r.returncode == 1 and "no network interface 'nosuch0'" in r.stderr, describe(r))


def test_selection(s, a, b):
    r = s.run("volume", "nowhere", "--interface", "vB")
    s.check("unknown renderer: status 1 and every candidate listed",
            r.returncode == 1 and "no renderer matches 'nowhere'" in r.stderr
            and a.udn in r.stderr and b.udn in r.stderr, describe(r))
    r = s.run("volume", "cli test", "--interface", "vB")
    s.check("ambiguous renderer: status 1 and both matches listed",
            r.returncode == 1 and "more than one" in r.stderr and a.udn in r.stderr and b.udn in r.stderr,
            describe(r))
    r = s.run("volume", "7", "--interface", "vB")
    s.check("index out of range is an error", r.returncode == 1 and "no renderer matches '7'" in r.stderr,
            describe(r))
    # The exact name wins over the longer one that contains it; index 2 is B.
    r = s.run("status", a.name.upper(), "--interface", "vB")
    s.check("exact name selects", r.returncode == 0 and a.udn in r.stdout, describe(r))
    r = s.run("status", "2", "--interface", "vB")
    s.check("index selects in listing order", r.returncode == 0 and b.udn in r.stdout, describe(r))


def test_play_local_file(s, a, tone):
    title = "T\u00ebst & <b>"
    proc = subprocess.Popen([s.renderctl, "play", a.udn, tone, "--title", title, "--artist", "Band",
                             "--interface", "vB"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out = Lines(proc)
    try:
        if not s.check("play starts", out.wait_for(r"^playing on ", 30), out.text()):
            return
        # audio/x-wav is gmediarender's name for WAV, used once its
        # SinkProtocolInfo has arrived (an initial event can be lost).
        s.check("play serves the file on our vB address as WAV",
                re.search(r"^serving .*tone\.wav as audio/(x-)?wav at http://%s:\d+/media/1/tone\.wav$"
                          % re.escape(CONTROL_ADDRESS), out.text(), re.M) is not None, out.text())

        m = re.search(r"^serving .* as (\S+) at http://([\d.]+):(\d+)(/\S+)$", out.text(), re.M)
        if m:
            check_served(s, m.group(2), int(m.group(3)), m.group(4), m.group(1), os.path.getsize(tone))

        r = s.run("status", a.udn, "--interface", "vB")
        s.check("status while playing", r.returncode == 0 and re.search(r"^state\s+PLAYING$", r.stdout, re.M)
                and re.search(r"^title\s+%s$" % re.escape(title), r.stdout, re.M)
                and re.search(r"^artist\s+Band$", r.stdout, re.M)
                and re.search(r"^position\s+\d+:\d\d:\d\d", r.stdout, re.M), describe(r))

        r = s.run("volume", a.udn, "30", "--interface", "vB")
        s.check("volume 30", r.returncode == 0 and r.stdout.strip() == "volume set to 30", describe(r))
        r = s.run("volume", a.udn, "--interface", "vB")
        s.check("volume reads 30", r.returncode == 0 and r.stdout.strip() == "volume: 30", describe(r))
        r = s.run("mute", a.udn, "on", "--interface", "vB")
        r2 = s.run("mute", a.udn, "--interface", "vB")
        s.check("mute on, read back", r.returncode == 0 and r2.returncode == 0 and r2.stdout.strip() == "mute: on",
                describe(r) + "\n" + describe(r2))
        s.run("mute", a.udn, "off", "--interface", "vB")

        r = s.run("stop", a.udn, "--interface", "vB")
        s.check("stop", r.returncode == 0 and r.stdout.strip() == "stopped", describe(r))
        try:
            status = proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            status = None
        s.check("play ends by itself once the track stopped, status 0",
                status == 0 and out.wait_for(r"^stopped$", 2), "status %s\n%s" % (status, out.text()))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(timeout=5)


def http_request(host, port, method, path, headers=None):
    conn = http.client.HTTPConnection(host, port, timeout=5)
    try:
        conn.request(method, path, headers=headers or {})
        resp = conn.getresponse()
        return resp.status, dict((k.lower(), v) for k, v in resp.getheaders()), resp.read()
    finally:
        conn.close()


def check_served(s, host, port, path, mime, size):
    # What renderctl announced is what its server answers, and nothing else
    # is reachable (the server itself is tested on its own).
    status, headers, _ = http_request(host, port, "HEAD", path)
    s.check("the served URL answers HEAD with the announced type and size",
            status == 200 and headers.get("content-type") == mime and headers.get("content-length") == str(size),
            "%s %s" % (status, headers))
    status, headers, body = http_request(host, port, "GET", path, {"Range": "bytes=0-3"})
    s.check("the served URL answers a byte range", status == 206 and body == b"RIFF", "%s %r" % (status, body[:16]))
    others = [path.rsplit("/", 1)[0] + "/other.wav", "/media/2/tone.wav", path + "/../../../etc/passwd", "/"]
    statuses = [http_request(host, port, "GET", p)[0] for p in others]
    s.check("no other path is served", all(st == 404 for st in statuses), "%s -> %s" % (others, statuses))


def test_interrupt_while_serving(s, a, tone, art):
    proc = subprocess.Popen([s.renderctl, "play", a.udn, tone, "--art", art, "--interface", "vB"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out = Lines(proc)
    try:
        if not s.check("play with local art starts", out.wait_for(r"^playing on ", 30), out.text()):
            return
        r = s.run("status", a.udn, "--interface", "vB")
        m = re.search(r"^art\s+http://([\d.]+):(\d+)(/media/2/cover\.png)$", r.stdout, re.M)
        s.check("local art is served and named in the metadata", m is not None, describe(r))
        if m:
            status, headers, body = http_request(m.group(1), int(m.group(2)), "GET", m.group(3))
            s.check("the art URL serves the PNG", status == 200 and headers.get("content-type") == "image/png"
                    and body == open(art, "rb").read(), "%s %s" % (status, headers))
        proc.send_signal(signal.SIGINT)
        try:
            status = proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            status = None
        s.check("Ctrl-C while serving stops the renderer and ends with status 130",
                status == 130 and out.wait_for(r"^stopped \(a served file ends with renderctl\)$", 2),
                "status %s\n%s" % (status, out.text()))
        r = s.run("status", a.udn, "--interface", "vB")
        s.check("the renderer is stopped afterwards", re.search(r"^state\s+STOPPED$", r.stdout, re.M) is not None,
                describe(r))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(timeout=5)


def test_follow_to_the_end(s, a, tone):
    r = s.run("play", a.udn, tone, "--follow", "--title", "follow", "--interface", "vB", timeout=60)
    bars = re.findall(r"^\[[#-]{30}\]  (\d+:\d\d:\d\d) / (\d+:\d\d:\d\d)(  \d+%)?$", r.stdout, re.M)
    s.check("--follow prints progress lines with the duration",
            r.returncode == 0 and len(bars) >= 1 and any(d == "0:00:06" for _, d, _ in bars), describe(r))
    s.check("--follow ends when the track ends", r.stdout.rstrip().endswith("stopped"), describe(r))


def test_renderer_error(s, a):
    # gmediarender refuses Pause while stopped.
    r = s.run("pause", a.udn, "--interface", "vB")
    s.check("a refused action: status 1 with the UPnP code and its name",
            r.returncode == 1 and re.search(r"could not pause on .*: UPnP error \d+ \([A-Za-z ]+\)", r.stderr),
            describe(r))


def test_watch(s, a, b):
    proc = subprocess.Popen([s.renderctl, "watch", a.udn, "--interface", "vB"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out = Lines(proc)
    try:
        s.check("watch prints the renderer's found callback",
                out.wait_for(r"^found\s+\"%s\"  %s  http://" % (re.escape(a.name), re.escape(a.udn)), 15),
                out.text())
        # A change made by another control point arrives as an event. (The
        # initial events of a subscription are not waited for: one can be
        # lost when it beats the answer to the SUBSCRIBE.)
        time.sleep(1.5)
        r = s.run("volume", a.udn, "25", "--interface", "vB")
        s.check("watch prints an evented volume change",
                r.returncode == 0 and out.wait_for(r"^volume\s+\"%s\"  25$" % re.escape(a.name), 8),
                describe(r) + "\nwatch:\n" + out.text())
        proc.send_signal(signal.SIGINT)
        status = proc.wait(timeout=10)
        s.check("watch ends on Ctrl-C with status 130", status == 130, out.text())
        s.check("watch RENDERER shows no other renderer", b.udn not in out.text(), out.text())
        start = time.monotonic()
        r = s.run("watch", "--for", "1", "--interface", "vB", timeout=20)
        s.check("watch --for ends by itself", r.returncode == 0 and time.monotonic() - start < 8, describe(r))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(timeout=5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--renderctl", required=True)
    args = parser.parse_args()
    if links() != ["lo", "vA", "vB"]:
        print("refusing to run outside the test namespace (links: %s)" % links())
        return 1
    if subprocess.run(["sh", "-c", "command -v gmediarender"], capture_output=True).returncode != 0:
        print("gmediarender is not installed (scripts/install-deps.sh installs it)")
        return 1

    s = Suite(args.renderctl)
    with tempfile.TemporaryDirectory(prefix="renderctl-cli-") as tmp:
        tone = os.path.join(tmp, "tone.wav")
        write_tone(tone, 6)
        art = os.path.join(tmp, "cover.png")
        with open(art, "wb") as f:  # a 1x1 PNG
            f.write(bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"
                                  "0000000d4944415478da63f8ffff3f0005fe02fea7d6a4f50000000049454e44ae426082"))
        a = Renderer("CLI Test Renderer", 49600, tmp)
        b = Renderer("CLI Test Renderer Two", 49610, tmp)
        try:
            time.sleep(0.5)  # let both bind before the first search
            for test in (lambda: test_usage(s), lambda: test_list(s, a, b), lambda: test_interface(s, a),
                         lambda: test_selection(s, a, b), lambda: test_play_local_file(s, a, tone),
                         lambda: test_interrupt_while_serving(s, a, tone, art),
                         lambda: test_follow_to_the_end(s, a, tone), lambda: test_renderer_error(s, a),
                         lambda: test_watch(s, a, b)):
                try:
                    test()
                except Exception as e:  # a broken step fails, the others still run
                    s.check("no exception", False, "%s: %s" % (type(e).__name__, e))
        finally:
            a.stop()
            b.stop()
            if s.failed:
                for name in sorted(os.listdir(tmp)):
                    if name.endswith(".log"):
                        with open(os.path.join(tmp, name)) as f:
                            print("--- %s (last lines)\n%s" % (name, "".join(f.readlines()[-15:])))
    print("%d passed, %d failed" % (s.passed, s.failed))
    return 0 if s.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
