#!/usr/bin/python3
"""GStreamer's own players and tools over the element.

    tools_test.py discoverer  gst-discoverer-1.0: the tags of both readers and the exact duration
    tools_test.py playbin     playbin plugs the element and a decoder (no mpegaudioparse),
                              shows the tags, seeks, and plays every sample from the target on
    tools_test.py gst-play    gst-play-1.0 plays the file from a start position through the element
    tools_test.py fallback    an ID3-tagged FLAC file: decodebin falls back to id3demux ! flacparse
    tools_test.py index       the index image kept from one playbin and handed to the next
"""
import os
import subprocess
import sys

from gstcommon import GLib, Gst, element, fail, file, media, np, plugin, skip, tool, tool_env

TAGS = media.TAGS


def case_discoverer():
    tool("gst-discoverer-1.0")
    env = tool_env()
    env["GST_DEBUG"] = "mp3parserdemux:4"
    out = subprocess.run(["gst-discoverer-1.0", "-v", file("tagged.mp3")], env=env, capture_output=True, text=True,
                         timeout=60)
    if out.returncode != 0:
        fail(f"gst-discoverer-1.0 failed: {out.stderr[-2000:]}")
    if "mp3parserdemux" not in out.stderr:
        fail("the element did not read the file")
    want = ["Duration: 0:00:20.000000000", "Seekable: yes", f"title: {TAGS['title']}", f"artist: {TAGS['artist']}",
            f"album: {TAGS['album']}", f"album artist: {TAGS['album-artist']}", f"composer: {TAGS['composer']}",
            f"copyright: {TAGS['copyright']}", f"datetime: {TAGS['date']}", f"genre: {TAGS['genre']}",
            f"track number: {TAGS['track']}", f"track count: {TAGS['tracks']}", f"disc number: {TAGS['disc']}",
            f"disc count: {TAGS['discs']}", f"comment: {TAGS['comment']}", f"beats per minute: {TAGS['bpm']}",
            f"ISRC: {TAGS['isrc']}", f"publisher: {TAGS['publisher']}",
            f"replaygain track gain: {TAGS['track-gain']}", f"album ID: {TAGS['musicbrainz-album']}",
            "container format: ID3 tag", "audio codec: MPEG-1 Layer 3 (MP3)", "image: buffer of",
            "Sample rate: 44100", "Channels: 2"]
    missing = [w for w in want if w not in out.stdout]
    if missing:
        fail(f"gst-discoverer-1.0 does not show {missing}:\n{out.stdout}")
    print("gst-discoverer-1.0 shows every tag and the duration of 20 s")


def case_playbin():
    plugin()
    p = Gst.ElementFactory.make("playbin")
    sink = Gst.parse_bin_from_description(
        "audioconvert ! audio/x-raw,format=F32LE,rate=44100 ! appsink name=out sync=false", True)
    p.set_property("uri", Gst.filename_to_uri(file("tagged.mp3")))
    p.set_property("audio-sink", sink)
    p.set_property("video-sink", Gst.ElementFactory.make("fakesink"))
    out = sink.get_by_name("out")
    p.set_state(Gst.State.PAUSED)
    if p.get_state(30 * Gst.SECOND)[0] != Gst.StateChangeReturn.SUCCESS:
        fail("playbin did not preroll")
    names = {e.get_factory().get_name() for e in p.iterate_recurse() if e.get_factory()}
    if "mp3parserdemux" not in names or "mpegaudioparse" in names or "id3demux" in names:
        fail(f"playbin plugged {sorted(names)}")
    tags = p.emit("get-audio-tags", 0)
    if tags is None or tags.get_string("title")[1] != TAGS["title"] or tags.get_uint("track-number")[1] != 3:
        fail(f"playbin's audio tags: {tags.to_string() if tags else None}")
    ok, duration = p.query_duration(Gst.Format.TIME)
    if not ok or duration != 20 * Gst.SECOND:
        fail(f"playbin's duration: {duration}")
    t = 7.5
    if not p.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE, int(t * Gst.SECOND)):
        fail("playbin refused the seek")
    p.get_state(30 * Gst.SECOND)
    ok, position = p.query_position(Gst.Format.TIME)
    if not ok or abs(position - t * Gst.SECOND) > Gst.SECOND // 100:
        fail(f"playbin's position after the seek: {position}")
    p.set_state(Gst.State.PLAYING)
    samples = 0
    while True:
        s = out.emit("pull-sample")
        if s is None:
            break
        samples += s.get_buffer().get_size() // 8
    p.set_state(Gst.State.NULL)
    if abs(samples - (20 - t) * 44100) >= 1:
        fail(f"playbin played {samples} samples after the seek to {t} s")
    print(f"playbin: {sorted(n for n in names if n in ('mp3parserdemux', 'avdec_mp3', 'mpg123audiodec'))}, "
          f"tags, 20 s, {samples} samples after a seek to {t} s")


