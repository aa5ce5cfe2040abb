#!/bin/sh
# Runs the tests of a build tree with CTest and ends with what did not run
# and why: the number of skipped tests, then each reason with its count.
# usage: scripts/run_tests.sh [BUILD_DIR] [--quick] [CTEST_ARGS...]   (BUILD_DIR: build)
#   --quick      only the tests labelled quick (ctest -L quick): every test
#                but the few that take seconds each (tests/labels.cmake)
#   CTEST_ARGS   passed on, e.g. -j6, -R Seek, -L peer, -LE long
# Without -j (or CTEST_PARALLEL_LEVEL) the tests run 4 at a time.
# The exit status is CTest's: skips alone do not fail the run.
set -u
build=build
case ${1:-} in
-*|'') ;;
*) build=$1; shift ;;
esac
report=$(mktemp)
trap 'rm -f "$report"' EXIT

# --quick becomes a label filter; the rest goes to CTest as it is.
parallel=${CTEST_PARALLEL_LEVEL:+given}
for arg do
    shift
    case $arg in
    --quick) set -- "$@" -L quick ;;
    -j*|--parallel*) parallel=given; set -- "$@" "$arg" ;;
    *) set -- "$@" "$arg" ;;
    esac
done
[ -n "$parallel" ] || set -- -j4 "$@"

ctest --test-dir "$build" --output-on-failure --output-junit "$report" "$@"
status=$?

# CTest's JUnit report holds every test's output. A skipped GoogleTest test
# prints "FILE:LINE: Skipped" and its reason on the next line; a skipped
# script test gives its reason as its last line.
awk '
function unescape(s) {
    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
    gsub(/&amp;/, "\\&", s)
    return s
}
/<testcase / { ++tests; skipped = 0; in_out = 0; reason = ""; last = ""; take = 0 }
/<skipped/ { skipped = 1 }
/<system-out>/ { in_out = 1; sub(/.*<system-out>/, "") }
in_out {
    line = $0
    if (line ~ /<\/system-out>/) { sub(/<\/system-out>.*/, "", line); in_out = 0 }
    line = unescape(line)
    if (take) { if (line != "") reason = line; take = 0 }
    if (reason == "" && line ~ /: Skipped$/) take = 1
    if (line != "" && line !~ /^\[/) last = line
}
/<\/testcase>/ && skipped {
    if (reason == "") reason = last != "" ? last : "(no reason given)"
    count[reason]++
    ++total
}
END {
    if (total == 0) { printf "\nNo test was skipped (%d tests).\n", tests; exit }
    printf "\n%d of %d tests were skipped:\n", total, tests
    for (r in count) printf "%6d  %s\n", count[r], r | "sort -rn"
    close("sort -rn")
    printf "README.md (\"Skipped tests\") says what each of these needs.\n"
}' "$report"
exit $status
