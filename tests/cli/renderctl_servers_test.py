#!/usr/bin/env python3
"""Command-line tests of renderctl against real media servers.

Runs inside a private network namespace with a veth pair (started through
tests/netns/run-in-netns.sh --veth): minidlna on vA and Rygel's media-export
on lo serve a generated library (media_servers.py), gmediarender on vA and
Rygel's playbin renderer on lo play from them. Covers servers (table and
--json), browse of the root and of a folder page by page, search by title
and by artist, playing an item from each server on each renderer (the
renderer's transport reaches PLAYING with the res renderctl chose), and a
folder played as a queue; the title that needs escaping is checked at each
step. What renderctl prints is compared with what the servers answer the
test's own ContentDirectory client. Every command runs with a timeout;
every process started here is ended by its PID.

The cases are the test_* functions, run in the order they are written, or
only those named with --case, or in an order shuffled with --shuffle SEED;
each one stands alone. A case's parameters name the fixtures it needs, which
are started for it (FIXTURES in main()). ctest runs each case on its own
(renderctl_servers.NAME).
"""
import argparse
import inspect
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import uuid

import case_selection
import media_servers as ms

MINIDLNA_NAME = "Jerry's \u00c9tag\u00e8re"  # minidlna sends its name unescaped: no markup in it
RYGEL_SERVER_NAME = "Rygel Library & <Co>"
GMR_NAME = "Servers gmediarender"
RYGEL_RENDERER_NAME = "Servers Rygel"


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
        sys.stdout.flush()
        return condition

    def run(self, *args, timeout=90, columns=None):
        env = dict(os.environ)
        env.pop("RENDERCLI_INTERFACE", None)
        env.pop("RENDERCTL_RENDERER", None)
        if columns:
            env["COLUMNS"] = str(columns)
        try:
            return subprocess.run([self.renderctl, *args], capture_output=True, text=True, timeout=timeout,
                                  stdin=subprocess.DEVNULL, env=env)
        except subprocess.TimeoutExpired as e:
            return subprocess.CompletedProcess(e.cmd, -999, e.stdout or "", e.stderr or "")


def describe(result):
    return "status %s\nstdout:\n%s\nstderr:\n%s" % (result.returncode, result.stdout[-6000:],
                                                     result.stderr[-3000:])


def json_lines(result):
    try:
        return [json.loads(line) for line in result.stdout.splitlines() if line.strip()]
    except ValueError:
        return None


# ---- renderers ---------------------------------------------------------------

class Renderer:
    def __init__(self, proc, udn, name):
        self.proc, self.udn, self.name = proc, udn, name

    def stop(self):
        ms.end(self.proc)


