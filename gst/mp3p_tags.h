/*
 * The file's tags as a GstTagList: every value the library answers, and
 * from GStreamer's own ID3 parsers, given the same tag bytes, the values the
 * library does not read (comment, BPM, ISRC, publisher, ReplayGain,
 * MusicBrainz IDs, the picture type, ...). Where both read a value the
 * library's answer stands.
 */
#ifndef MP3P_TAGS_H
#define MP3P_TAGS_H

#include <gst/gst.h>

#include "mp3p_library.h"

G_BEGIN_DECLS

/* The library's answers alone; `parser` may be null (a live stream has no
 * tag reader). */
GstTagList *mp3p_tags_from_library(const Mp3pLibrary *library, ParserHandle parser);

/* The library's answers over what GStreamer reads from the ID3v2 tag bytes
 * and the 128-byte ID3v1 record (either may be null). */
GstTagList *mp3p_tags_merge(GstTagList *library_tags, GBytes *id3v2, GBytes *id3v1);

/* A genre as ID3 writes it ("(13)", "13", "(13)Pop", "(RX)", "Rock") as its
 * name, or null for none (genre 255, an empty text). */
gchar *mp3p_tags_genre_name(const gchar *text);

G_END_DECLS

#endif /* MP3P_TAGS_H */
