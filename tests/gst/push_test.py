#!/usr/bin/python3
"""mp3parserdemux in push mode.

    push_test.py http        souphttpsrc against a local server that serves
                             ranges: the PCM of pull mode, seeks bit-exact,
                             the library's seeks as requests for ranges; playbin
                             on the http:// URI plugs the element
    push_test.py http-seeks  rapid flushing seeks while playing over HTTP (some cut
                             the index scan short): the PCM after the last is exact
    push_test.py http-live   the same server as a radio stream (no length, no
                             ranges): a live stream, not seekable, trimmed from
                             its Info frame
    push_test.py pipe        fdsrc on a pipe: as live
    push_test.py pushfilesrc a seekable push source: plays and seeks as pull mode
"""
import os
import subprocess
import sys

from gstcommon import Gst, decode, element, fail, file, media, np, plugin, skip
from range_server import RangeServer

DEC = "mpg123audiodec"


def stats_of(description):
    """Prerolls, then plays to the end; the element's stats at the end."""
    p = Gst.parse_launch(description)
    demux = p.get_by_name("d")
    p.set_state(Gst.State.PLAYING)
    msg = p.get_bus().timed_pop_filtered(60 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    stats = demux.get_property("stats")
    q = Gst.Query.new_seeking(Gst.Format.TIME)
    seekable = demux.get_static_pad("src").query(q) and q.parse_seeking()[1]
    p.set_state(Gst.State.NULL)
    if msg is None or msg.type == Gst.MessageType.ERROR:
        fail(f"{description}: {msg.parse_error()[0].message if msg else 'no end'}")
    return stats, seekable


def same_as_pull(name, source, seeks=(3.3, 12.345)):
    pull = decode(f"filesrc location={file(name)} ! mp3parserdemux ! {DEC}")
    got = decode(f"{source} ! mp3parserdemux ! {DEC}")
    if not np.array_equal(got.pcm, pull.pcm):
        fail(f"{source}: {got.samples} samples, pull mode {pull.samples}, or they differ")
    for t in seeks:
        after = decode(f"{source} ! mp3parserdemux ! {DEC}", seek=t)
        k = pull.samples - after.samples
        if abs(k - t * pull.rate) >= 1 or not np.array_equal(after.pcm, pull.pcm[k * pull.channels:]):
            fail(f"{source}: the seek to {t} s gives {after.samples} samples, not pull mode's from {t} s")
    return pull


def case_http():
    element("souphttpsrc")
    plugin()
    with RangeServer(media.folder()) as server:
        for name in ("vbr.mp3", "tagged.mp3", "cbr.mp3"):
            file(name)
            same_as_pull(name, f"souphttpsrc location={server.url(name)}")
            stats, seekable = stats_of(f"souphttpsrc location={server.url(name)} ! mp3parserdemux name=d ! fakesink")
            if stats.get_string("mode") != "push" or not seekable:
                fail(f"{name}: {stats.to_string()}, seekable {seekable}")
            ranged = [r for r in server.requests if r[1]]
            if not ranged:
                fail("the library's seeks did not become range requests")
            print(f"{name}: push mode over HTTP as pull mode; {stats.get_uint64('upstream-seeks')[1]} "
                  f"upstream seeks for an open and a playback")
        # playbin on the URI: the element, in push mode, and no mpegaudioparse
        p = Gst.ElementFactory.make("playbin")
        p.set_property("uri", server.url("tagged.mp3"))
        p.set_property("audio-sink", Gst.ElementFactory.make("fakesink"))
        p.set_property("video-sink", Gst.ElementFactory.make("fakesink"))
        p.set_state(Gst.State.PAUSED)
        p.get_state(30 * Gst.SECOND)
        names = {e.get_factory().get_name() for e in p.iterate_recurse() if e.get_factory()}
        ok, duration = p.query_duration(Gst.Format.TIME)
        p.set_state(Gst.State.NULL)
        if "mp3parserdemux" not in names or "mpegaudioparse" in names:
            fail(f"playbin over HTTP plugged {sorted(names)}")
        if not ok or duration != 20 * Gst.SECOND:
            fail(f"playbin over HTTP: duration {duration}")
        print("playbin over HTTP plugs the element; duration 20 s")


def case_http_seeks():
    """Flushing seeks one after another while playing over HTTP, some cutting
    the first seek's index scan short: the stream goes on, and after the
    last seek the PCM is pull mode's from the target on."""
    import random
    import time
    element("souphttpsrc")
    plugin()
    rng = random.Random(5)
    name = "vbr_t.mp3"  # no Info frame: the first seek scans
    pull = decode(f"filesrc location={file(name)} ! mp3parserdemux ! {DEC}")
    with RangeServer(media.folder()) as server:
        for run in range(6):
            p = Gst.parse_launch(f"souphttpsrc location={server.url(name)} ! mp3parserdemux ! {DEC} ! audioconvert "
                                 "! audio/x-raw,format=F32LE ! appsink name=out sync=true")
            out = p.get_by_name("out")
            p.set_state(Gst.State.PLAYING)
            if run % 2:
                p.get_state(10 * Gst.SECOND)
            for _ in range(6):
                p.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE,
                              int(rng.uniform(0, 19) * Gst.SECOND))
                time.sleep(rng.uniform(0, 0.02))
            t = 11.5
            p.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE, int(t * Gst.SECOND))
            p.get_state(10 * Gst.SECOND)
            out.set_property("sync", False)
            chunks = []
            while True:
                sample = out.emit("pull-sample")
                if sample is None:
                    break
                ok, m = sample.get_buffer().map(Gst.MapFlags.READ)
                chunks.append(np.frombuffer(m.data, np.float32).copy())
                sample.get_buffer().unmap(m)
            err = p.get_bus().pop_filtered(Gst.MessageType.ERROR)
            p.set_state(Gst.State.NULL)
            if err:
                fail(f"run {run}: {err.parse_error()[0].message}")
            got = np.concatenate(chunks) if chunks else np.zeros(0, np.float32)
            k = pull.samples - len(got) // pull.channels
            if abs(k - t * pull.rate) >= 1 or not np.array_equal(got, pull.pcm[k * pull.channels:]):
                fail(f"run {run}: after the last seek {len(got) // pull.channels} samples, not pull mode's from {t} s")
    print("six runs of rapid seeks over HTTP, each ending bit-exact after its last seek")


