#!/bin/sh
# Checks the plug-in's dynamic symbols:
#  - it exports exactly the names of the version script, the one list of them;
#  - it imports only the C library functions of the allow-list, so a new
#    import (an allocator, a file or thread call, a logger) fails here;
#  - no dynamic relocation names an exported symbol: every reference inside
#    the library is bound to its own definition, and a host that defines one
#    of those names cannot capture it.
# usage: check_exports.sh LIBRARY [EXPORT_MAP [IMPORT_LIST [NM [READELF]]]]
# NM and READELF default to nm and readelf; a cross build passes its own.
set -eu
here=$(dirname "$0")
lib=$1
map=${2:-$here/exports.map}
allowed=${3:-$here/imports.txt}
nm=${4:-nm}
readelf=${5:-readelf}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The names between "global:" and "local:", one "name;" each.
sed -n '/global:/,/local:/p' "$map" | sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' | sort -u >"$work/expected"
"$nm" -D --defined-only "$lib" | awk '$2 ~ /^[TDRBVWi]$/ {print $3}' | sed 's/@.*//' | sort -u >"$work/actual"
if ! diff -u "$work/expected" "$work/actual"; then
    echo "export check: the exported set differs from $map (- expected, + actual)" >&2
    exit 1
fi

# A name followed by a machine (readelf's "Machine:" field) is allowed there only.
machine=$("$readelf" -h "$lib" | sed -n 's/^[[:space:]]*Machine:[[:space:]]*//p')
sed 's/#.*//' "$allowed" | awk -v machine="$machine" 'NF == 1 || (NF > 1 && substr($0, index($0, $2)) == machine) {print $1}' |
    sort -u >"$work/allowed"
"$nm" -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u >"$work/imports"
comm -23 "$work/imports" "$work/allowed" >"$work/unexpected"
if [ -s "$work/unexpected" ]; then
    echo "export check: the library imports symbols outside $allowed:" >&2
    sed 's/^/  /' "$work/unexpected" >&2
    exit 1
fi

# Relocation lines: offset, info, type, symbol value, then the symbol's name
# (REL and RELA alike); a relative relocation names no symbol.
"$readelf" -W -r "$lib" | awk '$3 ~ /^R_/ && NF >= 5 {print $5}' | sed 's/@.*//' | sort -u >"$work/relocated"
comm -12 "$work/relocated" "$work/expected" >"$work/unbound"
if [ -s "$work/unbound" ]; then
    echo "export check: these references inside the library go through the dynamic linker" >&2
    echo "and would bind to a host's symbol of the same name:" >&2
    sed 's/^/  /' "$work/unbound" >&2
    exit 1
fi
echo "export check: $(wc -l <"$work/actual") exports as listed, every internal reference bound;" \
    "imports: $(tr '\n' ' ' <"$work/imports")"
