#!/bin/sh
# The installed plugin (the consumer.install step's prefix) finds the
# installed library through its run path, $ORIGIN/.. of lib/gstreamer-1.0,
# and plays the bundled sample. CTest sets MP3P_PREFIX, MP3P_SOURCE_DIR,
# GST_REGISTRY, MP3P_GST_SKIP.
set -eu
[ -n "${MP3P_GST_SKIP:-}" ] && { echo "$MP3P_GST_SKIP"; exit 77; }
command -v gst-launch-1.0 >/dev/null || { echo "gst-launch-1.0 is not installed (gstreamer1.0-tools)"; exit 77; }
plugins=$(find "$MP3P_PREFIX" -name libgstmp3parser.so -path '*gstreamer-1.0*' | head -1)
[ -n "$plugins" ] || { echo "the plugin is not installed under $MP3P_PREFIX"; exit 1; }
unset MP3PARSER_LIBRARY LD_LIBRARY_PATH
out=$(GST_PLUGIN_PATH=$(dirname "$plugins") GST_DEBUG=mp3parserdemux:4 gst-launch-1.0 -q \
    filesrc location="$MP3P_SOURCE_DIR/samples/sample.mp3" ! mp3parserdemux ! fakesink 2>&1) ||
    { echo "$out"; echo "the installed plugin did not play the sample"; exit 1; }
library=$(echo "$out" | sed -n 's/.*library \(.*libmp3parser\.so[^ ]*\) (.*/\1/p' | head -1)
case $library in
"$MP3P_PREFIX"/*) echo "the installed plugin loaded $library" ;;
*) echo "$out"; echo "the installed plugin loaded '$library', not the library under $MP3P_PREFIX"; exit 1 ;;
esac
