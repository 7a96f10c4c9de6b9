"""Real media servers for renderctl's tests: a generated library, minidlna
and Rygel's media-export plugin serving it, and a small ContentDirectory
client that checks what they serve apart from renderctl.

The library is made in a temporary folder: tones from renderctl's own
writer (tools/tonewav), one of them tagged with artist and album (a RIFF
INFO chunk, which both servers read), one whose name needs escaping
(& < > " ' and non-ASCII), every tone titled by its tag, a picture and a short video made with GStreamer.
Each server runs with its own configuration, database and log folders,
inside the caller's network namespace; the waits are bounded and each
server is ended by its PID.
"""
import os
import re
import select
import socket
import struct
import subprocess
import time
import urllib.parse
import urllib.request
import uuid
import xml.etree.ElementTree as ET

# The name that needs escaping at every step: markup, quotes, non-ASCII.
ESCAPING_TITLE = "Tom & Jerry's \"<Best>\" \u00dcn\u00efc\u00f6d\u00e9"
TAGGED_TITLE = "Tagged Tone"
TAGGED_ARTIST = "Simon & Garfunkel"
TAGGED_ALBUM = "Live <1981>"
# The plain tones of the music folder, in name order; with the two above it
# holds five tracks, so that a page of two leaves a container unfinished.
PLAIN_TONES = ("Tone A", "Tone B", "Tone C")
TONE_SECONDS = 3

CDS_TYPE = "urn:schemas-upnp-org:service:ContentDirectory:1"


def _info_chunk(tags):
    """A RIFF LIST/INFO chunk of (id, text) pairs, each text NUL-ended and
    padded to an even length."""
    body = b"INFO"
    for key, text in tags:
        data = text.encode("utf-8") + b"\0"
        if len(data) % 2:
            data += b"\0"
        body += key.encode("ascii") + struct.pack("<I", len(data)) + data
    return b"LIST" + struct.pack("<I", len(body)) + body


def tag_wav(path, title, artist=None, album=None):
    """Appends an INFO chunk (INAM, and IART, IPRD and IGNR when an artist
    is given) to a WAV file and fixes the RIFF length."""
    with open(path, "rb") as f:
        data = f.read()
    tags = [("INAM", title)]
    if artist:
        tags += [("IART", artist), ("IPRD", album), ("IGNR", "Folk")]
    data += _info_chunk(tags)
    data = data[:4] + struct.pack("<I", len(data) - 8) + data[8:]
    with open(path, "wb") as f:
        f.write(data)


