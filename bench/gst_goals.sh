#!/usr/bin/env bash
# The GStreamer element's goals in one run, against id3demux ! mpegaudioparse
# on 60-minute CBR (lame -b 128) and VBR (lame -V2) files: parse CPU, decode
# wall time, the first and later accurate seeks, sample drift, peak memory and
# playbin end to end, then the goal table (bench/gst_bench.c says how each is
# measured).
#
#   bench/gst_goals.sh [--build DIR] [--rounds N] [--cpu N]
#
#   --build DIR   the build folder with gst/libgstmp3parser.so and bench/gst_bench (default: build)
#   --rounds N    rounds of each timed case, interleaved; medians are reported (default 5)
#   --cpu N       pin the run to CPU N with taskset (the pipelines' threads share it)
#
# The files are encoded once into DIR/benchdata (MP3P_BENCHDATA names another
# folder); the first run takes a minute for that.
set -euo pipefail

build=build rounds=5 cpu=
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    *) sed -n '2,16p' "$0" >&2; exit 2 ;;
    esac
done

prog=$build/bench/gst_bench
[ -x "$prog" ] || { echo "gst_goals.sh: $prog not built (the GStreamer plugin and MP3P_BENCH)" >&2; exit 1; }
for tool in ffmpeg lame; do
    command -v $tool >/dev/null || { echo "gst_goals.sh: $tool is not installed (scripts/setup.sh --tests)" >&2; exit 1; }
done
data=${MP3P_BENCHDATA:-$build/benchdata}
mkdir -p "$data"

# A stereo signal whose noise level wanders, so that the VBR encode varies
# (bench_common.h's), encoded by lame as a player meets it: an Info frame
# with the gapless values (CBR) or a Xing frame with its table (VBR).
encode() {
    local out=$data/$1 options=$2
    [ -s "$out" ] && return 0
    echo "encoding $out (60 min, lame $options) ..." >&2
    ffmpeg -hide_banner -loglevel error -f lavfi -i "aevalsrc=exprs='0.25*sin(2*PI*440*t*(1+0.3*sin(0.1*t)))+0.15*(random(0)-0.5)*(1+sin(0.7*t))|0.25*sin(2*PI*330*t)+0.15*(random(1)-0.5)*(1+cos(0.3*t))':s=44100:d=3600" \
        -f s16le -ac 2 - | lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian $options - "$out.tmp" &&
        mv "$out.tmp" "$out"
}
encode gst_cbr_60m.mp3 "-b 128" &
encode gst_vbr_60m.mp3 "-V2" &
wait

pin=()
[ -n "$cpu" ] && pin=(taskset -c "$cpu")
export GST_PLUGIN_PATH=$build/gst
export GST_REGISTRY=$build/bench/gst-registry.bin
export MP3PARSER_LIBRARY=${MP3PARSER_LIBRARY:-$build/libmp3parser.so.1}
"${pin[@]}" "$prog" --rounds "$rounds" "$data/gst_cbr_60m.mp3" "$data/gst_vbr_60m.mp3"
