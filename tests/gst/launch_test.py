#!/usr/bin/python3
"""The README's pipeline on the bundled sample:

    gst-launch-1.0 filesrc location=samples/sample.mp3 ! mp3parserdemux ! mpg123audiodec ! audioconvert \\
        ! wavenc ! filesink location=out.wav

gives the samples of id3demux ! mpegaudioparse, trimmed to the source's
3 s (ffmpeg's count, which trims lame's delay and padding too).

    launch_test.py wav
"""
import os
import struct
import subprocess
import sys
import tempfile

from gstcommon import element, fail, ffmpeg_decode, np, skip, tool, tool_env


def wav_samples(path):
    """The data chunk and the channel count of a WAV file."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        fail(f"{path} is not a WAV file")
    at, channels, payload = 12, 0, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if kind == b"fmt ":
            channels = struct.unpack("<H", data[at + 10:at + 12])[0]
        elif kind == b"data":
            payload = data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    if payload is None or not channels:
        fail(f"{path} has no fmt or data chunk")
    return payload, channels


def case_wav():
    tool("gst-launch-1.0")
    element("mpg123audiodec")
    sample = os.path.join(os.environ.get("MP3P_SOURCE_DIR", "."), "samples", "sample.mp3")
    if not os.path.exists(sample):
        skip(f"{sample} is absent")
    with tempfile.TemporaryDirectory() as work:
        outs = {}
        for name, chain in (("ours", "mp3parserdemux"), ("reference", "id3demux ! mpegaudioparse")):
            out = os.path.join(work, name + ".wav")
            cmd = (["gst-launch-1.0", "-q", "filesrc", f"location={sample}", "!"] + chain.split() +
                   ["!", "mpg123audiodec", "!", "audioconvert", "!", "wavenc", "!", "filesink", f"location={out}"])
            run = subprocess.run(cmd, env=tool_env(), capture_output=True, text=True, timeout=60)
            if run.returncode != 0:
                fail(f"{' '.join(cmd)}: {run.stderr[-2000:]}")
            outs[name] = wav_samples(out)
    (ours, channels), (reference, _) = outs["ours"], outs["reference"]
    if ours != reference:
        fail(f"out.wav holds {len(ours)} bytes of samples, the reference chain {len(reference)}, or they differ")
    ff = ffmpeg_decode(sample, channels)
    frames = len(ours) // (4 * channels)  # wavenc writes audioconvert's F32 here
    if frames != len(ff) // channels or frames != 3 * 44100:
        fail(f"out.wav: {frames} samples, ffmpeg {len(ff) // channels}")
    print(f"out.wav: the reference chain's {frames} samples, trimmed to 3 s")


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] != "wav":
        skip(f"usage: {sys.argv[0]} wav")
    if os.environ.get("MP3P_GST_SKIP"):
        skip(os.environ["MP3P_GST_SKIP"])
    case_wav()