def start_gmediarender(workdir):
    udn = "uuid:" + str(uuid.uuid4())
    log = open(os.path.join(workdir, "gmediarender.log"), "w")
    proc = subprocess.Popen(["gmediarender", "-I", "vA", "-f", GMR_NAME, "-u", udn[5:], "-p", "49490",
                             "--gstout-audiopipe=fakesink sync=true", "--logfile=stdout"],
                            stdout=log, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        with open(log.name, errors="replace") as f:
            if "Ready for rendering" in f.read():
                return Renderer(proc, udn, GMR_NAME)
        time.sleep(0.1)
    ms.end(proc)
    return None


def start_rygel_renderer(workdir):
    workdir = os.path.join(workdir, "rygel-renderer")
    for sub in ("config", "cache", "data", "home"):
        os.makedirs(os.path.join(workdir, sub), exist_ok=True)
    conf = ("[general]\nipv6=false\nenable-transcoding=false\nupnp-enabled=true\n"
            "interface=lo\nport=0\nlog-level=*:3\nmedia-engine=librygel-media-engine-gst.so\n"
            "allow-upload=false\nallow-deletion=false\n"
            "[Playbin]\nenabled=true\ntitle=%s\naudio-sink=fakesink sync=true\n" % RYGEL_RENDERER_NAME)
    for off in ("MediaExport", "Tracker", "Tracker3", "LMS", "GstLaunch", "MPRIS", "External", "Ruih", "Test"):
        conf += "[%s]\nenabled=false\n" % off
    with open(os.path.join(workdir, "config", "rygel.conf"), "w") as f:
        f.write(conf)
    env = dict(os.environ, HOME=os.path.join(workdir, "home"), XDG_CONFIG_HOME=os.path.join(workdir, "config"),
               XDG_CACHE_HOME=os.path.join(workdir, "cache"), XDG_DATA_HOME=os.path.join(workdir, "data"))
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    log = open(os.path.join(workdir, "rygel.log"), "w")
    proc = subprocess.Popen(["rygel"], stdout=log, stderr=subprocess.STDOUT, env=env)
    desc = os.path.join(workdir, "config", "Rygel", "Playbin.xml")
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        if os.path.exists(desc):
            text = open(desc).read()
            m = re.search(r"<UDN>([^<]+)</UDN>", text)
            if m:
                time.sleep(0.3)  # its sockets open just after the file is written
                return Renderer(proc, m.group(1), RYGEL_RENDERER_NAME)
        time.sleep(0.1)
    ms.end(proc)
    return None


def renderer_playing(s, renderer, uri, seconds=20):
    """Waits until the renderer's transport is PLAYING with `uri`; returns
    the last GetMediaInfo and GetTransportInfo answers."""
    deadline = time.monotonic() + seconds
    media = state = None
    while time.monotonic() < deadline:
        r = s.run("action", "--timeout", "2", renderer.udn, "AVTransport", "GetMediaInfo", "--json", timeout=30)
        media = (json_lines(r) or [{}])[0] if r.returncode == 0 else None
        r = s.run("action", "--timeout", "2", renderer.udn, "AVTransport", "GetTransportInfo", "--json",
                  timeout=30)
        state = (json_lines(r) or [{}])[0] if r.returncode == 0 else None
        if media and state and media.get("CurrentURI") == uri and state.get("CurrentTransportState") == "PLAYING":
            return True, media, state
        time.sleep(0.5)
    return False, media, state


# ---- the cases -----------------------------------------------------------------

def test_servers(s, minidlna, rygel_server):
    r = s.run("servers", "--timeout", "3", timeout=30, columns=200)
    s.check("servers succeeds", r.returncode == 0, describe(r))
    rows = [l for l in r.stdout.splitlines() if re.match(r"^\d+\s", l)]
    s.check("servers lists both, in name order",
            len(rows) == 2 and MINIDLNA_NAME in rows[0] and RYGEL_SERVER_NAME in rows[1], describe(r))
    r = s.run("servers", "--timeout", "3", timeout=30, columns=60)
    s.check("servers in 60 columns: the location left out, every UDN whole",
            r.returncode == 0 and minidlna.udn in r.stdout and rygel_server.udn in r.stdout
            and "LOCATION" not in r.stdout and "http://" not in r.stdout, describe(r))
    r = s.run("servers", "--timeout", "3", "--json", timeout=30)
    doc = (json_lines(r) or [{}])[0]
    found = {x["udn"]: x for x in doc.get("servers", [])}
    s.check("servers --json holds both, names and locations as announced",
            set(found) == {minidlna.udn, rygel_server.udn}
            and found[minidlna.udn]["name"] == MINIDLNA_NAME
            and found[rygel_server.udn]["name"] == RYGEL_SERVER_NAME
            and found[minidlna.udn]["location"] == minidlna.server.location
            and [x["index"] for x in doc["servers"]] == [1, 2], describe(r))
    # An index names the server as it does a renderer: 2 is Rygel's.
    r = s.run("browse", "--timeout", "3", "2", "--json", timeout=60)
    expected, _ = rygel_server.server.browse("0")
    s.check("browse by index", r.returncode == 0
            and [o["id"] for o in json_lines(r) or []] == [o["id"] for o in expected], describe(r))
    # "r" is in both names.
    r = s.run("browse", "--timeout", "3", "r", timeout=60)
    s.check("a part of both names is ambiguous, and the error lists both",
            r.returncode == 1 and "'r' matches more than one server" in r.stderr
            and MINIDLNA_NAME in r.stderr and RYGEL_SERVER_NAME in r.stderr, describe(r))


def item_of(server, title):
    """The item of that title, by the server's own answer, or None."""
    objects, _ = server.search('upnp:class derivedfrom "object.item"')
    items = [o for o in objects if not o["container"] and o["title"] == title]
    return items[0] if items else None


def music_folder(server):
    """The folder that holds the tagged tone."""
    return item_of(server, ms.TAGGED_TITLE)["parent"]


def browse_checks(s, media, name):
    server = media.server
    r = s.run("browse", "--timeout", "3", media.udn, "--json", timeout=60)
    got = json_lines(r)
    expected, total = server.browse("0")
    s.check("%s: browse of the root as the server answers it" % name,
            r.returncode == 0 and got is not None and total == len(expected)
            and [(o["id"], o["title"], o["container"]) for o in got]
            == [(o["id"], o["title"], o["container"]) for o in expected]
            and all(o["parent"] == "0" and o["class"].startswith("object.container") for o in got),
            describe(r))
    folder = music_folder(server)
    expected, total = server.browse(folder)
    # A page of two: the five tracks take three requests.
    r = s.run("browse", "--timeout", "3", name, folder, "--page-size", "2", "--json", timeout=60)
    got = json_lines(r) or []
    titles = sorted(o["title"] for o in got)
    s.check("%s: browse of the music folder in pages of 2 lists all %d" % (name, total),
            r.returncode == 0 and total == 5 and [o["id"] for o in got] == [o["id"] for o in expected]
            and titles == sorted(list(ms.PLAIN_TONES) + [ms.ESCAPING_TITLE, ms.TAGGED_TITLE]), describe(r))
    tagged = [o for o in got if o["title"] == ms.TAGGED_TITLE]
    s.check("%s: the tagged item's fields" % name,
            len(tagged) == 1 and tagged[0]["artist"] == ms.TAGGED_ARTIST and tagged[0]["album"] == ms.TAGGED_ALBUM
            and tagged[0]["container"] is False and tagged[0]["parent"] == folder
            and tagged[0]["class"].startswith("object.item.audioItem")
            and any(x["uri"].startswith("http://") and x["mime"] and x["protocol_info"].startswith("http-get:")
                    for x in tagged[0]["res"]), describe(r))
    # The same folder as lines: one per object, the escaping title intact.
    r = s.run("browse", "--timeout", "3", name, folder, "--page-size", "2", timeout=60)
    lines = r.stdout.splitlines()
    s.check("%s: browse lines, one per object, the title that needs escaping as it is" % name,
            r.returncode == 0 and len(lines) == 5 and any(ms.ESCAPING_TITLE in l for l in lines)
            and any(ms.TAGGED_ARTIST + " - " + ms.TAGGED_ALBUM in l for l in lines), describe(r))
    r = s.run("browse", "--timeout", "3", name, folder, "--metadata", "--json", timeout=60)
    got = json_lines(r) or []
    s.check("%s: browse --metadata gives the folder itself" % name,
            r.returncode == 0 and len(got) == 1 and got[0]["id"] == folder and got[0]["container"] is True,
            describe(r))
    r = s.run("browse", "--timeout", "3", name, "no-such-object-42", timeout=60)
    s.check("%s: an unknown object is an error with the server's code" % name,
            r.returncode == 1 and re.search(r"UPnP error 7\d\d", r.stderr), describe(r))


def test_browse_minidlna(s, minidlna):
    browse_checks(s, minidlna, "tag\u00e8re")  # a part of its name


def test_browse_rygel(s, rygel_server):
    browse_checks(s, rygel_server, "Rygel Library")


def search_checks(s, media, name):
    r = s.run("search", "--timeout", "3", name, 'dc:title contains "Jerry"', "--json", timeout=60)
    got = [o for o in json_lines(r) or [] if not o["container"]]
    s.check("%s: search by title finds the item whose title needs escaping" % name,
            r.returncode == 0 and [o["title"] for o in got] == [ms.ESCAPING_TITLE], describe(r))
    r = s.run("search", "--timeout", "3", name, "Jerry", timeout=60)
    s.check("%s: one word searches the titles" % name,
            r.returncode == 0 and ms.ESCAPING_TITLE in r.stdout, describe(r))
    r = s.run("search", "--timeout", "3", name, 'upnp:artist contains "Garfunkel"', "--json", timeout=60)
    got = [o for o in json_lines(r) or [] if not o["container"]]
    s.check("%s: search by artist finds the tagged item with its album" % name,
            r.returncode == 0 and [(o["title"], o["artist"], o["album"]) for o in got]
            == [(ms.TAGGED_TITLE, ms.TAGGED_ARTIST, ms.TAGGED_ALBUM)], describe(r))
    r = s.run("search", "--timeout", "3", name, 'upnp:class derivedfrom "object.item"', "--page-size", "3",
              "--json", timeout=60)
    got = json_lines(r) or []
    s.check("%s: search of every item in pages of 3" % name,
            r.returncode == 0 and len({o["id"] for o in got}) == 7 and len(got) == 7, describe(r))


def test_search_minidlna(s, minidlna):
    search_checks(s, minidlna, minidlna.udn)


def test_search_rygel(s, rygel_server):
    search_checks(s, rygel_server, "Rygel Library & <Co>")


def play_item_checks(s, media, renderer, title):
    item = item_of(media.server, title)
    object_id = item["id"] if item else None
    if not s.check("%s has the item %r" % (media.kind, title), object_id is not None):
        return
    r = s.run("play", "--timeout", "3", renderer.udn, "--server", media.udn, object_id, "--json", timeout=120)
    got = (json_lines(r) or [{}])[0]
    name = "%s onto %s" % (media.kind, renderer.name)
    s.check(name + ": play succeeds", r.returncode == 0 and got.get("outcome") == "done", describe(r))
    uri = got.get("uri") or ""
    s.check(name + ": the res chosen is served over HTTP by the server, and why is said",
            uri.startswith("http://") and got.get("match") in ("profile", "type", "wildcard", "fallback")
            and got.get("reason") and got.get("object") == object_id and got.get("server") == media.udn,
            describe(r))
    playing, info, state = renderer_playing(s, renderer, uri)
    s.check(name + ": the renderer's transport is PLAYING with that res", playing,
            "media %s\nstate %s" % (info, state))
    # The server's own metadata went with it: the renderer reports the title.
    r = s.run("status", "--timeout", "2", renderer.udn, "--json", timeout=30)
    status = (json_lines(r) or [{}])[0]
    s.check(name + ": the renderer has the title as the server gave it",
            status.get("title") == title, describe(r))
    s.run("stop", "--timeout", "2", renderer.udn, timeout=60)


def test_play_minidlna_on_gmediarender(s, minidlna, gmediarender):
    play_item_checks(s, minidlna, gmediarender, ms.ESCAPING_TITLE)


def test_play_minidlna_on_rygel(s, minidlna, rygel_renderer):
    play_item_checks(s, minidlna, rygel_renderer, ms.TAGGED_TITLE)


def test_play_rygel_on_gmediarender(s, rygel_server, gmediarender):
    play_item_checks(s, rygel_server, gmediarender, ms.TAGGED_TITLE)


def test_play_rygel_on_rygel(s, rygel_server, rygel_renderer):
    play_item_checks(s, rygel_server, rygel_renderer, ms.ESCAPING_TITLE)


def queue_checks(s, media, renderer):
    folder = music_folder(media.server)
    expected, _ = media.server.browse(folder)
    r = s.run("play", "--timeout", "3", renderer.udn, "--server", media.udn, folder, timeout=150)
    name = "%s folder onto %s" % (media.kind, renderer.name)
    s.check(name + ": the queue plays out, status 0", r.returncode == 0, describe(r))
    played = re.findall(r"^playing (\d+)/(\d+) (.*)$", r.stdout, re.M)
    s.check(name + ": each track once, in the server's order, titles intact",
            [(int(n), int(t), title) for n, t, title in played]
            == [(i + 1, 5, o["title"]) for i, o in enumerate(expected)], describe(r))
    s.check(name + ": finished", "finished: 5 of 5 tracks played" in r.stdout, describe(r))


def test_queue_minidlna_on_gmediarender(s, minidlna, gmediarender):
    queue_checks(s, minidlna, gmediarender)


def test_queue_rygel_on_rygel(s, rygel_server, rygel_renderer):
    queue_checks(s, rygel_server, rygel_renderer)


def test_queue_shuffled(s, minidlna, gmediarender):
    folder = music_folder(minidlna.server)
    expected, _ = minidlna.server.browse(folder)
    object_id = item_of(minidlna.server, ms.TAGGED_TITLE)["id"]
    r = s.run("play", "--timeout", "3", gmediarender.udn, "--server", minidlna.udn, object_id, "--shuffle",
              timeout=60)
    s.check("--shuffle for an item is a usage error", r.returncode == 2 and "is an item" in r.stderr,
            describe(r))
    os.environ["RENDERCTL_SHUFFLE_SEED"] = "7"
    try:
        r = s.run("play", "--timeout", "3", gmediarender.udn, "--server", minidlna.udn, folder, "--shuffle",
                  timeout=150)
    finally:
        del os.environ["RENDERCTL_SHUFFLE_SEED"]
    titles = [t for _, _, t in re.findall(r"^playing (\d+)/(\d+) (.*)$", r.stdout, re.M)]
    server_order = [o["title"] for o in expected]
    s.check("a shuffled folder plays each track once, in another order than the server's",
            r.returncode == 0 and sorted(titles) == sorted(server_order) and titles != server_order
            and "finished: 5 of 5 tracks played" in r.stdout, describe(r))


class HostileServer:
    """A simulated server (hostile_server_host) whose folder "c" misbehaves."""

    def __init__(self, binary, mode, workdir):
        self.log = open(os.path.join(workdir, "hostile-%s.log" % mode), "w")
        self.proc = subprocess.Popen([binary, mode, "Hostile %s" % mode], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.proc.stdout.readline()  # bounded: the host gives up on its own
        self.udn = line.split()[1] if line.startswith("ready ") else None

    def stop(self):
        ms.end(self.proc)
        self.log.close()


def test_hostile_servers(s, hostile_host, workdir):
    # Each server's folder "c" misbehaves; renderctl ends within its bounds
    # and says why. (mode, page size, exit status, what stderr says, most
    # lines printed)
    cases = (
        ("billion", "100", 0, "listed 10000 of 1000000000 objects", 10000),
        # Full pages of one, no total ever: the page count ends it.
        ("endless", "1", 0, "listed 200 of an unknown number of objects", 200),
        # A short page without a total is the last.
        ("endless", "100", 0, "", 1),
        ("huge", "100", 1, 'could not browse "Hostile huge"', 0),
        ("silent", "100", 1, 'could not browse "Hostile silent"', 0),
    )
    for mode, page, status, said, most in cases:
        server = HostileServer(hostile_host, mode, workdir)
        try:
            if not s.check("%s: the simulated server started" % mode, server.udn is not None):
                continue
            started = time.monotonic()
            r = s.run("browse", "--timeout", "3", server.udn, "c", "--page-size", page, timeout=150)
            took = time.monotonic() - started
            lines = r.stdout.splitlines()
            s.check("%s, pages of %s: status %d, '%s', at most %d lines (%.0f s)"
                    % (mode, page, status, said, most, took),
                    r.returncode == status and said in r.stderr and len(lines) <= most
                    and (status != 0 or len(lines) == most), describe(r)[:3000])
        finally:
            server.stop()


def test_errors(s, minidlna):
    r = s.run("browse", "--timeout", "2", "no such server", timeout=30)
    s.check("an unknown server is an error that lists the servers",
            r.returncode == 1 and "no server matches 'no such server'" in r.stderr and MINIDLNA_NAME in r.stderr,
            describe(r))
    r = s.run("search", "--timeout", "2", minidlna.udn, 'dc:title contains', timeout=30)
    s.check("criteria the server refuses: its code and what it searches",
            r.returncode == 1 and re.search(r"UPnP error \d+", r.stderr) and "dc:title" in r.stderr, describe(r))


# ---- fixtures --------------------------------------------------------------------

class Fixtures:
    """Each started on first use, for the case that needs it, and ended at
    the end of the run."""

    def __init__(self, s, workdir, tonewav, hostile_host):
        self.s, self.workdir, self.tonewav = s, workdir, tonewav
        self.hostile_host = hostile_host
        self.started = {}
        self.library = None

    def _library(self):
        if self.library is None:
            self.library = ms.make_library(os.path.join(self.workdir, "library"), self.tonewav)
        return self.library

    def get(self, name):
        if name == "s":
            return self.s
        if name == "workdir":
            return self.workdir
        if name == "hostile_host":
            return self.hostile_host
        if name not in self.started:
            self.started[name] = self._start(name)
            self.s.check("%s started" % name, self.started[name] is not None)
        return self.started[name]

    def _start(self, name):
        root = os.path.join(self.workdir, "library")
        if name in ("minidlna", "rygel_server"):
            items = ms.library_items(self._library())
            cls, server_name = ((ms.Minidlna, MINIDLNA_NAME) if name == "minidlna"
                                else (ms.RygelMediaExport, RYGEL_SERVER_NAME))
            server = cls(self.workdir, root, server_name, items)
            if not server.ready:
                print(server.log_text())
                server.stop()
                return None
            return server
        if name == "gmediarender":
            return start_gmediarender(self.workdir)
        if name == "rygel_renderer":
            return start_rygel_renderer(self.workdir)
        raise KeyError(name)

    def stop(self):
        for fixture in self.started.values():
            if fixture is not None:
                fixture.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--renderctl", required=True)
    parser.add_argument("--tonewav", required=True, help="the tone writer (tools/tonewav)")
    parser.add_argument("--hostile-host", required=True, help="the simulated server (hostile_server_host)")
    case_selection.add_arguments(parser)
    args = parser.parse_args()
    chosen = case_selection.choose(case_selection.cases(globals()), args)
    if chosen is None:
        return 1
    s = Suite(args.renderctl)
    workdir = tempfile.mkdtemp(prefix="renderctl-servers-")
    fixtures = Fixtures(s, workdir, args.tonewav, args.hostile_host)
    # The remote control's sockets of this run, apart from any other.
    os.environ["XDG_RUNTIME_DIR"] = os.path.join(workdir, "runtime")
    os.makedirs(os.environ["XDG_RUNTIME_DIR"], mode=0o700)
    try:
        for name, test in chosen:
            print("# case %s" % name)
            try:
                needed = [fixtures.get(p) for p in inspect.signature(test).parameters]
                if all(f is not None for f in needed):
                    test(*needed)
            except Exception as e:  # a broken case fails, the others still run
                s.check("no exception in %s" % name, False, "%s: %s" % (type(e).__name__, e))
    finally:
        fixtures.stop()
        if s.failures:
            print("logs kept in " + workdir)
        else:
            subprocess.run(["rm", "-rf", workdir])
    print("%d failure(s)" % s.failures)
    return 1 if s.failures else 0


if __name__ == "__main__":
    sys.exit(main())
