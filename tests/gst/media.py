"""The files the GStreamer tests play, made on first use with the encoders
(lame, twolame, ffmpeg) and tagged with mutagen, in one folder shared by
every test (MP3P_GST_MEDIA). A file is made once, under a lock, so that
tests running at the same time wait for each other instead of racing.

    media.path(NAME) -> the file's path, or raises Missing with the reason
    python3 media.py DIR [NAME...]    makes them all (or the named ones)
"""
import fcntl
import os
import random
import shutil
import subprocess
import sys

SECONDS = 20
RATE = 44100
# The tagged file's values, which the tests check.
TAGS = {
    "title": "Gr\u00fc\u00dfe aus K\u00f6ln", "artist": "The Artist", "album": "The Album",
    "album-artist": "Various", "composer": "A. Composer", "copyright": "(c) 2004 Label",
    "year": 2004, "date": "2004-05-06", "genre": "Pop", "track": 3, "tracks": 12, "disc": 1, "discs": 2,
    "comment": "a comment", "bpm": 120, "isrc": "USRC17607839", "publisher": "The Publisher",
    "track-gain": -6.5, "musicbrainz-album": "9e7e5d3c-5b1a-4a3c-9a7e-2f3c1d2b4a5e",
}


class Missing(Exception):
    """A file that cannot be made here: the message says why."""


def folder():
    d = os.environ.get("MP3P_GST_MEDIA") or os.path.join(os.getcwd(), "gst-media")
    os.makedirs(d, exist_ok=True)
    return d


def need(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            raise Missing(f"{tool} is not installed (scripts/setup.sh --tests)")


def run(*args, **kw):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


def source_wav(out, rate=RATE, channels=2, seconds=SECONDS):
    """Tones that move and a little noise: every decoder path has work to do."""
    need("ffmpeg")
    left = "0.3*sin(2*PI*440*t)+0.2*sin(2*PI*(200+40*t)*t)+0.05*random(0)"
    right = "0.25*sin(2*PI*660*t+1)+0.2*sin(2*PI*(900-20*t)*t)+0.05*random(1)"
    expr = left if channels == 1 else f"{left}|{right}"
    run("ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
        f"aevalsrc={expr}:s={rate}:d={seconds}", "-ac", str(channels), "-ar", str(rate), out)


def picture(out, fmt):
    need("ffmpeg")
    run("ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x48", "-frames:v", "1",
        "-f", "image2", "-c:v", fmt, out)


def tag_full(path, d):
    """An ID3v2.4 tag with every value the library reads and several it does not."""
    try:
        from mutagen.id3 import (APIC, COMM, ID3, TALB, TBPM, TCOM, TCON, TCOP, TDRC, TIT2, TPE1, TPE2,
                                 TPOS, TPUB, TRCK, TSRC, TXXX)
    except ImportError:
        raise Missing("mutagen is not installed for /usr/bin/python3 (python3-mutagen)")
    jpeg, png = os.path.join(d, "cover.jpg"), os.path.join(d, "back.png")
    picture(jpeg, "mjpeg")
    picture(png, "png")
    t = ID3()
    t.add(TIT2(encoding=3, text=TAGS["title"]))
    t.add(TPE1(encoding=3, text=TAGS["artist"]))
    t.add(TALB(encoding=1, text=TAGS["album"]))
    t.add(TPE2(encoding=3, text=TAGS["album-artist"]))
    t.add(TCOM(encoding=3, text=TAGS["composer"]))
    t.add(TCOP(encoding=3, text=TAGS["copyright"]))
    t.add(TDRC(encoding=3, text=TAGS["date"]))
    t.add(TCON(encoding=3, text="(13)"))
    t.add(TRCK(encoding=3, text=f"{TAGS['track']}/{TAGS['tracks']}"))
    t.add(TPOS(encoding=3, text=f"{TAGS['disc']}/{TAGS['discs']}"))
    t.add(COMM(encoding=3, lang="eng", desc="", text=TAGS["comment"]))
    t.add(TBPM(encoding=3, text=str(TAGS["bpm"])))
    t.add(TSRC(encoding=3, text=TAGS["isrc"]))
    t.add(TPUB(encoding=3, text=TAGS["publisher"]))
    t.add(TXXX(encoding=3, desc="replaygain_track_gain", text=f"{TAGS['track-gain']:.2f} dB"))
    t.add(TXXX(encoding=3, desc="MusicBrainz Album Id", text=TAGS["musicbrainz-album"]))
    with open(jpeg, "rb") as f:
        t.add(APIC(encoding=0, mime="image/jpeg", type=3, desc="front", data=f.read()))
    with open(png, "rb") as f:
        t.add(APIC(encoding=0, mime="image/png", type=4, desc="back", data=f.read()))
    t.save(path, v2_version=4)


def tag_smpb(path):
    """An iTunSMPB comment with the file's gapless values: lame's delay of 576
    samples, and the padding that fills its frames (every sample of them, as
    ffmpeg decodes a file without an encoder tag, less the delay and the
    source's samples)."""
    from mutagen.id3 import COMM, ID3
    need("ffmpeg")
    decoded = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1", "-"],
                             check=True, stdout=subprocess.PIPE).stdout
    samples = SECONDS * RATE
    padding = len(decoded) // 2 - 576 - samples
    t = ID3()
    t.add(COMM(encoding=0, lang="eng", desc="iTunSMPB",
               text=f" 00000000 00000240 {padding:08X} {samples:016X} 00000000 00000000 00000000 00000000"))
    t.save(path, v2_version=3)


