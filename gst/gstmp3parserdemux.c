/*
 * mp3parserdemux drives one libmp3parser instance per stream, as a host
 * framework does: entry points fetched through ZelParserQueryInterface, the
 * stream read through the instance's FileOps (mp3p_source.c), one frame per
 * sample into a buffer that becomes the GstBuffer.
 *
 * Pull mode (a file): the open runs in the sink pad's activation, so that a
 * refused stream fails the state change and decodebin tries the next
 * factory; the streaming task delivers frames, applies seeks and ends the
 * stream. Push mode: the same task, on the source pad, opens the stream once
 * the first bytes have come; a source that can seek gets the library's seeks
 * as BYTES seeks, one that cannot is read as a live stream.
 *
 * Time stamps come from a sample counter (frame samples over the rate, in
 * nanoseconds from the count), set after each seek from the library's true
 * start time of the frame it landed on (CREATE_FLAG_ACCURATE_SEEK).
 * Gapless playback follows the convention GStreamer's MPEG audio decoders
 * share with mpegaudioparse: decoder output carries a 529-sample delay, the
 * encoder delay and that decoder delay are clipped from the start and the
 * padding less it from the end, with GstAudioClippingMeta, and the time
 * stamps are shifted so that the first audible sample is at 0.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "gstmp3parserdemux.h"

#include <string.h>

#include <gst/audio/audio.h>
#include <gst/pbutils/pbutils.h>
#include <gst/tag/tag.h>

#include "mp3p_tags.h"

GST_DEBUG_CATEGORY(mp3parserdemux_debug);
#define GST_CAT_DEFAULT mp3parserdemux_debug

/* Decoder output lags its input by this many samples (Layer III). */
#define DECODER_DELAY 529
/* Frames decoded ahead of a seek's target so that the decoder's bit
 * reservoir and overlap are filled when the target comes: with 10 frames
 * of 1152 samples the PCM from the target on is the full decode's. */
#define DEFAULT_LEAD_IN 10
/* ID3v2 tags larger than this are left to the library alone. */
#define MAX_TAG_BYTES (16 * 1024 * 1024)
/* Frames between two updates of the position that queries see. */
#define PUBLISH_EVERY 8
/* Buffer requests the library may see refused in a row before the element gives up. */
#define MAX_NO_MEMORY 100

enum {
    PROP_0,
    PROP_INDEX,
    PROP_SCAN,
    PROP_LEAD_IN,
    PROP_REFUSE_PARSERS,
    PROP_STATS,
};

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("application/x-id3; audio/mpeg, mpegversion = (int) 1, "
                                            "parsed = (boolean) false"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("audio/mpeg, mpegversion = (int) 1, mpegaudioversion = (int) [ 1, 3 ], layer = (int) [ 1, 3 ], "
                    "rate = (int) [ 8000, 48000 ], channels = (int) [ 1, 2 ], parsed = (boolean) true"));

G_DEFINE_TYPE(GstMp3ParserDemux, gst_mp3_parser_demux, GST_TYPE_ELEMENT)

static gboolean sink_activate(GstPad *pad, GstObject *parent);
static gboolean sink_activate_mode(GstPad *pad, GstObject *parent, GstPadMode mode, gboolean active);
static GstFlowReturn sink_chain(GstPad *pad, GstObject *parent, GstBuffer *buffer);
static gboolean sink_event(GstPad *pad, GstObject *parent, GstEvent *event);
static gboolean src_event(GstPad *pad, GstObject *parent, GstEvent *event);
static gboolean src_query(GstPad *pad, GstObject *parent, GstQuery *query);
static GstPadLinkReturn src_link(GstPad *pad, GstObject *parent, GstPad *peer);
static void loop(gpointer data);
static GstFlowReturn release_held(GstMp3ParserDemux *self, guint keep);

/* ---- small helpers ---- */

static GstPad *task_pad(GstMp3ParserDemux *self) { return self->push_mode ? self->srcpad : self->sinkpad; }

static GstClockTime samples_to_time(guint64 samples, guint rate) {
    return rate ? gst_util_uint64_scale_int(samples, GST_SECOND, (gint)rate) : 0;
}

/* The header fields that decide the caps: version and layer (byte 1),
 * sample-rate index (byte 2), mono or not (byte 3). */
static guint32 caps_key(const guint8 *h) {
    return ((h[1] >> 1) & 0x0F) | (((h[2] >> 2) & 3u) << 4) | ((guint32)((h[3] >> 6) == 3) << 6);
}

static void clear_held(GstMp3ParserDemux *self) {
    Mp3pFrame *f;
    while ((f = g_queue_pop_head(&self->held))) {
        gst_buffer_unref(f->buffer);
        g_free(f);
    }
}

/* ---- the instance ---- */

static gboolean refresh_info(GstMp3ParserDemux *self) {
    if (!self->lib->stream_info || !self->parser) return FALSE;
    memset(&self->info, 0, sizeof self->info);
    self->info.size = sizeof self->info;
    self->have_info = self->lib->stream_info(self->parser, &self->info) == RESULT_OK;
    return self->have_info;
}

static gboolean meta_u32(GstMp3ParserDemux *self, uint32_t id, guint64 *out) {
    uint32_t kind = 0, size = 0, value;
    const uint8_t *data = NULL;
    if (self->lib->meta_data(self->parser, id, &kind, &data, &size) != RESULT_OK || kind != META_KIND_UINT32 ||
        size != 4 || !data)
        return FALSE;
    memcpy(&value, data, 4);
    if (value == 0xFFFFFFFFu) return FALSE; /* out of range in the encoder tag */
    *out = value;
    return TRUE;
}

/* The duration an application sees: every sample, less the gapless trim. */
static GstClockTime compute_duration(GstMp3ParserDemux *self) {
    guint64 samples;
    if (self->live || !self->have_info || !self->rate) return GST_CLOCK_TIME_NONE;
    samples = self->total_known ? self->total : self->info.total_samples;
    if (samples == 0) return GST_CLOCK_TIME_NONE;
    if (self->gapless) samples = samples > self->delay + self->padding ? samples - self->delay - self->padding : 0;
    return samples_to_time(samples, self->rate);
}

/* After a call that may have counted the stream (a seek that built the
 * index, the scan): the new duration, posted when it changed, and the
 * index image announced when it grew. Called without lib_lock: a handler
 * of notify::index may read the index. */
static void take_stream_news(GstMp3ParserDemux *self) {
    GstClockTime duration;
    gboolean changed, index_grew;

    uint32_t index_size = 0;

    g_mutex_lock(&self->lib_lock);
    if (!refresh_info(self)) {
        g_mutex_unlock(&self->lib_lock);
        return;
    }
    if (self->info.total_samples_exact && self->info.total_samples) {
        self->total = self->info.total_samples;
        self->total_known = TRUE;
        self->hold = 0;
    }
    /* the image's size tells whether the index grew */
    if (self->lib->export_index(self->parser, NULL, &index_size) != RESULT_OK) index_size = 0;
    g_mutex_unlock(&self->lib_lock);
    duration = compute_duration(self);
    GST_OBJECT_LOCK(self);
    changed = duration != self->duration;
    self->duration = duration;
    index_grew = index_size > self->index_size;
    self->index_size = index_size;
    GST_OBJECT_UNLOCK(self);
    if (changed) {
        GST_INFO_OBJECT(self, "duration now %" GST_TIME_FORMAT, GST_TIME_ARGS(duration));
        gst_element_post_message(GST_ELEMENT(self), gst_message_new_duration_changed(GST_OBJECT(self)));
    }
    if (index_grew) g_object_notify(G_OBJECT(self), "index");
}

/* The tag bytes at the start of the stream, for GStreamer's own ID3 parser. */
static GBytes *read_id3v2(GstMp3ParserDemux *self) {
    guint8 head[10];
    GstBuffer *probe;
    guint size;
    guint8 *bytes;

    if (self->push_mode && mp3p_source_wait_for_start(self->source, sizeof head) < sizeof head) return NULL;
    if (mp3p_source_read_at(self->source, 0, head, sizeof head) != sizeof head || memcmp(head, "ID3", 3) != 0)
        return NULL;
    probe = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, head, sizeof head, 0, sizeof head, NULL, NULL);
    size = gst_tag_get_id3v2_tag_size(probe);
    gst_buffer_unref(probe);
    if (size < sizeof head || size > MAX_TAG_BYTES) return NULL;
    bytes = g_malloc(size);
    if (mp3p_source_read_at(self->source, 0, bytes, size) != size) {
        g_free(bytes);
        return NULL;
    }
    return g_bytes_new_take(bytes, size);
}

