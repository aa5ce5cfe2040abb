#!/bin/sh
# Installs with apt-get what building mp3parser needs, and on request what
# its tests and CI need. Packages already there are left alone, so running it
# again changes nothing; sudo is used when not run as root.
#
#   scripts/setup.sh            the library and mp3probe: a C++20 compiler, CMake,
#                               and mp3probe's command-line and JSON libraries
#   scripts/setup.sh --tests    also everything the tests use: GoogleTest, the
#                               encoders, taggers and checkers that make and
#                               judge the real files, pkg-config, the
#                               benchmarks' libraries, and GStreamer for the
#                               element in gst/
#   scripts/setup.sh --ci       also what CI adds: clang for the fuzz targets,
#                               the cross compilers and qemu-user for the
#                               aarch64, armhf and s390x test runs
set -eu

build_packages="cmake g++ make libcli11-dev nlohmann-json3-dev"
test_packages="libgtest-dev pkg-config binutils lame twolame ffmpeg python3 python3-mutagen eyed3 id3v2
    kid3-cli mediainfo mpg123 libbenchmark-dev libmpg123-dev libavformat-dev"
# the GStreamer element (gst/): its build, and the players, plugins and Python bindings its tests drive
test_packages="$test_packages libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
    gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
    gstreamer1.0-libav python3-gst-1.0 python3-numpy"
ci_packages="clang libclang-rt-14-dev qemu-user googletest g++-aarch64-linux-gnu g++-arm-linux-gnueabihf
    g++-s390x-linux-gnu"

wanted=$build_packages
for option in "$@"; do
    case $option in
    --tests) wanted="$wanted $test_packages" ;;
    --ci) wanted="$wanted $test_packages $ci_packages" ;;
    -h | --help)
        sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
        exit 0
        ;;
    *)
        echo "setup.sh: unknown option $option (try --help)" >&2
        exit 2
        ;;
    esac
done

missing=
for package in $wanted; do
    case " $missing " in *" $package "*) continue ;; esac
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing="$missing $package"
done
if [ -z "$missing" ]; then
    echo "setup.sh: everything is installed"
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=
elif command -v sudo >/dev/null 2>&1; then
    as_root=sudo
else
    echo "setup.sh: these packages are missing and installing them needs root or sudo:$missing" >&2
    exit 1
fi
echo "setup.sh: installing$missing"
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
