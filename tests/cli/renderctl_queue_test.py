#!/usr/bin/env python3
"""Command-line tests of renderctl's queue player.

Runs inside a private network namespace with a veth pair (started through
tests/netns/run-in-netns.sh --veth): gmediarender listens on vA, Rygel and
the simulated renderer on lo. Three local files play in order on
gmediarender and on Rygel (as arguments, a playlist and a folder), handed
over gapless; on the simulator a track the renderer refuses is skipped, the
renderer going away ends the run non-zero and Ctrl-C ends it with 130; keys
reach the player through a pseudo-terminal. Every command runs with a
timeout; every process started here is ended by its PID.

The cases are the test_* functions, run in the order they are written, or
only those named with --case, or in an order shuffled with --shuffle SEED;
each one stands alone. ctest runs each case on its own
(renderctl_queue.NAME).
"""
import argparse
import inspect
import math
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import uuid
import wave

import case_selection


def write_tone(path, seconds, rate=8000, frequency=440):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(6000 * math.sin(i * 2 * math.pi * frequency / rate)))
                               for i in range(int(seconds * rate))))


def end(proc):
    """Ends a child started here, by its PID."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Process:
    """A child with its output in a log file."""

    def __init__(self, args, logpath, env=None, stdin=None):
        self.log = open(logpath, "w")
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT, env=env,
                                     stdin=stdin)

    def stop(self):
        end(self.proc)
        self.log.close()


def start_rygel(workdir, title):
    for sub in ("config", "cache", "data", "home"):
        os.makedirs(os.path.join(workdir, sub), exist_ok=True)
    conf = ("[general]\nipv6=false\nenable-transcoding=false\nupnp-enabled=true\n"
            "interface=lo\nport=0\nlog-level=*:3\nmedia-engine=librygel-media-engine-gst.so\n"
            "allow-upload=false\nallow-deletion=false\n"
            "[Playbin]\nenabled=true\ntitle=%s\naudio-sink=fakesink sync=true\n" % title)
    for off in ("MediaExport", "Tracker", "Tracker3", "LMS", "GstLaunch", "MPRIS", "External",
                "Ruih", "Test"):
        conf += "[%s]\nenabled=false\n" % off
    with open(os.path.join(workdir, "config", "rygel.conf"), "w") as f:
        f.write(conf)
    env = dict(os.environ, HOME=os.path.join(workdir, "home"),
               XDG_CONFIG_HOME=os.path.join(workdir, "config"),
               XDG_CACHE_HOME=os.path.join(workdir, "cache"),
               XDG_DATA_HOME=os.path.join(workdir, "data"))
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    proc = Process(["rygel"], os.path.join(workdir, "rygel.log"), env=env)
    desc = os.path.join(workdir, "config", "Rygel", "Playbin.xml")
    deadline = time.time() + 15
    while time.time() < deadline:
        if os.path.exists(desc) and "</UDN>" in open(desc).read():
            time.sleep(0.3)  # its sockets open just after the file is written
            return proc
        time.sleep(0.1)
    proc.stop()
    return None


class Simulator:
    """rc_renderer_sim on lo, driven through its standard input."""

    def __init__(self, binary, name, logdir):
        self.proc = subprocess.Popen([binary, "--interface", "lo", "--name", name],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(os.path.join(logdir, "sim.log"), "w"), text=True)
        self.ready = self._until("ready", 15)

    def _until(self, word, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            r, _, _ = select.select([self.proc.stdout], [], [], 0.5)
            if r:
                line = self.proc.stdout.readline()
                if not line:
                    return False
                if line.startswith(word):
                    return True
        return False

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self._until("ok", 5)

    def stop(self):
        end(self.proc)


class Suite:
    def __init__(self, renderctl):
        self.renderctl = renderctl
        self.failures = 0

    def check(self, name, condition, detail=""):
        print("%s %s" % ("ok  " if condition else "FAIL", name))
        if not condition:
            self.failures += 1
            if detail:
                print("     " + detail.replace("\n", "\n     "))

    def run(self, *args, timeout=60):
        try:
            return subprocess.run([self.renderctl, *args], capture_output=True, text=True,
                                  timeout=timeout, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired as e:
            return subprocess.CompletedProcess(e.cmd, -999, e.stdout or "", e.stderr or "")

    def start(self, *args):
        return subprocess.Popen([self.renderctl, *args], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True)


def played_lines(text):
    return re.findall(r"^playing (\d+)/(\d+) (.*)$", text, re.M)


def describe(result):
    return "status %s\nstdout:\n%s\nstderr:\n%s" % (result.returncode, result.stdout, result.stderr)


def three_files_in_order(s, renderer, tracks, workdir, form, gapless):
    """The three files in order, to the end, as arguments, a playlist or a folder."""
    if form == "arguments":
        sources = tracks
    elif form == "playlist":
        playlist = os.path.join(workdir, "list.m3u8")
        with open(playlist, "w") as f:
            f.write("#EXTM3U\n")
            for i, t in enumerate(tracks):
                f.write("#EXTINF:2,Track %d\n%s\n" % (i + 1, os.path.relpath(t, workdir)))
        sources = [playlist]
    else:
        sources = [os.path.dirname(tracks[0])]
    r = s.run("play", "--timeout", "2", renderer, *sources, timeout=60)
    name = "%s: three files in order (%s)" % (renderer, form)
    s.check(name + ", status 0", r.returncode == 0, describe(r))
    numbers = [int(n) for n, _, _ in played_lines(r.stdout)]
    s.check(name + ", each once in order", numbers == [1, 2, 3], describe(r))
    if form == "playlist":
        titles = [t for _, _, t in played_lines(r.stdout)]
        s.check(name + ", titles from the playlist", titles == ["Track 1", "Track 2", "Track 3"],
                describe(r))
    s.check(name + ", finished", "finished: 3 of 3 tracks played" in r.stdout, describe(r))
    s.check(name + ", gapless" if gapless else name + ", one track after another",
            ("(gapless)" in r.stdout) == gapless, describe(r))


def wait_line(proc, pattern, seconds, seen):
    """Reads the child's lines until one matches; lines read past it wait in
    proc.pending (read from the descriptor, so that no line hides in a
    buffer that select() does not see)."""
    pending = getattr(proc, "pending", "")
    deadline = time.time() + seconds
    while True:
        while "\n" in pending:
            line, pending = pending.split("\n", 1)
            seen.append(line)
            m = re.search(pattern, line)
            if m:
                proc.pending = pending
                return m
        left = deadline - time.time()
        if left <= 0:
            break
        r, _, _ = select.select([proc.stdout], [], [], min(left, 0.2))
        if r:
            data = os.read(proc.stdout.fileno(), 4096)
            if not data:
                break
            pending += data.decode("utf-8", "replace")
    proc.pending = pending
    return None


def refused_track_is_skipped(s, sim, tracks):
    """714 for the first track: skipped with a message, the queue goes on."""
    sim.command("clear 0")
    sim.command("announce 0")  # back, if a case before said byebye
    sim.command("fail 0 SetAVTransportURI 1 714")
    proc = s.start("play", "--timeout", "2", "Queue Sim", *tracks)
    seen = []
    skipped = wait_line(proc, r"^skipped 1/3 .*714", 20, seen)
    s.check("simulator: the refused first track is skipped with its error", skipped is not None,
            "\n".join(seen))
    playing = wait_line(proc, r"^playing 2/3 ", 10, seen)
    s.check("simulator: the queue goes on with the second", playing is not None, "\n".join(seen))
    # The simulator plays forever: the next one comes with n... on a pipe
    # there are no keys, so the renderer going away ends the run. An exact
    # name ends the search at once, and a search answer still under way
    # would announce the renderer again after its byebye: let them pass.
    time.sleep(3)
    sim.command("byebye 0")
    seen.extend(finish(proc, 20))
    s.check("simulator: renderer gone mid-queue ends the run with status 1", proc.returncode == 1,
            "status %s\n%s" % (proc.returncode, "\n".join(seen)))
    s.check("simulator: ... and says so", any("went away" in l for l in seen), "\n".join(seen))


def interrupt(s, sim, tracks):
    """Ctrl-C while a track plays."""
    sim.command("clear 0")
    sim.command("announce 0")  # back, if a case before said byebye
    proc = s.start("play", "--timeout", "2", "Queue Sim", *tracks)
    seen = []
    playing = wait_line(proc, r"^playing 1/3 ", 20, seen)
    s.check("simulator: the first track plays", playing is not None, "\n".join(seen))
    proc.send_signal(signal.SIGINT)
    seen.extend(finish(proc, 10))
    s.check("simulator: Ctrl-C ends the queue with status 130", proc.returncode == 130,
            "status %s\n%s" % (proc.returncode, "\n".join(seen)))


class Terminal:
    """renderctl on a pseudo-terminal, as a user runs it."""

    def __init__(self, args, columns=100):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ["COLUMNS"] = str(columns)
            os.execv(args[0], args)
        self.text = ""

    def expect(self, pattern, seconds):
        deadline = time.time() + seconds
        start = len(self.text)
        while time.time() < deadline:
            m = re.search(pattern, self.text[start:], re.M)
            if m:
                return m
            r, _, _ = select.select([self.fd], [], [], 0.2)
            if r:
                try:
                    data = os.read(self.fd, 4096)
                except OSError:
                    break
                if not data:
                    break
                self.text += data.decode("utf-8", "replace")
        return re.search(pattern, self.text[start:], re.M)

    def send(self, keys):
        os.write(self.fd, keys.encode())

    def wait(self, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                os.close(self.fd)
                return os.waitstatus_to_exitcode(status)
            self.expect(r"\Z\A", 0.2)  # keeps reading
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.fd)
        return None


def keys(s, renderer, tracks):
    """Keys on a terminal: next, pause, resume, volume, previous, seek, quit."""
    t = Terminal([s.renderctl, "play", "--timeout", "2", renderer, *tracks])
    ok = t.expect(r"playing 1/3 ", 20) is not None
    s.check("keys: the first track plays on a terminal", ok, t.text)
    s.check("keys: a progress bar is drawn", t.expect(r"\[[#-]+\]", 5) is not None, t.text)
    # Event lines end with a line break; the progress bar is redrawn in place.
    steps = [("n", r"playing 2/3 "), (" ", r"\[Kpaused\r?\n"), (" ", r"\[Kresumed\r?\n"),
             ("-", r"\[Kvolume \d+\r?\n"), ("+", r"\[Kvolume \d+\r?\n"), ("p", r"playing 1/3 ")]
    for key, pattern in steps:
        t.send(key)
        s.check("keys: %r gives %s" % (key, pattern), t.expect(pattern, 10) is not None, t.text[-2000:])
    t.expect(r"0:00:0[1-9] / 0:00:30", 5)
    t.send("\x1b[C")
    s.check("keys: right arrow seeks ahead", t.expect(r"0:00:1\d / 0:00:30", 5) is not None, t.text[-2000:])
    t.send("q")
    s.check("keys: q quits", t.expect(r"\[Kquit\r?\n", 10) is not None, t.text[-2000:])
    status = t.wait(10)
    s.check("keys: q ends with status 0", status == 0, "status %s\n%s" % (status, t.text[-2000:]))


class Web:
    """A small HTTP server for URLs: the work folder's files; anything else answers 404."""

    def __init__(self, folder):
        import functools
        import http.server
        import threading

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(
            ("192.0.2.1", 0), functools.partial(Quiet, directory=folder))
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, name):
        return "http://192.0.2.1:%d/%s" % (self.httpd.server_address[1], name)

    def stop(self):
        self.httpd.shutdown()