static GBytes *read_id3v1(GstMp3ParserDemux *self) {
    guint64 size = mp3p_source_size(self->source);
    guint8 *bytes;
    /* in push mode the end is a request of its own: the library's answers do */
    if (self->push_mode || !self->have_info || !self->info.has_id3v1 || size < 128) return NULL;
    bytes = g_malloc(128);
    if (mp3p_source_read_at(self->source, size - 128, bytes, 128) != 128) {
        g_free(bytes);
        return NULL;
    }
    return g_bytes_new_take(bytes, 128);
}

static void build_stream_tags(GstMp3ParserDemux *self) {
    uint32_t bit_rate = 0;
    GstTagList *list = gst_tag_list_new_empty();
    gst_tag_list_set_scope(list, GST_TAG_SCOPE_STREAM);
    if (!self->live && self->lib->bit_rate(self->parser, 0, &bit_rate) == RESULT_OK && bit_rate > 0) {
        gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, GST_TAG_BITRATE, (guint)bit_rate, NULL);
        if (self->have_info && self->info.bit_rate_mode == BIT_RATE_MODE_CONSTANT)
            gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, GST_TAG_NOMINAL_BITRATE, (guint)bit_rate, NULL);
    }
    if (self->stream_tags) gst_tag_list_unref(self->stream_tags);
    self->stream_tags = list;
}

/* Creates the library's instance over the source and reads what the
 * stream says of itself; `again`: the stream was open before (an
 * interrupted scan left the instance unusable), its tags are known. Called
 * with lib_lock held; posts the error. */
static gboolean open_parser(GstMp3ParserDemux *self, gboolean again) {
    uint32_t flags = CREATE_FLAG_ACCURATE_SEEK | CREATE_FLAG_READABLE_TAGS;
    GBytes *id3v2, *id3v1, *index;
    guint64 value;
    int32_t rc;
    gboolean scan;

    mp3p_source_clear_flow(self->source); /* what a read this open makes meets, and nothing before */
    id3v2 = again ? NULL : read_id3v2(self);
    if (self->live) flags |= CREATE_FLAGS_LIVE;
    rc = self->lib->create(flags, mp3p_source_file_ops(), mp3p_source_mem_ops(), mp3p_source_buffer_ops(),
                           self->source, &self->parser);
    if (rc != RESULT_OK) {
        self->parser = NULL;
        if (id3v2) g_bytes_unref(id3v2);
        if (mp3p_source_last_flow(self->source) == GST_FLOW_FLUSHING) return FALSE; /* shutting down */
        GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE, ("This is not an MPEG audio file."),
                          ("the parser refused the stream (result %d)", (int)rc));
        return FALSE;
    }
    if (mp3p_source_last_flow(self->source) == GST_FLOW_FLUSHING) {
        /* the open read through an interruption: what it found is not the stream's */
        self->lib->destroy(self->parser);
        self->parser = NULL;
        if (id3v2) g_bytes_unref(id3v2);
        return FALSE;
    }
    mp3p_source_clear_flow(self->source);

    GST_OBJECT_LOCK(self);
    index = self->index_in ? g_bytes_ref(self->index_in) : NULL;
    scan = self->scan;
    GST_OBJECT_UNLOCK(self);
    if (index) {
        gsize size;
        const guint8 *image = g_bytes_get_data(index, &size);
        rc = size > 32 && size <= G_MAXUINT32 ? self->lib->import_index(self->parser, image, (uint32_t)size)
                                              : RESULT_INVALID_PARAM;
        if (rc != RESULT_OK) GST_WARNING_OBJECT(self, "the index image was refused (result %d)", (int)rc);
        g_bytes_unref(index);
    }
    if (scan && !self->live) {
        uint64_t us = 0;
        self->lib->track_duration(self->parser, 0, &us); /* counts every frame and builds the index */
        if (mp3p_source_last_flow(self->source) == GST_FLOW_FLUSHING) {
            self->lib->destroy(self->parser);
            self->parser = NULL;
            if (id3v2) g_bytes_unref(id3v2);
            return FALSE;
        }
    }

    refresh_info(self);
    self->rate = self->have_info ? self->info.sample_rate : 0;
    if (!self->rate) self->lib->sample_rate(self->parser, 0, &self->rate);
    self->spf = self->have_info ? self->info.samples_per_frame : 1152;
    self->layer = self->have_info ? self->info.layer : 3;
    self->gapless = FALSE;
    self->delay = self->padding = 0;
    if (!self->live && self->layer == 3 && meta_u32(self, META_ENCODER_DELAY, &self->delay) &&
        meta_u32(self, META_ENCODER_PADDING, &value)) {
        self->padding = value;
        self->gapless = TRUE;
    }
    self->start_trim = self->gapless ? self->delay + DECODER_DELAY : 0;
    self->total_known = self->have_info && self->info.total_samples_exact && self->info.total_samples > 0;
    self->total = self->total_known ? self->info.total_samples : 0;
    /* Without a count the end shows only at the end: hold back the frames
     * the padding may reach into. */
    self->hold = self->gapless && !self->total_known ? (guint)(self->padding / MAX(self->spf, 1) + 2) : 0;
    GST_OBJECT_LOCK(self);
    self->duration = compute_duration(self);
    GST_OBJECT_UNLOCK(self);

    if (again) return TRUE;
    id3v1 = read_id3v1(self);
    if (self->tags) gst_tag_list_unref(self->tags);
    self->tags = mp3p_tags_merge(mp3p_tags_from_library(self->lib, self->live ? NULL : self->parser), id3v2, id3v1);
    if (id3v2) {
        gst_tag_list_add(self->tags, GST_TAG_MERGE_REPLACE, GST_TAG_CONTAINER_FORMAT, "ID3 tag", NULL);
        g_bytes_unref(id3v2);
    }
    if (id3v1) g_bytes_unref(id3v1);
    build_stream_tags(self);

    self->opened = TRUE;
    GST_INFO_OBJECT(self, "%u Hz, %u samples a frame, layer %u, gapless %d (delay %" G_GUINT64_FORMAT
                    ", padding %" G_GUINT64_FORMAT "), %" G_GUINT64_FORMAT " samples%s, duration %" GST_TIME_FORMAT,
                    self->rate, self->spf, self->layer, self->gapless, self->delay, self->padding, self->total,
                    self->total_known ? "" : " (not counted)", GST_TIME_ARGS(self->duration));
    return TRUE;
}

static void close_parser(GstMp3ParserDemux *self) {
    g_mutex_lock(&self->lib_lock);
    if (self->parser) {
        self->lib->destroy(self->parser);
        self->parser = NULL;
    }
    mp3p_source_free(self->source);
    self->source = NULL;
    g_mutex_unlock(&self->lib_lock);
    clear_held(self);
}

/* The stream state a new open or a stop starts from. */
static void reset_stream(GstMp3ParserDemux *self) {
    GST_OBJECT_LOCK(self);
    gst_segment_init(&self->segment, GST_FORMAT_TIME);
    self->duration = GST_CLOCK_TIME_NONE;
    self->live = FALSE;
    self->frames = 0;
    g_atomic_int_set(&self->skips, 0);
    GST_OBJECT_UNLOCK(self);
    self->need_segment = self->need_tags = self->discont = TRUE;
    self->seqnum = gst_util_seqnum_next();
    self->caps_key = G_MAXUINT32;
    self->position = GST_CLOCK_TIME_NONE;
    self->unpublished = 0;
    self->cached_samples = G_MAXUINT64;
    self->clock_samples = 0;
    self->clock_rate = 0;
    self->clock_base = 0;
    self->clock_absolute = TRUE;
    self->from_start = TRUE;
    self->next_offset = G_MAXUINT64;
    self->last_end_tell = G_MAXUINT64;
    self->no_memory = 0;
    self->ended = FALSE;
    self->reopen = FALSE;
    self->opened = FALSE;
    self->have_info = FALSE;
    self->group_id = gst_util_group_id_next();
    clear_held(self);
}

/* ---- output ---- */

