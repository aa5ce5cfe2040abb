#!/usr/bin/python3
"""What ffprobe and mediainfo say of a file's MPEG audio stream, one
key=value line each: mediainfo.version (1, 2, 2.5), mediainfo.layer (1 to 3),
mediainfo.mode (its channel-mode text, empty when it names none),
mediainfo.encoder (empty unless it is plain text), ffprobe.codec (mp1, mp2,
mp3), ffprobe.layout (mono, stereo), ffprobe.rate, ffprobe.encoder (the
stream's encoder tag, empty when there is none)."""
import json
import subprocess
import sys


def run(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


def main(path):
    media = json.loads(run("mediainfo", "--Output=JSON", path))
    audio = [t for t in media["media"]["track"] if t["@type"] == "Audio"][0]
    encoder = audio.get("Encoded_Library", "")
    print("mediainfo.version=%s" % audio.get("Format_Version", ""))
    print("mediainfo.layer=%s" % audio.get("Format_Profile", "").replace("Layer ", ""))
    print("mediainfo.mode=%s" % audio.get("Format_Settings_Mode", ""))
    print("mediainfo.encoder=%s" % (encoder if isinstance(encoder, str) else ""))

    probe = json.loads(run("ffprobe", "-v", "error", "-select_streams", "a:0", "-show_streams", "-of", "json", path))
    stream = probe["streams"][0]
    print("ffprobe.codec=%s" % stream["codec_name"])
    print("ffprobe.layout=%s" % stream.get("channel_layout", ""))
    print("ffprobe.rate=%s" % stream["sample_rate"])
    print("ffprobe.encoder=%s" % stream.get("tags", {}).get("encoder", ""))


if __name__ == "__main__":
    main(sys.argv[1])
