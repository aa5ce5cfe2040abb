#!/bin/sh
# The library as a host project sees it. usage: consumer.sh STEP, with
#   install           cmake --install into a fresh prefix, and check what is there
#   pkg-config        build host.c with pkg-config's flags against the prefix, play the sample
#   find-package      build host.c through find_package(mp3parser CONFIG), play the sample
#   installed-probe   run the installed mp3probe on the sample
#   add-subdirectory  build the source tree inside a host project, play the sample, run its mp3probe
# CTest sets: MP3P_BUILD (this build tree), MP3P_SOURCE, MP3P_WORK (scratch
# folder), MP3P_RUN (words that start a target program: the emulator or
# nothing), MP3P_CC, MP3P_CFLAGS, MP3P_CMAKE_ARGS (toolchain file and
# compilers for the host projects), MP3P_SUBDIRECTORY_ARGS, MP3P_SOVERSION,
# MP3P_LIBRARY_VERSION, MP3P_READELF, MP3P_WITH_PROBE (1: mp3probe is built).
set -eu
step=$1
prefix=$MP3P_WORK/prefix
sample=$MP3P_SOURCE/samples/sample.mp3
here=$(cd "$(dirname "$0")" && pwd)
libdir=$prefix/lib

target() { eval "$MP3P_RUN \"\$@\""; }
fail() { echo "consumer $step: $*" >&2; exit 1; }
host_cmake() {  # SOURCE BUILD ARGS...: configure and build a host project
    src=$1 bld=$2
    shift 2
    rm -rf "$bld"
    # shellcheck disable=SC2086
    cmake -S "$src" -B "$bld" $MP3P_CMAKE_ARGS -DCMAKE_C_FLAGS="$MP3P_CFLAGS" -DMP3P_TESTS_DIR="$MP3P_SOURCE/tests" \
        "$@" >"$bld.log" 2>&1 || { cat "$bld.log" >&2; fail "configure of $src failed"; }
    cmake --build "$bld" -j4 >>"$bld.log" 2>&1 || { cat "$bld.log" >&2; fail "build of $src failed"; }
}

case $step in
install)
    rm -rf "$MP3P_WORK"
    mkdir -p "$MP3P_WORK"
    cmake --install "$MP3P_BUILD" --prefix "$prefix" >"$MP3P_WORK/install.log" || fail "cmake --install failed"
    probe=
    [ "$MP3P_WITH_PROBE" = 1 ] && probe=bin/mp3probe
    for f in lib/libmp3parser.so.$MP3P_LIBRARY_VERSION include/mp3parser.h $probe lib/pkgconfig/mp3parser.pc \
        lib/cmake/mp3parser/mp3parserConfig.cmake lib/cmake/mp3parser/mp3parserConfigVersion.cmake \
        lib/cmake/mp3parser/mp3parserTargets.cmake share/doc/mp3parser/README.md \
        share/doc/mp3parser/integrators-guide.md; do
        [ -f "$prefix/$f" ] || fail "$f is not installed"
    done
    [ "$(readlink "$libdir/libmp3parser.so.$MP3P_SOVERSION")" = "libmp3parser.so.$MP3P_LIBRARY_VERSION" ] ||
        fail "libmp3parser.so.$MP3P_SOVERSION does not lead to libmp3parser.so.$MP3P_LIBRARY_VERSION"
    [ "$(readlink "$libdir/libmp3parser.so")" = "libmp3parser.so.$MP3P_SOVERSION" ] ||
        fail "libmp3parser.so does not lead to libmp3parser.so.$MP3P_SOVERSION"
    soname=$(${MP3P_READELF:-readelf} -d "$libdir/libmp3parser.so.$MP3P_LIBRARY_VERSION" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = "libmp3parser.so.$MP3P_SOVERSION" ] || fail "the soname is '$soname'"
    echo "installed into $prefix"
    ;;
pkg-config)
    command -v pkg-config >/dev/null || { echo "pkg-config is not installed; this test needs it"; exit 77; }
    flags=$(PKG_CONFIG_LIBDIR=$libdir/pkgconfig pkg-config --cflags --libs mp3parser) || fail "pkg-config knows no mp3parser"
    # shellcheck disable=SC2086
    "$MP3P_CC" -std=c99 -Wall -Wextra -pedantic -Werror $MP3P_CFLAGS -I"$MP3P_SOURCE/tests" "$here/host.c" $flags \
        -Wl,-rpath,"$libdir" -o "$MP3P_WORK/pkg_config_host" || fail "the host does not build with: $flags"
    out=$(target "$MP3P_WORK/pkg_config_host" "$sample") || fail "the host failed: $out"
    echo "pkg-config host: $out"
    ;;
find-package)
    # As a host finds it: by its prefix, also through a cross toolchain file
    # of cmake/toolchains/, which makes every CMAKE_PREFIX_PATH entry a root.
    host_cmake "$here/find_package" "$MP3P_WORK/find_package" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_BUILD_RPATH="$libdir"
    out=$(target "$MP3P_WORK/find_package/host" "$sample") || fail "the host failed: $out"
    echo "find_package host: $out"
    ;;
installed-probe)
    target "$prefix/bin/mp3probe" --verbose "$sample" >"$MP3P_WORK/probe.out" 2>&1 || { cat "$MP3P_WORK/probe.out" >&2; fail "mp3probe failed"; }
    grep -q "$libdir/libmp3parser.so.$MP3P_SOVERSION" "$MP3P_WORK/probe.out" ||
        { cat "$MP3P_WORK/probe.out" >&2; fail "mp3probe did not load the installed library"; }
    echo "installed mp3probe loaded $libdir/libmp3parser.so.$MP3P_SOVERSION"
    ;;
add-subdirectory)
    mkdir -p "$MP3P_WORK"
    # shellcheck disable=SC2086
    host_cmake "$here/add_subdirectory" "$MP3P_WORK/add_subdirectory" -DMP3P_SOURCE="$MP3P_SOURCE" $MP3P_SUBDIRECTORY_ARGS
    out=$(target "$MP3P_WORK/add_subdirectory/host" "$sample") || fail "the host failed: $out"
    echo "add_subdirectory host: $out"
    [ "$MP3P_WITH_PROBE" = 1 ] || exit 0
    target "$MP3P_WORK/add_subdirectory/mp3parser/mp3probe" "$sample" >"$MP3P_WORK/subdirectory_probe.out" 2>&1 ||
        { cat "$MP3P_WORK/subdirectory_probe.out" >&2; fail "its mp3probe failed"; }
    echo "add_subdirectory mp3probe ran on the sample"
    ;;
*)
    echo "usage: $0 install|pkg-config|find-package|installed-probe|add-subdirectory" >&2
    exit 2
    ;;
esac
