/*
 * The stream the parser library reads, behind its FileOps table.
 *
 * In pull mode reads are served from a few 64 KiB blocks fetched with
 * gst_pad_pull_range. In push mode the chain function appends upstream's
 * buffers to a window of the stream that keeps the last 256 KiB behind the
 * read position (resynchronisation and the open seek back over what they
 * read) and at most 256 KiB ahead of it (the chain waits for the reader);
 * a read outside the window becomes a BYTES seek upstream when upstream can
 * seek, and fails otherwise. Reads block until the bytes are there, the
 * stream ends or the source is interrupted.
 *
 * One thread at a time reads (the caller that holds the library's lock); in
 * push mode the chain, event and interrupt calls may come from any thread.
 */
#ifndef MP3P_SOURCE_H
#define MP3P_SOURCE_H

#include <gst/gst.h>

#include "mp3parser.h"

G_BEGIN_DECLS

typedef struct Mp3pSource Mp3pSource;

/* What the reads cost, for the element's stats. */
typedef struct {
    guint64 reads;          /* FileOps.Read calls */
    guint64 bytes_read;     /* bytes they returned */
    guint64 fetches;        /* pull mode: pull_range calls; push mode: buffers received */
    guint64 bytes_fetched;  /* bytes those brought */
    guint64 upstream_seeks; /* push mode: BYTES seeks sent upstream */
} Mp3pSourceStats;

Mp3pSource *mp3p_source_new_pull(GstPad *sinkpad, guint64 size);
Mp3pSource *mp3p_source_new_push(GstPad *sinkpad);
void mp3p_source_free(Mp3pSource *source);

/* The callback tables handed to the library; the context is the source. */
const FileOps *mp3p_source_file_ops(void);
const MemOps *mp3p_source_mem_ops(void);
const BufferOps *mp3p_source_buffer_ops(void);

gboolean mp3p_source_is_push(const Mp3pSource *source);
/* Push mode: the length and seekability upstream reports, asked once the
 * first bytes have come (an HTTP source knows them only then). */
void mp3p_source_set_upstream(Mp3pSource *source, guint64 size, gboolean seekable);
guint64 mp3p_source_size(const Mp3pSource *source); /* 0: unknown */
gboolean mp3p_source_seekable(const Mp3pSource *source);
guint64 mp3p_source_tell(const Mp3pSource *source);
/* File offset of the frame the library asked the last buffer for. */
guint64 mp3p_source_frame_offset(const Mp3pSource *source);
/* A delivered sample as a GstBuffer over the memory it was read into (its
 * buffer context), of the sample's size; *bytes: the frame, valid while
 * the buffer lives. */
GstBuffer *mp3p_source_take_frame(Mp3pSource *source, void *buffer_context, uint32_t size, const guint8 **bytes);

/* Reads at an offset, for the element's own use of the tag bytes, and
 * leaves the library's position as it was; the same rules as FileOps.Read.
 * Returns the count read. */
gsize mp3p_source_read_at(Mp3pSource *source, guint64 offset, guint8 *dest, gsize count);
/* Push mode: waits until `count` bytes from the start have arrived, the
 * stream has ended or the source was interrupted; returns the bytes there. */
gsize mp3p_source_wait_for_start(Mp3pSource *source, gsize count);

/* Why the last read fell short: GST_FLOW_OK for the end of the data,
 * GST_FLOW_FLUSHING when it was interrupted, an error otherwise. Cleared by
 * mp3p_source_clear_flow. */
GstFlowReturn mp3p_source_last_flow(const Mp3pSource *source);
void mp3p_source_clear_flow(Mp3pSource *source);

void mp3p_source_get_stats(const Mp3pSource *source, Mp3pSourceStats *stats);

/* Push mode, upstream's side. */
GstFlowReturn mp3p_source_chain(Mp3pSource *source, GstBuffer *buffer);
/* Returns TRUE when the event was the source's own (a flush of its own
 * upstream seek) and must not travel on. */
gboolean mp3p_source_sink_event(Mp3pSource *source, GstEvent *event);
/* Reads fail with GST_FLOW_FLUSHING while interrupted (a seek, a stop). */
void mp3p_source_interrupt(Mp3pSource *source, gboolean interrupted);
gboolean mp3p_source_is_interrupted(Mp3pSource *source);
/* From now on the chain refuses data with `flow` (the reader stopped for
 * good: the end, an error); GST_FLOW_OK takes data again. */
void mp3p_source_set_downstream_flow(Mp3pSource *source, GstFlowReturn flow);

G_END_DECLS

#endif /* MP3P_SOURCE_H */