def finish(proc, seconds):
    """The rest of a child's output once it ends (killed after `seconds`)."""
    try:
        out, _ = proc.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, _ = proc.communicate()
    return (getattr(proc, "pending", "") + out).splitlines()


def sim_fresh(sim):
    sim.command("clear 0")
    sim.command("announce 0")  # back, if a case before said byebye


def gmediarender_action(action, arguments=""):
    """One AVTransport action on the fixture's gmediarender, sent by us: the reply's text."""
    import urllib.request
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:%s xmlns:u="urn:schemas-upnp-org:service:AVTransport:1"><InstanceID>0</InstanceID>%s'
            '</u:%s></s:Body></s:Envelope>' % (action, arguments, action)).encode()
    request = urllib.request.Request(
        "http://192.0.2.1:49494/upnp/control/rendertransport1", data=body,
        headers={"Content-Type": 'text/xml; charset="utf-8"',
                 "SOAPACTION": '"urn:schemas-upnp-org:service:AVTransport:1#%s"' % action})
    with urllib.request.urlopen(request, timeout=5) as reply:
        return reply.read().decode("utf-8", "replace")


def gmediarender_next_uri():
    """NextURI of the fixture's gmediarender, read with our own GetMediaInfo."""
    m = re.search(r"<NextURI>([^<]*)</NextURI>|<NextURI\s*/>", gmediarender_action("GetMediaInfo"))
    return (m.group(1) or "") if m else None


