#include "mp3p_source.h"

#include "mp3p_frame_memory.h"

#include <string.h>

GST_DEBUG_CATEGORY_EXTERN(mp3parserdemux_debug);
#define GST_CAT_DEFAULT mp3parserdemux_debug

/* Pull mode: 275,637 library reads of a 60-minute file take about 740 pulls
 * of this size; four blocks hold the open's start, middle and end probes and
 * the ID3v1 record at once. */
#define BLOCK_SIZE (64 * 1024)
#define BLOCK_COUNT 4

/* Push mode: resynchronisation reads ahead up to 132 KiB before it seeks
 * back to the run it found, so that much at least stays behind the reader. */
#define KEEP_BEHIND (256 * 1024)
#define AHEAD_LIMIT (256 * 1024)
/* A forward seek at most this far beyond the window reads on rather than
 * asking upstream for a new range. */
#define FORWARD_READ (256 * 1024)

typedef struct {
    GstBuffer *buffer; /* null: empty slot */
    GstMapInfo map;
    guint64 offset;
    guint64 used; /* recency stamp */
} Block;

struct Mp3pSource {
    GstPad *sinkpad;
    gboolean push;
    guint64 size;
    gboolean seekable;
    guint64 pos;
    guint64 frame_offset;
    guint8 *frame_data;   /* the frame the library is reading into */
    GstFlowReturn last_flow;
    Mp3pSourceStats stats;

    /* pull */
    Block blocks[BLOCK_COUNT];
    Block *current; /* the block of the last read */
    guint64 clock;

    /* push: bytes [win_start, win_start + len) are data[head, head + len) */
    GMutex lock;
    GCond cond;
    guint8 *data;
    gsize cap, head, len;
    guint64 win_start;
    gboolean eos;                /* upstream's EOS: no bytes after the window */
    gboolean interrupted;        /* reads fail: a seek or a stop */
    gboolean upstream_flushing;  /* between upstream's flush-start and flush-stop */
    gboolean own_seek;           /* inside the BYTES seek this source sent */
    guint64 own_seek_target;
    GstFlowReturn downstream;    /* what the chain answers once the reader stopped */
};

/* ---- pull mode ---- */

/* The least recently used slot, an empty one first. */
static Block *free_slot(Mp3pSource *s) {
    Block *slot = &s->blocks[0];
    int i;
    for (i = 0; i < BLOCK_COUNT; ++i) {
        Block *b = &s->blocks[i];
        if (!b->buffer) return b;
        if (b->used < slot->used) slot = b;
    }
    gst_buffer_unmap(slot->buffer, &slot->map);
    gst_buffer_unref(slot->buffer);
    slot->buffer = NULL;
    if (s->current == slot) s->current = NULL;
    return slot;
}

/* The block that holds `offset`, fetched when no cached one does; null at
 * the end of the data or when upstream fails (last_flow says which). */
static Block *pull_block(Mp3pSource *s, guint64 offset) {
    guint64 start = offset - offset % BLOCK_SIZE;
    int i;

    for (i = 0; i < BLOCK_COUNT; ++i) {
        Block *b = &s->blocks[i];
        if (b->buffer && offset >= b->offset && offset < b->offset + b->map.size) {
            b->used = ++s->clock;
            return b;
        }
    }
    for (;;) {
        GstBuffer *buffer = NULL;
        GstFlowReturn flow;
        Block *slot;

        if (s->size && start >= s->size) return NULL;
        flow = gst_pad_pull_range(s->sinkpad, start, BLOCK_SIZE, &buffer);
        s->stats.fetches++;
        if (flow != GST_FLOW_OK) {
            /* EOS is the end of the data; anything else says why it stopped */
            s->last_flow = flow == GST_FLOW_EOS ? GST_FLOW_OK : flow;
            return NULL;
        }
        slot = free_slot(s);
        if (!gst_buffer_map(buffer, &slot->map, GST_MAP_READ)) {
            gst_buffer_unref(buffer);
            s->last_flow = GST_FLOW_ERROR;
            return NULL;
        }
        s->stats.bytes_fetched += slot->map.size;
        slot->buffer = buffer;
        slot->offset = start;
        slot->used = ++s->clock;
        if (offset < start + slot->map.size) return slot;
        if (slot->map.size == 0 || (s->size && start + slot->map.size >= s->size)) return NULL; /* the end */
        start = offset; /* upstream answered short before the end: ask from the byte wanted */
    }
}