static GstCaps *caps_for(GstMp3ParserDemux *self, const guint8 *h, guint *rate, guint *spf) {
    static const gint versions[4] = {3, 0, 2, 1}; /* header bits 4-3: 2.5, reserved, 2, 1 */
    uint32_t word = GST_READ_UINT32_BE(h), length = 0, r = 0, channels = 0, bits = 0, samples = 0;
    if (self->lib->frame_size(word, &length, &r, &channels, &bits, &samples) != 0) return NULL;
    *rate = r;
    *spf = samples;
    return gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 1, "mpegaudioversion", G_TYPE_INT,
                               versions[(h[1] >> 3) & 3], "layer", G_TYPE_INT, 4 - ((h[1] >> 1) & 3), "rate",
                               G_TYPE_INT, (gint)r, "channels", G_TYPE_INT, (gint)channels, "parsed",
                               G_TYPE_BOOLEAN, TRUE, NULL);
}

/* Adds the source pad, with stream-start and caps on it before any peer
 * sees it. */
static void add_srcpad(GstMp3ParserDemux *self, GstCaps *caps) {
    gchar *stream_id;
    GstEvent *start;
    gst_pad_use_fixed_caps(self->srcpad);
    gst_pad_set_active(self->srcpad, TRUE);
    stream_id = gst_pad_create_stream_id(self->srcpad, GST_ELEMENT(self), NULL);
    start = gst_event_new_stream_start(stream_id);
    gst_event_set_group_id(start, self->group_id);
    gst_pad_push_event(self->srcpad, start);
    g_free(stream_id);
    gst_pad_set_caps(self->srcpad, caps);
    gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
    self->srcpad_added = TRUE;
    gst_element_no_more_pads(GST_ELEMENT(self));
    {
        /* A flushing seek that came while the pad was not linked yet (its
         * activation ended the flush its flush-start began) flushes the
         * peer now, or the first frame would wait in a sink's preroll for
         * the seek that waits for this thread. */
        guint32 seqnum = 0;
        gboolean flushing;
        GST_OBJECT_LOCK(self);
        flushing = self->flushing;
        seqnum = self->flush_seqnum;
        GST_OBJECT_UNLOCK(self);
        if (flushing) {
            GstEvent *flush_start = gst_event_new_flush_start();
            gst_event_set_seqnum(flush_start, seqnum);
            gst_pad_push_event(self->srcpad, flush_start);
        }
    }
}

/* Before any frame (a seek beyond the end came first): the caps the
 * stream description gives. */
static gboolean add_srcpad_from_info(GstMp3ParserDemux *self) {
    GstCaps *caps;
    if (!self->have_info || !self->info.sample_rate || self->info.layer < 1 || self->info.layer > 3) return FALSE;
    caps = gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 1, "mpegaudioversion", G_TYPE_INT,
                               (gint)self->info.mpeg_version + 1, "layer", G_TYPE_INT, (gint)self->info.layer, "rate",
                               G_TYPE_INT, (gint)self->info.sample_rate, "channels", G_TYPE_INT,
                               (gint)self->info.channels, "parsed", G_TYPE_BOOLEAN, TRUE, NULL);
    add_srcpad(self, caps);
    gst_caps_unref(caps);
    return TRUE;
}

/* New caps when the frame's header says another version, layer, rate or
 * channel count (a file spliced from two streams); the clock goes on from
 * the time reached, in the new rate. */
static gboolean follow_header(GstMp3ParserDemux *self, const guint8 *h, guint *spf) {
    guint32 key = caps_key(h);
    guint rate = 0, samples = 0;
    GstCaps *caps;
    if (key == self->caps_key) {
        *spf = self->spf_now;
        return TRUE;
    }
    caps = caps_for(self, h, &rate, &samples);
    if (!caps) return FALSE;
    if (!self->srcpad_added) {
        add_srcpad(self, caps);
    } else {
        release_held(self, 0); /* frames of the old caps go first */
        GST_INFO_OBJECT(self, "caps change: %" GST_PTR_FORMAT, caps);
        gst_pad_set_caps(self->srcpad, caps);
        gst_pad_push_event(self->srcpad, gst_event_new_tag(gst_tag_list_ref(self->stream_tags)));
    }
    gst_caps_unref(caps);
    if (self->clock_rate && rate != self->clock_rate) {
        self->clock_base += samples_to_time(self->clock_samples, self->clock_rate);
        self->clock_samples = 0;
        self->clock_absolute = FALSE;
    }
    self->clock_rate = rate;
    self->caps_key = key;
    self->spf_now = samples;
    *spf = samples;
    return TRUE;
}

static void send_pending_events(GstMp3ParserDemux *self) {
    if (self->need_segment) {
        GstEvent *event;
        GST_OBJECT_LOCK(self);
        event = gst_event_new_segment(&self->segment);
        GST_OBJECT_UNLOCK(self);
        gst_event_set_seqnum(event, self->seqnum);
        gst_pad_push_event(self->srcpad, event);
        self->need_segment = FALSE;
    }
    if (self->need_tags) {
        /* The stream's tags carry the file's too, as applications read them
         * from the audio stream (playbin's get-audio-tags). */
        GstCaps *caps = gst_pad_get_current_caps(self->srcpad);
        GstTagList *stream = gst_tag_list_merge(self->stream_tags, self->tags, GST_TAG_MERGE_KEEP);
        gst_tag_list_set_scope(stream, GST_TAG_SCOPE_STREAM);
        if (caps) {
            gst_pb_utils_add_codec_description_to_tag_list(stream, GST_TAG_AUDIO_CODEC, caps);
            gst_caps_unref(caps);
        }
        gst_pad_push_event(self->srcpad, gst_event_new_tag(gst_tag_list_ref(self->tags)));
        gst_pad_push_event(self->srcpad, gst_event_new_tag(stream));
        self->need_tags = FALSE;
    }
}

/* The stream time, in samples, of the frame whose decoder output starts at
 * `pos`: the start trim taken off, held at the end of the audio for the
 * frames the end trim clips whole; frames past the information frame's
 * count (another stream appended) follow the audio's end. */
static guint64 gapless_time(GstMp3ParserDemux *self, guint64 pos) {
    const guint64 S = self->start_trim;
    guint64 t;
    if (self->total_known && pos >= self->total) {
        guint64 shift = S + (self->padding > DECODER_DELAY ? self->padding - DECODER_DELAY : 0);
        return pos > shift ? pos - shift : 0;
    }
    t = pos > S ? pos - S : 0;
    if (self->total_known) {
        const guint64 E = self->total + DECODER_DELAY > self->padding ? self->total + DECODER_DELAY - self->padding : 0;
        if (E >= S && t > E - S) t = E - S;
    }
    return t;
}

static void publish_position(GstMp3ParserDemux *self) {
    GST_OBJECT_LOCK(self);
    if (GST_CLOCK_TIME_IS_VALID(self->position)) self->segment.position = self->position;
    GST_OBJECT_UNLOCK(self);
    self->unpublished = 0;
}

/* PTS, duration and clipping of a frame. In the stream's own sample
 * coordinates (pos counted from its first frame) the decoder's output
 * [start_trim, end) is the audio; outside the gapless case the time is the
 * clock's. */
/* base + samples over the rate in nanoseconds; a frame starts where the
 * one before ended, so that division is made once a frame. */
static GstClockTime time_at(GstMp3ParserDemux *self, GstClockTime base, guint64 samples, guint rate) {
    if (samples != self->cached_samples || base != self->cached_base || rate != self->cached_rate) {
        self->cached_samples = samples;
        self->cached_base = base;
        self->cached_rate = rate;
        self->cached_time = base + samples_to_time(samples, rate);
    }
    return self->cached_time;
}

