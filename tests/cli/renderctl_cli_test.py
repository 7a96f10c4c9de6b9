#!/usr/bin/env python3
"""Command-line tests of renderctl against two real gmediarender renderers.

Runs inside a private network namespace with a veth pair (started through
tests/netns/run-in-netns.sh --veth): the renderers listen on vA, renderctl
is pointed at vB or left to choose. Covers list (table and --json),
selection by index, UDN and name with its errors, playing a generated WAV
file with a title, status, volume, mute, stop, following a track to its end,
a UPnP error from the renderer, watch, and the interface setting. Every
command runs with a timeout; the renderers are ended by their PIDs.

Every test_* function is a case, run in the order written, or only those
named with --case, or in an order shuffled with --shuffle SEED; each one
stands alone on the two renderers. A case's parameters name what it needs
(see FIXTURES in main()). ctest runs each case on its own
(renderctl_cli.NAME).
"""
import argparse
import http.client
import inspect
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import uuid

import case_selection

RENDERER_ADDRESS = "192.0.2.1"
CONTROL_ADDRESS = "192.0.2.2"


def links():
    with open("/proc/self/net/dev") as f:
        return sorted(line.split(":")[0].strip() for line in f.readlines()[2:])


class Renderer:
    def __init__(self, name, port, logdir):
        self.name = name
        self.uuid = str(uuid.uuid4())
        self.udn = "uuid:" + self.uuid
        self.port = port
        self.logdir = logdir
        self.start()

    def start(self):
        """Starts it (again), with the same name, UDN and port."""
        self.log = open(os.path.join(self.logdir, "gmediarender-%d.log" % self.port), "a")
        self.proc = subprocess.Popen(
            ["gmediarender", "-I", "vA", "-f", self.name, "-u", self.uuid, "-p", str(self.port),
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
    a new run subscribes afresh. Returns the last result and the runs made.
    The table is as wide as a wide terminal's."""
    for attempt in range(1, 4):
        r = s.run("list", "--timeout", "3", *args, env={"COLUMNS": "200"})
        if r.returncode != 0 or ("not reported yet" not in r.stdout and '"audio":null' not in r.stdout):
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
    s.check("list counts the accepted types (%d run(s))" % runs,
            len(re.findall(r"^\s+types: [1-9]\d* audio, [1-9]\d* image, [1-9]\d* video \(--long lists them\)$",
                           r.stdout, re.M)) == 2, describe(r))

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
        # lost when it beats the answer to the SUBSCRIBE.) On a loaded
        # machine the RenderingControl subscription may not be in place
        # when the first change is made, so up to three changes are made,
        # each to a new value.
        time.sleep(1.5)
        seen, r = False, None
        for level in ("25", "26", "27"):
            r = s.run("volume", a.udn, level, "--interface", "vB")
            if r.returncode != 0:
                break
            if out.wait_for(r"^volume\s+\"%s\"  %s$" % (re.escape(a.name), level), 8):
                seen = True
                break
        s.check("watch prints an evented volume change", seen, describe(r) + "\nwatch:\n" + out.text())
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


# ---- renderctl as people use it ---------------------------------------------
# One group per rough edge: the default renderer and the early end of the
# search, seeks that are checked, tracks that never start, images, installing,
# decoded watch lines, Ctrl-C, messages with a next step, the expected basics,
# and renderer texts made safe. Rygel and the simulator stand beside the two
# gmediarender instances; the simulator brings the faults.

class Simulator:
    """rc_renderer_sim with one renderer, driven through its control channel."""

    def __init__(self, binary, name, logdir):
        self.proc = subprocess.Popen([binary, "--count", "1", "--interface", "vA", "--name", name],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(os.path.join(logdir, "simulator.log"), "w"), text=True)
        self.lines = Lines(self.proc)
        self.udn = None
        if self.lines.wait_for(r"^ready 1$", 15):
            m = re.search(r"^renderer 0 (\S+) ", self.lines.text(), re.M)
            self.udn = m.group(1) if m else None
        self.sent = 0

    def send(self, command):
        """Runs one control line; True when the simulator answered ok."""
        before = len(self.lines.lines)
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        end = time.monotonic() + 10
        while time.monotonic() < end:
            answers = self.lines.lines[before:]
            if any(l == "ok" for l in answers):
                return True
            if any(l.startswith("error") for l in answers):
                return False
            time.sleep(0.05)
        return False

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=10)
            except (subprocess.TimeoutExpired, BrokenPipeError):
                self.proc.kill()
                self.proc.wait(timeout=5)


class Rygel(Renderer):
    """Rygel's Playbin renderer on vA, in a private configuration; it ends
    as a gmediarender does."""

    def __init__(self, title, logdir):
        self.dir = os.path.join(logdir, "rygel")
        for sub in ("config", "cache", "data", "home"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        conf = ("[general]\nipv6=false\nenable-transcoding=false\nupnp-enabled=true\ninterface=vA\nport=0\n"
                "log-level=*:3\nmedia-engine=librygel-media-engine-gst.so\nallow-upload=false\n"
                "allow-deletion=false\n[Playbin]\nenabled=true\ntitle=%s\naudio-sink=fakesink sync=true\n" % title)
        for off in ("MediaExport", "Tracker", "Tracker3", "LMS", "GstLaunch", "MPRIS", "External", "Ruih", "Test"):
            conf += "[%s]\nenabled=false\n" % off
        with open(os.path.join(self.dir, "config", "rygel.conf"), "w") as f:
            f.write(conf)
        env = dict(os.environ, HOME=self.dir + "/home", XDG_CONFIG_HOME=self.dir + "/config",
                   XDG_CACHE_HOME=self.dir + "/cache", XDG_DATA_HOME=self.dir + "/data")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.log = open(os.path.join(logdir, "rygel.log"), "w")
        self.proc = subprocess.Popen(["rygel"], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.name = title
        self.udn = None
        desc = os.path.join(self.dir, "config", "Rygel", "Playbin.xml")
        end = time.monotonic() + 15
        while time.monotonic() < end and self.udn is None:
            try:
                m = re.search(r"<UDN>([^<]+)</UDN>", open(desc).read())
                self.udn = m.group(1) if m else None
            except OSError:
                pass
            time.sleep(0.1)
        time.sleep(0.3)  # it opens its sockets just after writing the file


class Background:
    """A renderctl command running on its own, its output collected."""

    def __init__(self, s, *args, env=None):
        full_env = dict(os.environ)
        full_env.pop("RENDERCLI_INTERFACE", None)
        full_env.update(env or {})
        self.proc = subprocess.Popen([s.renderctl, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, env=full_env)
        self.out = Lines(self.proc)

    def interrupt(self, seconds=20):
        self.proc.send_signal(signal.SIGINT)
        return self.wait(seconds)

    def wait(self, seconds=30):
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None

    def end(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=5)


def wait_until_playing(s, udn, link, tries=20):
    """True once status says PLAYING: a renderer may still be STOPPED or
    TRANSITIONING just after it accepted Play."""
    for _ in range(tries):
        r = s.run("status", udn, "--interface", link)
        if re.search(r"^state\s+PLAYING$", r.stdout, re.M):
            return True
        time.sleep(0.5)
    return False


def timed(s, *args, **kw):
    start = time.monotonic()
    r = s.run(*args, **kw)
    return r, time.monotonic() - start


def test_default_renderer_and_early_end(s, a, b, rygel, tmp):
    # Item 2. A UDN or an exact name ends the search as soon as it answers;
    # an index or a part of a name waits the whole window.
    for what, query, link, quick in (("UDN", a.udn, "vB", True), ("exact name", a.name.lower(), "vB", True),
                                     ("Rygel by exact name", rygel.name, "vA", True),
                                     ("index", "1", "vB", False), ("part of a name", "renderer two", "vB", False)):
        r, took = timed(s, "status", query, "--timeout", "6", "--interface", link)
        s.check("search by %s: %s" % (what, "ends once found" if quick else "waits the whole window"),
                r.returncode == 0 and (took < 4 if quick else took >= 6), "took %.1f s\n%s" % (took, describe(r)))
    r = s.run("--help", timeout=10)
    s.check("--help says an index needs the whole search", "an index or a" in r.stdout and "whole search" in r.stdout,
            r.stdout)

    cfg = os.path.join(tmp, "xdg")
    os.makedirs(os.path.join(cfg, "renderctl"), exist_ok=True)
    with open(os.path.join(cfg, "renderctl", "config"), "w") as f:
        f.write("# default renderer\nrenderer = %s\n" % b.udn)
    for how, env, expect in (("RENDERCTL_RENDERER", {"RENDERCTL_RENDERER": a.udn, "XDG_CONFIG_HOME": tmp}, a.udn),
                             ("the XDG config file", {"XDG_CONFIG_HOME": cfg}, b.udn),
                             ("RENDERCTL_RENDERER over the file", {"RENDERCTL_RENDERER": a.udn, "XDG_CONFIG_HOME": cfg},
                              a.udn)):
        r = s.run("status", "--interface", "vB", env=env)
        s.check("status without a renderer uses %s" % how, r.returncode == 0 and expect in r.stdout, describe(r))
    r = s.run("volume", "--interface", "vB", env={"XDG_CONFIG_HOME": cfg})
    s.check("volume without a renderer reads the default's", r.returncode == 0 and r.stdout.startswith("volume: "),
            describe(r))
    r = s.run("pause", "--interface", "vB", env={"XDG_CONFIG_HOME": tmp, "HOME": tmp}, timeout=30)
    s.check("no renderer, no default and two renderers: both listed, with the ways to choose",
            r.returncode == 1 and a.udn in r.stderr and b.udn in r.stderr
            and "renderctl config renderer NAME" in r.stderr, describe(r))


def test_seek_checked(s, a, tone30, tmp):
    # Item 3: a seek counts once the position moved there.
    play = Background(s, "play", a.udn, tone30, "--interface", "vB")
    try:
        if not s.check("a 30 s tone plays for the seeks", play.out.wait_for(r"^playing on ", 30)
                       and wait_until_playing(s, a.udn, "vB"), play.out.text()):
            return
        r = s.run("seek", a.udn, "5:00", "--interface", "vB")
        s.check("a seek past the end is refused with the track's length",
                r.returncode == 1 and "the track is 0:00:30 long" in r.stderr, describe(r))
        for args, pattern in ((["0:00:12"], r"^seeked to 0:00:12$"), (["+5"], r"^seeked to 0:00:(1[7-9]|2\d)$"),
                              (["-4"], r"^seeked to 0:00:(1[3-9]|2\d)$")):
            r = s.run("seek", a.udn, *args, "--interface", "vB")
            s.check("seek %s is confirmed by the position" % args[0],
                    r.returncode == 0 and re.search(pattern, r.stdout, re.M), describe(r))
        steps = ((["40"], "volume set to 40"), (["+5"], "volume set to 45"), (["-10"], "volume set to 35"),
                 (["+100"], "volume set to 100"), (["-100"], "volume set to 0"), (["35"], "volume set to 35"))
        for args, expect in steps:
            r = s.run("volume", a.udn, *args, "--interface", "vB")
            s.check("volume %s" % args[0], r.returncode == 0 and r.stdout.strip() == expect, describe(r))
        s.run("mute", a.udn, "off", "--interface", "vB")
        for expect in ("mute on", "mute off"):
            r = s.run("mute", a.udn, "toggle", "--interface", "vB")
            s.check("mute toggle gives %s" % expect, r.returncode == 0 and r.stdout.strip() == expect, describe(r))
    finally:
        s.run("stop", a.udn, "--interface", "vB")
        play.wait(20)
        play.end()


class RangelessServer:
    """An HTTP server on vB's address that ignores Range, as some do; its
    "stream" has no extension and says it is WAV."""

    def __init__(self, root):
        import http.server
        import functools

        class Handler(http.server.SimpleHTTPRequestHandler):
            def guess_type(self, path):
                return "audio/x-wav" if path.endswith("/stream") else super().guess_type(path)

            def log_message(self, *args):
                pass

        handler = functools.partial(Handler, directory=root)
        self.httpd = http.server.ThreadingHTTPServer((CONTROL_ADDRESS, 0), handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, name):
        return "http://%s:%d/%s" % (CONTROL_ADDRESS, self.port, name)

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def test_seek_unconfirmed(s, sim, web):
    # A renderer that accepts a seek but never shows the new position.
    play = Background(s, "play", sim.udn, web.url("tone30.wav"), "--interface", "vA")
    try:
        if not s.check("the simulator plays a URL", play.out.wait_for(r"^playing on ", 30), play.out.text()):
            return
        play.wait(10)
        sim.send("fail 0 GetPositionInfo 100 501")
        r = s.run("seek", sim.udn, "0:01:00", "--interface", "vA")
        s.check("a seek whose position never shows is not reported as done",
                r.returncode == 1 and "seeked to" not in r.stdout and "accepted the seek to 0:01:00" in r.stderr,
                describe(r))
        r = s.run("seek", sim.udn, "+10", "--interface", "vA")
        s.check("a relative seek without a known position is refused",
                r.returncode == 1 and "give an absolute position" in r.stderr, describe(r))
    finally:
        sim.send("clear 0")
        s.run("stop", sim.udn, "--interface", "vA")
        play.end()


def test_track_that_never_starts(s, a, tone30, tmp):
    # Item 4: a text file named .mp3 sits PLAYING at 0:00:00.
    fake = os.path.join(tmp, "notes.mp3")
    with open(fake, "w") as f:
        f.write("# notes\nnot audio at all\n" * 40)
    r = s.run("play", a.udn, fake, "--follow", "--interface", "vB", timeout=90)
    s.check("a track that never starts: warned, said so, status 1",
            r.returncode == 1 and "does not look like audio/mpeg" in r.stderr
            and "position has stayed at" in r.stderr, describe(r))
    s.check("...and the previous track's duration is not shown for it",
            "/ 0:00:30" not in r.stdout and "/ 0:00:06" not in r.stdout, describe(r))


def test_images(s, sim, cover):
    # Item 5: an image is done once shown, or after --for.
    r, took = timed(s, "play", sim.udn, cover, "--interface", "vA", timeout=60)
    s.check("play of an image returns once it is shown, and says what it does",
            r.returncode == 0 and "an image: done once" in r.stdout and "keeps showing it" in r.stdout,
            describe(r))
    r, took = timed(s, "play", sim.udn, cover, "--for", "2", "--interface", "vA", timeout=60)
    s.check("play of an image --for 2 shows it 2 s, then stops it",
            r.returncode == 0 and "showing for 2 s" in r.stdout and r.stdout.rstrip().endswith("stopped")
            and took >= 2, "took %.1f s\n%s" % (took, describe(r)))


def test_renderer_gone_mid_command(s, sim):
    # Item 5: a renderer that goes away while a command waits did not answer.
    sim.send("noreply 0 Pause 1")
    cmd = Background(s, "pause", sim.udn, "--interface", "vA")
    try:
        time.sleep(2)
        sim.send("byebye 0")
        status = cmd.wait(30)
        s.check("a renderer lost mid-command: 'did not answer', status 1",
                status == 1 and "did not answer" in cmd.out.text() and "no renderer matches" not in cmd.out.text(),
                "status %s\n%s" % (status, cmd.out.text()))
    finally:
        cmd.end()
        sim.send("clear 0")
        sim.send("announce 0")


def invocations(sim, action):
    """How many times the simulated renderer was asked for `action`."""
    before = len(sim.lines.lines)
    if not sim.send("stats"):
        return 0
    for line in sim.lines.lines[before:]:
        m = re.search(r"\b%s=(\d+)" % re.escape(action), line)
        if m:
            return int(m.group(1))
    return 0


def test_control_outcomes(s, sim):
    # Each control command reports its own outcome: the renderer's error,
    # the evented value of a query left unanswered, or Ctrl-C while it waits.
    # A query's error shows only when no evented value came meanwhile (that
    # value would answer it), so the renderer's first event is kept quiet
    # for that case: otherwise it races the error reply.
    try:
        for faults, args, status, stream, expect in (
                (["fail 0 SetVolume 1 501"], ["volume", sim.udn, "20"], 1, "stderr", r"could not set the volume on "),
                (["quiet 0", "fail 0 GetMute 1 501"], ["mute", sim.udn, "toggle"], 1, "stderr",
                 r"could not read the mute state on "),
                (["noreply 0 GetVolume 1"], ["volume", sim.udn], 0, "stdout", r"^volume: \d+$")):
            for fault in faults:
                sim.send(fault)
            r = s.run(*args, "--interface", "vA")
            s.check("%s with '%s': status %d, %s '%s'" % (args[0], "; ".join(faults), status, stream, expect),
                    r.returncode == status and re.search(expect, getattr(r, stream), re.M), describe(r))
            sim.send("clear 0")
        sim.send("noreply 0 Pause 1")
        before = invocations(sim, "Pause")
        cmd = Background(s, "pause", sim.udn, "--interface", "vA")
        try:
            # Ctrl-C once the Pause has reached the renderer: the command is
            # then waiting for its reply, however long discovery took.
            end = time.monotonic() + 20
            while invocations(sim, "Pause") <= before and time.monotonic() < end:
                time.sleep(0.1)
            status = cmd.interrupt()
            s.check("Ctrl-C while a command waits for its reply: status 130, 'interrupted'",
                    status == 130 and "interrupted" in cmd.out.text(), "status %s\n%s" % (status, cmd.out.text()))
        finally:
            cmd.end()
    finally:
        sim.send("clear 0")


def test_vendor_state(s, sim):
    # A transport state none of the standard ones is printed as the renderer
    # sent it, where renderctl names the renderer's state.
    try:
        sim.send("state 0 BUFFERING")
        r = s.run("status", sim.udn, "--interface", "vA")
        s.check("status prints the renderer's own state text",
                r.returncode == 0 and re.search(r"^state\s+BUFFERING$", r.stdout, re.M), describe(r))
        r = s.run("seek", sim.udn, "+10", "--interface", "vA")
        s.check("a relative seek names the renderer's own state",
                r.returncode == 1 and "(it is BUFFERING)" in r.stderr, describe(r))
    finally:
        sim.send("state 0 STOPPED")


def test_install(s, args, tmp):
    # Item 6: an installed renderctl runs from its prefix.
    if not args.build_dir or not args.cmake:
        s.check("install test has a build folder", False, "run with --build-dir and --cmake")
        return
    prefix = os.path.join(tmp, "prefix")
    r = subprocess.run([args.cmake, "--install", args.build_dir, "--prefix", prefix], capture_output=True, text=True,
                       timeout=120)
    if not s.check("cmake --install to a prefix", r.returncode == 0, r.stdout + r.stderr):
        return
    exe = os.path.join(prefix, "bin", "renderctl")
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)
    r = subprocess.run([exe, "--version"], capture_output=True, text=True, timeout=10, env=env)
    s.check("the installed renderctl finds librendercli.so.1", r.returncode == 0 and r.stdout.startswith("renderctl "),
            describe(r))
    dyn = subprocess.run(["readelf", "-d", exe], capture_output=True, text=True).stdout
    s.check("its RUNPATH is relative to it", "$ORIGIN/" in dyn, dyn)
    for path in ("share/bash-completion/completions/renderctl", "share/zsh/vendor-completions/_renderctl",
                 "share/man/man1/renderctl.1"):
        s.check("installed: %s" % path, os.path.isfile(os.path.join(prefix, path)))
    bash = subprocess.run(["bash", "-c", 'source "$1"; COMP_WORDS=(renderctl mute tv t); COMP_CWORD=3; _renderctl; '
                           'echo "${COMPREPLY[*]}"; COMP_WORDS=(renderctl wat); COMP_CWORD=1; _renderctl; '
                           'echo "${COMPREPLY[*]}"', "-",
                           os.path.join(prefix, "share/bash-completion/completions/renderctl")],
                          capture_output=True, text=True, timeout=10)
    s.check("the bash completion completes commands and values", bash.stdout.split("\n")[:2] == ["toggle", "watch"],
            bash.stdout + bash.stderr)


def test_watch_decoded(s, a):
    # Item 7: one decoded line per change; raw texts only with --raw.
    human = Background(s, "watch", a.udn, "--interface", "vB")
    raw = Background(s, "watch", a.udn, "--raw", "--interface", "vB")
    js = Background(s, "watch", a.udn, "--json", "--interface", "vB")
    try:
        for w in (human, raw, js):
            w.out.wait_for(a.udn, 15)
        time.sleep(1.5)
        s.run("volume", a.udn, "33", "--interface", "vB")
        s.run("mute", a.udn, "on", "--interface", "vB")
        # The renderer moderates its events: sent straight after "on", "off"
        # can reach a subscriber in the same LastChange, so that it never sees
        # "on". Each watcher shows "on" before the next change.
        human.out.wait_for(r"^mute\s+\"%s\"  on$" % re.escape(a.name), 8)
        raw.out.wait_for(r"^mute\s.*\bon$", 8)
        js.out.wait_for(r'"event":"mute".*"value":true', 8)
        s.run("mute", a.udn, "off", "--interface", "vB")
        human.out.wait_for(r"^mute\s+\"%s\"  off$" % re.escape(a.name), 8)
        raw.out.wait_for(r"LastChange=", 8)
        js.out.wait_for(r'"event":"mute"', 8)
        text = human.out.text()
        s.check("watch: decoded volume and mute lines",
                re.search(r"^volume\s+\"%s\"  33$" % re.escape(a.name), text, re.M)
                and re.search(r"^mute\s+\"%s\"  on$" % re.escape(a.name), text, re.M), text)
        s.check("watch: no raw LastChange or type list, short lines",
                "LastChange" not in text and "http-get:" not in text
                and max(len(l) for l in text.splitlines()) < 200, text)
        s.check("watch --raw: the full callbacks", "LastChange=" in raw.out.text() and "http-get:" in raw.out.text(),
                raw.out.text()[:3000])
        objects = []
        for line in js.out.text().splitlines():
            try:
                objects.append(json.loads(line))
            except ValueError:
                objects.append(None)
        s.check("watch --json: one JSON object per line",
                objects and all(isinstance(o, dict) and o.get("udn") == a.udn for o in objects)
                and any(o.get("event") == "volume" and o.get("value") == 33 for o in objects)
                and any(o.get("event") == "mute" and o.get("value") is True for o in objects), js.out.text())
        statuses = [w.interrupt() for w in (human, raw, js)]
        s.check("watch in every form ends on Ctrl-C with 130", statuses == [130, 130, 130], str(statuses))
    finally:
        for w in (human, raw, js):
            w.end()
    # A namespace of its own with only loopback: no renderer anywhere.
    r = subprocess.run(["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" watch --for 2 --timeout 1',
                        s.renderctl], capture_output=True, text=True, timeout=20)
    s.check("watch with no renderer says it waits", r.returncode == 0 and "waiting for renderers" in r.stderr,
            describe(r))


def test_interrupt_everywhere(s, a, web):
    # Item 8: Ctrl-C ends every command with 130.
    for what, args in (("list", ["list", "--timeout", "20"]),
                       ("a search by part of a name", ["status", "renderer two", "--timeout", "20"]),
                       ("watch", ["watch"])):
        cmd = Background(s, *args, "--interface", "vB")
        try:
            time.sleep(1.5)
            status = cmd.interrupt()
            s.check("Ctrl-C during %s: status 130" % what, status == 130, "status %s\n%s" % (status, cmd.out.text()))
        finally:
            cmd.end()
    play = Background(s, "play", a.udn, web.url("tone30.wav"), "--follow", "--interface", "vB")
    try:
        if s.check("a URL plays with --follow", play.out.wait_for(r"^playing on ", 30), play.out.text()):
            time.sleep(1)
            status = play.interrupt()
            s.check("Ctrl-C while following a URL: 130, and it says the URL plays on",
                    status == 130 and "plays on" in play.out.text(), "status %s\n%s" % (status, play.out.text()))
            r = s.run("status", a.udn, "--interface", "vB")
            s.check("the URL is still playing afterwards", re.search(r"^state\s+PLAYING$", r.stdout, re.M), describe(r))
    finally:
        s.run("stop", a.udn, "--interface", "vB")
        play.end()


def test_next_steps(s, a, sim, web, tone):
    # Item 9: messages that say what to do next.
    sim.send("fail 0 SetAVTransportURI 1 714")
    r = s.run("play", sim.udn, web.url("tone30.wav"), "--interface", "vA")
    s.check("714 suggests --protocol-info with an example",
            r.returncode == 1 and "714" in r.stderr and "--protocol-info 'http-get:*:audio/mpeg:*'" in r.stderr,
            describe(r))
    sim.send("clear 0")
    r = s.run("play", sim.udn, web.url("stream"), "--interface", "vA")
    s.check("a URL without an extension is asked for its type",
            r.returncode == 0 and re.search(r"^sending \S+/stream as audio/(x-)?wav$", r.stdout, re.M), describe(r))
    r = s.run("play", sim.udn, web.url("missing.mp3"), "--interface", "vA")
    s.check("a URL that answers 404 is warned about", "answered HTTP 404" in r.stderr, describe(r))
    s.run("stop", sim.udn, "--interface", "vA")
    for args, expect, helps in ((["pasue", "x"], "did you mean 'pause'?", "renderctl --help"),
                                (["list", "--jsno"], "did you mean --json?", "renderctl list --help"),
                                (["seek", "x", "soon"], "not a position", "renderctl seek --help")):
        r = s.run(*args, timeout=10)
        s.check("usage error %s: hint and the command's help" % " ".join(args),
                r.returncode == 2 and expect in r.stderr and ("Try '%s'" % helps) in r.stderr, describe(r))
    r = subprocess.run(["unshare", "-n", s.renderctl, "list", "--timeout", "1"], capture_output=True, text=True,
                       timeout=20)
    s.check("no usable network interface: said so, status 1",
            r.returncode == 1 and "no usable network interface" in r.stderr, describe(r))


def test_names_that_need_escaping_on_rygel(s, rygel, tone, tmp):
    # Rygel asks for the served path percent-encoded ("a%26b.wav", "%C3%BC"):
    # the file server must match it against the decoded name.
    for name in ("a&b.wav", "\u00fc x.wav"):
        path = os.path.join(tmp, name)
        with open(tone, "rb") as src, open(path, "wb") as dst:
            dst.write(src.read())
        play = Background(s, "play", rygel.udn, path, "--interface", "vA")
        try:
            s.check("Rygel plays a served file named %r" % name, play.out.wait_for(r"^playing on ", 30),
                    play.out.text())
        finally:
            s.run("stop", rygel.udn, "--interface", "vA")
            play.wait(20)
            play.end()


def test_basics(s, a, rygel):
    # Item 10.
    r = s.run("--version", timeout=10)
    s.check("--version", r.returncode == 0 and re.match(r"^renderctl \d+\.\d+\.\d+", r.stdout), describe(r))
    r = s.run("list", "--timeout", "3", env={"COLUMNS": "200"})
    header = r.stdout.splitlines()[0] if r.stdout else ""
    s.check("list has a model column", "MODEL" in header and re.search(r"\bgmediarender\b", r.stdout)
            and re.search(r"Rygel", r.stdout), describe(r))
    for args, link, keys in ((["status", rygel.udn], "vA", {"udn", "state", "volume", "mute"}),
                             (["status", a.udn], "vB", {"udn", "name", "state", "volume", "mute"}),
                             (["volume", a.udn], "vB", {"volume"}), (["mute", a.udn], "vB", {"mute"}),
                             (["volume", a.udn, "30"], "vB", {"volume"}), (["mute", a.udn, "off"], "vB", {"mute"})):
        r = s.run(*args, "--json", "--interface", link)
        try:
            doc = json.loads(r.stdout)
        except ValueError:
            doc = None
        s.check("%s --json: one JSON object" % " ".join(args[:1] + args[2:]),
                r.returncode == 0 and isinstance(doc, dict) and keys <= set(doc) and len(r.stdout.splitlines()) == 1,
                describe(r))


def test_progress_fits(s, a, tone):
    # Item 10: the bar fits the terminal.
    import pty
    master, slave = pty.openpty()
    env = dict(os.environ, COLUMNS="50")
    env.pop("RENDERCLI_INTERFACE", None)
    proc = subprocess.Popen([s.renderctl, "play", a.udn, tone, "--follow", "--interface", "vB"], stdout=slave,
                            stderr=subprocess.STDOUT, env=env)
    os.close(slave)
    out = b""
    end = time.monotonic() + 40
    while time.monotonic() < end:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    proc.wait(timeout=20)
    os.close(master)
    text = out.decode("utf-8", "replace")
    bars = [seg for seg in re.split(r"[\r\n]", text) if seg.startswith("[")]
    bars = [re.sub(r"\x1b\[K", "", b) for b in bars]
    s.check("the progress bar fits a 50-column terminal",
            bars and all(len(b) < 50 for b in bars) and proc.returncode == 0, repr(text[-2000:]))


def test_safe_texts(s, sim, tone):
    # Issue 17 item 6: a renderer's texts reach the terminal with every
    # control character visible, and JSON stays valid UTF-8.
    r = s.run("list", "--timeout", "3", "--interface", "vA")
    s.check("list: a C1 control in a name is shown as \\u009B",
            "\\u009B" in r.stdout and "\u009b" not in r.stdout and "\x1b" not in r.stdout, describe(r))
    title = "T \u009b2J \u0085 x"
    play = Background(s, "play", sim.udn, tone, "--title", title, "--interface", "vA")
    try:
        play.out.wait_for(r"^playing on ", 20)
        r = s.run("status", sim.udn, "--interface", "vA")
        s.check("status: C1 controls in a title are shown as escapes",
                r.returncode == 0 and "T \\u009B2J \\u0085 x" in r.stdout and "\u009b" not in r.stdout, describe(r))
        watch = subprocess.Popen([s.renderctl, "watch", sim.udn, "--json", "--for", "6", "--interface", "vA"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        time.sleep(2)
        sim.send("event 0 rcs utf8")
        sim.send("event 0 avt utf8")
        out = watch.communicate(timeout=30)[0]
        try:
            objects = [json.loads(l) for l in out.decode("utf-8").split("\n") if l]
        except (ValueError, UnicodeDecodeError):
            objects = None
        s.check("watch --json with invalid UTF-8 from the renderer: valid UTF-8 JSON, bytes replaced",
                objects and any("\ufffd" in json.dumps(o, ensure_ascii=False) for o in objects), repr(out[-3000:]))
        sim.send("garble 0 GetMediaInfo 1 utf8")
        r = subprocess.run([s.renderctl, "status", sim.udn, "--json", "--interface", "vA"], capture_output=True,
                           timeout=60)
        try:
            doc = json.loads(r.stdout.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            doc = None
        s.check("status --json after garbled metadata is valid UTF-8 JSON",
                r.returncode == 0 and isinstance(doc, dict), repr(r.stdout))
        r = subprocess.run([s.renderctl, "list", "--json", "--timeout", "3", "--interface", "vA"], capture_output=True,
                           timeout=30)
        try:
            names = [x["name"] for x in json.loads(r.stdout.decode("utf-8"))["renderers"]]
        except (ValueError, UnicodeDecodeError, KeyError):
            names = None
        s.check("list --json keeps the name, valid, its C1 control escaped",
                names is not None and any("\u009b" in n for n in names) and b"\xc2\x9b" not in r.stdout,
                repr(r.stdout[:500]))
    finally:
        sim.send("clear 0")
        s.run("stop", sim.udn, "--interface", "vA")
        play.interrupt()
        play.end()

def json_of(text):
    try:
        return json.loads(text)
    except ValueError:
        return None


def test_same_name_is_always_ambiguous(s, tmp):
    # Two renderers of one exact name: every run reports both, whichever
    # answered first, with what tells them apart.
    twins = [Renderer("Twin Renderer", port, tmp) for port in (49620, 49630)]
    try:
        time.sleep(0.5)
        for run in range(4):
            r = s.run("status", "Twin Renderer", "--interface", "vB")
            s.check("run %d: 'Twin Renderer' is ambiguous, both listed with UDN and address" % (run + 1),
                    r.returncode == 1 and "matches more than one renderer" in r.stderr
                    and all(t.udn in r.stderr for t in twins)
                    and "%s:49620" % RENDERER_ADDRESS in r.stderr and "%s:49630" % RENDERER_ADDRESS in r.stderr
                    and "by its index" in r.stderr, describe(r))
        r = s.run("status", twins[1].udn, "--interface", "vB")
        s.check("the UDN the error suggests names one of them", r.returncode == 0 and twins[1].udn in r.stdout,
                describe(r))
    finally:
        for t in twins:
            t.stop()


def test_position_asked_for_in_status_and_seek(s, a, tone30):
    # status and seek ask for the position (GetPositionInfo) instead of
    # waiting for the 3-second poll, so a paused track shows one too.
    play = Background(s, "play", a.udn, tone30, "--interface", "vB")
    try:
        if not s.check("a 30 s tone plays", play.out.wait_for(r"^playing on ", 30), play.out.text()):
            return
        # The renderer knows the duration once its pipeline runs.
        for attempt in range(20):
            r = s.run("status", a.udn, "--interface", "vB")
            if re.search(r"^position\s+0:00:\d\d / 0:00:30$", r.stdout, re.M):
                break
            time.sleep(0.5)
        s.check("status while playing shows position and duration",
                r.returncode == 0 and re.search(r"^position\s+0:00:\d\d / 0:00:30$", r.stdout, re.M), describe(r))
        r = s.run("pause", a.udn, "--interface", "vB")
        s.check("pause", r.returncode == 0, describe(r))
        r = s.run("seek", a.udn, "0:00:20", "--interface", "vB")
        s.check("a seek while paused is confirmed by the position",
                r.returncode == 0 and r.stdout.strip() == "seeked to 0:00:20", describe(r))
        r = s.run("status", a.udn, "--interface", "vB")
        s.check("status while paused shows the position",
                r.returncode == 0 and re.search(r"^state\s+PAUSED_PLAYBACK$", r.stdout, re.M)
                and re.search(r"^position\s+0:00:(19|20|21) / 0:00:30$", r.stdout, re.M), describe(r))
        r = s.run("seek", a.udn, "50%", "--interface", "vB")
        s.check("seek 50% goes to the middle of the track",
                r.returncode == 0 and r.stdout.strip() == "seeked to 0:00:15", describe(r))
        r = s.run("status", a.udn, "--format", "{{title}} [{{state}}] {{position}}/{{duration}} {{nothing}}",
                  "--interface", "vB")
        s.check("an unknown --format key is a usage error before any search",
                r.returncode == 2 and "no key 'nothing'" in r.stderr, describe(r))
        r = s.run("status", a.udn, "--format", "{{title}} [{{state}}] {{position}}/{{duration}}",
                  "--interface", "vB")
        s.check("status --format fills the template",
                r.returncode == 0 and re.fullmatch(r"tone30\.wav \[PAUSED_PLAYBACK\] 0:00:1[4-6]/0:00:30\n",
                                                   r.stdout), describe(r))
        r = s.run("watch", a.udn, "--format", "{{event}} {{renderer}}: {{state}}", "--for", "3",
                  "--interface", "vB")
        s.check("watch --format prints the template per report, with what is known",
                r.returncode == 0 and "found %s: " % a.name in r.stdout.splitlines()
                and "state %s: PAUSED_PLAYBACK" % a.name in r.stdout.splitlines(), describe(r))
    finally:
        s.run("stop", a.udn, "--interface", "vB")
        play.wait(20)
        play.end()


def test_seek_percent_without_duration(s, a):
    s.run("stop", a.udn, "--interface", "vB")
    r = s.run("seek", a.udn, "50%", "--interface", "vB")
    s.check("seek 50% with no duration known is an error",
            r.returncode == 1 and "reports no duration" in r.stderr, describe(r))


def test_json_in_one_form(s, a, b, web):
    # One line everywhere, class names, times as seconds plus H:MM:SS, the
    # actions' results and the errors as objects.
    watch = subprocess.Popen([s.renderctl, "watch", a.udn, "--json", "--for", "12", "--interface", "vB"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        time.sleep(2.5)
        r = s.run("play", a.udn, web.url("tone30.wav"), "--json", "--interface", "vB")
        doc = json_of(r.stdout)
        s.check("play --json: one object with renderer, action and outcome",
                r.returncode == 0 and doc is not None and doc.get("renderer") == a.udn
                and doc.get("action") == "play" and doc.get("outcome") == "done"
                and doc.get("uri") == web.url("tone30.wav"), describe(r))
        time.sleep(4)
        r = s.run("status", a.udn, "-j", "--interface", "vB")
        doc = json_of(r.stdout)
        s.check("status -j gives times as seconds and H:MM:SS, the URL's file name as title",
                r.returncode == 0 and doc is not None and doc.get("duration") == 30
                and doc.get("duration_text") == "0:00:30" and isinstance(doc.get("position"), (int, float))
                and re.fullmatch(r"0:00:\d\d", doc.get("position_text") or "") and doc.get("class") == "audio"
                and doc.get("title") == "tone30.wav", describe(r))
        for action in ("pause", "resume", "stop"):
            r = s.run(action, a.udn, "--json", "--interface", "vB")
            doc = json_of(r.stdout)
            s.check("%s --json: one object" % action,
                    r.returncode == 0 and doc == {"renderer": a.udn, "name": a.name, "action": action,
                                                  "outcome": "done"}, describe(r))
    finally:
        out, _ = watch.communicate(timeout=30)
    events = [json_of(l) for l in out.splitlines() if l]
    media = [e for e in events if e and e.get("event") == "media"]
    durations = [e for e in events if e and e.get("event") == "duration" and e.get("value")]
    s.check("watch --json: the media class by name", media and all(e.get("class") == "audio" for e in media), out)
    s.check("watch --json: a duration as seconds and H:MM:SS",
            any(e.get("value") == 30 and e.get("value_text") == "0:00:30" for e in durations), out)

    r = s.run("list", "--json", "--interface", "vB")
    s.check("list --json is one line", r.returncode == 0 and r.stdout.count("\n") == 1
            and json_of(r.stdout) is not None, describe(r))
    for args, code in ((["status", "nowhere", "--json", "--interface", "vB"], 1),
                       (["volume", "x", "101", "-j"], 2), (["status", "--json", "--bogus"], 2)):
        r = s.run(*args)
        err = json_of(r.stderr.strip().splitlines()[-1] if r.stderr.strip() else "")
        s.check("%s: the error is one JSON object on stderr, code %d" % (" ".join(args[:2]), code),
                r.returncode == code and r.stdout == "" and err is not None and err.get("code") == code
                and isinstance(err.get("error"), str) and err["error"], describe(r))


def test_list_fits_the_width(s, a, b):
    r = s.run("list", "--interface", "vB", env={"COLUMNS": "60"})
    lines = r.stdout.splitlines()
    s.check("list fits COLUMNS=60", r.returncode == 0 and len(lines) == 5
            and all(len(l) <= 60 for l in lines) and a.udn in r.stdout and b.udn in r.stdout, describe(r))
    s.check("list shows one line of type counts per renderer",
            len([l for l in lines if re.match(r"^\s+types: (\d+ audio, \d+ image, \d+ video|not reported yet)", l)])
            == 2, describe(r))
    r = s.run("list", "--long", "--interface", "vB", env={"COLUMNS": "60"})
    s.check("list --long lists every type, wrapped at the width",
            r.returncode == 0 and ("audio/x-wav" in r.stdout or "not reported yet" in r.stdout)
            and all(len(l) <= 60 for l in r.stdout.splitlines() if not l.startswith(" ") or "," in l), describe(r))


def test_default_from_config_and_the_only_renderer(s, a, b, tmp):
    cfg = os.path.join(tmp, "xdg-set")
    env = {"XDG_CONFIG_HOME": cfg}
    r = s.run("config", env=env, timeout=10)
    s.check("config alone: none set", r.returncode == 0 and "none set" in r.stdout, describe(r))
    r = s.run("config", "renderer", a.udn, env=env, timeout=10)
    s.check("config renderer NAME writes the file",
            r.returncode == 0 and open(os.path.join(cfg, "renderctl", "config")).read() == "renderer = %s\n" % a.udn,
            describe(r))
    r = s.run("config", env=env, timeout=10)
    s.check("config prints it", r.returncode == 0 and a.udn in r.stdout, describe(r))
    r = s.run("status", "--interface", "vB", env=env)
    s.check("status uses the default set", r.returncode == 0 and a.udn in r.stdout, describe(r))
    b.stop()
    try:
        time.sleep(0.5)
        r = s.run("volume", "--interface", "vB", env={"XDG_CONFIG_HOME": tmp, "HOME": tmp})
        s.check("no renderer named and no default: the only renderer, said on stderr",
                r.returncode == 0 and r.stdout.startswith("volume: ") and "the only renderer found" in r.stderr
                and a.udn in r.stderr, describe(r))
    finally:
        b.start()
        time.sleep(0.5)


COMPLETE = r"""
source "$1"
shift
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
_renderctl
printf '%s\n' "${COMPREPLY[@]}"
"""


def test_bash_completion(s, tmp):
    # Plain bash, without the bash-completion package.
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "renderctl",
                          "completion", "renderctl.bash")
    folder = os.path.join(tmp, "songs")
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, "a&b \u00fc.wav"), "w").close()
    open(os.path.join(folder, "plain.wav"), "w").close()

    def complete(*words):
        r = subprocess.run(["bash", "--norc", "--noprofile", "-c", COMPLETE, "complete", script, *words],
                           capture_output=True, text=True, timeout=10, cwd=folder)
        return [l for l in r.stdout.split("\n") if l], r

    got, r = complete("renderctl", "play", "tv", "a")
    s.check("a file name with '&', a blank and a non-ASCII letter is one completion",
            got == ["a&b \u00fc.wav"], "%r\n%s" % (got, r.stderr))
    got, r = complete("renderctl", "play", "tv", "")
    s.check("every file offered once", sorted(got) == ["a&b \u00fc.wav", "plain.wav"], "%r\n%s" % (got, r.stderr))
    for words in (("renderctl", "mute", "tv", "toggle", ""), ("renderctl", "mute", "toggle", "")):
        got, r = complete(*words)
        s.check("%s: nothing after the value" % " ".join(words[1:-1]), got == [], "%r\n%s" % (got, r.stderr))
    got, r = complete("renderctl", "mute", "tv", "")
    s.check("mute RENDERER offers the values", got == ["on", "off", "toggle"], "%r\n%s" % (got, r.stderr))
    got, r = complete("renderctl", "config", "")
    s.check("config offers renderer", got == ["renderer"], "%r\n%s" % (got, r.stderr))
    got, r = complete("renderctl", "status", "--f")
    s.check("status offers --format", got == ["--format"], "%r\n%s" % (got, r.stderr))
    got, r = complete("renderctl", "play", "tv", "--server", "NAS", "")
    s.check("play --server offers no files for the object id", got == [], "%r\n%s" % (got, r.stderr))
    got, r = complete("renderctl", "browse", "NAS", "--p")
    s.check("browse offers --page-size", got == ["--page-size"], "%r\n%s" % (got, r.stderr))
    got, r = complete("renderctl", "se")
    s.check("the server commands are commands", got == ["seek", "servers", "search"], "%r\n%s" % (got, r.stderr))


def test_single_track_keys_on_a_terminal(s, a, tone30):
    # A single served file on a terminal: a key hint, keys read without
    # echo, a progress line, and the terminal given back at the end.
    import pty
    import select
    import termios
    master, slave = pty.openpty()
    env = dict(os.environ, COLUMNS="100")
    env.pop("RENDERCLI_INTERFACE", None)
    proc = subprocess.Popen([s.renderctl, "play", a.udn, tone30, "--interface", "vB"], stdin=slave, stdout=slave,
                            stderr=slave, env=env, close_fds=True)
    seen = b""

    def read_until(pattern, seconds):
        nonlocal seen
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if re.search(pattern, seen):
                return True
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    seen += os.read(master, 4096)
                except OSError:
                    break
        return re.search(pattern, seen) is not None

    try:
        s.check("a one-line key hint", read_until(rb"keys: space pause/resume, .* \? help", 30), repr(seen[-2000:]))
        s.check("a progress line", read_until(rb"\] +0:00:\d\d / 0:00:30", 15), repr(seen[-2000:]))
        s.check("keys are read without echo", not termios.tcgetattr(slave)[3] & termios.ECHO)
        before = len(seen)
        os.write(master, b"?")
        s.check("? lists the keys", read_until(rb"q +stop and quit", 10), repr(seen[-2000:]))
        s.check("the typed ? is not echoed", b"?" not in seen[before:].split(b"space")[0], repr(seen[before:]))
        os.write(master, b" ")
        s.check("space pauses", read_until(rb"\npaused\r?\n", 15), repr(seen[-2000:]))
        os.write(master, b" ")
        s.check("space resumes", read_until(rb"\nresumed\r?\n", 15), repr(seen[-2000:]))
        os.write(master, b"q")
        try:
            status = proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            status = None
        read_until(rb"stopped", 2)
        s.check("q stops the renderer and ends with status 0", status == 0 and b"stopped" in seen,
                "status %s\n%r" % (status, seen[-2000:]))
        attrs = termios.tcgetattr(slave)
        s.check("the terminal is given back with echo and line mode",
                attrs[3] & termios.ECHO and attrs[3] & termios.ICANON)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(timeout=5)
        os.close(master)
        os.close(slave)
        s.run("stop", a.udn, "--interface", "vB")


def test_action(s, a):
    # Any action with NAME=VALUE in-arguments, its out-arguments printed;
    # each failure with its own message and status.
    r = s.run("action", a.udn, "RenderingControl", "SetVolume", "Channel=Master", "DesiredVolume=17",
              "--interface", "vB")
    s.check("action SetVolume: status 0, no out-arguments", r.returncode == 0 and r.stdout == "", describe(r))
    r = s.run("action", a.udn, "RenderingControl", "GetVolume", "Channel=Master", "--interface", "vB")
    s.check("action GetVolume prints 'CurrentVolume: 17'",
            r.returncode == 0 and r.stdout == "CurrentVolume: 17\n", describe(r))
    r = s.run("action", a.udn, "urn:schemas-upnp-org:service:AVTransport:1", "GetTransportInfo", "--json",
              "--interface", "vB")
    try:
        doc = json.loads(r.stdout)
    except ValueError:
        doc = None
    s.check("action --json by full service type: one object of the out-arguments",
            r.returncode == 0 and isinstance(doc, dict) and doc.get("CurrentTransportState") == "STOPPED"
            and "CurrentTransportStatus" in doc and r.stdout.count("\n") == 1, describe(r))
    for args, status, expect in (
            (["AVTransport", "Pause"], 1, r"Pause on .* failed: UPnP error \d+"),
            (["ContentDirectory", "Browse"], 1, r"has no ContentDirectory service"),
            (["AVTransport", "X_NoSuchAction"], 1, r"does not list that action"),
            (["AVTransport", "Play", "Speed"], 2, r"'Speed' is not NAME=VALUE")):
        r = s.run("action", a.udn, *args, "--interface", "vB")
        s.check("action %s: status %d, '%s'" % (" ".join(args), status, expect),
                r.returncode == status and re.search(expect, r.stderr) and r.stdout == "", describe(r))


def test_action_safe_text(s, sim):
    # Out-argument values come from the renderer: invalid UTF-8 is replaced
    # and no control byte reaches the terminal.
    try:
        sim.send("garble 0 GetMediaInfo 1 utf8")
        r = subprocess.run([s.renderctl, "action", sim.udn, "AVTransport", "GetMediaInfo", "--interface", "vA"],
                           capture_output=True, timeout=60)
        try:
            text = r.stdout.decode("utf-8")
        except UnicodeDecodeError:
            text = None
        s.check("action with garbled out-values: valid UTF-8, no control bytes",
                r.returncode == 0 and text is not None and "\ufffd" in text
                and not re.search("[\x00-\x08\x0b-\x1f\x7f\x80-\x9f]", text), repr(r.stdout[:2000]))
    finally:
        sim.send("clear 0")


def test_verbose(s, a, sim):
    # -v: one line per exchange on stderr, with the renderer, the action,
    # its outcome and the time taken; the renderer's name made safe.
    r = s.run("volume", a.udn, "--verbose", "--interface", "vB")
    s.check("volume --verbose: a GetVolume line on stderr",
            r.returncode == 0 and re.search(r'^renderctl: "CLI Test Renderer" GetVolume: ok, \d+ ms$', r.stderr, re.M),
            describe(r))
    r = s.run("pause", a.udn, "--verbose", "--interface", "vB")
    s.check("pause --verbose while stopped: the refusal with its UPnP code",
            r.returncode == 1 and re.search(r"^renderctl: .* Pause: UPnP error \d+.*, \d+ ms$", r.stderr, re.M),
            describe(r))
    r = s.run("volume", a.udn, "--interface", "vB")
    s.check("without --verbose: no exchange lines", r.returncode == 0 and " ms" not in r.stderr, describe(r))
    r = s.run("mute", sim.udn, "--verbose", "--interface", "vA")
    s.check("--verbose: a control character in the name is shown as an escape",
            r.returncode == 0 and "GetMute: ok" in r.stderr and "\\u009B" in r.stderr and "\u009b" not in r.stderr,
            describe(r))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--renderctl", required=True)
    parser.add_argument("--tonewav", required=True, help="the tone writer (tools/tonewav)")
    case_selection.add_arguments(parser)
    parser.add_argument("--simulator")
    parser.add_argument("--build-dir")
    parser.add_argument("--cmake")
    args = parser.parse_args()
    chosen = case_selection.choose(case_selection.cases(globals()), args)
    if chosen is None:
        return 1
    if links() != ["lo", "vA", "vB"]:
        print("refusing to run outside the test namespace (links: %s)" % links())
        return 1
    if subprocess.run(["sh", "-c", "command -v gmediarender"], capture_output=True).returncode != 0:
        print("gmediarender is not installed (scripts/install-deps.sh installs it)")
        return 1

    s = Suite(args.renderctl)
    with tempfile.TemporaryDirectory(prefix="renderctl-cli-") as tmp:
        # The remote control's sockets of this run, apart from those of a
        # case running beside it (the simulator's UDN repeats across runs).
        os.environ["XDG_RUNTIME_DIR"] = os.path.join(tmp, "runtime")
        os.makedirs(os.environ["XDG_RUNTIME_DIR"], mode=0o700)
        tone = os.path.join(tmp, "tone.wav")
        subprocess.run([args.tonewav, tone, "6"], check=True, timeout=30)
        art = os.path.join(tmp, "cover.png")
        with open(art, "wb") as f:  # a 1x1 PNG
            f.write(bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"
                                  "0000000d4944415478da63f8ffff3f0005fe02fea7d6a4f50000000049454e44ae426082"))
        tone30 = os.path.join(tmp, "tone30.wav")
        subprocess.run([args.tonewav, tone30, "30"], check=True, timeout=30)
        web_root = os.path.join(tmp, "web")
        os.makedirs(web_root)
        for name in ("tone30.wav", "stream"):
            with open(tone30, "rb") as src, open(os.path.join(web_root, name), "wb") as dst:
                dst.write(src.read())
        a = Renderer("CLI Test Renderer", 49600, tmp)
        b = Renderer("CLI Test Renderer Two", 49610, tmp)

        def simulator():
            if not args.simulator:
                raise RuntimeError("this case needs --simulator")
            # A name with a C1 control (CSI) and entity texts that must stay text.
            return Simulator(args.simulator, "Sim \u009b2J &#27;]0;x&#7;", tmp)

        # Fixtures that only some cases ask for are made for that case and
        # ended after it, so that every other case sees just the two
        # gmediarender instances, whatever the order.
        SCOPED = {"rygel": lambda: Rygel("CLI Rygel", tmp), "sim": simulator,
                  "web": lambda: RangelessServer(web_root)}
        try:
            time.sleep(0.5)  # let both bind before the first search
            # What a case's parameters stand for.
            FIXTURES = {"s": s, "a": a, "b": b, "tone": tone, "art": art, "cover": art, "tone30": tone30,
                        "tmp": tmp, "args": args}
            for name, test in chosen:
                print("# case %s" % name)
                made = {}
                try:
                    params = list(inspect.signature(test).parameters)
                    for p in params:
                        if p in SCOPED:
                            made[p] = SCOPED[p]()
                            if p in ("rygel", "sim") and made[p].udn is None:
                                raise RuntimeError("%s did not come up" % p)
                    test(*[made[p] if p in made else FIXTURES[p] for p in params])
                except Exception as e:  # a broken case fails, the others still run
                    s.check("no exception in %s" % name, False, "%s: %s" % (type(e).__name__, e))
                finally:
                    for fixture in made.values():
                        fixture.stop()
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
