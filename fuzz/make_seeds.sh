#!/usr/bin/env bash
# Remakes the committed seeds of fuzz_id3 and fuzz_frame_search from real
# encoders and taggers (lame, twolame, ffmpeg, mutagen, eyeD3); the seeds of
# fuzz_parser are written by the target itself (FUZZ_PARSER_WRITE_SEEDS).
# Every seed is cut small: libFuzzer mutates short inputs best.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1" -ar 44100 -ac 2 "$work/s44.wav"
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1" -ar 8000 -ac 1 "$work/s8.wav"
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1" -ar 22050 -ac 2 "$work/s22.wav"
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1" -ar 48000 -ac 2 "$work/s48.wav"

# ---- fuzz_frame_search: a few KiB of frames of every version and layer there is an encoder for.
out=seeds/frame_search
rm -rf "$out" && mkdir -p "$out"
lame --quiet -V 2 "$work/s44.wav" "$work/v2.mp3"
lame --quiet -b 128 -t "$work/s44.wav" "$work/cbr.mp3"
lame --quiet -p -b 64 -t "$work/s22.wav" "$work/mpeg2_crc.mp3"
lame --quiet -m m -b 16 "$work/s8.wav" "$work/mpeg25.mp3"
twolame --quiet -b 192 "$work/s48.wav" "$work/l2.mp2"
head -c 3000 "$work/v2.mp3" > "$out/lame_v2_xing.bin"
head -c 2000 "$work/cbr.mp3" > "$out/lame_cbr128.bin"
head -c 1500 "$work/mpeg2_crc.mp3" > "$out/lame_mpeg2_crc.bin"
head -c 1200 "$work/mpeg25.mp3" > "$out/lame_mpeg25_info.bin"
head -c 2500 "$work/l2.mp2" > "$out/twolame_layer2.bin"
# A frame cut short, and garbage with a false sync in front of real frames.
head -c 700 "$work/cbr.mp3" > "$out/cut_frame.bin"
{ printf '\377\373\220garbage\377\000'; head -c 1500 "$work/cbr.mp3"; } > "$out/false_sync_then_frames.bin"

# ---- fuzz_id3: tags made by mutagen and eyeD3 over a little audio, each
# followed by the target's two control bytes (FileOps faults, then flags).
out=seeds/id3
rm -rf "$out" && mkdir -p "$out"
head -c 1200 "$work/cbr.mp3" > "$work/audio.mp3"
tagged() {  # name, ID3v2 version (3 or 4), control bytes as \ooo escapes
    local name=$1 version=$2 controls=$3
    cp "$work/audio.mp3" "$work/$name.mp3"
    "$py" - "$work/$name.mp3" "$version" <<'PY'
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TPE2, TCOM, TDRC, TCON, TRCK, TPOS, TCOP, COMM, APIC
path, version = sys.argv[1], int(sys.argv[2])
t = ID3()
t.add(TIT2(encoding=3 if version == 4 else 1, text="Title \u00e9\u4e2d"))
t.add(TPE1(encoding=0, text="Artist"))
t.add(TALB(encoding=1, text="Album"))
t.add(TPE2(encoding=3 if version == 4 else 1, text=["Band", "Second value"]))
t.add(TCOM(encoding=0, text="Composer"))
t.add(TDRC(encoding=0, text="2024"))
t.add(TCON(encoding=0, text="(13)"))
t.add(TRCK(encoding=0, text="3/12"))
t.add(TPOS(encoding=0, text="1/2"))
t.add(TCOP(encoding=0, text="(c) someone"))
t.add(COMM(encoding=0, lang="eng", desc="iTunSMPB", text=" 00000000 00000210 000003E8 0000000000001234"))
t.add(APIC(encoding=0, mime="image/png", type=3, desc="", data=b"\x89PNG\r\n\x1a\n" + bytes(range(40))))
t.save(path, v2_version=version, padding=lambda info: 0)
PY
    printf "$controls" >> "$work/$name.mp3"
    cp "$work/$name.mp3" "$out/$name.bin"
}
tagged id3v24_all_fields 4 '\000\001'
tagged id3v23_all_fields 3 '\000\000'
tagged id3v23_read_fails_second 3 '\005\000'
tagged id3v24_seeks_fail 4 '\020\001'
tagged id3v23_tell_zero_size_4g 3 '\140\002'
tagged id3v24_rewritten_while_read 4 '\200\000'
tagged id3v23_read_claims_more 3 '\003\010'
# ID3v1.1 only.
cp "$work/audio.mp3" "$work/v1.mp3"
eyeD3 --quiet --v1 -t "V1 title" -a "V1 artist" -A "V1 album" -Y 1999 -n 7 -G Rock "$work/v1.mp3" >/dev/null 2>&1
{ cat "$work/v1.mp3"; printf '\000\000'; } > "$out/id3v1_only.bin"
{ cat "$work/v1.mp3"; printf '\012\000'; } > "$out/id3v1_third_read_returns_zero.bin"
# Tags no tagger here writes: ID3v2.2 (three-letter frames, PIC) and an
# unsynchronised ID3v2.3 tag, built by hand in front of the same audio.
"$py" - "$work/audio.mp3" "$out" <<'PY'
import sys
audio, out = open(sys.argv[1], "rb").read(), sys.argv[2]
def synchsafe(n):
    return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
def v22(fid, data):
    return fid + len(data).to_bytes(3, "big") + data
body = (v22(b"TT2", b"\0Old title") + v22(b"TP1", b"\x01\xff\xfeA\0r\0t\0") + v22(b"TRK", b"\x004/9")
        + v22(b"COM", b"\0engiTunSMPB\0 00000000 00000240 00000100 0000000000000400")
        + v22(b"PIC", b"\0JPG\x03\0" + b"\xff\xd8\xff\xe0" + bytes(20)))
open(out + "/id3v22_hand_built.bin", "wb").write(b"ID3\x02\x00\x00" + synchsafe(len(body)) + body + audio + b"\0\0")
body = b"TIT2" + (12).to_bytes(4, "big") + b"\0\0" + b"\0Un\xff\x00\xe9sync\xff\x00\x00"
tag = b"ID3\x03\x00\x80" + synchsafe(len(body)) + body
open(out + "/id3v23_unsync.bin", "wb").write(tag + audio + b"\0\0")
PY
ls -l seeds/frame_search seeds/id3 | awk '{print $5, $9}'