def case_fallback():
    """Not MPEG audio behind an ID3 tag: the element refuses it in its
    activation and decodebin plays it through the next factory."""
    plugin()
    element("flacparse")
    p = Gst.ElementFactory.make("playbin")
    p.set_property("uri", Gst.filename_to_uri(file("flac_id3.flac")))
    p.set_property("audio-sink", Gst.parse_bin_from_description("fakesink name=out sync=false", True))
    p.set_property("video-sink", Gst.ElementFactory.make("fakesink"))
    p.set_state(Gst.State.PLAYING)
    msg = p.get_bus().timed_pop_filtered(60 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    names = {e.get_factory().get_name() for e in p.iterate_recurse() if e.get_factory()}
    p.set_state(Gst.State.NULL)
    if msg is None or msg.type != Gst.MessageType.EOS:
        fail(f"playbin did not play the FLAC file: {msg.parse_error()[0].message if msg else 'no end'}")
    if "mp3parserdemux" in names or "flacparse" not in names:
        fail(f"playbin plugged {sorted(names)}")
    print("an ID3-tagged FLAC file plays through", sorted(n for n in names if n in ("id3demux", "flacparse", "flacdec")))


def case_index():
    """docs/gstreamer.md's recipe: in playbin, keep the index image the
    first seek builds (notify::index) and hand it to the element of the next
    playbin of the same file (element-setup): that one's seek walks nothing."""
    plugin()
    uri = Gst.filename_to_uri(file("vbr.mp3"))
    store = {}
    found = []

    def keep(element, pspec):
        image = element.get_property("index")
        if image is not None:
            store[uri] = image.get_data()

    def setup(playbin, element):
        if element.get_factory().get_name() == "mp3parserdemux":
            found.append(element)
            if uri in store:
                element.set_property("index", GLib.Bytes.new(store[uri]))
            element.connect("notify::index", keep)

    read = []
    for _ in range(2):
        found.clear()
        p = Gst.ElementFactory.make("playbin")
        p.set_property("uri", uri)
        p.set_property("audio-sink", Gst.parse_bin_from_description("fakesink sync=false", True))
        p.set_property("video-sink", Gst.ElementFactory.make("fakesink"))
        p.connect("element-setup", setup)
        p.set_state(Gst.State.PAUSED)
        p.get_state(30 * Gst.SECOND)
        if not found:
            fail("playbin did not plug the element")
        before = found[0].get_property("stats").get_uint64("bytes-read")[1]
        p.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE, 13 * Gst.SECOND)
        p.get_state(30 * Gst.SECOND)
        read.append(found[0].get_property("stats").get_uint64("bytes-read")[1] - before)
        p.set_state(Gst.State.NULL)
        if uri not in store:
            fail("no index image came with notify::index")
    size = os.path.getsize(file("vbr.mp3"))
    # the first seek walks the file up to 13 s of 20; with the image, a few frames
    if not (read[0] > size * 0.4 and read[1] < 32768):
        fail(f"bytes read by the seek: {read[0]} then {read[1]}, of a {size}-byte file")
    print(f"the stored index spares the walk: the seek read {read[0]} bytes, then {read[1]}")


def case_gst_play():
    tool("gst-play-1.0")
    env = tool_env()
    env["GST_DEBUG"] = "mp3parserdemux:4"
    out = subprocess.run(["gst-play-1.0", "-v", "--no-interactive", "--audiosink=fakesink sync=false",
                          "--videosink=fakesink", "--start-position=12.5", file("tagged.mp3")],
                         env=env, capture_output=True, text=True, timeout=60)
    if out.returncode != 0 or "Reached end of play list" not in out.stdout:
        fail(f"gst-play-1.0 failed: {out.stdout[-2000:]} {out.stderr[-2000:]}")
    if "mp3parserdemux" not in out.stderr or "GstMp3ParserDemux" not in out.stdout:
        fail("gst-play-1.0 did not play through the element")
    if "title=(string)" not in out.stdout:
        fail("gst-play-1.0 showed no tags")
    print("gst-play-1.0 plays from 12.5 s through the element and shows the tags")


if __name__ == "__main__":
    cases = {"discoverer": case_discoverer, "playbin": case_playbin, "gst-play": case_gst_play,
             "fallback": case_fallback, "index": case_index}
    if len(sys.argv) != 2 or sys.argv[1] not in cases:
        skip(f"usage: {sys.argv[0]} {'|'.join(cases)}")
    if os.environ.get("MP3P_GST_SKIP"):
        skip(os.environ["MP3P_GST_SKIP"])
    cases[sys.argv[1]]()