static GstFlowReturn release(GstMp3ParserDemux *self, Mp3pFrame *f) {
    guint64 pts_s, dur_s, start_clip = 0, end_clip = 0;
    GstClockTime pts, end_time;
    GstBuffer *buffer = f->buffer;
    GstFlowReturn flow;

    if (self->gapless && f->absolute && f->rate == self->rate) {
        const guint64 S = self->start_trim;
        pts_s = gapless_time(self, f->pos);
        if (self->total_known && f->pos >= self->total) {
            dur_s = f->spf; /* past the information frame's count: nothing more to clip */
        } else {
            /* E: where the audio ends in decoder output, when the count is known */
            const guint64 E = self->total + DECODER_DELAY > self->padding ? self->total + DECODER_DELAY - self->padding : 0;
            if (S > f->pos) start_clip = MIN(S - f->pos, f->spf);
            if (self->total_known && f->pos + f->spf > E)
                end_clip = MIN(f->pos + f->spf - E, f->spf - start_clip);
            dur_s = f->spf - start_clip - end_clip;
        }
        pts = time_at(self, 0, pts_s, f->rate);
        end_time = time_at(self, 0, pts_s + dur_s, f->rate);
        if (start_clip || end_clip)
            gst_buffer_add_audio_clipping_meta(buffer, GST_FORMAT_DEFAULT, start_clip, end_clip);
    } else {
        pts = time_at(self, f->base, f->pos, f->rate);
        end_time = time_at(self, f->base, f->pos + f->spf, f->rate);
    }
    GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = end_time - pts;

    /* the segment is this thread's: only its position is read elsewhere */
    if (GST_CLOCK_TIME_IS_VALID(self->segment.stop) && pts >= (GstClockTime)self->segment.stop) {
        gst_buffer_unref(buffer);
        return GST_FLOW_EOS; /* the segment ends before this frame */
    }
    /* The position is this thread's; queries see it every few frames (a
     * sink answers them from its clock anyway), and exactly once paused. */
    self->position = MAX(end_time, self->segment.start);
    if (++self->unpublished >= PUBLISH_EVERY) publish_position(self);
    send_pending_events(self);
    if (self->discont) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        self->discont = FALSE;
    }
    flow = gst_pad_push(self->srcpad, buffer);
    return flow;
}

static GstFlowReturn release_held(GstMp3ParserDemux *self, guint keep) {
    GstFlowReturn flow = GST_FLOW_OK;
    while (g_queue_get_length(&self->held) > keep && flow == GST_FLOW_OK) {
        Mp3pFrame *f = g_queue_pop_head(&self->held);
        flow = release(self, f);
        g_free(f);
    }
    return flow;
}

/* A live instance delivers the stream's first frame as it comes, the
 * information frame of a file included: it is no audio (decoders are told to
 * drop it) and its encoder tag gives the gapless values the open of a file
 * would have found. */
static gboolean info_frame(GstMp3ParserDemux *self, GstBuffer *buffer, uint32_t size) {
    GstMapInfo map;
    Mp3HeaderInfo h;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return FALSE;
    h = self->lib->frame_header(map.data, size, NULL);
    gst_buffer_unmap(buffer, &map);
    if (h.frame_length == 0 || h.frame_offset != 0 || (!h.has_xing && !h.has_vbri)) return FALSE;
    if (h.has_lame_tag && h.layer == 3 && h.encoder_delay >= 0 && h.encoder_padding >= 0) {
        self->gapless = TRUE;
        self->delay = (guint64)h.encoder_delay;
        self->padding = (guint64)h.encoder_padding;
        self->start_trim = self->delay + DECODER_DELAY;
        self->total = (guint64)h.total_frames * h.samples_per_frame;
        self->total_known = h.total_frames > 0;
        self->hold = self->total_known ? 0 : (guint)(self->padding / MAX(h.samples_per_frame, 1) + 2);
    }
    return TRUE;
}

/* An information frame in the middle of the stream (a file with another
 * appended): "Xing" or "Info" after a Layer III frame's side information
 * (at the unprotected offset too: lame -p writes it there) or "VBRI" 32
 * bytes in. Decoders would play it as a frame of silence. */
static gboolean tag_frame(const guint8 *b, uint32_t size) {
    static const guint side[2][2] = {{17, 32}, {9, 17}}; /* [MPEG-2/2.5][stereo] */
    guint at, crc;
    if (size < 40 || ((b[1] >> 1) & 3) != 1) return FALSE; /* Layer III only */
    at = 4 + side[((b[1] >> 3) & 3) == 3 ? 0 : 1][(b[3] >> 6) != 3];
    for (crc = 0; crc <= ((b[1] & 1) ? 0u : 2u); crc += 2)
        if (at + crc + 4 <= size && (!memcmp(b + at + crc, "Xing", 4) || !memcmp(b + at + crc, "Info", 4)))
            return TRUE;
    return !memcmp(b + 36, "VBRI", 4);
}

/* One delivered frame: caps, clock, then downstream (or held back). */
static GstFlowReturn take_frame(GstMp3ParserDemux *self, GstBuffer *buffer, const guint8 *data, uint32_t size,
                                uint64_t time_us, uint32_t sample_flags, guint64 offset) {
    Mp3pFrame frame, *f;
    guint spf = 0;

    if (size < 4 || !follow_header(self, data, &spf)) {
        gst_buffer_unref(buffer);
        return GST_FLOW_OK;
    }
    if (sample_flags & SAMPLE_FLAG_DISCONTINUITY) {
        /* The frame's true start time, floor(samples * 10^6 / rate), gives
         * its sample back as ceil(t * rate / 10^6). */
        if (self->clock_rate == self->rate) {
            self->clock_base = 0;
            self->clock_samples = gst_util_uint64_scale_int_ceil(time_us, (gint)self->clock_rate, 1000000);
            self->clock_absolute = TRUE;
        } else {
            self->clock_base = time_us * 1000;
            self->clock_samples = 0;
            self->clock_absolute = FALSE;
        }
    } else if ((sample_flags & SAMPLE_FLAG_AFTER_SKIP) ||
               (self->next_offset != G_MAXUINT64 && offset != self->next_offset)) {
        /* bytes were passed over: the decoder starts afresh */
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        self->from_start = FALSE;
        g_atomic_int_inc(&self->skips);
    }
    if ((self->live && self->next_offset == G_MAXUINT64 && info_frame(self, buffer, size)) || tag_frame(data, size)) {
        /* no audio: for the decoder to drop, at the time reached, lasting nothing */
        GstClockTime at = self->clock_base + samples_to_time(self->clock_samples, MAX(self->clock_rate, 1));
        GstFlowReturn flow;
        if (self->hold && self->from_start && self->clock_absolute && self->next_offset != G_MAXUINT64) {
            /* the first stream ends here: its count gives the frames held back their end clip */
            self->total = self->clock_samples;
            self->total_known = TRUE;
            self->hold = 0;
        }
        if ((flow = release_held(self, 0)) != GST_FLOW_OK) {
            gst_buffer_unref(buffer);
            return flow;
        }
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DECODE_ONLY | GST_BUFFER_FLAG_DROPPABLE);
        if (self->gapless && self->clock_absolute && self->clock_rate == self->rate)
            at = samples_to_time(gapless_time(self, self->clock_samples), self->rate);
        GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = at;
        GST_BUFFER_DURATION(buffer) = 0;
        self->next_offset = offset + size;
        send_pending_events(self);
        if (self->discont) {
            GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
            self->discont = FALSE;
        }
        return gst_pad_push(self->srcpad, buffer);
    }
    self->next_offset = offset + size;
    GST_BUFFER_OFFSET(buffer) = offset;
    GST_BUFFER_OFFSET_END(buffer) = offset + size;

    /* held back only when the end may clip it */
    f = self->hold ? g_new(Mp3pFrame, 1) : &frame;
    f->buffer = buffer;
    f->pos = self->clock_samples;
    f->spf = spf;
    f->absolute = self->clock_absolute;
    f->rate = self->clock_rate;
    f->base = self->clock_base;
    self->clock_samples += spf;
    if (!self->hold) return release(self, f);
    g_queue_push_tail(&self->held, f);
    return release_held(self, self->hold);
}

/* The end of the data: the frames held back get their end trim from the
 * count, which also makes the duration exact. */
static GstFlowReturn finish(GstMp3ParserDemux *self) {
    if (self->from_start && self->clock_absolute && !self->total_known && self->clock_samples > 0) {
        GstClockTime duration;
        gboolean changed;
        self->total = self->clock_samples;
        self->total_known = TRUE;
        duration = compute_duration(self);
        GST_OBJECT_LOCK(self);
        changed = duration != self->duration;
        self->duration = duration;
        GST_OBJECT_UNLOCK(self);
        if (changed) gst_element_post_message(GST_ELEMENT(self), gst_message_new_duration_changed(GST_OBJECT(self)));
    }
    return release_held(self, 0);
}

/* ---- seeking ---- */

/* A read cut short by an interruption (a flush in push mode) looks like the
 * end of the data to the library: a scan that met one counted a stream that
 * ends there. Called with lib_lock held after a call that may scan; the
 * instance is opened afresh before its next use. */
static gboolean interrupted(GstMp3ParserDemux *self) {
    if (mp3p_source_last_flow(self->source) != GST_FLOW_FLUSHING) return FALSE;
    GST_DEBUG_OBJECT(self, "a scan was interrupted: the instance is opened again");
    self->reopen = TRUE;
    return TRUE;
}