def test_single_play_clears_a_stale_next_track(s, tracks, web):
    # Another control point left a next track whose server is gone: a
    # single play must run to its own end, not jump there.
    gmediarender_action("SetNextAVTransportURI",
                        "<NextURI>%s</NextURI><NextURIMetaData></NextURIMetaData>" % web.url("gone.wav"))
    s.check("a stale next track is set", gmediarender_next_uri() == web.url("gone.wav"),
            repr(gmediarender_next_uri()))
    r = s.run("play", "--timeout", "2", "--follow", "Queue Renderer", tracks[0], timeout=60)
    s.check("a single play does not inherit it: it plays to its end",
            r.returncode == 0 and "does not play" not in r.stderr, describe(r))
    s.check("... and the renderer holds no next track", gmediarender_next_uri() == "",
            repr(gmediarender_next_uri()))


def test_queue_end_leaves_no_next_track(s, long_tracks, tracks):
    # Ctrl-C while the first track plays and the second is handed over: the
    # renderer must not keep that second track, whose server is gone, so
    # a single play after it runs to its own end.
    proc = s.start("play", "--timeout", "2", "Queue Renderer", *long_tracks)
    seen = []
    s.check("gapless queue plays", wait_line(proc, r"^playing 1/3 ", 20, seen) is not None,
            "\n".join(seen))
    time.sleep(2)  # the hand-over of the second track is answered
    proc.send_signal(signal.SIGINT)
    seen.extend(finish(proc, 10))
    next_uri = gmediarender_next_uri()
    s.check("the ended queue left no next track on the renderer", next_uri == "",
            "NextURI %r\n%s" % (next_uri, "\n".join(seen)))
    r = s.run("play", "--timeout", "2", "--follow", "Queue Renderer", tracks[0], timeout=60)
    s.check("a single play after a queue ends plays to its end",
            r.returncode == 0 and "does not play" not in r.stderr, "\n".join(seen) + "\n" + describe(r))


