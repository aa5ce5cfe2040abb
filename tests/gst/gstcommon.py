"""What the GStreamer tests written in Python share: skipping with a reason,
GStreamer with the build's plugin, decoding to PCM, and ffmpeg's decode.

The plugin comes from MP3P_GST_PLUGIN_DIR (CTest sets it to the build's
gst/ folder); GStreamer's own registry is kept in a file of the build tree
so that the user's is left alone.
"""
import os
import shutil
import subprocess
import sys

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests


def skip(reason):
    print(reason)
    sys.exit(SKIP)


def fail(reason):
    print("FAIL:", reason)
    sys.exit(1)


try:
    import gi
    gi.require_version("Gst", "1.0")
    from gi.repository import GLib, Gst  # noqa: F401
except (ImportError, ValueError):
    skip("python3-gst-1.0 is not installed for /usr/bin/python3 (scripts/setup.sh --tests)")
try:
    import numpy as np
except ImportError:
    skip("numpy is not installed for /usr/bin/python3 (python3-numpy)")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import media  # noqa: E402

Gst.init(None)
_plugin = None


def plugin():
    """Loads the build's plugin once; skips when that cannot be done here."""
    global _plugin
    if _plugin is None:
        where = os.environ.get("MP3P_GST_PLUGIN_DIR", "")
        so = os.path.join(where, "libgstmp3parser.so")
        if not os.path.exists(so):
            skip(f"the GStreamer plugin was not built ({so})")
        _plugin = Gst.Plugin.load_file(so)  # into the registry too
    return _plugin


def element(name):
    if Gst.ElementFactory.find(name) is None:
        skip(f"GStreamer has no {name} (scripts/setup.sh --tests)")


def file(name):
    try:
        return media.path(name)
    except media.Missing as e:
        skip(str(e))


def tool(name):
    if shutil.which(name) is None:
        skip(f"{name} is not installed (scripts/setup.sh --tests)")
    return name


def tool_env():
    """The environment for GStreamer's command-line tools: the plugin on their path."""
    env = dict(os.environ)
    env["GST_PLUGIN_PATH"] = os.environ.get("MP3P_GST_PLUGIN_DIR", "")
    return env


def run_pipeline(pipeline, timeout=60):
    """Plays to the end; fails on an error message."""
    pipeline.set_state(Gst.State.PLAYING)
    msg = pipeline.get_bus().timed_pop_filtered(timeout * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    if msg is None:
        fail("the pipeline neither ended nor failed")
    if msg.type == Gst.MessageType.ERROR:
        err, dbg = msg.parse_error()
        fail(f"pipeline error: {err.message} ({dbg})")


class Decoded:
    def __init__(self, pcm, channels, rate, first_pts, elements):
        self.pcm, self.channels, self.rate, self.first_pts, self.elements = pcm, channels, rate, first_pts, elements

    @property
    def samples(self):
        return len(self.pcm) // max(self.channels, 1)


def wait_preroll(p):
    ret, _, _ = p.get_state(30 * Gst.SECOND)
    if ret == Gst.StateChangeReturn.FAILURE:
        msg = p.get_bus().pop_filtered(Gst.MessageType.ERROR)
        fail("preroll failed" + (f": {msg.parse_error()[0].message}" if msg else ""))


def decode(description, seek=None, flags=None, stop=None):
    """The F32 PCM of "... ! appsink name=out", after an optional seek in seconds."""
    p = Gst.parse_launch(description + " ! audioconvert ! audio/x-raw,format=F32LE ! appsink name=out sync=false")
    sink = p.get_by_name("out")
    p.set_state(Gst.State.PAUSED)
    wait_preroll(p)
    if seek is not None:
        f = Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE if flags is None else flags
        if stop is None:
            ok = p.seek_simple(Gst.Format.TIME, f, int(round(seek * Gst.SECOND)))
        else:
            ok = p.seek(1.0, Gst.Format.TIME, f, Gst.SeekType.SET, int(round(seek * Gst.SECOND)),
                        Gst.SeekType.SET, int(round(stop * Gst.SECOND)))
        if not ok:
            fail(f"the seek to {seek} s was refused")
        wait_preroll(p)
    p.set_state(Gst.State.PLAYING)
    chunks, channels, rate, first_pts = [], 0, 0, None
    while True:
        sample = sink.emit("pull-sample")
        if sample is None:
            break
        buf = sample.get_buffer()
        if first_pts is None:
            first_pts = buf.pts
            s = sample.get_caps().get_structure(0)
            channels, rate = s.get_value("channels"), s.get_value("rate")
        ok, m = buf.map(Gst.MapFlags.READ)
        chunks.append(np.frombuffer(m.data, np.float32).copy())
        buf.unmap(m)
    msg = p.get_bus().pop_filtered(Gst.MessageType.ERROR)
    names = sorted({e.get_factory().get_name() for e in p.iterate_recurse() if e.get_factory()})
    p.set_state(Gst.State.NULL)
    if msg:
        fail(f"decoding failed: {msg.parse_error()[0].message}")
    pcm = np.concatenate(chunks) if chunks else np.zeros(0, np.float32)
    return Decoded(pcm, channels, rate, first_pts, names)


def ffmpeg_decode(path, channels):
    tool("ffmpeg")
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-ac", str(channels), "-"],
                         check=True, stdout=subprocess.PIPE).stdout
    return np.frombuffer(out, np.float32)


def offset(a, b, channels, search=3000, window=4096):
    """The lag (in samples) at which b's start best matches a, from a window
    past the start (where both are audible): 0 when they are aligned."""
    ma = a.reshape(-1, channels)[:, 0].astype(np.float64)
    mb = b.reshape(-1, channels)[:, 0].astype(np.float64)
    start = search + 2000
    ref = mb[start:start + window]
    best, lag = None, None
    for d in range(-search, search + 1):
        seg = ma[start + d:start + d + window]
        if len(seg) < window:
            continue
        err = np.abs(seg - ref).max()
        if best is None or err < best:
            best, lag = err, d
    return lag, best