/* A seek event's fields. */
typedef struct {
    gdouble rate;
    GstFormat format;
    GstSeekFlags flags;
    GstSeekType start_type, stop_type;
    gint64 start, stop;
} SeekArgs;

static SeekArgs seek_args(GstEvent *event) {
    SeekArgs a;
    gst_event_parse_seek(event, &a.rate, &a.format, &a.flags, &a.start_type, &a.start, &a.stop_type, &a.stop);
    return a;
}

/* Moves the instance to the frame `lead_in` frames before the one that
 * holds the target's decoder sample. */
static gboolean apply_seek(GstMp3ParserDemux *self, GstEvent *event) {
    const SeekArgs a = seek_args(event);
    gboolean update;
    GstSegment segment;
    GstClockTime target, duration;
    guint lead;

    if (!self->total_known) {
        /* An estimated length may fall short of the end, and the segment
         * clamps to it; the count is the scan an accurate seek in such a
         * stream makes anyway. */
        uint64_t us = 0;
        gboolean cut;
        g_mutex_lock(&self->lib_lock);
        mp3p_source_clear_flow(self->source);
        self->lib->track_duration(self->parser, 0, &us);
        cut = interrupted(self);
        g_mutex_unlock(&self->lib_lock);
        if (cut) return FALSE;
        take_stream_news(self);
    }
    publish_position(self); /* a non-flushing seek's running time goes on from it */
    GST_OBJECT_LOCK(self);
    segment = self->segment;
    duration = self->duration;
    lead = self->lead_in;
    GST_OBJECT_UNLOCK(self);
    if (GST_CLOCK_TIME_IS_VALID(duration)) segment.duration = duration;
    gst_segment_do_seek(&segment, a.rate, a.format, a.flags, a.start_type, a.start, a.stop_type, a.stop, &update);
    target = segment.position;
    GST_DEBUG_OBJECT(self, "seek to %" GST_TIME_FORMAT, GST_TIME_ARGS(target));

    /* after a flush the frame in flight is gone: a flushing seek always moves */
    if (a.start_type != GST_SEEK_TYPE_NONE || (a.flags & GST_SEEK_FLAG_FLUSH)) {
        clear_held(self);
        if (GST_CLOCK_TIME_IS_VALID(duration) && target >= duration) {
            self->ended = TRUE; /* nothing to play: the segment, then the end */
        } else {
            guint spf = MAX(self->spf, 1);
            guint64 sample = self->start_trim + gst_util_uint64_scale(target, self->rate, GST_SECOND);
            guint64 frame = sample / spf;
            uint64_t us;
            int32_t rc;
            if (spf < 1152) lead *= 1152 / spf; /* the same span of samples for shorter frames */
            frame = frame > lead ? frame - lead : 0;
            /* Decoders alternate two overlap buffers granule by granule
             * (mpg123 does): a frame of one granule (MPEG-2 and 2.5 Layer
             * III) reached from an odd frame is rounded otherwise than in a
             * decode from the start. An even frame gives the same bits. */
            if (self->layer == 3 && spf == 576) frame &= ~(guint64)1;
            us = gst_util_uint64_scale_int(frame * spf, 1000000, (gint)MAX(self->rate, 1));
            gboolean cut;
            g_mutex_lock(&self->lib_lock);
            mp3p_source_clear_flow(self->source);
            rc = self->lib->seek(self->parser, 0, &us, 0);
            cut = interrupted(self);
            g_mutex_unlock(&self->lib_lock);
            if (cut) return FALSE;
            take_stream_news(self);
            if (rc != RESULT_OK) GST_WARNING_OBJECT(self, "the library refused the seek (result %d)", (int)rc);
            self->ended = FALSE;
        }
        self->discont = TRUE;
        self->from_start = FALSE;
        self->next_offset = G_MAXUINT64;
        self->last_end_tell = G_MAXUINT64;
    }
    GST_OBJECT_LOCK(self);
    self->segment = segment;
    GST_OBJECT_UNLOCK(self);
    self->position = GST_CLOCK_TIME_NONE;
    self->need_segment = TRUE;
    self->seqnum = gst_event_get_seqnum(event);
    if (segment.flags & GST_SEGMENT_FLAG_SEGMENT)
        gst_element_post_message(GST_ELEMENT(self),
                                 gst_message_new_segment_start(GST_OBJECT(self), GST_FORMAT_TIME, segment.position));
    return TRUE;
}

static gboolean handle_seek(GstMp3ParserDemux *self, GstEvent *event) {
    const SeekArgs a = seek_args(event);
    gboolean flush, opened;
    guint32 seqnum = gst_event_get_seqnum(event);

    if (a.format != GST_FORMAT_TIME || a.rate <= 0.0) {
        GST_DEBUG_OBJECT(self, "only forward seeks in TIME");
        gst_event_unref(event);
        return FALSE;
    }
    GST_OBJECT_LOCK(self);
    opened = self->source != NULL;
    if (self->live) {
        GST_OBJECT_UNLOCK(self);
        gst_event_unref(event);
        return FALSE;
    }
    if (!opened) {
        /* before the stream is open: applied before the first frame */
        gst_event_replace(&self->pending_seek, event);
        GST_OBJECT_UNLOCK(self);
        gst_event_unref(event);
        return TRUE;
    }
    GST_OBJECT_UNLOCK(self);

    flush = (a.flags & GST_SEEK_FLAG_FLUSH) != 0;
    if (!flush) {
        /* The streaming thread takes it before its next frame: the running
         * time goes on, and the application does not wait. */
        GST_OBJECT_LOCK(self);
        gst_event_replace(&self->pending_seek, event);
        GST_OBJECT_UNLOCK(self);
        mp3p_source_set_downstream_flow(self->source, GST_FLOW_OK);
        gst_pad_start_task(task_pad(self), loop, self, NULL);
        gst_event_unref(event);
        return TRUE;
    }
    /* Downstream's flush frees the streaming thread from a push. Upstream is
     * not flushed: in pull mode a library call in progress (at most one scan
     * of the file) ends first, for a read it meets failing would end its
     * count there. In push mode the reads are interrupted (then the
     * instance is opened again if that cut a scan short). */
    {
        GstEvent *flush_start = gst_event_new_flush_start();
        gst_event_set_seqnum(flush_start, seqnum);
        GST_OBJECT_LOCK(self);
        self->flushing = TRUE;
        self->flush_seqnum = seqnum;
        GST_OBJECT_UNLOCK(self);
        mp3p_source_interrupt(self->source, TRUE);
        gst_pad_push_event(self->srcpad, flush_start);
    }
    /* the flush has stopped the streaming thread */
    GST_PAD_STREAM_LOCK(task_pad(self));
    {
        GstEvent *flush_stop = gst_event_new_flush_stop(TRUE);
        gst_event_set_seqnum(flush_stop, seqnum);
        mp3p_source_interrupt(self->source, FALSE);
        gst_pad_push_event(self->srcpad, flush_stop);
        GST_OBJECT_LOCK(self);
        self->flushing = FALSE;
        GST_OBJECT_UNLOCK(self);
    }
    GST_OBJECT_LOCK(self);
    gst_event_replace(&self->pending_seek, event);
    GST_OBJECT_UNLOCK(self);
    mp3p_source_set_downstream_flow(self->source, GST_FLOW_OK);
    gst_pad_start_task(task_pad(self), loop, self, NULL);
    GST_PAD_STREAM_UNLOCK(task_pad(self));
    gst_event_unref(event);
    return TRUE;
}

/* ---- the streaming task ---- */