def test_vanished_renderer_ends_the_queue(s, sim, tracks):
    # A renderer that goes without a byebye: the queue ends within seconds,
    # non-zero, and says why.
    sim_fresh(sim)
    proc = s.start("play", "--timeout", "2", "Queue Sim", *tracks)
    seen = []
    ok = wait_line(proc, r"^playing 1/3 ", 20, seen) is not None
    s.check("simulator: the queue plays", ok, "\n".join(seen))
    time.sleep(3)  # search answers still under way have arrived
    sim.command("vanish 0")
    started = time.time()
    seen.extend(finish(proc, 20))
    took = time.time() - started
    s.check("simulator: vanished renderer ends the queue with status 1 within seconds",
            proc.returncode == 1 and took < 15, "status %s after %.1f s\n%s" % (proc.returncode, took, "\n".join(seen)))
    s.check("simulator: ... and says so",
            any("does not answer" in l or "went away" in l for l in seen), "\n".join(seen))
    sim.command("return 0")  # for the cases after this one in the same run


def test_entry_that_never_progresses_is_skipped(s, web, tracks):
    # A playlist whose first URL answers 404: skipped after its bound, and
    # the next one plays.
    proc = s.start("play", "--timeout", "2", "Queue Renderer", web.url("missing.wav"), tracks[1])
    seen = []
    skipped = wait_line(proc, r"^skipped 1/2 missing\.wav", 40, seen)
    s.check("a URL that never plays is skipped", skipped is not None, "\n".join(seen))
    played = wait_line(proc, r"^playing 2/2 ", 20, seen)
    s.check("... and the next entry plays", played is not None, "\n".join(seen))
    seen.extend(finish(proc, 30))
    s.check("... to the end, status 0", proc.returncode == 0, "status %s\n%s" % (proc.returncode, "\n".join(seen)))


