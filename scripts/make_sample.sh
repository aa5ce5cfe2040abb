#!/bin/sh
# Makes samples/sample.mp3: about 3 s of a 440 Hz tone, encoded by lame -V2
# (variable bit rate, with a Xing/LAME information frame), tagged with an
# ID3v2.4 title, artist and album and a small PNG cover.
#
# Needs ffmpeg and lame; the tag is written with python3-mutagen when it is
# installed, else with ffmpeg. Usage: scripts/make_sample.sh [OUT]
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$here/samples/sample.mp3"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

for tool in ffmpeg lame; do
    command -v "$tool" >/dev/null 2>&1 || { echo "make_sample.sh: $tool is not installed" >&2; exit 1; }
done

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=3" \
    -af volume=0.5 -ac 2 -c:a pcm_s16le "$work/tone.wav"
lame --quiet -V2 "$work/tone.wav" "$work/tone.mp3"
# A 16x16 cover in a single colour keeps the picture at a few dozen bytes.
ffmpeg -nostdin -v error -f lavfi -i "color=c=0x3070b0:s=16x16:d=1" -frames:v 1 "$work/cover.png"

mkdir -p "$(dirname "$out")"
if /usr/bin/python3 -c 'import mutagen' 2>/dev/null; then
    cp "$work/tone.mp3" "$work/tagged.mp3"
    /usr/bin/python3 - "$work/tagged.mp3" "$work/cover.png" <<'EOF'
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, APIC
path, cover = sys.argv[1], sys.argv[2]
tag = ID3()
tag.add(TIT2(encoding=3, text="Sample Tone"))
tag.add(TPE1(encoding=3, text="mp3probe"))
tag.add(TALB(encoding=3, text="Samples"))
with open(cover, "rb") as f:
    tag.add(APIC(encoding=3, mime="image/png", type=3, desc="cover", data=f.read()))
tag.save(path, v2_version=4, padding=lambda info: 0)
EOF
else
    # ffmpeg keeps the encoder's frames (-c copy) and writes its own tag.
    ffmpeg -nostdin -v error -i "$work/tone.mp3" -i "$work/cover.png" -map 0:a -map 1:v -c copy \
        -id3v2_version 4 -metadata title="Sample Tone" -metadata artist="mp3probe" -metadata album="Samples" \
        -metadata:s:v title="cover" -metadata:s:v comment="Cover (front)" "$work/tagged.mp3"
fi
mv "$work/tagged.mp3" "$out"
echo "wrote $out ($(wc -c <"$out") bytes)"