static gsize pull_read(Mp3pSource *s, guint8 *dest, gsize count) {
    gsize done = 0;
    while (done < count) {
        const Block *b = s->current;
        gsize at, n;
        if (s->size && s->pos >= s->size) break;
        /* reads follow each other through the block of the last one */
        if (!b || s->pos < b->offset || s->pos >= b->offset + b->map.size) {
            b = s->current = pull_block(s, s->pos);
            if (!b) break;
        }
        at = (gsize)(s->pos - b->offset);
        n = MIN(count - done, b->map.size - at);
        memcpy(dest + done, b->map.data + at, n);
        done += n;
        s->pos += n;
    }
    return done;
}

/* ---- push mode ---- */

static guint64 win_end(const Mp3pSource *s) { return s->win_start + s->len; }

/* Drops what lies further than KEEP_BEHIND behind the reader. */
static void trim(Mp3pSource *s) {
    guint64 keep_from = s->pos > KEEP_BEHIND ? s->pos - KEEP_BEHIND : 0;
    if (keep_from > s->win_start) {
        gsize drop = (gsize)MIN(keep_from - s->win_start, (guint64)s->len);
        s->head += drop;
        s->len -= drop;
        s->win_start += drop;
        if (s->len == 0) {
            s->head = 0;
            s->win_start = keep_from;
        }
    }
}

static void reset_window(Mp3pSource *s, guint64 start) {
    s->head = 0;
    s->len = 0;
    s->win_start = start;
    s->eos = FALSE;
}

/* Asks upstream for the bytes from `target` on; called with the lock held,
 * which it releases while upstream flushes and seeks. */
static gboolean upstream_seek(Mp3pSource *s, guint64 target) {
    GstEvent *seek = gst_event_new_seek(1.0, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE,
                                        GST_SEEK_TYPE_SET, (gint64)target, GST_SEEK_TYPE_NONE, -1);
    gboolean ok;
    s->own_seek = TRUE;
    s->own_seek_target = target;
    s->stats.upstream_seeks++;
    g_mutex_unlock(&s->lock);
    GST_DEBUG("BYTES seek upstream to %" G_GUINT64_FORMAT, target);
    ok = gst_pad_push_event(s->sinkpad, seek);
    g_mutex_lock(&s->lock);
    s->own_seek = FALSE;
    if (ok && (target < s->win_start || target > win_end(s))) reset_window(s, target); /* no flush came */
    return ok;
}

static gsize push_read(Mp3pSource *s, guint8 *dest, gsize count) {
    gsize done = 0;
    g_mutex_lock(&s->lock);
    while (done < count) {
        if (s->interrupted) {
            s->last_flow = GST_FLOW_FLUSHING;
            break;
        }
        if (s->size && s->pos >= s->size) break;
        if (s->pos < s->win_start || (s->seekable && s->pos > win_end(s) + FORWARD_READ)) {
            if (!s->seekable || !upstream_seek(s, s->pos)) {
                s->last_flow = GST_FLOW_ERROR;
                break;
            }
            continue;
        }
        if (s->pos < win_end(s)) {
            gsize at = (gsize)(s->pos - s->win_start);
            gsize n = MIN(count - done, s->len - at);
            memcpy(dest + done, s->data + s->head + at, n);
            done += n;
            s->pos += n;
            trim(s);
            g_cond_broadcast(&s->cond);
            continue;
        }
        if (s->eos) {
            GST_DEBUG("end of the stream at %" G_GUINT64_FORMAT " (window %" G_GUINT64_FORMAT " + %" G_GSIZE_FORMAT ")",
                      s->pos, s->win_start, s->len);
            break;
        }
        g_cond_wait(&s->cond, &s->lock);
    }
    g_mutex_unlock(&s->lock);
    return done;
}