def make_library(root, tonewav):
    """Writes the library under root; returns what it holds:
    {"music": {title: path}, "picture": path, "video": path}."""
    music = os.path.join(root, "Music")
    pictures = os.path.join(root, "Pictures")
    video = os.path.join(root, "Video")
    for d in (music, pictures, video):
        os.makedirs(d, exist_ok=True)
    tracks = {}
    for i, title in enumerate(PLAIN_TONES + (ESCAPING_TITLE,)):
        path = os.path.join(music, title + ".wav")
        subprocess.run([tonewav, path, str(TONE_SECONDS), "8000", str(330 + 110 * i)], check=True,
                       timeout=30, stdout=subprocess.DEVNULL)
        # Every tone carries its title: a server that shows a file's name
        # turns its punctuation into blanks.
        tag_wav(path, title)
        tracks[title] = path
    tagged = os.path.join(music, "tagged.wav")
    subprocess.run([tonewav, tagged, str(TONE_SECONDS)], check=True, timeout=30, stdout=subprocess.DEVNULL)
    tag_wav(tagged, TAGGED_TITLE, TAGGED_ARTIST, TAGGED_ALBUM)
    tracks[TAGGED_TITLE] = tagged
    picture = os.path.join(pictures, "picture.jpg")
    video_file = os.path.join(video, "clip.mkv")
    for pipeline in (
            ["videotestsrc", "num-buffers=1", "!", "video/x-raw,width=320,height=240", "!", "jpegenc", "!",
             "filesink", "location=" + picture],
            ["videotestsrc", "num-buffers=30", "!", "video/x-raw,width=160,height=120,framerate=10/1", "!",
             "vp8enc", "!", "matroskamux", "!", "filesink", "location=" + video_file]):
        subprocess.run(["gst-launch-1.0", "-q", *pipeline], check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return {"music": tracks, "picture": picture, "video": video_file}


def library_items(library):
    return len(library["music"]) + 2


def end(proc, seconds=5):
    """Ends a child started here, by its PID."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=seconds)


# ---- a ContentDirectory client of the test's own --------------------------

def ssdp_locations(search_target, seconds=2.0, interfaces=("127.0.0.1", "192.0.2.1")):
    """The description locations that answer an M-SEARCH, sent out of each
    of the interfaces (by address), within `seconds`."""
    socks = []
    for address in interfaces:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
            sock.bind((address, 0))
        except OSError:
            sock.close()
            continue
        sock.setblocking(False)
        socks.append(sock)
    message = ("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
               "MX: 1\r\nST: %s\r\n\r\n" % search_target).encode()
    found = set()
    deadline = time.monotonic() + seconds
    sent = 0
    try:
        while time.monotonic() < deadline:
            if sent < 3:
                for sock in socks:
                    sock.sendto(message, ("239.255.255.250", 1900))
                sent += 1
            readable, _, _ = select.select(socks, [], [], 0.3)
            for sock in readable:
                data = sock.recv(4096)
                m = re.search(rb"^location:\s*(\S+)", data, re.I | re.M)
                if m:
                    found.add(m.group(1).decode("ascii", "replace"))
    finally:
        for sock in socks:
            sock.close()
    return found


def _ns(tag):
    return "{urn:schemas-upnp-org:device-1-0}" + tag


class Server:
    """A media server's description, and its ContentDirectory's control URL."""

    def __init__(self, location):
        self.location = location
        with urllib.request.urlopen(location, timeout=5) as r:
            root = ET.fromstring(r.read())
        device = root.find(_ns("device"))
        self.udn = device.findtext(_ns("UDN"))
        self.name = device.findtext(_ns("friendlyName"))
        self.control = None
        for service in device.iter(_ns("service")):
            if service.findtext(_ns("serviceType")).startswith("urn:schemas-upnp-org:service:ContentDirectory:"):
                self.control = urllib.parse.urljoin(location, service.findtext(_ns("controlURL")))

    def call(self, action, args):
        body = "".join("<%s>%s</%s>" % (k, _escape(str(v)), k) for k, v in args)
        envelope = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
                    's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
                    '<u:%s xmlns:u="%s">%s</u:%s></s:Body></s:Envelope>' % (action, CDS_TYPE, body, action))
        request = urllib.request.Request(self.control, data=envelope.encode("utf-8"), headers={
            "Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": '"%s#%s"' % (CDS_TYPE, action)})
        with urllib.request.urlopen(request, timeout=10) as r:
            root = ET.fromstring(r.read())
        out = {}
        for element in root.iter():
            if element.tag.endswith("Response"):
                for child in element:
                    out[child.tag] = child.text or ""
        return out

    def search(self, criteria, container="0", count=0):
        """(objects, total): each object a dict of id, parent, title, class,
        artist, album and its res URIs."""
        out = self.call("Search", [("ContainerID", container), ("SearchCriteria", criteria), ("Filter", "*"),
                                   ("StartingIndex", 0), ("RequestedCount", count), ("SortCriteria", "")])
        return parse_didl(out.get("Result", "")), int(out.get("TotalMatches", "0") or 0)

    def browse(self, object_id, start=0, count=0):
        out = self.call("Browse", [("ObjectID", object_id), ("BrowseFlag", "BrowseDirectChildren"),
                                   ("Filter", "*"), ("StartingIndex", start), ("RequestedCount", count),
                                   ("SortCriteria", "")])
        return parse_didl(out.get("Result", "")), int(out.get("TotalMatches", "0") or 0)


def _xml_text(text):
    """Rygel puts its title into its description as it stands: escaped here,
    it announces the name itself."""
    return _escape(text).replace('"', "&quot;").replace("'", "&apos;")


def _escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


DIDL = "{urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/}"
DC = "{http://purl.org/dc/elements/1.1/}"
UPNP = "{urn:schemas-upnp-org:metadata-1-0/upnp/}"


def parse_didl(text):
    objects = []
    if not text:
        return objects
    root = ET.fromstring(text)
    for element in root:
        objects.append({
            "id": element.get("id"), "parent": element.get("parentID"),
            "container": element.tag == DIDL + "container",
            "title": element.findtext(DC + "title"), "class": element.findtext(UPNP + "class"),
            "artist": element.findtext(UPNP + "artist") or element.findtext(DC + "creator"),
            "album": element.findtext(UPNP + "album"),
            "res": [r.text for r in element.findall(DIDL + "res")],
        })
    return objects


def find_server(name, seconds):
    """The server announced under `name`, within `seconds`, or None."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for location in ssdp_locations("urn:schemas-upnp-org:device:MediaServer:1", 1.5):
            try:
                server = Server(location)
            except (OSError, ET.ParseError):
                continue
            if server.name == name and server.control:
                return server
    return None


def wait_indexed(server, items, seconds):
    """Waits until a search for items finds `items` of them (a server indexes
    its folders after it announced itself)."""
    deadline = time.monotonic() + seconds
    total = -1
    while time.monotonic() < deadline:
        try:
            _, total = server.search('upnp:class derivedfrom "object.item"')
        except (OSError, ET.ParseError):
            total = -1
        if total >= items:
            return True
        time.sleep(0.5)
    return False


# ---- the servers ------------------------------------------------------------

class MediaServer:
    """One server process serving the library, with its files in workdir."""

    kind = ""

    def __init__(self, workdir, library_root, name, items, **options):
        self.workdir = os.path.join(workdir, self.kind)
        os.makedirs(self.workdir, exist_ok=True)
        self.name = name
        self.proc = None
        self.server = None
        self.log = open(os.path.join(self.workdir, self.kind + ".log"), "w")
        self.proc = self.launch(library_root, **options)
        self.server = find_server(name, 20) if self.proc else None
        self.ready = bool(self.server) and wait_indexed(self.server, items, 30)

    @property
    def udn(self):
        return self.server.udn if self.server else None

    def log_text(self):
        self.log.flush()
        with open(self.log.name, errors="replace") as f:
            return f.read()[-4000:]

    def stop(self):
        if self.proc:
            end(self.proc)
        self.log.close()


class Minidlna(MediaServer):
    kind = "minidlna"

    def launch(self, library_root, interface="vA", port=8200):
        self.uuid = str(uuid.uuid4())
        conf = os.path.join(self.workdir, "minidlna.conf")
        for sub in ("db", "log"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        with open(conf, "w") as f:
            f.write("media_dir=A,%s\n" % os.path.join(library_root, "Music"))
            f.write("media_dir=P,%s\n" % os.path.join(library_root, "Pictures"))
            f.write("media_dir=V,%s\n" % os.path.join(library_root, "Video"))
            f.write("friendly_name=%s\nnetwork_interface=%s\nport=%d\n" % (self.name, interface, port))
            f.write("db_dir=%s\nlog_dir=%s\n" % (os.path.join(self.workdir, "db"),
                                                 os.path.join(self.workdir, "log")))
            f.write("uuid=%s\ninotify=no\nnotify_interval=60\nenable_tivo=no\nstrict_dlna=no\n"
                    "album_art_names=Cover.jpg\n" % self.uuid)
        # -S: in the foreground, without debug output; -R: a fresh database.
        return subprocess.Popen(["minidlnad", "-S", "-R", "-f", conf, "-P",
                                 os.path.join(self.workdir, "minidlna.pid")],
                                stdout=self.log, stderr=subprocess.STDOUT)


class RygelMediaExport(MediaServer):
    kind = "rygel-media-export"

    def launch(self, library_root, interface="lo"):
        for sub in ("config", "cache", "data", "home"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        conf = ("[general]\nipv6=false\nenable-transcoding=false\nupnp-enabled=true\n"
                "interface=%s\nport=0\nlog-level=*:3\nmedia-engine=librygel-media-engine-gst.so\n"
                "allow-upload=false\nallow-deletion=false\n"
                "[MediaExport]\nenabled=true\ntitle=%s\nuris=%s\nextract-metadata=true\n"
                "monitor-changes=false\nmonitor-grace-timeout=0\nvirtual-folders=true\n"
                % (interface, _xml_text(self.name), library_root))
        for off in ("Playbin", "Tracker", "Tracker3", "LMS", "GstLaunch", "MPRIS", "External", "Ruih",
                    "Test"):
            conf += "[%s]\nenabled=false\n" % off
        with open(os.path.join(self.workdir, "config", "rygel.conf"), "w") as f:
            f.write(conf)
        env = dict(os.environ, HOME=os.path.join(self.workdir, "home"),
                   XDG_CONFIG_HOME=os.path.join(self.workdir, "config"),
                   XDG_CACHE_HOME=os.path.join(self.workdir, "cache"),
                   XDG_DATA_HOME=os.path.join(self.workdir, "data"))
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        return subprocess.Popen(["rygel"], stdout=self.log, stderr=subprocess.STDOUT, env=env)
