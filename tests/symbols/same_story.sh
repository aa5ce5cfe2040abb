#!/bin/sh
# Runs the plain and the hostile host on the same files and compares what
# they print. usage: same_story.sh "RUN" PLAIN HOSTILE LIBRARY SAMPLE, where
# RUN is the shell words that start a target program (the emulator of a
# cross build, or nothing). Besides the bundled sample, which opens through
# its Xing frame, ffmpeg makes two files without one: a constant bit rate,
# whose first frame must be confirmed by the next header, and a variable
# one, whose duration query scans the file and builds the seek index.
set -eu
run=$1 plain=$2 hostile=$3 lib=$4 sample=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files=$sample
if command -v ffmpeg >/dev/null 2>&1; then
    for kind in "cbr -b:a 128k" "vbr -q:a 2"; do
        set -- $kind
        name=$1
        shift
        ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=5 -c:a libmp3lame "$@" -write_xing 0 \
            "$work/$name.mp3" || { echo "ffmpeg could not make $name.mp3" >&2; exit 1; }
        files="$files $work/$name.mp3"
    done
fi

for file in $files; do
    eval "$run \"\$plain\" \"\$lib\" \"\$file\"" >"$work/plain" || { echo "$file: the plain host failed" >&2; exit 1; }
    if ! eval "$run \"\$hostile\" \"\$lib\" \"\$file\"" >"$work/hostile"; then
        echo "$file: the host that defines every exported name failed: the library reached one of them" >&2
        exit 1
    fi
    if ! diff -u "$work/plain" "$work/hostile"; then
        echo "$file: the host that defines every exported name saw another file (- plain, + hostile)" >&2
        exit 1
    fi
    echo "$(basename "$file"): both hosts saw $(grep -c '^sample' "$work/plain") samples, $(wc -l <"$work/plain") lines alike"
done
if ! command -v ffmpeg >/dev/null 2>&1; then
    echo "ffmpeg is not installed; this test needs it for the files without a Xing frame"
    exit 77
fi