GstFlowReturn mp3p_source_chain(Mp3pSource *s, GstBuffer *buffer) {
    GstMapInfo map;
    GstFlowReturn flow = GST_FLOW_OK;

    g_mutex_lock(&s->lock);
    /* wait while the reader has enough ahead of it */
    while (!s->upstream_flushing && s->downstream == GST_FLOW_OK && s->pos <= win_end(s) &&
           win_end(s) - s->pos >= AHEAD_LIMIT)
        g_cond_wait(&s->cond, &s->lock);
    if (s->upstream_flushing)
        flow = GST_FLOW_FLUSHING;
    else if (s->downstream != GST_FLOW_OK)
        flow = s->downstream;
    if (flow != GST_FLOW_OK || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        g_mutex_unlock(&s->lock);
        gst_buffer_unref(buffer);
        return flow != GST_FLOW_OK ? flow : GST_FLOW_ERROR;
    }
    s->stats.fetches++;
    s->stats.bytes_fetched += map.size;
    if (s->head + s->len + map.size > s->cap) {
        /* move the window to the front, then grow if that is not enough */
        memmove(s->data, s->data + s->head, s->len);
        s->head = 0;
        if (s->len + map.size > s->cap) {
            s->cap = MAX(s->cap * 2, s->len + map.size);
            s->data = g_realloc(s->data, s->cap);
        }
    }
    memcpy(s->data + s->head + s->len, map.data, map.size);
    s->len += map.size;
    trim(s);
    g_cond_broadcast(&s->cond);
    g_mutex_unlock(&s->lock);
    gst_buffer_unmap(buffer, &map);
    gst_buffer_unref(buffer);
    return GST_FLOW_OK;
}

gboolean mp3p_source_sink_event(Mp3pSource *s, GstEvent *event) {
    gboolean own = FALSE;
    g_mutex_lock(&s->lock);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_START:
        own = s->own_seek;
        s->upstream_flushing = TRUE;
        if (!own) s->interrupted = TRUE;
        break;
    case GST_EVENT_FLUSH_STOP:
        own = s->own_seek;
        s->upstream_flushing = FALSE;
        reset_window(s, own ? s->own_seek_target : s->pos);
        if (!own) s->interrupted = FALSE;
        break;
    case GST_EVENT_SEGMENT: {
        const GstSegment *segment;
        gst_event_parse_segment(event, &segment);
        /* the bytes that follow start where the segment says */
        if (segment->format == GST_FORMAT_BYTES && s->len == 0)
            s->win_start = (guint64)segment->start;
        own = TRUE;
        break;
    }
    case GST_EVENT_EOS:
        s->eos = TRUE;
        own = TRUE;
        break;
    default:
        break;
    }
    g_cond_broadcast(&s->cond);
    g_mutex_unlock(&s->lock);
    return own;
}

void mp3p_source_interrupt(Mp3pSource *s, gboolean interrupted) {
    if (!s->push) return; /* pull mode is interrupted by flushing upstream */
    g_mutex_lock(&s->lock);
    s->interrupted = interrupted;
    g_cond_broadcast(&s->cond);
    g_mutex_unlock(&s->lock);
}

gboolean mp3p_source_is_interrupted(Mp3pSource *s) {
    gboolean interrupted;
    g_mutex_lock(&s->lock);
    interrupted = s->interrupted;
    g_mutex_unlock(&s->lock);
    return interrupted;
}

void mp3p_source_set_downstream_flow(Mp3pSource *s, GstFlowReturn flow) {
    if (!s->push) return;
    g_mutex_lock(&s->lock);
    s->downstream = flow;
    g_cond_broadcast(&s->cond);
    g_mutex_unlock(&s->lock);
}