def test_single_url_with_http_error_fails(s, web):
    r = s.run("play", "--timeout", "2", "Queue Renderer", web.url("missing.wav"), timeout=60)
    s.check("a URL that answers 404 is not played: status 1, said why",
            r.returncode == 1 and "404" in r.stderr and "playing on" not in r.stdout, describe(r))


def test_outside_stop_stops_the_queue(s, long_tracks, workdir):
    # Another control point stops the renderer mid-track: the queue stops
    # (as a music player's does) instead of starting the next track.
    proc = s.start("play", "--timeout", "2", "Queue Renderer", *long_tracks)
    seen = []
    s.check("the queue plays", wait_line(proc, r"^playing 1/3 ", 20, seen) is not None, "\n".join(seen))
    time.sleep(4)
    # A renderctl that does not see the queue's socket: a plain control point.
    env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(workdir, "elsewhere"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    r = subprocess.run([s.renderctl, "stop", "--timeout", "2", "Queue Renderer"], capture_output=True,
                       text=True, timeout=60, env=env, stdin=subprocess.DEVNULL)
    s.check("the outside stop is done", r.returncode == 0, describe(r))
    seen.extend(finish(proc, 20))
    s.check("the queue stops with status 0 and says so",
            proc.returncode == 0 and any("stopped on the renderer" in l for l in seen), "\n".join(seen))
    s.check("... without starting the next track", not any(l.startswith("playing 2/3") for l in seen),
            "\n".join(seen))


def test_queue_choices(s, sim, tracks):
    sim_fresh(sim)
    # An exact name ends the search once the first answers are in, not at its timeout.
    started = time.time()
    proc = s.start("play", "--timeout", "60", "Queue Sim", *tracks)
    seen = []
    line = wait_line(proc, r"^queue of 3 ", 30, seen)
    took = time.time() - started
    s.check("an exact name does not wait out the search", line is not None and took < 30,
            "%.1f s\n%s" % (took, "\n".join(seen)))
    proc.send_signal(signal.SIGINT)
    finish(proc, 10)
    # The options that describe one track are refused; --for is applied.
    r = s.run("play", "--timeout", "2", "--title", "X", "Queue Sim", *tracks)
    s.check("--title is refused for a queue", r.returncode == 2 and "--title" in r.stderr, describe(r))
    r = s.run("play", "--timeout", "2", "--json", "Queue Sim", *tracks)
    s.check("--json is refused for a queue, as JSON", r.returncode == 2 and '"error"' in r.stderr
            and "--json" in r.stderr and r.stdout == "", describe(r))
    r = s.run("play", "--timeout", "2", "--for", "3", "Queue Sim", *tracks, timeout=30)
    s.check("--for ends a queue after its time, status 0",
            r.returncode == 0 and "time is up" in r.stdout, describe(r))
    # With a default renderer, a first argument that is a file plays.
    env = dict(os.environ, RENDERCTL_RENDERER="Queue Sim")
    r = subprocess.run([s.renderctl, "play", "--timeout", "2", "--for", "2", tracks[0], tracks[1]],
                       capture_output=True, text=True, timeout=30, env=env, stdin=subprocess.DEVNULL)
    s.check("with a default renderer, play FILE FILE queues both files on it",
            r.returncode == 0 and 'queue of 2 on "Queue Sim"' in r.stdout, describe(r))


def test_shuffled_repeat_reshuffles(s, tracks):
    env = dict(os.environ, RENDERCTL_SHUFFLE_SEED="5")
    proc = subprocess.Popen([s.renderctl, "play", "--timeout", "2", "--shuffle", "--repeat", "Queue Renderer",
                             *tracks], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            text=True, env=env)
    seen = []
    for _ in range(6):
        if wait_line(proc, r"^playing \d/3 ", 20, seen) is None:
            break
    proc.send_signal(signal.SIGINT)
    seen.extend(finish(proc, 10))
    titles = [t for _, _, t in played_lines("\n".join(seen))]
    ok = len(titles) >= 6
    s.check("two rounds played", ok, "\n".join(seen))
    if ok:
        rounds = [titles[0:3], titles[3:6]]
        s.check("each round plays every track", all(sorted(r) == sorted(set(titles)) for r in rounds),
                "\n".join(seen))
        s.check("no track twice in a row", all(a != b for a, b in zip(titles, titles[1:6])), "\n".join(seen))
        s.check("the second round is drawn anew", rounds[0] != rounds[1], "\n".join(seen))


def test_progress_bar_fits_a_narrow_terminal(s, long_tracks):
    t = Terminal([s.renderctl, "play", "--timeout", "2", "Queue Renderer", *long_tracks], columns=40)
    s.check("narrow terminal: the queue plays", t.expect(r"playing 1/3 ", 20) is not None, t.text)
    t.expect(r"0:00:0[3-9] / 0:00:30", 10)
    t.send("q")
    t.wait(10)
    bars = [seg for seg in re.split(r"\r\x1b\[K|\r?\n", t.text) if seg.startswith("[")]
    s.check("narrow terminal: a progress line is drawn", bool(bars), t.text)
    s.check("narrow terminal: every progress line fits in 40 columns", all(len(b) < 40 for b in bars),
            "\n".join(repr(b) for b in bars))


def test_remote_control(s, sim, tracks):
    # A queue started here is steered from other renderctl processes.
    sim_fresh(sim)
    # A socket left by a play that has gone: nothing listens on it.
    import socket
    folder = os.path.join(os.environ["XDG_RUNTIME_DIR"], "renderctl")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    stale = os.path.join(folder, "uuid_gone.sock")
    left = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    left.bind(stale)
    left.close()
    r = s.run("next")
    s.check("remote: next without a queue fails and says so",
            r.returncode == 1 and "no renderctl play runs a queue" in r.stderr, describe(r))
    s.check("remote: ... and the stale socket is removed", not os.path.exists(stale), repr(os.listdir(folder)))
    proc = s.start("play", "--timeout", "2", "Queue Sim", *tracks)
    seen = []
    s.check("remote: the queue plays", wait_line(proc, r"^playing 1/3 ", 20, seen) is not None, "\n".join(seen))
    steps = [
        (("next",), r"^playing 2/3 ", "next"),
        (("pause", "Queue Sim"), r"^paused$", "paused"),
        (("resume", "Queue Sim"), r"^resumed$", "playing"),
        (("previous", "queue sim"), r"^playing 1/3 ", "previous"),
    ]
    for args, pattern, answer in steps:
        r = s.run(*args, timeout=20)
        s.check("remote: %s answers %r" % (" ".join(args), answer),
                r.returncode == 0 and r.stdout.strip() == answer, describe(r))
        s.check("remote: %s reaches the queue" % " ".join(args),
                wait_line(proc, pattern, 10, seen) is not None, "\n".join(seen))
    r = s.run("status", "Queue Sim", timeout=20)
    s.check("remote: status shows the queue's track",
            r.returncode == 0 and "queue: 1/3 " in r.stdout and "state: " in r.stdout, describe(r))
    r = s.run("stop", "Queue Sim", timeout=20)
    s.check("remote: stop answers", r.returncode == 0 and r.stdout.strip() == "stopped", describe(r))
    seen.extend(finish(proc, 15))
    s.check("remote: stop ends the queue with status 0", proc.returncode == 0,
            "status %s\n%s" % (proc.returncode, "\n".join(seen)))
    sockets = os.listdir(os.path.join(os.environ["XDG_RUNTIME_DIR"], "renderctl"))
    s.check("remote: the ended queue's socket is gone", sockets == [], repr(sockets))
    r = s.run("previous")
    s.check("remote: previous after the queue ended fails", r.returncode == 1, describe(r))


# The cases, in the order they run unless shuffled; each names what it
# needs (see FIXTURES in main()) and sets up the renderer state it relies on.
def test_three_files_as_arguments(s, tracks, workdir):
    three_files_in_order(s, "Queue Renderer", tracks, workdir, "arguments", True)


def test_three_files_from_a_playlist(s, tracks, workdir):
    three_files_in_order(s, "Queue Renderer", tracks, workdir, "playlist", True)


def test_three_files_from_a_folder(s, tracks, workdir):
    three_files_in_order(s, "Queue Renderer", tracks, workdir, "folder", True)


def test_three_files_on_rygel_as_arguments(s, rygel, tracks, workdir):
    if rygel is not None:
        three_files_in_order(s, "Queue Rygel", tracks, workdir, "arguments", True)


def test_three_files_on_rygel_from_a_folder(s, rygel, tracks, workdir):
    if rygel is not None:
        three_files_in_order(s, "Queue Rygel", tracks, workdir, "folder", True)


def test_interrupt(s, sim, tracks):
    if sim.ready:
        interrupt(s, sim, tracks)


def test_refused_track_is_skipped(s, sim, tracks):
    if sim.ready:
        refused_track_is_skipped(s, sim, tracks)


def test_keys(s, long_tracks):
    keys(s, "Queue Renderer", long_tracks)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--renderctl", required=True)
    parser.add_argument("--simulator", required=True)
    case_selection.add_arguments(parser)
    args = parser.parse_args()
    chosen = case_selection.choose(case_selection.cases(globals()), args)
    if chosen is None:
        return 1
    s = Suite(args.renderctl)
    workdir = tempfile.mkdtemp(prefix="renderctl-queue-")
    album = os.path.join(workdir, "album")
    os.makedirs(album)
    tracks = []
    for i in range(3):
        path = os.path.join(album, "%02d tone %s.wav" % (i + 1, "&" if i == 0 else "x"))
        write_tone(path, 2, frequency=440 + 110 * i)
        tracks.append(path)
    long_tracks = []
    for i in range(3):
        path = os.path.join(workdir, "long%d.wav" % (i + 1))
        write_tone(path, 30, frequency=330 + 110 * i)
        long_tracks.append(path)
    gmr = Process(["gmediarender", "-I", "vA", "-f", "Queue Renderer", "-u", str(uuid.uuid4()),
                   "-p", "49494", "--gstout-audiopipe=fakesink sync=true", "--logfile=stdout"],
                  os.path.join(workdir, "gmediarender.log"))
    rygel = start_rygel(os.path.join(workdir, "rygel"), "Queue Rygel")
    sim = Simulator(args.simulator, "Queue Sim", workdir)
    web = Web(workdir)
    # The remote control's sockets of this run, apart from any other.
    os.environ["XDG_RUNTIME_DIR"] = os.path.join(workdir, "runtime")
    os.makedirs(os.environ["XDG_RUNTIME_DIR"], mode=0o700)
    try:
        s.check("rygel started", rygel is not None)
        s.check("simulator started", sim.ready)
        time.sleep(1)
        # What a case's parameters stand for.
        FIXTURES = {"s": s, "rygel": rygel, "sim": sim, "tracks": tracks, "long_tracks": long_tracks,
                    "workdir": workdir, "web": web}
        for name, test in chosen:
            print("# case %s" % name)
            try:
                test(*[FIXTURES[p] for p in inspect.signature(test).parameters])
            except Exception as e:  # a broken case fails, the others still run
                s.check("no exception in %s" % name, False, "%s: %s" % (type(e).__name__, e))
    finally:
        web.stop()
        gmr.stop()
        if rygel is not None:
            rygel.stop()
        sim.stop()
        if s.failures:
            print("logs kept in " + workdir)
        else:
            subprocess.run(["rm", "-rf", workdir])
    print("%d failure(s)" % s.failures)
    return 1 if s.failures else 0


if __name__ == "__main__":
    sys.exit(main())
