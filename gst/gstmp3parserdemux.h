/*
 * mp3parserdemux: MPEG audio (ID3 tags, framing, time stamps, duration,
 * seeking and gapless trimming) read by libmp3parser, in place of
 * id3demux ! mpegaudioparse.
 */
#ifndef GST_MP3_PARSER_DEMUX_H
#define GST_MP3_PARSER_DEMUX_H

#include <gst/gst.h>

#include "mp3p_library.h"
#include "mp3p_source.h"

G_BEGIN_DECLS

#define GST_TYPE_MP3_PARSER_DEMUX (gst_mp3_parser_demux_get_type())
G_DECLARE_FINAL_TYPE(GstMp3ParserDemux, gst_mp3_parser_demux, GST, MP3_PARSER_DEMUX, GstElement)

/* Above mpegaudioparse (primary + 2) and id3demux (primary), so that
 * decodebin and playbin try the element first. */
#define GST_MP3_PARSER_DEMUX_RANK (GST_RANK_PRIMARY + 10)

/* A frame read and stamped, waiting for its turn downstream. */
typedef struct {
    GstBuffer *buffer;
    guint64 pos;           /* its first sample, counted from the clock's base */
    guint spf;
    gboolean absolute;     /* pos counts from the stream's first sample */
    guint rate;
    GstClockTime base;
} Mp3pFrame;

struct _GstMp3ParserDemux {
    GstElement parent;

    GstPad *sinkpad, *srcpad;
    gboolean srcpad_added;

    const Mp3pLibrary *lib;
    Mp3pSource *source;
    gboolean push_mode;
    gboolean live;            /* push mode from a source that cannot seek */

    /* Every library call and every read of the source goes under this. */
    GMutex lib_lock;
    ParserHandle parser;
    Mp3StreamInfo info;
    gboolean have_info;

    /* The stream as the open found it; the streaming thread's, or set before
     * it starts. */
    guint rate, spf, layer;
    gboolean gapless;          /* encoder delay and padding known, Layer III */
    guint64 delay, padding;
    guint64 start_trim;        /* samples of decoder output before the audio: delay + decoder delay */
    guint64 total;             /* samples of the stream, when counted */
    gboolean total_known;
    guint hold;                /* frames held back until the end is known (gapless without a count) */
    GstTagList *tags, *stream_tags;
    guint group_id;

    /* The streaming thread's. */
    GstSegment segment;        /* the object lock guards it against queries */
    GstClockTime position;     /* the end of the last frame pushed */
    guint64 cached_samples;    /* the last time computed, for the next frame's start */
    GstClockTime cached_base, cached_time;
    guint cached_rate;
    guint unpublished;         /* frames since segment.position was last set from it */
    gboolean need_segment, need_tags, discont;
    guint32 seqnum;
    guint32 caps_key;
    guint spf_now;             /* samples per frame under caps_key */
    guint64 clock_samples;     /* samples since clock_base at clock_rate */
    guint clock_rate;
    GstClockTime clock_base;
    gboolean clock_absolute;
    gboolean from_start;       /* nothing sought or skipped since the open: the count is the stream's */
    guint64 next_offset;       /* where the next frame should start; a gap means skipped bytes */
    guint64 last_end_tell;     /* the file position at the last end of stream, for the call again */
    guint no_memory;
    GQueue held;
    gboolean ended;            /* the end was sent: only a seek restarts */
    gboolean reopen;           /* an interrupted scan left the instance unusable */
    gboolean opened;           /* the stream was opened once: a reopen knows its tags and upstream */

    /* The object lock's. */
    GstEvent *pending_seek;
    gboolean flushing;         /* between a seek's flush-start and flush-stop */
    guint32 flush_seqnum;
    GstClockTime duration;
    GBytes *index_in;          /* handed in: imported at the next open */
    GBytes *index_out;         /* the last image exported */
    guint32 index_size;        /* the image's size when last looked at */
    gboolean scan;
    guint lead_in;
    gboolean refuse_parsers;
    guint64 frames;            /* delivered; under lib_lock */
    gint skips;                /* atomic: passes over skipped bytes */
};

G_END_DECLS

#endif /* GST_MP3_PARSER_DEMUX_H */