gsize mp3p_source_wait_for_start(Mp3pSource *s, gsize count) {
    gsize have;
    g_mutex_lock(&s->lock);
    while (!s->interrupted && !s->eos && s->win_start == 0 && s->len < count) g_cond_wait(&s->cond, &s->lock);
    have = s->win_start == 0 ? MIN(s->len, count) : 0;
    g_mutex_unlock(&s->lock);
    return have;
}

/* The reader's position; in push mode the chain waits on it. */
static void set_pos(Mp3pSource *s, guint64 pos) {
    if (!s->push) {
        s->pos = pos;
        return;
    }
    g_mutex_lock(&s->lock);
    s->pos = pos;
    trim(s);
    g_cond_broadcast(&s->cond);
    g_mutex_unlock(&s->lock);
}

/* ---- both ---- */

Mp3pSource *mp3p_source_new_pull(GstPad *sinkpad, guint64 size) {
    Mp3pSource *s = g_new0(Mp3pSource, 1);
    s->sinkpad = sinkpad;
    s->size = size;
    s->seekable = TRUE;
    s->last_flow = GST_FLOW_OK;
    g_mutex_init(&s->lock);
    g_cond_init(&s->cond);
    return s;
}

Mp3pSource *mp3p_source_new_push(GstPad *sinkpad) {
    Mp3pSource *s = mp3p_source_new_pull(sinkpad, 0);
    s->push = TRUE;
    s->seekable = FALSE;
    s->downstream = GST_FLOW_OK;
    s->cap = 2 * (KEEP_BEHIND + AHEAD_LIMIT);
    s->data = g_malloc(s->cap);
    return s;
}

void mp3p_source_free(Mp3pSource *s) {
    int i;
    if (!s) return;
    for (i = 0; i < BLOCK_COUNT; ++i) {
        if (s->blocks[i].buffer) {
            gst_buffer_unmap(s->blocks[i].buffer, &s->blocks[i].map);
            gst_buffer_unref(s->blocks[i].buffer);
        }
    }
    g_free(s->data);
    g_mutex_clear(&s->lock);
    g_cond_clear(&s->cond);
    g_free(s);
}

gboolean mp3p_source_is_push(const Mp3pSource *s) { return s->push; }

void mp3p_source_set_upstream(Mp3pSource *s, guint64 size, gboolean seekable) {
    g_mutex_lock(&s->lock);
    s->size = size;
    s->seekable = seekable;
    g_mutex_unlock(&s->lock);
}

guint64 mp3p_source_size(const Mp3pSource *s) { return s->size; }
gboolean mp3p_source_seekable(const Mp3pSource *s) { return s->seekable; }
guint64 mp3p_source_tell(const Mp3pSource *s) { return s->pos; }
guint64 mp3p_source_frame_offset(const Mp3pSource *s) { return s->frame_offset; }
GstFlowReturn mp3p_source_last_flow(const Mp3pSource *s) { return s->last_flow; }
void mp3p_source_clear_flow(Mp3pSource *s) { s->last_flow = GST_FLOW_OK; }

void mp3p_source_get_stats(const Mp3pSource *s, Mp3pSourceStats *stats) {
    Mp3pSource *m = (Mp3pSource *)s;
    g_mutex_lock(&m->lock);
    *stats = s->stats;
    g_mutex_unlock(&m->lock);
}

static gsize source_read(Mp3pSource *s, guint8 *dest, gsize count) {
    gsize n = s->push ? push_read(s, dest, count) : pull_read(s, dest, count);
    s->stats.reads++;
    s->stats.bytes_read += n;
    return n;
}

gsize mp3p_source_read_at(Mp3pSource *s, guint64 offset, guint8 *dest, gsize count) {
    guint64 pos = s->pos; /* the library's position stays where it was */
    gsize n;
    set_pos(s, offset);
    n = source_read(s, dest, count);
    set_pos(s, pos);
    return n;
}

/* ---- the callback tables ---- */

static void *file_open(const char *name, const char *mode, void *context) {
    (void)name, (void)mode;
    return context; /* the handle is the source */
}