static void pause_task(GstMp3ParserDemux *self, GstFlowReturn flow) {
    gboolean seek_waits;
    GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(flow));
    publish_position(self);
    gst_pad_pause_task(task_pad(self));
    /* a non-flushing seek that came meanwhile goes on */
    GST_OBJECT_LOCK(self);
    seek_waits = self->pending_seek != NULL;
    GST_OBJECT_UNLOCK(self);
    if (seek_waits && flow == GST_FLOW_EOS) {
        gst_pad_start_task(task_pad(self), loop, self, NULL);
        return;
    }
    if (self->source) mp3p_source_set_downstream_flow(self->source, flow == GST_FLOW_FLUSHING ? GST_FLOW_OK : flow);
    if (flow == GST_FLOW_EOS) {
        GstEvent *event;
        gboolean segment_seek;
        gint64 stop;
        GST_OBJECT_LOCK(self);
        segment_seek = (self->segment.flags & GST_SEGMENT_FLAG_SEGMENT) != 0;
        stop = GST_CLOCK_TIME_IS_VALID(self->segment.stop) ? self->segment.stop : self->segment.position;
        GST_OBJECT_UNLOCK(self);
        if (!self->srcpad_added && !add_srcpad_from_info(self)) {
            /* nothing was ever delivered: there is no pad to end */
            GST_ELEMENT_ERROR(self, STREAM, DEMUX, ("No MPEG audio frame in the stream."), (NULL));
            return;
        }
        event = segment_seek ? gst_event_new_segment_done(GST_FORMAT_TIME, stop) : gst_event_new_eos();
        gst_event_set_seqnum(event, self->seqnum);
        send_pending_events(self);
        gst_pad_push_event(self->srcpad, event);
        if (segment_seek) {
            /* after the event: whoever hears of the end finds it downstream */
            GstMessage *message = gst_message_new_segment_done(GST_OBJECT(self), GST_FORMAT_TIME, stop);
            gst_message_set_seqnum(message, self->seqnum);
            gst_element_post_message(GST_ELEMENT(self), message);
        }
        self->ended = TRUE;
    } else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
        GstEvent *event = gst_event_new_eos();
        GST_ELEMENT_FLOW_ERROR(self, flow);
        gst_event_set_seqnum(event, self->seqnum);
        if (self->srcpad_added) gst_pad_push_event(self->srcpad, event);
        else gst_event_unref(event);
    }
}

/* Push mode: the open, in the streaming task once the first bytes came. */
static gboolean open_push(GstMp3ParserDemux *self) {
    GstQuery *query;
    gint64 size = 0;
    gboolean seekable = FALSE, ok;

    if (mp3p_source_wait_for_start(self->source, 1) == 0) {
        if (!mp3p_source_is_interrupted(self->source))
            GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE, ("This is not an MPEG audio file."), ("the stream is empty"));
        return FALSE;
    }
    query = gst_query_new_seeking(GST_FORMAT_BYTES);
    if (gst_pad_peer_query(self->sinkpad, query)) gst_query_parse_seeking(query, NULL, &seekable, NULL, NULL);
    gst_query_unref(query);
    if (!gst_pad_peer_query_duration(self->sinkpad, GST_FORMAT_BYTES, &size) || size <= 0) seekable = FALSE;
    GST_INFO_OBJECT(self, "push mode, %s, %" G_GINT64_FORMAT " bytes", seekable ? "seekable" : "live", size);
    mp3p_source_set_upstream(self->source, seekable ? (guint64)size : 0, seekable);
    GST_OBJECT_LOCK(self);
    self->live = !seekable;
    GST_OBJECT_UNLOCK(self);
    g_mutex_lock(&self->lib_lock);
    ok = open_parser(self, FALSE);
    g_mutex_unlock(&self->lib_lock);
    return ok;
}

static void loop(gpointer data) {
    GstMp3ParserDemux *self = data;
    GstEvent *seek;
    GstFlowReturn flow;
    uint32_t track = 0, size = 0, sample_flags = 0;
    uint8_t *sample = NULL;
    const guint8 *bytes = NULL;
    void *buffer_context = NULL;
    GstBuffer *frame = NULL;
    uint64_t time_us = 0, following = 0;
    guint64 offset, tell;
    int32_t rc;

    if (self->reopen) {
        g_mutex_lock(&self->lib_lock);
        self->lib->destroy(self->parser);
        self->parser = NULL;
        self->reopen = FALSE;
        g_mutex_unlock(&self->lib_lock);
    }
    if (!self->parser) {
        gboolean ok;
        if (self->push_mode && !self->opened) {
            ok = open_push(self);
        } else {
            g_mutex_lock(&self->lib_lock);
            ok = open_parser(self, TRUE);
            g_mutex_unlock(&self->lib_lock);
        }
        if (!ok) {
            GST_DEBUG_OBJECT(self, "no open: %s", gst_flow_get_name(mp3p_source_last_flow(self->source)));
            gst_pad_pause_task(task_pad(self)); /* the error is posted, or a flush stopped the open */
            return;
        }
        take_stream_news(self);
    }
    GST_OBJECT_LOCK(self);
    seek = self->pending_seek;
    self->pending_seek = NULL;
    GST_OBJECT_UNLOCK(self);
    if (seek) {
        gboolean done = apply_seek(self, seek);
        gst_event_unref(seek);
        if (!done) return; /* interrupted: the seek that interrupted it follows */
    }
    if (self->ended) {
        pause_task(self, GST_FLOW_EOS);
        return;
    }

    g_mutex_lock(&self->lib_lock);
    mp3p_source_clear_flow(self->source);
    rc = self->lib->next_sample(self->parser, &track, &sample, &buffer_context, &size, &time_us, &following,
                                &sample_flags);
    if (rc == RESULT_OK) {
        frame = mp3p_source_take_frame(self->source, buffer_context, size, &bytes);
        self->frames++; /* under lib_lock, as stats() reads it */
    }
    offset = mp3p_source_frame_offset(self->source);
    tell = mp3p_source_tell(self->source);
    flow = mp3p_source_last_flow(self->source);
    g_mutex_unlock(&self->lib_lock);

    if (rc == RESULT_OK) {
        self->no_memory = 0;
        flow = take_frame(self, frame, bytes, size, time_us, sample_flags, offset);
        if (flow != GST_FLOW_OK) pause_task(self, flow);
        return;
    }
    if (flow != GST_FLOW_OK) {
        /* the source stopped the read: a seek or a stop (FLUSHING), or an error */
        if (flow != GST_FLOW_FLUSHING)
            GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Could not read the stream."),
                              ("reading upstream: %s", gst_flow_get_name(flow)));
        pause_task(self, flow == GST_FLOW_FLUSHING ? GST_FLOW_FLUSHING : GST_FLOW_ERROR);
        return;
    }
    if (rc == RESULT_NO_MEMORY && ++self->no_memory < MAX_NO_MEMORY) return; /* the same frame comes again */
    if (rc == RESULT_END_OF_STREAM) {
        guint64 end = mp3p_source_size(self->source);
        /* Not final while the file goes on: after damage longer than the
         * resynchronisation's reach the next call searches on from here.
         * Each call moves the position, or the stream ends. */
        if (!self->live && end && tell < end && tell != self->last_end_tell) {
            self->last_end_tell = tell;
            self->from_start = FALSE;
            return;
        }
        flow = finish(self);
        pause_task(self, flow == GST_FLOW_OK ? GST_FLOW_EOS : flow);
        return;
    }
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Could not read the stream."), ("the parser answered %d", (int)rc));
    pause_task(self, GST_FLOW_ERROR);
}

/* ---- pads ---- */

static gboolean sink_activate(GstPad *pad, GstObject *parent) {
    GstQuery *query = gst_query_new_scheduling();
    gboolean pull = FALSE;
    gint64 size = 0;
    if (gst_pad_peer_query(pad, query))
        pull = gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL, GST_SCHEDULING_FLAG_SEEKABLE);
    gst_query_unref(query);
    /* Pull mode needs the length: a length of 0 would make the stream live.
     * A stream refused in pull mode stays refused (so that decodebin tries
     * the next factory), rather than waiting in push mode for data that
     * upstream, in pull mode, never pushes. */
    if (pull && gst_pad_peer_query_duration(pad, GST_FORMAT_BYTES, &size) && size > 0)
        return gst_pad_activate_mode(pad, GST_PAD_MODE_PULL, TRUE);
    return gst_pad_activate_mode(pad, GST_PAD_MODE_PUSH, TRUE);
}

static gboolean load_library(GstMp3ParserDemux *self) {
    GError *error = NULL;
    self->lib = mp3p_library_get(&error);
    if (self->lib) {
        GST_INFO_OBJECT(self, "library %s (%s)", self->lib->path, self->lib->version);
        return TRUE;
    }
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("Could not load the MP3 parser library."), ("%s", error->message));
    g_error_free(error);
    return FALSE;
}

