#!/usr/bin/env bash
# Every speed goal in one run: callgrind instruction counts per open, per
# frame, per seek and per tag read (the parser beside each peer and floor),
# then bench_goals' interleaved timing rounds, whose goal table takes the
# delivery instruction count from the first step.
#
#   bench/goals.sh [--build DIR] [--cpu N] [--rounds N] [--jobs N] [--catalogue N]
#                  [--no-callgrind] [--no-times]
#
#   --build DIR     the build folder holding bench/bench_goals (default: build)
#   --cpu N         pin the timing rounds to CPU N with taskset
#   --rounds N      timing rounds (default 15)
#   --jobs N        callgrind runs at once (default 4); counts do not depend on it
#   --catalogue N   files of the cold catalogue scan (default 300; 0: none)
#   --no-callgrind  reuse DIR/bench/instructions.txt from an earlier run
#   --no-times      counts only
#
# The machine's load is printed before and after the timed rounds: the time
# ratios move with it (the counts do not), so a run on a busy machine is
# worth its spread, not its median alone.
set -euo pipefail

build=build cpu= rounds=15 jobs=4 callgrind=1 times=1 catalogue=300
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --catalogue) catalogue=$2; shift 2 ;;
    --no-callgrind) callgrind=0; shift ;;
    --no-times) times=0; shift ;;
    *) sed -n '2,20p' "$0" >&2; exit 2 ;;
    esac
done
load() { echo "machine load ($1): $(cut -d' ' -f1-3 /proc/loadavg) over 1, 5 and 15 minutes, $(nproc) CPUs"; }

prog=$build/bench/bench_goals
counts=$build/bench/instructions.txt
[ -x "$prog" ] || { echo "goals.sh: $prog not built" >&2; exit 1; }

# Makes the test files before the parallel runs, which would otherwise race.
"$prog" --prepare

if [ "$callgrind" = 1 ]; then
    command -v valgrind >/dev/null || { echo "goals.sh: valgrind is not installed" >&2; exit 1; }
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    # One callgrind run per case: "case repeat" in, "case instructions units
    # host-instructions entry-instructions" out: those inside the host's
    # Stream::read, and those of the sample entry point less the host
    # callbacks it called (the library's own share of delivery). Opens from a
    # file are left out: their cost is in the kernel, which callgrind does
    # not see.
    count_one() {
        local name=$1 repeat=$2 out units ir host entry
        out=$work/$(echo "$name" | tr / _)
        units=$(valgrind --tool=callgrind --callgrind-out-file="$out.cg" --collect-atstart=no \
            --toggle-collect=mp3bench_counted_op "$prog" --count "$name" --repeat "$repeat" 2>"$out.log" |
            awk '$1 == "units" { print $2 }')
        ir=$(awk '$1 == "totals:" { print $2 }' "$out.cg" 2>/dev/null)
        callgrind_annotate --inclusive=yes --threshold=100 "$out.cg" >"$out.annotated" 2>/dev/null || true
        inclusive() {  # a function's inclusive count, 0 when it did not run
            awk -v f="$1" 'index($0, f) { gsub(",", "", $1); print $1; found = 1; exit } END { if (!found) print 0 }' \
                "$out.annotated"
        }
        host=$(inclusive 'mp3bench::Stream::read(')
        entry=$(inclusive ':MP3ParserGetFileNextSample')
        [ "$entry" != 0 ] &&
            entry=$((entry - $(inclusive 'mp3bench::s_read(') - $(inclusive 'mp3bench::request_buffer(')))
        if [ -n "$units" ] && [ -n "$ir" ]; then
            echo "$name $ir $units ${host:-0} ${entry:-0}" >"$out.count"
        else
            echo "goals.sh: callgrind run of $name failed (see below)" >&2
            tail -5 "$out.log" >&2
        fi
    }
    export -f count_one
    export prog work
    # glibc copies and fills large blocks with "rep movsb" / "rep stosb",
    # whose every byte callgrind counts as an instruction; with these
    # thresholds out of reach it uses its vector loops, whose counts follow
    # the work as the time does.
    export GLIBC_TUNABLES=glibc.cpu.x86_rep_movsb_threshold=2147483647:glibc.cpu.x86_rep_stosb_threshold=2147483647
    "$prog" --list | grep -v '^open-file/\|^open-cold/' | xargs -P "$jobs" -n 2 bash -c 'count_one "$0" "$1"'
    cat "$work"/*.count | sort >"$counts"
    echo "instruction counts: $counts"
fi

if [ "$times" = 1 ]; then
    pin=()
    [ -n "$cpu" ] && pin=(taskset -c "$cpu")
    load "before the timed rounds"
    "${pin[@]}" "$prog" --rounds "$rounds" --instructions "$counts"
    if [ "$catalogue" -gt 0 ]; then
        probe=()
        [ -x "$build/mp3probe" ] && probe=(--probe "$build/mp3probe")
        "${pin[@]}" "$prog" --catalogue "$catalogue" --rounds 5 "${probe[@]}"
    fi
    load "after them"
elif [ -f "$counts" ]; then
    "$prog" --rounds 0 --instructions "$counts"
fi