static int32_t file_close(void *handle, void *context) {
    (void)handle, (void)context;
    return 0; /* the element owns the source */
}

static int32_t file_read(void *handle, void *buffer, uint32_t count, void *context) {
    (void)context;
    if (count > G_MAXINT32) count = G_MAXINT32;
    return (int32_t)source_read(handle, buffer, count);
}

static int32_t file_seek(void *handle, int64_t offset, int32_t origin, void *context) {
    Mp3pSource *s = handle;
    gint64 target;
    (void)context;
    switch (origin) {
    case 0: target = offset; break;
    case 1: target = (gint64)s->pos + offset; break;
    case 2:
        if (!s->size) return -1;
        target = (gint64)s->size + offset;
        break;
    default: return -1;
    }
    if (target < 0) return -1;
    if (s->push && !s->seekable) {
        /* a stream that cannot seek goes back only within what it keeps */
        gboolean ok;
        g_mutex_lock(&s->lock);
        ok = (guint64)target >= s->win_start;
        g_mutex_unlock(&s->lock);
        if (!ok) return -1;
    }
    set_pos(s, (guint64)target); /* push mode fetches a range when it reads */
    return 0;
}

static int64_t file_tell(void *handle, void *context) {
    (void)context;
    return (int64_t)((Mp3pSource *)handle)->pos;
}

static int64_t file_size(void *handle, void *context) {
    (void)context;
    return (int64_t)((Mp3pSource *)handle)->size;
}

static const FileOps file_ops = {file_open, file_close, file_read, file_seek, file_tell, file_size, NULL, NULL, NULL};

/* The library asks for 0 bytes nowhere; g_try_malloc(0) would answer null. */
static void *mem_calloc(uint32_t count, uint32_t size) { return g_try_malloc0_n(MAX(count, 1), MAX(size, 1)); }
static void *mem_malloc(uint32_t size) { return g_try_malloc(MAX(size, 1)); }
static void mem_free(void *block) { g_free(block); }

static const MemOps mem_ops = {mem_calloc, mem_malloc, mem_free, NULL};

/* The library reads each frame straight into a block of frame memory
 * (mp3p_frame_memory.c) that becomes the GstBuffer's: nothing is copied
 * after its read, and the blocks are reused. */
static uint8_t *buffer_request(uint32_t stream, uint32_t *size, void **buffer_context, void *context) {
    Mp3pSource *s = context;
    GstMemory *mem;
    guint8 *data = NULL;
    (void)stream;
    /* the 4 header bytes have been read */
    s->frame_offset = s->pos >= 4 ? s->pos - 4 : 0;
    mem = mp3p_frame_memory_new(MAX(*size, 4), &data);
    if (!mem && (data = g_try_malloc(MAX(*size, 4)))) /* no MPEG frame is larger than a block */
        mem = gst_memory_new_wrapped(0, data, MAX(*size, 4), 0, MAX(*size, 4), data, g_free);
    *buffer_context = mem;
    s->frame_data = mem ? data : NULL;
    return s->frame_data;
}

static void buffer_release(uint32_t stream, uint8_t *data, void *buffer_context, void *context) {
    (void)stream, (void)data, (void)context;
    gst_memory_unref(buffer_context);
}

GstBuffer *mp3p_source_take_frame(Mp3pSource *s, void *buffer_context, uint32_t size, const guint8 **bytes) {
    GstMemory *mem = buffer_context;
    GstBuffer *buffer = gst_buffer_new();
    *bytes = s->frame_data;
    if (size < gst_memory_get_sizes(mem, NULL, NULL)) gst_memory_resize(mem, 0, size); /* a frame cut short */
    gst_buffer_append_memory(buffer, mem);
    return buffer;
}

static const BufferOps buffer_ops = {buffer_request, buffer_release};

const FileOps *mp3p_source_file_ops(void) { return &file_ops; }
const MemOps *mp3p_source_mem_ops(void) { return &mem_ops; }
const BufferOps *mp3p_source_buffer_ops(void) { return &buffer_ops; }
