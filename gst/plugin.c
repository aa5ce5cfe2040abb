/*
 * The mp3parser plugin: one element, mp3parserdemux. Registering it does
 * not load the parser library; the first stream that needs it does.
 */
#include <gst/gst.h>

#include "gstmp3parserdemux.h"

#ifndef PACKAGE
#define PACKAGE "mp3parser"
#endif
#ifndef MP3P_PLUGIN_VERSION
#define MP3P_PLUGIN_VERSION "0"
#endif

static gboolean plugin_init(GstPlugin *plugin) {
    return gst_element_register(plugin, "mp3parserdemux", GST_MP3_PARSER_DEMUX_RANK, GST_TYPE_MP3_PARSER_DEMUX);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, mp3parser,
                  "MPEG audio framing, tags, seeking and gapless playback by libmp3parser", plugin_init,
                  MP3P_PLUGIN_VERSION, "Proprietary", "mp3parser", "https://example.invalid/mp3parser")
