#!/usr/bin/env bash
# Two builds of the library against each other: everything a host learns
# from opening the given files (bench/open_answers), line by line. The host
# calls, which a change of the read plan alters by design, are shown apart,
# and so is the stream description's has_id3v1, which a build that looks at
# the last 128 bytes behind an ID3v2 tag too knows where an older one did not.
#
#   bench/compare_open.sh OLD.so NEW.so [--flags N] FILE...
#
# Exits 0 when every answer is the same, 1 when one differs (the diff is
# printed), 2 on bad arguments.
set -euo pipefail
[ $# -ge 3 ] || { sed -n '2,9p' "$0" >&2; exit 2; }
old=$1 new=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
prog=${OPEN_ANSWERS:-$here/../build/bench/open_answers}
[ -x "$prog" ] || { echo "compare_open.sh: $prog not built (or set OPEN_ANSWERS)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$prog" "$old" "$@" >"$work/old"
"$prog" "$new" "$@" >"$work/new"
echo "host reads per open, old: $(awk '/^calls/ { n += $4; f++ } END { printf "%.2f over %d files", n / f, f }' "$work/old")"
echo "host reads per open, new: $(awk '/^calls/ { n += $4; f++ } END { printf "%.2f over %d files", n / f, f }' "$work/new")"
echo "has_id3v1 answers that differ: $(diff <(grep '^id3v1' "$work/old") <(grep '^id3v1' "$work/new") | grep -c '^>' || true)"
if diff <(grep -v '^calls\|^id3v1' "$work/old") <(grep -v '^calls\|^id3v1' "$work/new"); then
    echo "the same answers for every file"
else
    exit 1
fi
