#!/bin/sh
# Checks the plug-in's dynamic symbols: exactly the expected exports, and no
# import of an allocator, file, thread, locale or exception symbol.
# usage: check_exports.sh LIBRARY EXPECTED_LIST
set -eu
lib=$1
expected=$2
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT

nm -D --defined-only "$lib" | awk '$2 ~ /^[TDRBVW]$/ {print $3}' | sed 's/@.*//' | sort -u >"$actual"
if ! diff -u "$expected" "$actual"; then
    echo "export check: the exported set differs from $expected (- expected, + actual)" >&2
    exit 1
fi

forbidden='^(malloc|calloc|realloc|free|posix_memalign|aligned_alloc|memalign|_Zn[wa]|_Zd[la]|__cxa_(allocate|throw|begin_catch|end_catch|rethrow|guard)|_Unwind_|__gxx_personality|open|open64|fopen|fopen64|fread|fwrite|fclose|read|write|close|lseek|pread|mmap|stat|pthread_|thrd_|mtx_|syslog|printf|fprintf|puts|perror|std|__android_log)'
imports=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
bad=$(printf '%s\n' "$imports" | grep -E "$forbidden" || true)
if [ -n "$bad" ]; then
    echo "export check: the library imports forbidden symbols:" >&2
    printf '  %s\n' $bad >&2
    exit 1
fi
echo "export check: $(wc -l <"$actual") exports as expected; imports: $(printf '%s ' $imports)"