def damage(src, out, offset, garbage):
    """`garbage` random bytes without a 0xFF (no false sync) inserted at `offset`."""
    data = open(src, "rb").read()
    rng = random.Random(7)
    junk = bytes(rng.randrange(0, 255) for _ in range(garbage))
    open(out, "wb").write(data[:offset] + junk + data[offset:])


def lame(out, wav, *args):
    need("lame")
    run("lame", "--quiet", *args, wav, out)


# name -> (maker, what it is)
def _recipes(d):
    wav = os.path.join(d, "src.wav")
    wav22 = os.path.join(d, "src22k_mono.wav")
    wav11 = os.path.join(d, "src11k.wav")

    def w():
        if not os.path.exists(wav):
            source_wav(wav + ".part.wav")
            os.replace(wav + ".part.wav", wav)
        return wav

    def w22():
        if not os.path.exists(wav22):
            source_wav(wav22 + ".part.wav", 22050, 1)
            os.replace(wav22 + ".part.wav", wav22)
        return wav22

    def w11():
        if not os.path.exists(wav11):
            source_wav(wav11 + ".part.wav", 11025, 2)
            os.replace(wav11 + ".part.wav", wav11)
        return wav11

    def tagged(out):
        lame(out, w(), "-V2")
        tag_full(out, d)

    def lavc(out):
        need("ffmpeg")
        run("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", w(), "-c:a", "libmp3lame", "-q:a", "2", "-f", "mp3", out)

    def twolame(out):
        need("twolame")
        run("twolame", "--quiet", "-b", "192", w(), out)

    def smpb(out):
        lame(out, w(), "-V2", "-t")
        tag_smpb(out)

    def damaged_short(out):  # within the resynchronisation's reach
        damage(path("cbr.mp3"), out, 150000, 2000)

    def damaged_long(out):  # beyond it: the end of stream is not final
        damage(path("cbr.mp3"), out, 150000, 200 * 1024)

    def spliced(out):
        with open(out, "wb") as f:
            for part in ("cbr_notag.mp3", "mpeg2_mono.mp3"):
                f.write(open(path(part), "rb").read())

    def appended(out):  # a second file after the first: its Info frame is met mid-stream
        with open(out, "wb") as f:
            for part in ("vbr.mp3", "cbr.mp3"):
                f.write(open(path(part), "rb").read())

    def id3v1(out):
        data = open(path("cbr_notag.mp3"), "rb").read()
        record = b"TAG" + b"V1 Title".ljust(30) + b"V1 Artist".ljust(30) + b"V1 Album".ljust(30) + b"1999" + \
            b"V1 comment".ljust(28) + b"\0\x05" + bytes([17])
        open(out, "wb").write(data + record)

    def flac_id3(out):
        need("ffmpeg")
        flac = out + ".flac"
        run("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", w(), "-t", "3", flac)
        from mutagen.id3 import ID3, TIT2
        t = ID3()
        t.add(TIT2(encoding=3, text="FLAC with ID3"))
        t.save(flac, v2_version=3)
        os.replace(flac, out)

    def not_mp3(out):
        need("ffmpeg")
        run("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", w(), "-t", "2", "-f", "wav", out)

    return {
        "tagged.mp3": (tagged, "lame -V2 with a full ID3v2.4 tag"),
        "vbr.mp3": (lambda o: lame(o, w(), "-V2"), "lame -V2"),
        "cbr.mp3": (lambda o: lame(o, w(), "-b", "128"), "lame -b 128"),
        "cbr_notag.mp3": (lambda o: lame(o, w(), "-b", "128", "-t"), "lame -b 128 -t"),
        "vbr_t.mp3": (lambda o: lame(o, w(), "-V2", "-t"), "lame -V2 -t: no Info frame, no gapless values"),
        "mpeg2.mp3": (lambda o: lame(o, w(), "-V2", "--resample", "22.05"), "MPEG-2 Layer III, 22.05 kHz"),
        "mpeg2_mono.mp3": (lambda o: lame(o, w22(), "-b", "48", "-t"), "MPEG-2 Layer III, 22.05 kHz mono"),
        "mpeg25.mp3": (lambda o: lame(o, w11(), "-b", "32"), "MPEG-2.5 Layer III, 11.025 kHz"),
        "lavc.mp3": (lavc, "ffmpeg's libmp3lame: a \"Lavc\" encoder tag"),
        "layer2.mp2": (twolame, "twolame Layer II, 192 kbit/s"),
        "smpb.mp3": (smpb, "lame -V2 -t with an iTunSMPB comment: gapless values without a frame count"),
        "damaged_short.mp3": (damaged_short, "2000 bytes of garbage inside the CBR file"),
        "damaged_long.mp3": (damaged_long, "200 KiB of garbage inside the CBR file"),
        "spliced.mp3": (spliced, "44.1 kHz stereo MPEG-1 then 22.05 kHz mono MPEG-2"),
        "appended.mp3": (appended, "vbr.mp3 then cbr.mp3: an Info frame in mid-stream, frames past the first count"),
        "id3v1.mp3": (id3v1, "CBR with an ID3v1.1 record"),
        "flac_id3.flac": (flac_id3, "FLAC behind an ID3v2 tag"),
        "not_mp3.wav": (not_mp3, "a WAV file"),
    }


def path(name):
    d = folder()
    out = os.path.join(d, name)
    if os.path.exists(out):
        return out
    recipes = _recipes(d)
    if name not in recipes:
        raise KeyError(name)
    with open(os.path.join(d, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(out):
            part = out + ".part" + os.path.splitext(name)[1]
            try:
                recipes[name][0](part)
            except subprocess.CalledProcessError as e:
                raise Missing(f"making {name} failed: {e.stderr.decode(errors='replace').strip()}")
            os.replace(part, out)
    return out


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    os.environ["MP3P_GST_MEDIA"] = sys.argv[1]
    names = sys.argv[2:] or list(_recipes(folder()))
    for n in names:
        try:
            print(n, path(n))
        except Missing as e:
            print(n, "not made:", e)