static gboolean sink_activate_mode(GstPad *pad, GstObject *parent, GstPadMode mode, gboolean active) {
    GstMp3ParserDemux *self = GST_MP3_PARSER_DEMUX(parent);
    gint64 size = 0;
    gboolean ok;

    if (!active) {
        if (self->source) {
            mp3p_source_interrupt(self->source, TRUE);
            mp3p_source_set_downstream_flow(self->source, GST_FLOW_FLUSHING);
        }
        if (mode == GST_PAD_MODE_PUSH) {
            /* the pad refuses new data now; wait for a chain call inside */
            GST_PAD_STREAM_LOCK(pad);
            GST_PAD_STREAM_UNLOCK(pad);
        }
        gst_pad_stop_task(task_pad(self));
        close_parser(self);
        return TRUE;
    }
    if (!load_library(self)) return FALSE;
    reset_stream(self);
    if (mode == GST_PAD_MODE_PUSH) {
        self->push_mode = TRUE;
        self->source = mp3p_source_new_push(pad);
        return TRUE; /* the task starts with the first buffer */
    }
    self->push_mode = FALSE;
    if (!gst_pad_peer_query_duration(pad, GST_FORMAT_BYTES, &size) || size <= 0) return FALSE;
    g_mutex_lock(&self->lib_lock);
    self->source = mp3p_source_new_pull(pad, (guint64)size);
    ok = open_parser(self, FALSE);
    g_mutex_unlock(&self->lib_lock);
    if (!ok) {
        close_parser(self);
        return FALSE;
    }
    take_stream_news(self);
    return gst_pad_start_task(pad, loop, self, NULL);
}

static GstFlowReturn sink_chain(GstPad *pad, GstObject *parent, GstBuffer *buffer) {
    GstMp3ParserDemux *self = GST_MP3_PARSER_DEMUX(parent);
    if (!self->source) {
        gst_buffer_unref(buffer);
        return GST_FLOW_FLUSHING;
    }
    if (gst_pad_get_task_state(self->srcpad) == GST_TASK_STOPPED && !self->parser)
        gst_pad_start_task(self->srcpad, loop, self, NULL);
    return mp3p_source_chain(self->source, buffer);
}

static gboolean sink_event(GstPad *pad, GstObject *parent, GstEvent *event) {
    GstMp3ParserDemux *self = GST_MP3_PARSER_DEMUX(parent);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_STREAM_START: {
        guint group;
        if (gst_event_parse_group_id(event, &group)) self->group_id = group;
        gst_event_unref(event);
        return TRUE;
    }
    case GST_EVENT_FLUSH_START:
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_EOS:
        if (!self->source || mp3p_source_sink_event(self->source, event)) {
            if (GST_EVENT_TYPE(event) == GST_EVENT_EOS && self->source && !self->parser &&
                gst_pad_get_task_state(self->srcpad) == GST_TASK_STOPPED)
                gst_pad_start_task(self->srcpad, loop, self, NULL); /* an empty stream ends in the task */
            gst_event_unref(event);
            return TRUE;
        }
        /* upstream's own flush: downstream flushes too, and the task restarts */
        if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
            gboolean ok = gst_pad_push_event(self->srcpad, event);
            gst_pad_start_task(self->srcpad, loop, self, NULL);
            return ok;
        }
        return gst_pad_push_event(self->srcpad, event);
    default:
        /* caps (of the bytes), tags and the rest come from the stream itself */
        gst_event_unref(event);
        return TRUE;
    }
}

static gboolean src_event(GstPad *pad, GstObject *parent, GstEvent *event) {
    GstMp3ParserDemux *self = GST_MP3_PARSER_DEMUX(parent);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) return handle_seek(self, event);
    return gst_pad_event_default(pad, parent, event);
}

static gboolean src_query(GstPad *pad, GstObject *parent, GstQuery *query) {
    GstMp3ParserDemux *self = GST_MP3_PARSER_DEMUX(parent);
    GstFormat format;
    gboolean ok = FALSE;

    switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION:
        gst_query_parse_duration(query, &format, NULL);
        if (format != GST_FORMAT_TIME) break;
        GST_OBJECT_LOCK(self);
        if (GST_CLOCK_TIME_IS_VALID(self->duration)) {
            gst_query_set_duration(query, GST_FORMAT_TIME, (gint64)self->duration);
            ok = TRUE;
        }
        GST_OBJECT_UNLOCK(self);
        return ok;
    case GST_QUERY_POSITION:
        gst_query_parse_position(query, &format, NULL);
        if (format != GST_FORMAT_TIME) break;
        GST_OBJECT_LOCK(self);
        gst_query_set_position(query, GST_FORMAT_TIME,
                               gst_segment_to_stream_time(&self->segment, GST_FORMAT_TIME, self->segment.position));
        GST_OBJECT_UNLOCK(self);
        return TRUE;
    case GST_QUERY_SEEKING:
        gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
        if (format != GST_FORMAT_TIME) break;
        GST_OBJECT_LOCK(self);
        gst_query_set_seeking(query, GST_FORMAT_TIME, !self->live, 0,
                              GST_CLOCK_TIME_IS_VALID(self->duration) ? (gint64)self->duration : -1);
        GST_OBJECT_UNLOCK(self);
        return TRUE;
    case GST_QUERY_SEGMENT: {
        gint64 start, stop;
        GST_OBJECT_LOCK(self);
        start = (gint64)gst_segment_to_stream_time(&self->segment, GST_FORMAT_TIME, self->segment.start);
        stop = GST_CLOCK_TIME_IS_VALID(self->segment.stop)
                   ? (gint64)gst_segment_to_stream_time(&self->segment, GST_FORMAT_TIME, self->segment.stop)
                   : (GST_CLOCK_TIME_IS_VALID(self->duration) ? (gint64)self->duration : -1);
        gst_query_set_segment(query, self->segment.rate, GST_FORMAT_TIME, start, stop);
        GST_OBJECT_UNLOCK(self);
        return TRUE;
    }
    default:
        break;
    }
    return gst_pad_query_default(pad, parent, query);
}

/* Inside decodebin the element's output is final framing: decodebin would
 * plug a parser after it (parsers come first in its lists, and any
 * audio/mpeg fits mpegaudioparse's sink template), which frames everything
 * once more for nothing. A refused link makes decodebin try the next
 * factory, the decoder. */
static gboolean inside_decodebin(GstMp3ParserDemux *self) {
    GType decodebin = g_type_from_name("GstDecodeBin");
    GstObject *walk = gst_object_get_parent(GST_OBJECT(self));
    gboolean inside = FALSE;
    while (walk && !inside) {
        GstObject *up;
        inside = decodebin && g_type_is_a(G_OBJECT_TYPE(walk), decodebin);
        up = gst_object_get_parent(walk);
        gst_object_unref(walk);
        walk = up;
    }
    if (walk) gst_object_unref(walk);
    return inside;
}

static GstPadLinkReturn src_link(GstPad *pad, GstObject *parent, GstPad *peer) {
    GstMp3ParserDemux *self = GST_MP3_PARSER_DEMUX(parent);
    GstElement *element = gst_pad_get_parent_element(peer);
    GstPadLinkReturn result = GST_PAD_LINK_OK;
    gboolean refuse;

    GST_OBJECT_LOCK(self);
    refuse = self->refuse_parsers;
    GST_OBJECT_UNLOCK(self);
    if (refuse && element) {
        GstElementFactory *factory = gst_element_get_factory(element);
        const gchar *klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : NULL;
        if (klass && strstr(klass, "Parser") && inside_decodebin(self)) {
            GST_INFO_OBJECT(self, "refusing a link to %s: the frames are parsed already", GST_ELEMENT_NAME(element));
            result = GST_PAD_LINK_REFUSED;
        }
    }
    if (element) gst_object_unref(element);
    return result;
}

/* ---- element ---- */

/* The source pad of one open: added with the first frame, when its caps are
 * known, and dropped when the element goes back to READY. The element keeps
 * a reference of its own, so that the push-mode task can run on it before. */
static GstPad *new_srcpad(void) {
    GstPad *pad = gst_object_ref_sink(gst_pad_new_from_static_template(&src_template, "src"));
    gst_pad_set_event_function(pad, GST_DEBUG_FUNCPTR(src_event));
    gst_pad_set_query_function(pad, GST_DEBUG_FUNCPTR(src_query));
    gst_pad_set_link_function(pad, GST_DEBUG_FUNCPTR(src_link));
    return pad;
}

static gboolean send_event(GstElement *element, GstEvent *event) {
    GstMp3ParserDemux *self = GST_MP3_PARSER_DEMUX(element);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) return handle_seek(self, event);
    return GST_ELEMENT_CLASS(gst_mp3_parser_demux_parent_class)->send_event(element, event);
}

