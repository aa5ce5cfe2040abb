#!/usr/bin/python3
"""Decoded PCM through mp3parserdemux, judged against id3demux ! mpegaudioparse
and against ffmpeg's own decode.

    pcm_test.py decode   every file, both decoders: the reference chain's
                         samples where that chain is right, ffmpeg's length
                         and offset
    pcm_test.py seek     after accurate (and key-unit) seeks: the PCM of the
                         full decode from the target sample on, bit for bit
                         (mpg123audiodec) or within one 16-bit step (avdec_mp3)
"""
import sys

from gstcommon import Gst, decode, element, fail, ffmpeg_decode, file, np, offset, plugin, skip

RATE = 44100
SOURCE = 20 * RATE  # samples of the sources media.py encodes

# name: (the reference chain is right, ffmpeg decodes the same stream,
#        samples expected: a count, "ffmpeg" for ffmpeg's, None when only the comparisons say)
FILES = {
    "tagged.mp3": (True, True, SOURCE),
    "vbr.mp3": (True, True, SOURCE),
    "cbr.mp3": (True, True, SOURCE),
    "vbr_t.mp3": (True, True, "ffmpeg"),           # no gapless values: every sample of the frames
    "mpeg2.mp3": (True, True, SOURCE // 2),        # 22.05 kHz
    "mpeg25.mp3": (True, True, SOURCE // 4),       # 11.025 kHz
    "layer2.mp2": (True, True, "ffmpeg"),          # twolame writes no gapless values
    "id3v1.mp3": (True, True, "ffmpeg"),
    # mpegaudioparse reads only "LAME" encoder tags: it leaves ffmpeg's delay and padding in
    "lavc.mp3": (False, True, SOURCE),
    # the gapless values of an iTunSMPB comment, which neither mpegaudioparse nor ffmpeg reads
    "smpb.mp3": (False, False, SOURCE),
    # garbage inside: every frame of the clean file; ffmpeg drops some around it
    "damaged_short.mp3": (True, False, SOURCE),
    "damaged_long.mp3": (True, False, SOURCE),
    "spliced.mp3": (True, False, None),            # two streams; ffmpeg resamples the second
    # the first file trimmed, then every frame of the second (whose Info frame the decoder drops);
    # ffmpeg trims the first file's padding from the end of the second
    "appended.mp3": (True, False, SOURCE + 767 * 1152),
}
DECODERS = ("mpg123audiodec", "avdec_mp3")
# avdec_mp3 outputs 16-bit samples and carries each sample's rounding error
# into the next (noise shaping), so after a seek or a decoder reset its PCM
# may differ from a full decode's by one step of 16 bits; mpg123audiodec's is
# the same to the bit.
TOLERANCE = {"mpg123audiodec": 0.0, "avdec_mp3": 1.0 / 32768}


def ours(path, dec, **kw):
    return decode(f"filesrc location={path} ! mp3parserdemux ! {dec}", **kw)


def case_decode():
    clean = {}
    for dec in DECODERS:
        element(dec)
    for name, (reference_right, ffmpeg_same, expected) in FILES.items():
        path = file(name)
        for dec in DECODERS:
            got = ours(path, dec)
            if "mp3parserdemux" not in got.elements or "mpegaudioparse" in got.elements:
                fail(f"{name}: the pipeline was {got.elements}")
            ref = decode(f"filesrc location={path} ! id3demux ! mpegaudioparse ! {dec}")
            if reference_right and not np.array_equal(got.pcm, ref.pcm):
                fail(f"{name} {dec}: {got.samples} samples, the reference chain {ref.samples}, or they differ")
            if not reference_right and got.samples == ref.samples:
                fail(f"{name} {dec}: the reference chain was expected to differ here")
            if ffmpeg_same:
                ff = ffmpeg_decode(path, got.channels)
                lag, err = offset(got.pcm, ff, got.channels)
                if len(ff) != len(got.pcm) or lag != 0 or err > 1e-4:
                    fail(f"{name} {dec}: {got.samples} samples against ffmpeg's {len(ff) // got.channels}, "
                         f"offset {lag}, largest difference {err}")
            want = len(ffmpeg_decode(path, got.channels)) // got.channels if expected == "ffmpeg" else expected
            if want is not None and got.samples != want:
                fail(f"{name} {dec}: {got.samples} samples, not {want}")
            if name in ("cbr.mp3", "vbr.mp3"):
                clean[name, dec] = got.pcm
            if name == "smpb.mp3" and not np.array_equal(got.pcm, clean["vbr.mp3", dec]):
                # lame -V2 with and without its Info frame: the same frames, trimmed alike
                fail(f"{name} {dec}: not the PCM of vbr.mp3")
            if name.startswith("damaged"):
                # the clean decode, but for the stretch after the garbage the decoder rebuilds
                far = np.abs(got.pcm - clean["cbr.mp3", dec]) > TOLERANCE[dec] * 1.001
                diff = np.nonzero(far)[0] // got.channels
                if len(diff) and diff[-1] - diff[0] > RATE // 4:
                    fail(f"{name} {dec}: samples {diff[0]} to {diff[-1]} differ from the clean file")
            print(f"{name} {dec}: {got.samples} samples, as expected")


def case_seek():
    files = ("vbr.mp3", "cbr.mp3", "vbr_t.mp3", "tagged.mp3", "lavc.mp3", "smpb.mp3", "mpeg2.mp3", "mpeg25.mp3",
             "layer2.mp2")
    for dec in DECODERS:
        element(dec)
    for name in files:
        path = file(name)
        for dec in DECODERS:
            full = ours(path, dec)
            rate, ch = full.rate, full.channels
            end = full.samples / rate
            for i, t in enumerate((0.0, 0.0137, 7.77, 12.345, end - 0.25)):
                flags = Gst.SeekFlags.FLUSH | (Gst.SeekFlags.KEY_UNIT if i == 2 else Gst.SeekFlags.ACCURATE)
                got = ours(path, dec, seek=t, flags=flags)
                # The decoder clips at the segment's start with its own
                # rounding of nanoseconds to samples: the output, which runs
                # to the end, starts at the target's sample, within one.
                k = full.samples - got.samples
                if abs(k - t * rate) >= 1 or got.first_pts is None or abs(got.first_pts - t * Gst.SECOND) > 1e9 / rate:
                    fail(f"{name} {dec} seek to {t:.4f} s: the output starts at sample {k}, at {got.first_pts} ns")
                want = full.pcm[k * ch:]
                n = min(len(got.pcm), len(want))
                bad = np.nonzero(np.abs(got.pcm[:n] - want[:n]) > TOLERANCE[dec] * 1.001)[0]
                if len(got.pcm) != len(want) or len(bad):
                    fail(f"{name} {dec} seek to {t:.4f} s: {got.samples} samples, {len(want) // ch} expected; "
                         f"first difference at sample {bad[0] // ch if len(bad) else n // ch}")
            print(f"{name} {dec}: {'bit-exact' if not TOLERANCE[dec] else 'within one 16-bit step'} after every seek")


if __name__ == "__main__":
    import os
    if os.environ.get("MP3P_GST_SKIP"):
        skip(os.environ["MP3P_GST_SKIP"])
    plugin()
    cases = {"decode": case_decode, "seek": case_seek}
    if len(sys.argv) != 2 or sys.argv[1] not in cases:
        skip(f"usage: {sys.argv[0]} {'|'.join(cases)}")
    cases[sys.argv[1]]()