def live_checks(source, name="tagged.mp3"):
    pull = decode(f"filesrc location={file(name)} ! mp3parserdemux ! {DEC}")
    got = decode(f"{source} ! mp3parserdemux ! {DEC}")
    if not np.array_equal(got.pcm, pull.pcm):
        fail(f"{source}: {got.samples} samples, pull mode {pull.samples}, or they differ")
    stats, seekable = stats_of(f"{source} ! mp3parserdemux name=d ! fakesink")
    if stats.get_string("mode") != "push-live" or seekable:
        fail(f"{source}: {stats.to_string()}, seekable {seekable}")


def case_http_live():
    element("souphttpsrc")
    plugin()
    with RangeServer(media.folder()) as server:
        live_checks(f"souphttpsrc location={server.url('tagged.mp3', live=True)}")
    print("a stream without length or ranges plays live, trimmed as the file")


def case_pipe():
    element("fdsrc")
    plugin()
    path = file("tagged.mp3")
    r, w = os.pipe()
    writer = subprocess.Popen(["cat", path], stdout=w)
    os.close(w)
    try:
        got = decode(f"fdsrc fd={r} ! mp3parserdemux ! {DEC}")
    finally:
        writer.wait()
        os.close(r)
    pull = decode(f"filesrc location={path} ! mp3parserdemux ! {DEC}")
    if not np.array_equal(got.pcm, pull.pcm):
        fail(f"a pipe: {got.samples} samples, pull mode {pull.samples}, or they differ")
    print("a pipe plays live, trimmed as the file")


def case_pushfilesrc():
    element("pushfilesrc")
    plugin()
    for name in ("vbr.mp3", "vbr_t.mp3", "tagged.mp3"):
        same_as_pull(name, f"pushfilesrc location={file(name)}")
        stats, seekable = stats_of(f"pushfilesrc location={file(name)} ! mp3parserdemux name=d ! fakesink")
        if stats.get_string("mode") != "push" or not seekable:
            fail(f"{name}: {stats.to_string()}")
        print(f"{name}: pushfilesrc plays and seeks as pull mode")


if __name__ == "__main__":
    cases = {"http": case_http, "http-seeks": case_http_seeks, "http-live": case_http_live, "pipe": case_pipe,
             "pushfilesrc": case_pushfilesrc}
    if len(sys.argv) != 2 or sys.argv[1] not in cases:
        skip(f"usage: {sys.argv[0]} {'|'.join(cases)}")
    if os.environ.get("MP3P_GST_SKIP"):
        skip(os.environ["MP3P_GST_SKIP"])
    element(DEC)
    cases[sys.argv[1]]()