static GstStateChangeReturn change_state(GstElement *element, GstStateChange transition) {
    GstMp3ParserDemux *self = GST_MP3_PARSER_DEMUX(element);
    GstStateChangeReturn result;

    /* a push-mode task waiting for bytes would hold up the pads' deactivation */
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY && self->source) mp3p_source_interrupt(self->source, TRUE);
    result = GST_ELEMENT_CLASS(gst_mp3_parser_demux_parent_class)->change_state(element, transition);
    if (result == GST_STATE_CHANGE_FAILURE) return result;
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
        /* the next open adds a fresh pad */
        if (self->srcpad_added) {
            gst_pad_set_active(self->srcpad, FALSE);
            gst_element_remove_pad(element, self->srcpad);
            self->srcpad_added = FALSE;
        }
        gst_object_unref(self->srcpad);
        self->srcpad = new_srcpad();
        GST_OBJECT_LOCK(self);
        gst_event_replace(&self->pending_seek, NULL);
        GST_OBJECT_UNLOCK(self);
        if (self->tags) gst_tag_list_unref(self->tags);
        if (self->stream_tags) gst_tag_list_unref(self->stream_tags);
        self->tags = self->stream_tags = NULL;
    }
    return result;
}

static GBytes *export_index(GstMp3ParserDemux *self) {
    uint32_t size = 0;
    guint8 *image;
    GBytes *bytes = NULL;
    g_mutex_lock(&self->lib_lock);
    if (self->parser && self->lib->export_index(self->parser, NULL, &size) == RESULT_OK && size > 32) {
        image = g_malloc(size);
        if (self->lib->export_index(self->parser, image, &size) == RESULT_OK)
            bytes = g_bytes_new_take(image, size);
        else
            g_free(image);
    }
    g_mutex_unlock(&self->lib_lock);
    return bytes;
}

static GstStructure *stats(GstMp3ParserDemux *self) {
    static const char *sources[] = {"unknown", "bit-rate", "info-frame", "scan", "index"};
    Mp3pSourceStats io = {0};
    guint source;
    GstStructure *s;

    g_mutex_lock(&self->lib_lock);
    if (self->source) mp3p_source_get_stats(self->source, &io);
    source = self->have_info && self->info.duration_source < G_N_ELEMENTS(sources) ? self->info.duration_source : 0;
    s = gst_structure_new("mp3parserdemux-stats", "mode", G_TYPE_STRING,
                          !self->source ? "none" : self->push_mode ? (self->live ? "push-live" : "push") : "pull",
                          "reads", G_TYPE_UINT64, io.reads, "bytes-read", G_TYPE_UINT64, io.bytes_read, "fetches",
                          G_TYPE_UINT64, io.fetches, "bytes-fetched", G_TYPE_UINT64, io.bytes_fetched,
                          "upstream-seeks", G_TYPE_UINT64, io.upstream_seeks, "duration-source", G_TYPE_STRING,
                          sources[source], "total-samples", G_TYPE_UINT64,
                          self->have_info ? self->info.total_samples : 0, "gapless", G_TYPE_BOOLEAN, self->gapless,
                          "encoder-delay", G_TYPE_UINT64, self->delay, "encoder-padding", G_TYPE_UINT64,
                          self->padding, "frames", G_TYPE_UINT64, self->frames, NULL);
    g_mutex_unlock(&self->lib_lock);
    gst_structure_set(s, "skips", G_TYPE_UINT64, (guint64)g_atomic_int_get(&self->skips), NULL);
    return s;
}

static void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    GstMp3ParserDemux *self = GST_MP3_PARSER_DEMUX(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_INDEX:
        if (self->index_in) g_bytes_unref(self->index_in);
        self->index_in = g_value_dup_boxed(value);
        break;
    case PROP_SCAN: self->scan = g_value_get_boolean(value); break;
    case PROP_LEAD_IN: self->lead_in = g_value_get_uint(value); break;
    case PROP_REFUSE_PARSERS: self->refuse_parsers = g_value_get_boolean(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    GstMp3ParserDemux *self = GST_MP3_PARSER_DEMUX(object);
    switch (id) {
    case PROP_INDEX: {
        GBytes *bytes = export_index(self);
        GST_OBJECT_LOCK(self);
        if (!bytes && self->index_in) bytes = g_bytes_ref(self->index_in); /* not open: what was handed in */
        GST_OBJECT_UNLOCK(self);
        g_value_take_boxed(value, bytes);
        break;
    }
    case PROP_STATS: g_value_take_boxed(value, stats(self)); break;
    default:
        GST_OBJECT_LOCK(self);
        switch (id) {
        case PROP_SCAN: g_value_set_boolean(value, self->scan); break;
        case PROP_LEAD_IN: g_value_set_uint(value, self->lead_in); break;
        case PROP_REFUSE_PARSERS: g_value_set_boolean(value, self->refuse_parsers); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
        }
        GST_OBJECT_UNLOCK(self);
        break;
    }
}

static void finalize(GObject *object) {
    GstMp3ParserDemux *self = GST_MP3_PARSER_DEMUX(object);
    if (self->pending_seek) gst_event_unref(self->pending_seek);
    if (self->index_in) g_bytes_unref(self->index_in);
    if (self->tags) gst_tag_list_unref(self->tags);
    if (self->stream_tags) gst_tag_list_unref(self->stream_tags);
    gst_object_unref(self->srcpad);
    g_mutex_clear(&self->lib_lock);
    G_OBJECT_CLASS(gst_mp3_parser_demux_parent_class)->finalize(object);
}

static void gst_mp3_parser_demux_class_init(GstMp3ParserDemuxClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);

    GST_DEBUG_CATEGORY_INIT(mp3parserdemux_debug, "mp3parserdemux", 0, "MP3 parser library element");
    object_class->set_property = set_property;
    object_class->get_property = get_property;
    object_class->finalize = finalize;

    g_object_class_install_property(
        object_class, PROP_INDEX,
        g_param_spec_boxed("index", "Index image",
                           "The seek index as the library exports it: read it (notify::index says when it has "
                           "been built) and store it per file; set it before the next open of the same file and "
                           "the index is not built again",
                           G_TYPE_BYTES, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    g_object_class_install_property(
        object_class, PROP_SCAN,
        g_param_spec_boolean("scan", "Scan",
                             "Count every frame before the first buffer: an exact duration for files that carry "
                             "none, and the index seeks need",
                             FALSE, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    g_object_class_install_property(
        object_class, PROP_LEAD_IN,
        g_param_spec_uint("lead-in", "Lead-in",
                          "Frames of 1152 samples decoded ahead of a seek's target (shorter frames: the same "
                          "span)",
                          0, 1000, DEFAULT_LEAD_IN, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    g_object_class_install_property(
        object_class, PROP_REFUSE_PARSERS,
        g_param_spec_boolean("refuse-parsers", "Refuse parsers",
                             "Inside decodebin, refuse a link to a parser: the frames are parsed already, and "
                             "decodebin then links the decoder",
                             TRUE, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    g_object_class_install_property(
        object_class, PROP_STATS,
        g_param_spec_boxed("stats", "Statistics",
                           "What the stream cost and what the library found: reads, fetches from upstream, "
                           "upstream seeks, frames, skips, how the duration is known",
                           GST_TYPE_STRUCTURE, G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "MP3 parser (libmp3parser)", "Codec/Demuxer/Parser/Audio",
        "Reads ID3 tags, frames, time stamps, duration, seeks and gapless trimming of MPEG audio with libmp3parser",
        "mp3parser developers");
    element_class->change_state = GST_DEBUG_FUNCPTR(change_state);
    element_class->send_event = GST_DEBUG_FUNCPTR(send_event);
}

static void gst_mp3_parser_demux_init(GstMp3ParserDemux *self) {
    self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_activate_function(self->sinkpad, GST_DEBUG_FUNCPTR(sink_activate));
    gst_pad_set_activatemode_function(self->sinkpad, GST_DEBUG_FUNCPTR(sink_activate_mode));
    gst_pad_set_chain_function(self->sinkpad, GST_DEBUG_FUNCPTR(sink_chain));
    gst_pad_set_event_function(self->sinkpad, GST_DEBUG_FUNCPTR(sink_event));
    gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);

    self->srcpad = new_srcpad();

    g_mutex_init(&self->lib_lock);
    g_queue_init(&self->held);
    self->lead_in = DEFAULT_LEAD_IN;
    self->refuse_parsers = TRUE;
    self->duration = GST_CLOCK_TIME_NONE;
    gst_segment_init(&self->segment, GST_FORMAT_TIME);
}
