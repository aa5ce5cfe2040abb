/*
 * gst-check suite of mp3parserdemux: real pipelines over the files the
 * gst.media fixture makes (MP3P_GST_MEDIA), everything the element pushes
 * recorded at the sink's pad and judged against what the files are known to
 * hold: lame's delay of 576 samples, the sources' 20 s at 44.1 kHz, the
 * tags media.py writes, and the frame headers themselves.
 *
 * CTest runs one check a process (GST_CHECKS=name, CK_FORK=no), so that a
 * check whose file or element is missing exits with 77, CTest's skip.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gst/audio/audio.h>
#include <gst/base/gstbasesrc.h>
#include <gst/check/gstcheck.h>
#include <gst/tag/tag.h>

#include "mp3parser.h"

/* The checks compare against exact sample counts. SOURCE_SAMPLES is 20 * 44100 = 882000, and the
   two delays add up to 1105 samples, which is less than one 1152-sample frame but nearly two of
   the 576-sample frames of MPEG-2 layer 3. */
#define SECOND_SAMPLES 44100u
#define SOURCE_SAMPLES (20u * SECOND_SAMPLES)
#define LAME_DELAY 576u
#define DECODER_DELAY 529u

/* ---- skipping, files ---- */

static void skip_check(const char *reason) {
    printf("%s\n", reason);
    fflush(stdout);
    /* Ends the whole process, not just the running check, so callers need no return after it:
       media() goes on to use dir and path as if they were valid. */
    exit(77);
}

/* Builds the path of a fixture file, or skips the check when the folder is not given or the file
   is absent. The caller frees the returned string with g_free. */
static gchar *media(const char *name) {
    const char *dir = g_getenv("MP3P_GST_MEDIA");
    gchar *path;
    if (!dir) skip_check("MP3P_GST_MEDIA is not set (the tests run from CTest)");
    path = g_build_filename(dir, name, NULL);
    if (!g_file_test(path, G_FILE_TEST_EXISTS)) {
        gchar *reason = g_strdup_printf("%s was not made here: the gst.media test says why", name);
        skip_check(reason);
    }
    return path;
}

/* ---- frame headers, decoded here as the oracle ---- */

typedef struct {
    guint version; /* 1, 2, or 3 for 2.5 */
    /* rate is in Hz. spf is the number of samples per channel that one frame decodes to, the
       figure every time stamp expectation is built on. */
    guint layer, rate, channels, spf;
} Header;

/* Decodes the first four bytes only; the bitrate bits are not looked at. For FF FB 90 00 the
   version bits are 3 (version 1), the layer bits 1 (layer 3), the rate bits 0 (44100 Hz) and the
   channel bits 0 (two channels), so spf is 1152. */
static gboolean parse_header(const guint8 *h, gsize size, Header *out) {
    /* Indexed by version - 1 and then by the two rate bits as they stand in the header, so the
       column order 44100, 48000, 32000 matters and must stay the same in all three rows. */
    static const guint rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    guint v, l, r;
    /* The sync pattern is eleven set bits: the whole first byte and the top three bits of the
       second. The size test comes first because h[3] is read further down. */
    if (size < 4 || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return FALSE;
    v = (h[1] >> 3) & 3;
    l = (h[1] >> 1) & 3;
    r = (h[2] >> 2) & 3;
    /* These are the reserved codes of the three fields. Refusing r == 3 also keeps the table
       lookup below inside its three columns. */
    if (v == 1 || l == 0 || r == 3) return FALSE;
    /* The header codes versions backwards: 3 is version 1, 2 is version 2, and 0, the one code
       left after the check above, is 2.5, kept here as 3 to match the mpegaudioversion value in
       the caps. */
    out->version = v == 3 ? 1 : v == 2 ? 2 : 3;
    out->layer = 4 - l;
    out->rate = rates[out->version - 1][r];
    out->channels = (h[3] >> 6) == 3 ? 1 : 2;
    /* Layer 1 frames hold 384 samples; layer 3 frames hold 1152 in version 1 but half of that,
       576, in versions 2 and 2.5; layer 2 frames hold 1152 in every version. */
    out->spf = out->layer == 1 ? 384 : (out->layer == 3 && out->version > 1) ? 576 : 1152;
    return TRUE;
}

/* Requires the buffer to begin exactly on a frame header, so each check that calls this also tests
   that buffers are cut at frame boundaries. The header is returned by value, because the mapped
   bytes are gone after the unmap. */
static Header buffer_header(GstBuffer *b) {
    Header h = {0};
    GstMapInfo map;
    fail_unless(gst_buffer_map(b, &map, GST_MAP_READ));
    fail_unless(parse_header(map.data, map.size, &h), "a buffer that does not start with a frame header");
    gst_buffer_unmap(b, &map);
    return h;
}

/* ---- a pipeline and what reached its sink ---- */

typedef struct {
    /* demux and sink are references of their own, got by name from the pipeline, and run_free
       gives them back besides the pipeline itself. */
    GstElement *pipeline, *demux, *sink;
    /* Guards items: the probe appends from a streaming thread while the check's thread counts and
       reads. */
    GMutex lock;
    GPtrArray *items; /* GstBuffer and GstEvent, in arrival order */
} Run;

/* Pad probe that keeps one more reference on whatever passes and lets it through unchanged. As a
   probe it sees the data before the sink does, so a buffer is already in the list when the sink
   reports preroll, and the EOS event when the EOS message arrives. */
static GstPadProbeReturn record(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
    Run *run = data;
    g_mutex_lock(&run->lock);
    g_ptr_array_add(run->items, gst_mini_object_ref(GST_PAD_PROBE_INFO_DATA(info)));
    g_mutex_unlock(&run->lock);
    return GST_PAD_PROBE_OK;
}

/* The source pad of each open is a new one: it goes to the next element
 * again (gst_parse_launch links the first only). */
static void relink(GstElement *demux, GstPad *pad, gpointer data) {
    GstElement *next = data;
    GstPad *sink = gst_element_get_static_pad(next, "sink");
    /* On the first open the delayed link of gst_parse_launch may have joined the pads already.
       After a trip through READY or NULL the old source pad is gone, the sink's pad is unlinked,
       and the new pad is joined here. */
    if (!gst_pad_is_linked(sink)) fail_unless_equals_int(gst_pad_link(pad, sink), GST_PAD_LINK_OK);
    gst_object_unref(sink);
}

/* "SOURCE ! mp3parserdemux name=d [! MIDDLE] ! fakesink", SOURCE given
 * whole when it contains a blank, else a file of the media folder. */
static Run *run_new_with(const char *source, const char *middle) {
    /* Builds the pipeline in the NULL state with the probe and the signal in place before any
       state change, so that the first event is recorded too. The result goes to run_free. */
    Run *run = g_new0(Run, 1);
    /* The blank is what tells a launch description from a path, so the media folder's own path
       must not contain one. A source given whole needs one, as "fdsrc fd=5" has. */
    gchar *src = strchr(source, ' ') ? g_strdup(source) : g_strdup_printf("filesrc location=%s", source);
    gchar *text = g_strdup_printf("%s ! mp3parserdemux name=d %s%s ! fakesink name=out sync=false", src,
                                  middle ? "! " : "", middle ? middle : "");
    GError *error = NULL;
    GstPad *pad;
    run->pipeline = gst_parse_launch(text, &error);
    fail_unless(run->pipeline != NULL, "%s: %s", text, error ? error->message : "");
    run->demux = gst_bin_get_by_name(GST_BIN(run->pipeline), "d");
    run->sink = gst_bin_get_by_name(GST_BIN(run->pipeline), "out");
    /* The handler gets the sink as the element to link to, which holds only when the sink follows
       the demuxer directly; with a middle part the sink's neighbour is another element. */
    if (!middle) g_signal_connect(run->demux, "pad-added", G_CALLBACK(relink), run->sink);
    g_mutex_init(&run->lock);
    /* The free function drops the references that record() took, so everything recorded lives
       until run_free and the lists made from it can borrow. */
    run->items = g_ptr_array_new_with_free_func((GDestroyNotify)gst_mini_object_unref);
    pad = gst_element_get_static_pad(run->sink, "sink");
    /* The downstream data mask does not cover flush events, which need a flag of their own.
       Without it check_landing would never see a FLUSH_STOP. */
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH, record, run, NULL);
    gst_object_unref(pad);
    g_free(text);
    g_free(src);
    return run;
}

static Run *run_new(const char *name) {
    gchar *path = media(name);
    Run *run = run_new_with(path, NULL);
    g_free(path);
    return run;
}

/* Changes state and, when the change is asynchronous, waits up to 30 seconds for it. A change
   still unfinished then comes back as ASYNC, so comparing with SUCCESS fails on a hang as well.
   Reaching PAUSED means that the sink has its first buffer or EOS. */
static GstStateChangeReturn run_state(Run *run, GstState state) {
    GstStateChangeReturn r = gst_element_set_state(run->pipeline, state);
    if (r == GST_STATE_CHANGE_ASYNC) r = gst_element_get_state(run->pipeline, NULL, NULL, 30 * GST_SECOND);
    return r;
}

/* Waits up to 30 seconds for one of the given kinds and returns the message, which the caller
   unrefs. Messages of other kinds ahead of it are dropped from the bus, so a check that wants to
   look at those has to do so before calling this. */
static GstMessage *run_wait(Run *run, GstMessageType types) {
    GstBus *bus = gst_element_get_bus(run->pipeline);
    GstMessage *m = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, types);
    gst_object_unref(bus);
    fail_unless(m != NULL, "no message of the kinds awaited");
    return m;
}

/* Plays to the end, failing on an error. */
static void run_to_end(Run *run) {
    GstMessage *m;
    fail_unless(run_state(run, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
    /* Errors are awaited along with EOS so that a broken pipeline fails at once and with its own
       message, not after the time-out. */
    m = run_wait(run, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
        GError *e = NULL;
        gst_message_parse_error(m, &e, NULL);
        fail("pipeline error: %s", e->message);
    }
    gst_message_unref(m);
}

static void run_free(Run *run) {
    /* Has to come first: going to NULL stops the streaming threads, and after that no probe can
       touch the list and the lock released below. Elements must also be in NULL before their last
       reference goes. */
    gst_element_set_state(run->pipeline, GST_STATE_NULL);
    gst_object_unref(run->demux);
    gst_object_unref(run->sink);
    gst_object_unref(run->pipeline);
    g_ptr_array_unref(run->items);
    g_mutex_clear(&run->lock);
    g_free(run);
}

/* The buffers (and, when `events` is given, the events of that type)
 * recorded from item `from` on. */
static GPtrArray *buffers_from(Run *run, guint from) {
    /* The new array has no free function and borrows its buffers from run->items. Unref the array
       when done, but do not use its contents after run_free. */
    GPtrArray *out = g_ptr_array_new();
    guint i;
    g_mutex_lock(&run->lock);
    for (i = from; i < run->items->len; ++i)
        if (GST_IS_BUFFER(g_ptr_array_index(run->items, i))) g_ptr_array_add(out, g_ptr_array_index(run->items, i));
    g_mutex_unlock(&run->lock);
    return out;
}

static GPtrArray *all_buffers(Run *run) { return buffers_from(run, 0); }

/* Collects the recorded events of one type in arrival order. As with the buffers, the array is the
   caller's and the events in it are borrowed from the run. */
static GPtrArray *events_of(Run *run, GstEventType type) {
    GPtrArray *out = g_ptr_array_new();
    guint i;
    g_mutex_lock(&run->lock);
    for (i = 0; i < run->items->len; ++i) {
        GstMiniObject *o = g_ptr_array_index(run->items, i);
        if (GST_IS_EVENT(o) && GST_EVENT_TYPE(o) == type) g_ptr_array_add(out, o);
    }
    g_mutex_unlock(&run->lock);
    return out;
}

/* The count serves as a mark: taken just before a seek and handed to buffers_from or
   check_landing, it separates what the seek brings from what was recorded earlier. */
static guint items(Run *run) {
    guint n;
    g_mutex_lock(&run->lock);
    n = run->items->len;
    g_mutex_unlock(&run->lock);
    return n;
}

/* Seeks the whole pipeline at normal speed, in time. A stop of GST_CLOCK_TIME_NONE becomes the
   seek type NONE, which leaves the stop position as it is instead of setting one. */
static gboolean seek(Run *run, GstSeekFlags flags, GstClockTime start, GstClockTime stop) {
    return gst_element_seek(run->pipeline, 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, (gint64)start,
                            stop == GST_CLOCK_TIME_NONE ? GST_SEEK_TYPE_NONE : GST_SEEK_TYPE_SET,
                            stop == GST_CLOCK_TIME_NONE ? -1 : (gint64)stop);
}

/* Rounds down, and is meant for running totals, not for single frames. At 44.1 kHz, 1152 samples
   give 26122448 ns and 2304 give 52244897 ns, so the second frame lasts 26122449 ns; adding up
   equal durations would drift from that. */
static GstClockTime samples_time(guint64 samples, guint rate) {
    return gst_util_uint64_scale_int(samples, GST_SECOND, (gint)rate);
}

/* Samples a buffer leaves after its clipping. */
static guint64 kept_samples(GstBuffer *b, guint64 *start_clip, guint64 *end_clip) {
    /* The meta is optional, and a buffer without one counts as unclipped. Both clip values are
       handed back as well, for checks that add them up or compare them. */
    GstAudioClippingMeta *meta = gst_buffer_get_audio_clipping_meta(b);
    Header h = buffer_header(b);
    *start_clip = meta ? meta->start : 0;
    *end_clip = meta ? meta->end : 0;
    /* GST_FORMAT_DEFAULT means samples for audio; in another unit the subtraction below would make
       no sense. */
    if (meta) fail_unless_equals_int(meta->format, GST_FORMAT_DEFAULT);
    /* A clip may take a whole frame but not more, which also keeps the unsigned subtraction from
       wrapping. With 1105 samples clipped from a 1152-sample frame 47 are left, while a stream of
       576-sample frames has to spread the same clip over two buffers or more. */
    fail_unless(*start_clip + *end_clip <= h.spf);
    return h.spf - *start_clip - *end_clip;
}

/* ---- checks ---- */

GST_START_TEST(caps_follow_the_stream) {
    static const struct {
        const char *file;
        gint version, layer, rate, channels;
    } cases[] = {
        {"vbr.mp3", 1, 3, 44100, 2},     {"mpeg2.mp3", 2, 3, 22050, 2}, {"mpeg2_mono.mp3", 2, 3, 22050, 1},
        {"mpeg25.mp3", 3, 3, 11025, 2}, {"layer2.mp2", 1, 2, 44100, 2},
    };
    gsize i;
    for (i = 0; i < G_N_ELEMENTS(cases); ++i) {
        Run *run = run_new(cases[i].file);
        GstPad *pad;
        GstCaps *caps;
        GstStructure *s;
        gint v = 0, l = 0, r = 0, c = 0;
        gboolean parsed = FALSE;
        /* Preroll is enough here, since the caps must have gone out before the first buffer could
           reach the sink. */
        fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
        pad = gst_element_get_static_pad(run->demux, "src");
        fail_unless(pad != NULL, "%s: no source pad", cases[i].file);
        caps = gst_pad_get_current_caps(pad);
        /* The structure belongs to the caps, so the caps are held until after the last comparison
           and its message. */
        s = gst_caps_get_structure(caps, 0);
        fail_unless(gst_structure_has_name(s, "audio/mpeg"));
        fail_unless(gst_structure_get_int(s, "mpegaudioversion", &v) && gst_structure_get_int(s, "layer", &l) &&
                    gst_structure_get_int(s, "rate", &r) && gst_structure_get_int(s, "channels", &c) &&
                    gst_structure_get_boolean(s, "parsed", &parsed));
        fail_unless(v == cases[i].version && l == cases[i].layer && r == cases[i].rate && c == cases[i].channels &&
                        parsed,
                    "%s: %" GST_PTR_FORMAT, cases[i].file, caps);
        gst_caps_unref(caps);
        gst_object_unref(pad);
        run_free(run);
    }
}
GST_END_TEST;

GST_START_TEST(events_come_in_order) {
    Run *run = run_new("tagged.mp3");
    /* Holds more than the five events expected, so that a surplus one is counted and shows in the
       failure message instead of being cut off. */
    GstEventType seen[8];
    guint n = 0, i, scopes = 0;
    GPtrArray *eos;
    guint32 segment_seqnum = 0;
    run_to_end(run);
    /* everything before the first buffer, in order */
    for (i = 0; i < run->items->len && n < G_N_ELEMENTS(seen); ++i) {
        GstMiniObject *o = g_ptr_array_index(run->items, i);
        if (GST_IS_BUFFER(o)) break;
        seen[n++] = GST_EVENT_TYPE(o);
        if (GST_EVENT_TYPE(o) == GST_EVENT_SEGMENT) segment_seqnum = gst_event_get_seqnum(GST_EVENT(o));
        if (GST_EVENT_TYPE(o) == GST_EVENT_TAG) {
            GstTagList *list;
            gst_event_parse_tag(GST_EVENT(o), &list);
            /* Collects the scopes as bits, so that the two tag events may come in either order but
               one scope sent twice does not pass for both. */
            scopes |= 1u << gst_tag_list_get_scope(list);
        }
    }
    fail_unless(n == 5, "%u events before the first buffer", n);
    fail_unless(seen[0] == GST_EVENT_STREAM_START && seen[1] == GST_EVENT_CAPS && seen[2] == GST_EVENT_SEGMENT &&
                seen[3] == GST_EVENT_TAG && seen[4] == GST_EVENT_TAG);
    fail_unless(scopes == ((1u << GST_TAG_SCOPE_GLOBAL) | (1u << GST_TAG_SCOPE_STREAM)));
    eos = events_of(run, GST_EVENT_EOS);
    fail_unless_equals_int(eos->len, 1);
    fail_unless(GST_IS_EVENT(g_ptr_array_index(run->items, run->items->len - 1)), "the end is the last item");
    /* GStreamer ties events that belong together by their sequence number, so the closing EOS has
       to carry that of the segment it ends. */
    fail_unless_equals_int(gst_event_get_seqnum(g_ptr_array_index(eos, 0)), segment_seqnum);
    g_ptr_array_unref(eos);
    run_free(run);
}
GST_END_TEST;

/* Every buffer ends where the kept samples before it say, in nanoseconds
 * from the count: no drift, on every kind of file. */
GST_START_TEST(stamps_count_samples) {
    static const char *files[] = {"vbr.mp3", "cbr.mp3", "vbr_t.mp3", "mpeg2.mp3", "mpeg25.mp3", "layer2.mp2"};
    gsize f;
    for (f = 0; f < G_N_ELEMENTS(files); ++f) {
        Run *run = run_new(files[f]);
        GPtrArray *bufs;
        guint64 kept = 0, start_clip, end_clip;
        guint i, rate;
        run_to_end(run);
        bufs = all_buffers(run);
        /* Keeps the loop below from passing on an empty or nearly empty recording. */
        fail_unless(bufs->len > 100);
        /* One rate serves for the whole file, as none of these files changes its format midway. */
        rate = buffer_header(g_ptr_array_index(bufs, 0)).rate;
        for (i = 0; i < bufs->len; ++i) {
            GstBuffer *b = g_ptr_array_index(bufs, i);
            GstClockTime pts = GST_BUFFER_PTS(b);
            /* Time zero is the first sample kept, not the first one decoded: the first buffer is
               stamped 0 even when most of it is clipped. The expected value comes afresh from the
               running total, so a rounding error in one stamp cannot hide in the next. */
            fail_unless_equals_uint64(pts, samples_time(kept, rate));
            fail_unless(GST_BUFFER_DTS(b) == pts);
            fail_unless(GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT) == (i == 0), "%s: DISCONT on buffer %u",
                        files[f], i);
            kept += kept_samples(b, &start_clip, &end_clip);
            /* The duration covers the kept samples alone. Testing the sum and not the duration
               itself makes each buffer end exactly where the next one begins, with the uneven
               nanosecond falling where the total puts it. */
            fail_unless_equals_uint64(pts + GST_BUFFER_DURATION(b), samples_time(kept, rate));
        }
        g_ptr_array_unref(bufs);
        run_free(run);
    }
}
GST_END_TEST;

/* Gapless: lame's delay and the decoder's clipped from the start, the
 * padding less the decoder delay from the end, leaving the source's
 * samples; files without the values are not clipped. */
GST_START_TEST(clipping_trims_exactly) {
    static const struct {
        /* The start clip is counted in samples of the stream's own rate, so the 22.05 kHz file has
           the same 1105 as the others while its kept count is half, 441000. */
        const char *file;
        guint64 start, kept; /* 0 kept: every sample of the frames */
    } cases[] = {
        {"vbr.mp3", LAME_DELAY + DECODER_DELAY, SOURCE_SAMPLES},
        {"cbr.mp3", LAME_DELAY + DECODER_DELAY, SOURCE_SAMPLES},
        {"tagged.mp3", LAME_DELAY + DECODER_DELAY, SOURCE_SAMPLES},
        {"lavc.mp3", LAME_DELAY + DECODER_DELAY, SOURCE_SAMPLES},     /* ffmpeg's "Lavc" encoder tag */
        {"smpb.mp3", LAME_DELAY + DECODER_DELAY, SOURCE_SAMPLES},     /* iTunSMPB: no frame count */
        {"mpeg2.mp3", LAME_DELAY + DECODER_DELAY, SOURCE_SAMPLES / 2}, /* resampled to 22.05 kHz */
        {"vbr_t.mp3", 0, 0},
        {"layer2.mp2", 0, 0},
    };
    gsize c;
    for (c = 0; c < G_N_ELEMENTS(cases); ++c) {
        Run *run = run_new(cases[c].file);
        GPtrArray *bufs;
        guint64 kept = 0, all = 0, starts = 0, ends = 0, s, e;
        guint i, tail_with_end = 0;
        run_to_end(run);
        bufs = all_buffers(run);
        for (i = 0; i < bufs->len; ++i) {
            GstBuffer *b = g_ptr_array_index(bufs, i);
            kept += kept_samples(b, &s, &e);
            all += buffer_header(b).spf;
            starts += s;
            ends += e;
            if (e) {
                /* An end clip may touch only the last three buffers, since it can be longer than
                   one frame. The test is written as an addition because bufs->len - 3 would wrap
                   for a very short list. */
                fail_unless(i + 3 >= bufs->len, "%s: an end clip on buffer %u of %u", cases[c].file, i, bufs->len);
                ++tail_with_end;
            }
        }
        fail_unless_equals_uint64(starts, cases[c].start);
        /* For the files without gapless values the expectation is the sum of all frame sizes,
           worked out from the headers themselves. */
        fail_unless(kept == (cases[c].kept ? cases[c].kept : all), "%s: %" G_GUINT64_FORMAT " samples kept",
                    cases[c].file, kept);
        if (cases[c].kept) fail_unless(tail_with_end > 0, "%s: no end clip", cases[c].file);
        else fail_unless(ends == 0);
        g_ptr_array_unref(bufs);
        run_free(run);
    }
}
GST_END_TEST;

/* Finds the first recorded tag event of the given scope and fails the check if there is none. The
   list inside an event is borrowed, so a reference is taken for the caller, who unrefs it. */
static GstTagList *first_tags(Run *run, GstTagScope scope) {
    GPtrArray *tags = events_of(run, GST_EVENT_TAG);
    GstTagList *found = NULL;
    guint i;
    for (i = 0; i < tags->len && !found; ++i) {
        GstTagList *list;
        gst_event_parse_tag(g_ptr_array_index(tags, i), &list);
        if (gst_tag_list_get_scope(list) == scope) found = gst_tag_list_ref(list);
    }
    g_ptr_array_unref(tags);
    fail_unless(found != NULL, "no tag event of that scope");
    return found;
}

static void assert_string(const GstTagList *list, const char *tag, const char *want) {
    gchar *got = NULL;
    fail_unless(gst_tag_list_get_string(list, tag, &got), "no %s", tag);
    fail_unless(g_str_equal(got, want), "%s: '%s', not '%s'", tag, got, want);
    g_free(got);
}

static void assert_uint(const GstTagList *list, const char *tag, guint want) {
    guint got = 0;
    fail_unless(gst_tag_list_get_uint(list, tag, &got), "no %s", tag);
    fail_unless_equals_int(got, want);
}

/* A picture is a sample whose caps name the image format and whose info structure holds the kind
   of picture. index is its place among the image tags, so the order of the pictures is tested too. */
static void assert_picture(const GstTagList *list, guint index, const char *media_type, GstTagImageType type) {
    GstSample *sample = NULL;
    const GstStructure *info;
    GstTagImageType got = GST_TAG_IMAGE_TYPE_NONE;
    fail_unless(gst_tag_list_get_sample_index(list, GST_TAG_IMAGE, index, &sample), "no picture %u", index);
    fail_unless(gst_structure_has_name(gst_caps_get_structure(gst_sample_get_caps(sample), 0), media_type));
    info = gst_sample_get_info(sample);
    fail_unless(info && gst_structure_get_enum(info, "image-type", GST_TYPE_TAG_IMAGE_TYPE, (gint *)&got));
    fail_unless_equals_int(got, type);
    gst_sample_unref(sample);
}

GST_START_TEST(tags_merge_both_readers) {
    Run *run = run_new("tagged.mp3");
    GstTagList *global, *stream;
    GstDateTime *date = NULL;
    gdouble gain = 0;
    /* The tags have to be complete by preroll, as nothing is played after this. */
    fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    global = first_tags(run, GST_TAG_SCOPE_GLOBAL);
    /* the library's answers */
    assert_string(global, GST_TAG_TITLE, "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln");
    assert_string(global, GST_TAG_ARTIST, "The Artist");
    assert_string(global, GST_TAG_ALBUM, "The Album");
    assert_string(global, GST_TAG_ALBUM_ARTIST, "Various");
    assert_string(global, GST_TAG_COMPOSER, "A. Composer");
    assert_string(global, GST_TAG_COPYRIGHT, "(c) 2004 Label");
    assert_string(global, GST_TAG_GENRE, "Pop"); /* "(13)" */
    assert_uint(global, GST_TAG_TRACK_NUMBER, 3);
    assert_uint(global, GST_TAG_TRACK_COUNT, 12);
    assert_uint(global, GST_TAG_ALBUM_VOLUME_NUMBER, 1);
    assert_uint(global, GST_TAG_ALBUM_VOLUME_COUNT, 2);
    fail_unless(gst_tag_list_get_date_time(global, GST_TAG_DATE_TIME, &date));
    /* All three parts are compared, so a date read as a bare year does not pass. */
    fail_unless(gst_date_time_get_year(date) == 2004 && gst_date_time_get_month(date) == 5 &&
                gst_date_time_get_day(date) == 6);
    gst_date_time_unref(date);
    /* the front cover first, as the library answers it, typed by GStreamer's reading */
    assert_picture(global, 0, "image/jpeg", GST_TAG_IMAGE_TYPE_FRONT_COVER);
    assert_picture(global, 1, "image/png", GST_TAG_IMAGE_TYPE_BACK_COVER);
    /* what only GStreamer's ID3 parser reads */
    assert_string(global, GST_TAG_COMMENT, "a comment");
    fail_unless(gst_tag_list_get_double(global, GST_TAG_BEATS_PER_MINUTE, &gain) && gain == 120.0);
    assert_string(global, GST_TAG_ISRC, "USRC17607839");
    assert_string(global, GST_TAG_PUBLISHER, "The Publisher");
    assert_string(global, GST_TAG_MUSICBRAINZ_ALBUMID, "9e7e5d3c-5b1a-4a3c-9a7e-2f3c1d2b4a5e");
    /* Comparing a double for equality works here because 6.5, like the 120.0 above, has an exact
       binary form. */
    fail_unless(gst_tag_list_get_double(global, GST_TAG_TRACK_GAIN, &gain) && gain == -6.5);
    assert_string(global, GST_TAG_CONTAINER_FORMAT, "ID3 tag");
    stream = first_tags(run, GST_TAG_SCOPE_STREAM);
    assert_string(stream, GST_TAG_AUDIO_CODEC, "MPEG-1 Layer 3 (MP3)");
    /* The title is expected in the stream's list as well. The literal is split because a hex
       escape takes in every hex digit that follows, and the "e" after \x9f is one. */
    assert_string(stream, GST_TAG_TITLE, "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln");
    /* Exactly one bitrate value: a second one, added by another reader of the same file, would
       make the count 2. */
    fail_unless(gst_tag_list_get_tag_size(stream, GST_TAG_BITRATE) == 1);
    gst_tag_list_unref(global);
    gst_tag_list_unref(stream);
    run_free(run);
}
GST_END_TEST;

GST_START_TEST(tags_of_id3v1) {
    Run *run = run_new("id3v1.mp3");
    GstTagList *global;
    GstDateTime *date = NULL;
    /* An ID3v1 tag sits in the last 128 bytes of a file, yet its values must be there at preroll.
       The element therefore has to look at the end of the file while opening it, not when playback
       gets there. */
    fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    global = first_tags(run, GST_TAG_SCOPE_GLOBAL);
    assert_string(global, GST_TAG_TITLE, "V1 Title");
    assert_string(global, GST_TAG_ARTIST, "V1 Artist");
    assert_string(global, GST_TAG_ALBUM, "V1 Album");
    assert_string(global, GST_TAG_GENRE, "Rock"); /* genre byte 17 */
    assert_uint(global, GST_TAG_TRACK_NUMBER, 5);
    assert_string(global, GST_TAG_COMMENT, "V1 comment");
    fail_unless(gst_tag_list_get_date_time(global, GST_TAG_DATE_TIME, &date) && gst_date_time_get_year(date) == 1999);
    gst_date_time_unref(date);
    gst_tag_list_unref(global);
    run_free(run);
}
GST_END_TEST;

GST_START_TEST(queries_answer_from_the_stream) {
    Run *run = run_new("vbr.mp3");
    GstPad *pad;
    GstQuery *q;
    gint64 value = -1, start = -1, end = -1;
    gboolean seekable = FALSE;
    GstFormat format;
    fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    pad = gst_element_get_static_pad(run->demux, "src");
    fail_unless(gst_pad_query_duration(pad, GST_FORMAT_TIME, &value));
    /* Exact and not approximate: the 882000 kept samples at 44100 Hz are 20 seconds to the
       nanosecond, with the delay and the padding left out. */
    fail_unless_equals_int64(value, 20 * GST_SECOND);
    fail_unless(gst_element_query_duration(run->pipeline, GST_FORMAT_TIME, &value));
    fail_unless_equals_int64(value, 20 * GST_SECOND);
    /* Nothing has played, so the position may be anywhere in the first second but not beyond it. */
    fail_unless(gst_pad_query_position(pad, GST_FORMAT_TIME, &value) && value >= 0 && value < GST_SECOND);
    q = gst_query_new_seeking(GST_FORMAT_TIME);
    fail_unless(gst_pad_query(pad, q));
    gst_query_parse_seeking(q, &format, &seekable, &start, &end);
    fail_unless(format == GST_FORMAT_TIME && seekable && start == 0 && end == 20 * GST_SECOND);
    gst_query_unref(q);
    q = gst_query_new_segment(GST_FORMAT_TIME);
    fail_unless(gst_pad_query(pad, q));
    gst_query_parse_segment(q, NULL, &format, &start, &end);
    fail_unless(format == GST_FORMAT_TIME && start == 0 && end == 20 * GST_SECOND);
    gst_query_unref(q);
    /* the bytes are upstream's */
    fail_unless(gst_pad_query_duration(pad, GST_FORMAT_BYTES, &value) && value > 400000);
    gst_object_unref(pad);
    run_free(run);
}
GST_END_TEST;

/* After the seek: the flush with the seek's number, a segment from the
 * target, then the lead-in frames before the target and the frame that
 * holds it, the first flagged DISCONT. */
static void check_landing(Run *run, guint from, GstClockTime target, guint32 seqnum, gboolean flushed) {
    /* from is the mark at or after which the seek's events lie, seqnum the number its events
       should carry, and flushed tells whether a FLUSH_STOP must be among them. The events are
       checked up to the first buffer, then the buffers up to the one holding the target. */
    GPtrArray *bufs = buffers_from(run, from);
    GstBuffer *first;
    guint i, before = 0;
    gboolean saw_segment = FALSE, saw_flush = FALSE;
    g_mutex_lock(&run->lock);
    for (i = from; i < run->items->len; ++i) {
        GstMiniObject *o = g_ptr_array_index(run->items, i);
        if (GST_IS_BUFFER(o)) break;
        /* Assigned rather than accumulated, so if several flushes were recorded before the first
           buffer, the last one decides. */
        if (GST_EVENT_TYPE(o) == GST_EVENT_FLUSH_STOP) saw_flush = gst_event_get_seqnum(GST_EVENT(o)) == seqnum;
        if (GST_EVENT_TYPE(o) == GST_EVENT_SEGMENT) {
            const GstSegment *segment;
            gst_event_parse_segment(GST_EVENT(o), &segment);
            /* The segment starts at the target itself although earlier frames follow. Those lie
               outside the segment, so they feed the decoder without being heard. */
            fail_unless_equals_uint64(segment->start, target);
            fail_unless_equals_int(gst_event_get_seqnum(GST_EVENT(o)), seqnum);
            saw_segment = TRUE;
        }
    }
    g_mutex_unlock(&run->lock);
    fail_unless(saw_segment, "no segment after the seek");
    fail_unless(saw_flush == flushed);
    fail_unless(bufs->len > 0);
    first = g_ptr_array_index(bufs, 0);
    fail_unless(GST_BUFFER_FLAG_IS_SET(first, GST_BUFFER_FLAG_DISCONT));
    /* Counts the frames that end at or before the target and stops at the first that goes past it.
       In vbr.mp3 a target of 100 ms is sample 4410; (1105 + 4410) / 1152 gives 4 lead-in frames.
       For target 0 it gives 0, and for 12.345 s it gives 473, which is capped at 10. */
    for (i = 0; i < bufs->len; ++i) {
        GstBuffer *b = g_ptr_array_index(bufs, i);
        if (GST_BUFFER_PTS(b) + GST_BUFFER_DURATION(b) <= target) ++before;
        else break;
        if (i > 0) fail_if(GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT));
    }
    /* ten frames of lead-in, fewer near the start (vbr.mp3's first frame
     * starts 1105 samples before 0) */
    fail_unless(before == MIN(10u, (guint)((LAME_DELAY + DECODER_DELAY +
                                            gst_util_uint64_scale(target, 44100, GST_SECOND)) / 1152)),
                "%u frames before the target %" GST_TIME_FORMAT, before, GST_TIME_ARGS(target));
    /* The loop stopped on a buffer that ends after the target; starting at or before it as well,
       that buffer contains it. Running out of buffers first is a failure. */
    fail_unless(i < bufs->len && GST_BUFFER_PTS(g_ptr_array_index(bufs, i)) <= target);
    g_ptr_array_unref(bufs);
}

/* Returns 0 when there is no such event, which is also a valid index, so call it only where the
   event is known to have been recorded. */
static guint index_of_last(Run *run, GstEventType type) {
    guint i, found = 0;
    g_mutex_lock(&run->lock);
    for (i = 0; i < run->items->len; ++i) {
        GstMiniObject *o = g_ptr_array_index(run->items, i);
        if (GST_IS_EVENT(o) && GST_EVENT_TYPE(o) == type) found = i;
    }
    g_mutex_unlock(&run->lock);
    return found;
}

/* Needs at least one recorded segment, as the index of the last one is taken from the length
   without a test. */
static guint32 last_segment_seqnum(Run *run) {
    GPtrArray *segments = events_of(run, GST_EVENT_SEGMENT);
    guint32 seqnum = gst_event_get_seqnum(g_ptr_array_index(segments, segments->len - 1));
    g_ptr_array_unref(segments);
    return seqnum;
}

GST_START_TEST(flushing_seek_lands_with_lead_in) {
    /* The order matters: the targets go backward as well as forward, near the start, exactly to it
       and near the end. All of them use one pipeline, and from the second on the seek starts from
       a stream that has already ended. */
    static const GstClockTime targets[] = {12345 * GST_MSECOND, 100 * GST_MSECOND, 0, 19900 * GST_MSECOND};
    Run *run = run_new("vbr.mp3");
    gsize t;
    fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    for (t = 0; t < G_N_ELEMENTS(targets); ++t) {
        guint from = items(run);
        fail_unless(seek(run, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, targets[t], GST_CLOCK_TIME_NONE));
        /* Waits for the new preroll, since a flushing seek makes the sink give up the buffer it
           held. */
        fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
        run_to_end(run);
        fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
        /* The number expected is read back from the newest segment, so what this really compares
           is the FLUSH_STOP with the segment: both must carry the same one. */
        check_landing(run, from, targets[t], last_segment_seqnum(run), TRUE);
    }
    run_free(run);
}
GST_END_TEST;

/* Every seek goes to the same instance, created for accurate seeks: a
 * key-unit seek or one without flags lands where an accurate one does. */
GST_START_TEST(seek_flags_land_alike) {
    static const GstSeekFlags flags[] = {GST_SEEK_FLAG_ACCURATE, GST_SEEK_FLAG_KEY_UNIT, GST_SEEK_FLAG_NONE,
                                         GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE};
    static const char *files[] = {"vbr.mp3", "cbr.mp3", "vbr_t.mp3"};
    gsize f, i;
    for (f = 0; f < G_N_ELEMENTS(files); ++f) {
        /* Starts anew for each file; the first flag in the table, the accurate one, sets it and
           the others are compared with it. */
        GstClockTime landing = GST_CLOCK_TIME_NONE;
        for (i = 0; i < G_N_ELEMENTS(flags); ++i) {
            /* A fresh pipeline for each flag, so that nothing an earlier seek learnt about the
               file can help a later one to the same landing. */
            Run *run = run_new(files[f]);
            GPtrArray *bufs;
            guint from;
            fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
            from = items(run);
            fail_unless(seek(run, GST_SEEK_FLAG_FLUSH | flags[i], 7777 * GST_MSECOND, GST_CLOCK_TIME_NONE));
            fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
            bufs = buffers_from(run, from); /* the preroll buffer, and the next one the sink holds up */
            fail_unless(bufs->len >= 1);
            if (i == 0) landing = GST_BUFFER_PTS(g_ptr_array_index(bufs, 0));
            fail_unless_equals_uint64(GST_BUFFER_PTS(g_ptr_array_index(bufs, 0)), landing);
            g_ptr_array_unref(bufs);
            run_free(run);
        }
    }
}
GST_END_TEST;

GST_START_TEST(non_flushing_seek_continues) {
    Run *run = run_new("vbr.mp3");
    GPtrArray *segments;
    const GstSegment *second;
    GstMessage *m;
    guint from;
    /* in real time, so that the seek comes while the first segment plays */
    g_object_set(run->sink, "sync", TRUE, NULL);
    /* SUCCESS is asked for here, not merely the absence of failure, so the stream is really
       playing when the short sleep begins. */
    fail_unless_equals_int(run_state(run, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    g_usleep(100000);
    from = items(run);
    /* Without the flush flag the data already under way stays valid. The stop at 15.3 s keeps the
       rest of this real-time run to about 0.3 s, well within the 30 seconds run_wait allows. */
    fail_unless(seek(run, GST_SEEK_FLAG_ACCURATE, 15 * GST_SECOND, 15300 * GST_MSECOND));
    m = run_wait(run, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    fail_unless(GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS);
    gst_message_unref(m);
    segments = events_of(run, GST_EVENT_SEGMENT);
    /* One segment from the start and one from the seek: the change must not send an extra segment
       in between. */
    fail_unless_equals_int(segments->len, 2);
    gst_event_parse_segment(g_ptr_array_index(segments, 1), &second);
    fail_unless_equals_uint64(second->start, 15 * GST_SECOND);
    /* running time goes on from where the first segment was */
    fail_unless(second->base > 0);
    g_ptr_array_unref(segments);
    {
        GPtrArray *flushes = events_of(run, GST_EVENT_FLUSH_STOP);
        fail_unless_equals_int(flushes->len, 0);
        g_ptr_array_unref(flushes);
    }
    /* the first segment's frames go on until the seek is taken */
    from = index_of_last(run, GST_EVENT_SEGMENT);
    /* The mark is the second segment itself, since buffers of the first one may still have been
       recorded after the seek call returned. No flush is expected this time. */
    check_landing(run, from, 15 * GST_SECOND, last_segment_seqnum(run), FALSE);
    run_free(run);
}
GST_END_TEST;

GST_START_TEST(segment_seek_ends_with_segment_done) {
    Run *run = run_new("vbr.mp3");
    GstMessage *m;
    GstFormat format;
    gint64 position = 0;
    GPtrArray *bufs, *done, *eos;
    guint from;
    fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    from = items(run);
    fail_unless(seek(run, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE | GST_SEEK_FLAG_SEGMENT, 2 * GST_SECOND,
                     3 * GST_SECOND));
    fail_unless_equals_int(run_state(run, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    /* EOS is awaited too, so that the wrong kind of ending is reported by the next line and not by
       a time-out. */
    m = run_wait(run, GST_MESSAGE_SEGMENT_DONE | GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    fail_unless(GST_MESSAGE_TYPE(m) == GST_MESSAGE_SEGMENT_DONE);
    gst_message_parse_segment_done(m, &format, &position);
    fail_unless(format == GST_FORMAT_TIME && position == 3 * GST_SECOND);
    gst_message_unref(m);
    bufs = buffers_from(run, from);
    /* The last buffer has to start before the stop, and by the next test no more than two frames,
       about 52 ms, before it. */
    fail_unless(GST_BUFFER_PTS(g_ptr_array_index(bufs, bufs->len - 1)) < 3 * GST_SECOND);
    fail_unless(GST_BUFFER_PTS(g_ptr_array_index(bufs, bufs->len - 1)) + 2 * samples_time(1152, 44100) >=
                3 * GST_SECOND);
    done = events_of(run, GST_EVENT_SEGMENT_DONE);
    eos = events_of(run, GST_EVENT_EOS);
    /* A segment seek replaces EOS on the pad as well as on the bus: one SEGMENT_DONE event and no
       EOS at all. */
    fail_unless(done->len == 1 && eos->len == 0);
    g_ptr_array_unref(done);
    g_ptr_array_unref(eos);
    g_ptr_array_unref(bufs);
    run_free(run);
}
GST_END_TEST;

GST_START_TEST(stop_position_ends_the_stream) {
    Run *run = run_new("cbr.mp3");
    GPtrArray *bufs;
    GstBuffer *last;
    guint from;
    fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    from = items(run);
    fail_unless(seek(run, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, 5 * GST_SECOND, 6 * GST_SECOND));
    run_to_end(run);
    bufs = buffers_from(run, from);
    last = g_ptr_array_index(bufs, bufs->len - 1);
    /* The last buffer must contain the stop position: it begins before 6 s and ends at or after
       it, so nothing is missing before the stop and no further frame follows it. */
    fail_unless(GST_BUFFER_PTS(last) < 6 * GST_SECOND && GST_BUFFER_PTS(last) + GST_BUFFER_DURATION(last) >= 6 * GST_SECOND);
    g_ptr_array_unref(bufs);
    run_free(run);
}
GST_END_TEST;

/* A seek sent to the element before the stream is open (READY) is the
 * first segment; one sent in PAUSED before anything prerolled too. */
GST_START_TEST(seek_before_preroll) {
    Run *run = run_new("vbr.mp3");
    GPtrArray *segments, *bufs;
    const GstSegment *segment;
    GstEvent *event;
    fail_unless_equals_int(run_state(run, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    event = gst_event_new_seek(1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, GST_SEEK_TYPE_SET,
                               10 * GST_SECOND, GST_SEEK_TYPE_NONE, -1);
    /* Sent to the demuxer directly, because in READY it has no source pad through which a seek
       from the sink could reach it. The call takes over the event, so there is nothing to unref. */
    fail_unless(gst_element_send_event(run->demux, event));
    fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    segments = events_of(run, GST_EVENT_SEGMENT);
    /* Just one segment: the stored seek has to shape the first one, and none starting at 0 may go
       out ahead of it. */
    fail_unless_equals_int(segments->len, 1);
    gst_event_parse_segment(g_ptr_array_index(segments, 0), &segment);
    fail_unless_equals_uint64(segment->start, 10 * GST_SECOND);
    g_ptr_array_unref(segments);
    bufs = all_buffers(run);
    /* The first buffer is a lead-in frame. Ten frames of 1152 samples are about 261 ms, so it
       falls between 9 and 10 seconds. */
    fail_unless(GST_BUFFER_PTS(g_ptr_array_index(bufs, 0)) < 10 * GST_SECOND &&
                GST_BUFFER_PTS(g_ptr_array_index(bufs, 0)) > 9 * GST_SECOND);
    g_ptr_array_unref(bufs);
    run_free(run);

    /* in PAUSED, while prerolling */
    run = run_new("vbr.mp3");
    /* The state change is not waited for, so the seek may arrive before, during or after the first
       data. That is why the last segment is examined below and not the number of them. */
    gst_element_set_state(run->pipeline, GST_STATE_PAUSED);
    event = gst_event_new_seek(1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, GST_SEEK_TYPE_SET,
                               4 * GST_SECOND, GST_SEEK_TYPE_NONE, -1);
    fail_unless(gst_element_send_event(run->demux, event));
    run_to_end(run);
    segments = events_of(run, GST_EVENT_SEGMENT);
    gst_event_parse_segment(g_ptr_array_index(segments, segments->len - 1), &segment);
    fail_unless_equals_uint64(segment->start, 4 * GST_SECOND);
    g_ptr_array_unref(segments);
    run_free(run);
}
GST_END_TEST;

GST_START_TEST(seek_beyond_the_end_ends) {
    Run *run = run_new("vbr.mp3");
    GPtrArray *bufs;
    guint from;
    fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    from = items(run);
    /* The seek itself has to succeed although the file ends at 20 s; the outcome is then EOS with
       no buffer at all. */
    fail_unless(seek(run, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, 25 * GST_SECOND, GST_CLOCK_TIME_NONE));
    run_to_end(run);
    bufs = buffers_from(run, from);
    fail_unless_equals_int(bufs->len, 0);
    g_ptr_array_unref(bufs);
    run_free(run);
}
GST_END_TEST;

/* Reads the count under the object lock, which GStreamer requires for an element's pad list, as
   streaming threads may add or remove pads. */
static guint src_pads(GstElement *element) {
    guint n;
    GST_OBJECT_LOCK(element);
    n = element->numsrcpads;
    GST_OBJECT_UNLOCK(element);
    return n;
}

GST_START_TEST(state_cycles) {
    /* The path goes through direct and skipping changes, such as READY to PLAYING and PLAYING to
       READY, and opens the stream more than once on the same element. It ends in NULL, so the full
       run after the loop is one more open. */
    static const GstState path[] = {GST_STATE_PAUSED, GST_STATE_READY,   GST_STATE_PLAYING, GST_STATE_PAUSED,
                                    GST_STATE_NULL,   GST_STATE_PLAYING, GST_STATE_READY,   GST_STATE_PAUSED,
                                    GST_STATE_NULL};
    Run *run = run_new("tagged.mp3");
    gsize i;
    for (i = 0; i < G_N_ELEMENTS(path); ++i) {
        fail_unless(run_state(run, path[i]) == GST_STATE_CHANGE_SUCCESS, "to %s", gst_element_state_get_name(path[i]));
        /* The source pad exists exactly while the stream is open. The comparison relies on the
           order of the states, NULL, READY, PAUSED, PLAYING. */
        fail_unless_equals_int(src_pads(run->demux), path[i] >= GST_STATE_PAUSED ? 1 : 0);
    }
    run_to_end(run);
    run_free(run);
}
GST_END_TEST;

/* Expects the change to PAUSED to fail, at once or while it is waited for, and then judges the
   error by domain and code, not by its text. */
static void expect_error(Run *run, GQuark domain, gint code) {
    GstMessage *m;
    GError *e = NULL;
    fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    m = run_wait(run, GST_MESSAGE_ERROR);
    gst_message_parse_error(m, &e, NULL);
    fail_unless(e->domain == domain && e->code == code, "error %s", e->message);
    /* The error must come from the demuxer; one posted by another element, say a source that
       cannot open its file, would not count. */
    fail_unless(GST_MESSAGE_SRC(m) == GST_OBJECT(run->demux));
    g_error_free(e);
    gst_message_unref(m);
}

GST_START_TEST(not_mpeg_is_wrong_type) {
    /* The second file begins with an ID3 tag and carries FLAC after it, so finding a tag must not
       be enough to take a file for MPEG audio. */
    static const char *files[] = {"not_mp3.wav", "flac_id3.flac"};
    gsize i;
    for (i = 0; i < G_N_ELEMENTS(files); ++i) {
        Run *run = run_new(files[i]);
        expect_error(run, GST_STREAM_ERROR, GST_STREAM_ERROR_WRONG_TYPE);
        run_free(run);
    }
}
GST_END_TEST;

/* The library is loaded at the first activation: without it one pipeline
 * fails, and the plugin's registration is untouched. */
GST_START_TEST(missing_library_is_library_init) {
    Run *run;
    /* Has to be set before the first activation in this process, so it overwrites the value main()
       put there. The check relies on no other check having loaded the library before it. */
    g_setenv("MP3PARSER_LIBRARY", "/nonexistent/libmp3parser.so.1", TRUE);
    run = run_new("vbr.mp3");
    expect_error(run, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT);
    run_free(run);
    /* With the right path back, a new pipeline in the same process must play to the end: the
       failed attempt may not be remembered. */
    g_setenv("MP3PARSER_LIBRARY", MP3P_LIBRARY, TRUE);
    run = run_new("vbr.mp3");
    run_to_end(run);
    run_free(run);
}
GST_END_TEST;

/* ---- a source that fails or answers short, for the two checks after ---- */

typedef struct {
    GstBaseSrc parent;
    GBytes *data;
    guint64 fail_at; /* a read reaching this offset fails; G_MAXUINT64: never */
    guint most;      /* the most bytes one read gives */
} TestSrc;
typedef struct {
    GstBaseSrcClass parent;
} TestSrcClass;
G_DEFINE_TYPE(TestSrc, test_src, GST_TYPE_BASE_SRC)

static gboolean test_src_size(GstBaseSrc *src, guint64 *size) {
    *size = g_bytes_get_size(((TestSrc *)src)->data);
    return TRUE;
}
/* Together with the known size this lets the base class offer random access, which the demuxer
   needs to pull from this source. */
static gboolean test_src_seekable(GstBaseSrc *src) { return TRUE; }
/* Answers one read at a given offset, either with an error, with the end, or with a fresh copy of
   at most `most` bytes. With most at 1000, a request for 4096 bytes at offset 0 gets 1000, and the
   reader has to ask again from offset 1000. */
static GstFlowReturn test_src_fill(GstBaseSrc *src, guint64 offset, guint length, GstBuffer **out) {
    TestSrc *self = (TestSrc *)src;
    gsize size;
    const guint8 *data = g_bytes_get_data(self->data, &size);
    guint n;
    if (offset + length > self->fail_at) return GST_FLOW_ERROR;
    /* Must come before the subtraction below, which would wrap for an offset past the end. */
    if (offset >= size) return GST_FLOW_EOS;
    n = (guint)MIN(MIN((guint64)length, size - offset), (guint64)self->most);
    *out = gst_buffer_new_memdup(data + offset, n);
    return GST_FLOW_OK;
}
static void test_src_finalize(GObject *o) {
    g_bytes_unref(((TestSrc *)o)->data);
    G_OBJECT_CLASS(test_src_parent_class)->finalize(o);
}
static GstStaticPadTemplate test_src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
static void test_src_class_init(TestSrcClass *klass) {
    GstBaseSrcClass *base = GST_BASE_SRC_CLASS(klass);
    G_OBJECT_CLASS(klass)->finalize = test_src_finalize;
    gst_element_class_add_static_pad_template(GST_ELEMENT_CLASS(klass), &test_src_template);
    gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "test source", "Source", "test", "test");
    base->get_size = test_src_size;
    base->is_seekable = test_src_seekable;
    base->create = test_src_fill;
}
/* Sets only the failing offset, to never. data and most start out zero, so whoever creates the
   source fills them in before it is started, as run_with_test_src does. */
static void test_src_init(TestSrc *self) { self->fail_at = G_MAXUINT64; }

static Run *run_with_test_src(const char *name, guint64 fail_at, guint most) {
    gchar *path = media(name), *contents = NULL;
    gsize size = 0;
    Run *run;
    TestSrc *src;
    GstElement *demux;
    fail_unless(g_file_get_contents(path, &contents, &size, NULL));
    /* The test source is not registered under an element name, so a launch line cannot name it.
       The placeholder lets run_new_with build the rest, and its property text contains the blank
       that marks a whole source. */
    run = run_new_with("fakesrc name=placeholder num-buffers=0", NULL);
    /* swap the placeholder for the test source */
    {
        GstElement *placeholder = gst_bin_get_by_name(GST_BIN(run->pipeline), "placeholder");
        /* The exchange is done in NULL, before any data flows. The reference from the lookup by
           name keeps the placeholder alive until after its removal from the bin. */
        gst_element_unlink(placeholder, run->demux);
        gst_bin_remove(GST_BIN(run->pipeline), placeholder);
        gst_object_unref(placeholder);
    }
    src = g_object_new(test_src_get_type(), NULL);
    /* Takes over the file's contents without copying; they are freed when the source is finalized. */
    src->data = g_bytes_new_take(contents, size);
    src->fail_at = fail_at;
    src->most = most;
    /* The bin takes over the new element's floating reference, so run_free needs no step of its
       own for it. */
    gst_bin_add(GST_BIN(run->pipeline), GST_ELEMENT(src));
    demux = run->demux;
    fail_unless(gst_element_link(GST_ELEMENT(src), demux));
    g_free(path);
    return run;
}

GST_START_TEST(upstream_error_is_reported) {
    /* Reads that reach past byte 200000 fail, some way into the file, so the error has to travel
       through a demuxer that is already delivering. A demuxer that took it for the end of the file
       would post EOS, which the next test refuses. */
    Run *run = run_with_test_src("cbr.mp3", 200000, G_MAXUINT);
    GstMessage *m;
    GError *e = NULL;
    gst_element_set_state(run->pipeline, GST_STATE_PLAYING); /* the error may come before PLAYING */
    m = run_wait(run, GST_MESSAGE_ERROR | GST_MESSAGE_EOS);
    fail_unless(GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR);
    gst_message_parse_error(m, &e, NULL);
    fail_unless(e->domain == GST_STREAM_ERROR, "%s", e->message);
    g_error_free(e);
    gst_message_unref(m);
    run_free(run);
}
GST_END_TEST;

static guint count_frames(Run *run) {
    GPtrArray *bufs = all_buffers(run);
    guint n = bufs->len;
    g_ptr_array_unref(bufs);
    return n;
}

/* A source may answer a pull with fewer bytes than asked before its end. */
GST_START_TEST(short_upstream_reads_are_followed) {
    Run *plain = run_new("vbr.mp3"), *run = run_with_test_src("vbr.mp3", G_MAXUINT64, 1000);
    run_to_end(plain);
    run_to_end(run);
    /* Comparing with a plain run shows that a short answer was not taken for the end of the file,
       which would leave frames missing. */
    fail_unless_equals_int(count_frames(run), count_frames(plain));
    run_free(plain);
    run_free(run);
}
GST_END_TEST;

/* Empties the bus as it looks, so a second call reports only what was posted since the first, and
   messages of other kinds are lost. Only the demuxer's own messages count. */
static gboolean duration_changed(Run *run) {
    GstBus *bus = gst_element_get_bus(run->pipeline);
    GstMessage *m;
    gboolean seen = FALSE;
    while ((m = gst_bus_pop_filtered(bus, GST_MESSAGE_DURATION_CHANGED))) {
        seen |= GST_MESSAGE_SRC(m) == GST_OBJECT(run->demux);
        gst_message_unref(m);
    }
    gst_object_unref(bus);
    return seen;
}

static gint64 duration(Run *run) {
    gint64 d = -1;
    fail_unless(gst_element_query_duration(run->demux, GST_FORMAT_TIME, &d));
    return d;
}

/* Without an Info frame the duration is first estimated; the count the
 * first seek makes (an accurate seek in such a stream scans it) gives every
 * frame's samples, and the element says so. */
GST_START_TEST(duration_changes_when_counted) {
    /* The second pipeline is played through just to add up the samples of all frames; the first
       one is the one under test and has only been opened when its estimate is read. */
    Run *run = run_new("vbr_t.mp3"), *whole = run_new("vbr_t.mp3");
    GPtrArray *bufs;
    guint64 all = 0;
    guint i;
    gint64 estimate;
    run_to_end(whole);
    bufs = all_buffers(whole);
    for (i = 0; i < bufs->len; ++i) all += buffer_header(g_ptr_array_index(bufs, i)).spf;
    g_ptr_array_unref(bufs);

    fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    estimate = duration(run);
    /* If the estimate already equalled the full count, the change tested below could not be
       observed, so that is a failure in itself. */
    fail_unless(estimate != (gint64)samples_time(all, 44100), "the open counted the frames already");
    /* No change may be announced before the seek. The call also clears the bus, so the one after
       the seek can find only new messages. */
    fail_unless(!duration_changed(run));
    fail_unless(seek(run, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, 3 * GST_SECOND, GST_CLOCK_TIME_NONE));
    fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    fail_unless(duration_changed(run));
    fail_unless_equals_int64(duration(run), (gint64)samples_time(all, 44100));
    run_free(run);
    run_free(whole);
}
GST_END_TEST;

/* The property hands out a reference that the caller unrefs, or NULL while there is no index. */
static GBytes *index_of(Run *run) {
    GBytes *b = NULL;
    g_object_get(run->demux, "index", &b, NULL);
    return b;
}

/* Reads one counter from a fresh snapshot of the stats. A field that is absent or of another type
   fails the check, so it cannot be mistaken for zero. */
static guint64 stat_u64(Run *run, const char *field) {
    GstStructure *s = NULL;
    guint64 v = 0;
    g_object_get(run->demux, "stats", &s, NULL);
    fail_unless(s && gst_structure_get_uint64(s, field, &v), "no %s in the stats", field);
    gst_structure_free(s);
    return v;
}

static void note_notify(GObject *o, GParamSpec *p, gpointer data) { *(gint *)data += 1; }

/* The index the first accurate seek builds is announced and exported; handed
 * to a later run of the same file it spares that run's seek the walk: the
 * first seek reads the file up to the target, the second a few frames. */
GST_START_TEST(index_image_spares_the_scan) {
    Run *run = run_new("vbr.mp3");
    GBytes *image;
    gsize size;
    const guint8 *bytes;
    guint32 kind;
    gint notified = 0;
    guint64 before, walked, spared;
    GstClockTime landing, again;
    GPtrArray *bufs;
    guint from;

    g_signal_connect(run->demux, "notify::index", G_CALLBACK(note_notify), &notified);
    fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    /* Opening the file may have notified already; only what the seek causes is to be counted. */
    notified = 0;
    before = stat_u64(run, "bytes-read");
    from = items(run);
    fail_unless(seek(run, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, 12 * GST_SECOND, GST_CLOCK_TIME_NONE));
    fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    fail_unless(notified >= 1, "no notify::index after the first seek");
    /* The counter runs for the whole life of the stream, so the cost of the seek is the difference
       between two readings. */
    walked = stat_u64(run, "bytes-read") - before;
    bufs = buffers_from(run, from);
    landing = GST_BUFFER_PTS(g_ptr_array_index(bufs, 0));
    g_ptr_array_unref(bufs);
    /* This reference outlives the run it came from, which is what lets the image go to a second
       pipeline. */
    image = index_of(run);
    fail_unless(image != NULL);
    bytes = g_bytes_get_data(image, &size);
    fail_unless(size > 32);
    /* The kind is the 32-bit number at byte 4 of the image. It is copied out because the byte
       pointer need not be aligned for a direct read. */
    memcpy(&kind, bytes + 4, 4);
    fail_unless(kind == INDEX_KIND_TABLE || kind == INDEX_KIND_PLAYTHROUGH, "an image of kind %u", kind);
    run_free(run);

    run = run_new("vbr.mp3");
    /* Set before the file is opened, so the index is there when the stream starts. The check's own
       reference is still held and is dropped at the end. */
    g_object_set(run->demux, "index", image, NULL);
    fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    before = stat_u64(run, "bytes-read");
    from = items(run);
    fail_unless(seek(run, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, 12 * GST_SECOND, GST_CLOCK_TIME_NONE));
    fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    spared = stat_u64(run, "bytes-read") - before;
    bufs = buffers_from(run, from);
    again = GST_BUFFER_PTS(g_ptr_array_index(bufs, 0));
    g_ptr_array_unref(bufs);
    /* The image may only save reading: the seek has to land on the very frame it found without it. */
    fail_unless_equals_uint64(again, landing);
    /* the walk read more than half the file; with the image: the lead-in, a second of headers at most */
    fail_unless(walked > 200000 && spared < 32768, "the seek read %" G_GUINT64_FORMAT " bytes, then %" G_GUINT64_FORMAT,
                walked, spared);
    g_bytes_unref(image);
    run_free(run);
}
GST_END_TEST;

GST_START_TEST(scan_property_counts_at_open) {
    Run *run = run_new("vbr_t.mp3");
    GstStructure *s = NULL;
    /* Has to be set before the change to PAUSED, since the counting is done while the file is
       opened. */
    g_object_set(run->demux, "scan", TRUE, NULL);
    fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    g_object_get(run->demux, "stats", &s, NULL);
    /* Makes sure that the duration compared next comes from counting and not from an estimate that
       happens to agree. */
    fail_unless(g_str_equal(gst_structure_get_string(s, "duration-source"), "scan"));
    gst_structure_free(s);
    /* every frame of the lame -t file: no trim */
    fail_unless_equals_int64(duration(run), (gint64)samples_time(767 * 1152, 44100));
    run_free(run);
}
GST_END_TEST;

GST_START_TEST(spliced_stream_changes_caps) {
    Run *run = run_new("spliced.mp3");
    GPtrArray *caps, *bufs;
    GstStructure *a, *b;
    gint rate = 0, channels = 0;
    guint i, first_22k = 0;
    run_to_end(run);
    caps = events_of(run, GST_EVENT_CAPS);
    /* Caps go out again only when the format changes: one event for each part of the file and none
       in between. */
    fail_unless_equals_int(caps->len, 2);
    {
        GstCaps *c0, *c1;
        gst_event_parse_caps(g_ptr_array_index(caps, 0), &c0);
        gst_event_parse_caps(g_ptr_array_index(caps, 1), &c1);
        a = gst_caps_get_structure(c0, 0);
        b = gst_caps_get_structure(c1, 0);
        fail_unless(gst_structure_get_int(a, "rate", &rate) && rate == 44100);
        fail_unless(gst_structure_get_int(b, "rate", &rate) && rate == 22050);
        fail_unless(gst_structure_get_int(b, "channels", &channels) && channels == 1);
    }
    g_ptr_array_unref(caps);
    bufs = all_buffers(run);
    for (i = 1; i < bufs->len; ++i) {
        GstBuffer *p = g_ptr_array_index(bufs, i - 1), *c = g_ptr_array_index(bufs, i);
        /* one time line across the change */
        fail_unless_equals_uint64(GST_BUFFER_PTS(c), GST_BUFFER_PTS(p) + GST_BUFFER_DURATION(p));
        /* The loop starts at 1, so 0 can stand for "not found yet". Finding a 22050 Hz frame shows
           that the second part's audio arrived and not just its caps. */
        if (!first_22k && buffer_header(c).rate == 22050) first_22k = i;
    }
    fail_unless(first_22k > 0);
    g_ptr_array_unref(bufs);
    run_free(run);
}
GST_END_TEST;

/* A file appended to another: its Info frame, met in mid-stream, goes to
 * the decoder to be dropped (DECODE_ONLY, no duration) at the time reached;
 * the frames past the first Info frame's count are not clipped, and the
 * time line runs on. */
GST_START_TEST(appended_stream_info_frame_is_dropped) {
    Run *run = run_new("appended.mp3");
    GPtrArray *bufs;
    guint i, dropped = 0;
    guint64 kept = 0, s, e;
    run_to_end(run);
    bufs = all_buffers(run);
    for (i = 0; i < bufs->len; ++i) {
        GstBuffer *b = g_ptr_array_index(bufs, i);
        if (GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DECODE_ONLY)) {
            ++dropped;
            fail_unless(GST_BUFFER_DURATION(b) == 0);
            /* The Info frame is stamped where the first file's 882000 samples end, at 20 s. It is
               skipped before the running count, so the frame after it must have the same time
               stamp. */
            fail_unless_equals_uint64(GST_BUFFER_PTS(b), samples_time(SOURCE_SAMPLES, 44100));
            continue;
        }
        fail_unless_equals_uint64(GST_BUFFER_PTS(b), samples_time(kept, 44100));
        kept += kept_samples(b, &s, &e);
    }
    fail_unless_equals_int(dropped, 1);
    /* The first file adds its trimmed 882000 samples, the appended one all of its 767 frames,
       883584 samples, for 1765584 in total. */
    fail_unless_equals_uint64(kept, SOURCE_SAMPLES + 767 * 1152);
    g_ptr_array_unref(bufs);
    run_free(run);
}
GST_END_TEST;

/* Garbage inside the stream: the frame after it is flagged DISCONT so the
 * decoder starts afresh, and every frame of the clean file is delivered. */
GST_START_TEST(damage_marks_discont) {
    Run *clean = run_new("cbr.mp3"), *run = run_new("damaged_short.mp3");
    GPtrArray *bufs;
    guint i, disconts = 0;
    run_to_end(clean);
    run_to_end(run);
    bufs = all_buffers(run);
    /* Starts at the second buffer, because the first one of a stream is flagged DISCONT in any
       case. */
    for (i = 1; i < bufs->len; ++i)
        if (GST_BUFFER_FLAG_IS_SET((GstBuffer *)g_ptr_array_index(bufs, i), GST_BUFFER_FLAG_DISCONT)) ++disconts;
    fail_unless_equals_int(disconts, 1);
    /* The same number of frames as in the undamaged file: the garbage was put between frames, so
       resynchronising must not cost one. */
    fail_unless_equals_int(bufs->len, count_frames(clean));
    fail_unless(stat_u64(run, "skips") == 1);
    g_ptr_array_unref(bufs);
    run_free(clean);
    run_free(run);
}
GST_END_TEST;

/* 200 KiB of garbage: past the resynchronisation's reach, so the library
 * ends the stream there, and the element calls again while the file goes on. */
GST_START_TEST(long_damage_is_not_the_end) {
    Run *clean = run_new("cbr.mp3"), *run = run_new("damaged_long.mp3");
    run_to_end(clean);
    run_to_end(run);
    /* Were the library's early end taken as final, the frames after the garbage would be missing
       and the counts would differ. */
    fail_unless_equals_int(count_frames(run), count_frames(clean));
    run_free(clean);
    run_free(run);
}
GST_END_TEST;

/* ---- push mode ---- */

static gboolean same_buffers(GPtrArray *a, GPtrArray *b) {
    /* Compares stamps, sizes and bytes, buffer by buffer. Flags and clipping metas are not looked
       at, so a check that cares about those compares them itself. */
    guint i;
    if (a->len != b->len) return FALSE;
    for (i = 0; i < a->len; ++i) {
        GstBuffer *x = g_ptr_array_index(a, i), *y = g_ptr_array_index(b, i);
        if (GST_BUFFER_PTS(x) != GST_BUFFER_PTS(y) || GST_BUFFER_DURATION(x) != GST_BUFFER_DURATION(y) ||
            gst_buffer_get_size(x) != gst_buffer_get_size(y))
            return FALSE;
        {
            GstMapInfo mx;
            gboolean same;
            gst_buffer_map(x, &mx, GST_MAP_READ);
            same = gst_buffer_memcmp(y, 0, mx.data, mx.size) == 0;
            gst_buffer_unmap(x, &mx);
            if (!same) return FALSE;
        }
    }
    return TRUE;
}

/* Returns a copy for the caller to free, since the string in the structure goes away with it. */
static gchar *stat_string(Run *run, const char *field) {
    GstStructure *s = NULL;
    gchar *v;
    g_object_get(run->demux, "stats", &s, NULL);
    v = g_strdup(gst_structure_get_string(s, field));
    gst_structure_free(s);
    return v;
}

/* Through a queue the element reads in push mode, its seeks becoming BYTES
 * seeks upstream; seeks one after another (interrupting its reads, its
 * first the index scan) end where pull mode's do, with the same frames. */
GST_START_TEST(push_mode_plays_and_seeks_as_pull) {
    gchar *path = media("vbr_t.mp3"), *source = g_strdup_printf("filesrc location=%s ! queue", path), *mode;
    Run *pull = run_new("vbr_t.mp3"), *push = run_new_with(source, NULL);
    GPtrArray *a, *b;
    guint from_pull, from_push, i;
    /* The targets jump back and forth so that each new seek makes the element leave the place it
       was reading. */
    static const guint targets_ms[] = {14200, 3100, 9900, 400, 17300};

    run_to_end(pull);
    run_to_end(push);
    a = all_buffers(pull);
    b = all_buffers(push);
    fail_unless(same_buffers(a, b), "push mode delivered %u frames, pull mode %u, or they differ", b->len, a->len);
    g_ptr_array_unref(a);
    g_ptr_array_unref(b);
    mode = stat_string(push, "mode");
    fail_unless(g_str_equal(mode, "push"), "mode %s", mode);
    g_free(mode);

    fail_unless_equals_int(run_state(pull, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    fail_unless_equals_int(run_state(push, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    for (i = 0; i < G_N_ELEMENTS(targets_ms); ++i) /* without waiting for each */
        fail_unless(seek(push, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, targets_ms[i] * GST_MSECOND,
                         GST_CLOCK_TIME_NONE));
    fail_unless_equals_int(run_state(push, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    /* The marks are taken after the burst has settled. How many buffers the interrupted seeks let
       through depends on timing, so only what follows the common seek to 8 s is compared. */
    from_pull = items(pull);
    from_push = items(push);
    fail_unless(seek(pull, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, 8 * GST_SECOND, GST_CLOCK_TIME_NONE));
    fail_unless(seek(push, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, 8 * GST_SECOND, GST_CLOCK_TIME_NONE));
    run_to_end(pull);
    run_to_end(push);
    a = buffers_from(pull, from_pull);
    b = buffers_from(push, from_push);
    fail_unless(same_buffers(a, b), "after the seek: push mode %u frames, pull mode %u", b->len, a->len);
    /* Rules out that the element reached its targets without ever asking upstream to move. */
    fail_unless(stat_u64(push, "upstream-seeks") > 0);
    g_ptr_array_unref(a);
    g_ptr_array_unref(b);
    run_free(pull);
    run_free(push);
    g_free(source);
    g_free(path);
}
GST_END_TEST;

/* Thread that feeds a file into a pipe. The job array and its strings belong to the caller, who
   must join the thread before freeing them. */
static gpointer write_file(gpointer data) {
    gchar **job = data; /* path, fd */
    gchar *contents = NULL;
    gsize size = 0, done = 0;
    int fd = atoi(job[1]);
    if (g_file_get_contents(job[0], &contents, &size, NULL)) {
        while (done < size) {
            /* A pipe may take fewer bytes than offered, so the loop goes on from what was really
               written and stops when a write fails. */
            gssize n = write(fd, contents + done, MIN(size - done, 4096));
            if (n <= 0) break;
            done += (gsize)n;
        }
    }
    /* Closing the write end is what tells the reader that the stream is over; it is also done when
       the file could not be read, since the reader would otherwise wait for ever. */
    close(fd);
    g_free(contents);
    return NULL;
}

/* From a pipe the stream is live: not seekable, read from its first byte,
 * the file's Info frame passed on for the decoder to drop, the same frames
 * with the same stamps and clipping after it. */
GST_START_TEST(live_stream_from_a_pipe) {
    gchar *path = media("vbr.mp3"), *source, *fd_text, *job[2], *mode;
    int fds[2];
    GThread *writer;
    Run *pull = run_new("vbr.mp3"), *live;
    GPtrArray *a, *b;
    GstQuery *q;
    gboolean seekable = TRUE;
    GstPad *pad;

    fail_unless(pipe(fds) == 0);
    source = g_strdup_printf("fdsrc fd=%d", fds[0]);
    live = run_new_with(source, NULL);
    fd_text = g_strdup_printf("%d", fds[1]);
    job[0] = path;
    job[1] = fd_text;
    /* A pipe holds only a limited amount, so writing the file from this thread would block with
       nobody reading. The writer has to run beside the pipeline, and before the wait for preroll,
       which needs its data. */
    writer = g_thread_new("writer", write_file, job);
    fail_unless_equals_int(run_state(live, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    pad = gst_element_get_static_pad(live->demux, "src");
    q = gst_query_new_seeking(GST_FORMAT_TIME);
    fail_unless(gst_pad_query(pad, q));
    gst_query_parse_seeking(q, NULL, &seekable, NULL, NULL);
    fail_if(seekable);
    gst_query_unref(q);
    gst_object_unref(pad);
    run_to_end(live);
    run_to_end(pull);
    g_thread_join(writer);
    /* The descriptor was made here and is only lent to the source, so it is closed here, after the
       stream has ended. */
    close(fds[0]);
    mode = stat_string(live, "mode");
    fail_unless(g_str_equal(mode, "push-live"), "mode %s", mode);
    g_free(mode);
    a = all_buffers(pull);
    b = all_buffers(live);
    /* The one extra frame is the Info frame, which pull mode keeps to itself. It is tested for its
       flag and then removed, so that the two lists line up index by index. */
    fail_unless(b->len == a->len + 1, "%u frames live, %u in pull mode", b->len, a->len);
    fail_unless(GST_BUFFER_FLAG_IS_SET((GstBuffer *)g_ptr_array_index(b, 0), GST_BUFFER_FLAG_DECODE_ONLY));
    g_ptr_array_remove_index(b, 0);
    fail_unless(same_buffers(a, b), "the live stream's frames differ from pull mode's");
    {
        /* the clipping too */
        guint i;
        guint64 sa, ea, sb, eb;
        for (i = 0; i < a->len; ++i) {
            kept_samples(g_ptr_array_index(a, i), &sa, &ea);
            kept_samples(g_ptr_array_index(b, i), &sb, &eb);
            fail_unless(sa == sb && ea == eb, "frame %u is clipped otherwise", i);
        }
    }
    g_ptr_array_unref(a);
    g_ptr_array_unref(b);
    run_free(pull);
    run_free(live);
    g_free(source);
    g_free(fd_text);
    g_free(path);
}
GST_END_TEST;

/* ---- leaks ---- */

static GstTracer *leaks_tracer(void) {
    /* The returned list owns a reference to each tracer. The one looked for gets a further
       reference before the list is freed, and the caller unrefs it; NULL means that it is not
       active. */
    GList *tracers = gst_tracing_get_active_tracers(), *l;
    GstTracer *found = NULL;
    for (l = tracers; l; l = l->next)
        if (!found && g_str_equal(G_OBJECT_TYPE_NAME(l->data), "GstLeaksTracer")) found = gst_object_ref(l->data);
    g_list_free_full(tracers, gst_object_unref);
    return found;
}

static void one_of_everything(void) {
    Run *run = run_new("tagged.mp3");
    GBytes *image;
    fail_unless_equals_int(run_state(run, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    fail_unless(seek(run, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, 5 * GST_SECOND, GST_CLOCK_TIME_NONE));
    run_to_end(run);
    /* Reading the property is part of the exercise: the image handed out must not keep anything of
       the pipeline alive. */
    image = index_of(run);
    if (image) g_bytes_unref(image);
    run_free(run);
}

/* Buffers, events, caps, tag lists, samples, pads: everything a run with
 * tags, a seek and the index creates is gone once the pipeline is. */
GST_START_TEST(no_object_leaks) {
    GstTracer *tracer = leaks_tracer();
    GstStructure *checkpoint = NULL;
    const GValue *created, *removed;
    GHashTable *gone;
    guint i, n;
    if (!tracer) skip_check("GStreamer's leaks tracer is not active (GST_TRACERS=leaks)");
    one_of_everything(); /* GStreamer's own caches fill on the first run */
    /* Tracking starts after the warm-up run, so objects GStreamer caches for the life of the
       process do not count as leaks. */
    g_signal_emit_by_name(tracer, "activity-start-tracking");
    one_of_everything();
    g_usleep(200000); /* a joined task's thread lets go of it a moment later */
    g_signal_emit_by_name(tracer, "activity-get-checkpoint", &checkpoint);
    g_signal_emit_by_name(tracer, "activity-stop-tracking");
    /* the tracer lists what was created and what was destroyed since it started */
    created = gst_structure_get_value(checkpoint, "objects-created-list");
    removed = gst_structure_get_value(checkpoint, "objects-removed-list");
    /* A set of addresses borrowed from the checkpoint's strings, so it has to be released before
       the checkpoint is freed. */
    gone = g_hash_table_new(g_str_hash, g_str_equal);
    for (i = 0; i < gst_value_list_get_size(removed); ++i)
        g_hash_table_add(gone, (gpointer)gst_structure_get_string(
                                   gst_value_get_structure(gst_value_list_get_value(removed, i)), "address"));
    n = 0;
    for (i = 0; i < gst_value_list_get_size(created); ++i) {
        const GstStructure *o = gst_value_get_structure(gst_value_list_get_value(created, i));
        /* Created and since destroyed. What remains was created in the tracked run and is still
           alive, and is printed with its type so that a failure says what to look for. */
        if (g_hash_table_contains(gone, gst_structure_get_string(o, "address"))) continue;
        g_printerr("alive: %s %s\n", gst_structure_get_string(o, "type-name"), gst_structure_get_string(o, "address"));
        ++n;
    }
    g_hash_table_unref(gone);
    /* Without this a tracer that recorded nothing would let the check pass. */
    fail_unless(gst_value_list_get_size(created) > 100, "the tracer saw too little");
    fail_unless_equals_int(n, 0);
    gst_structure_free(checkpoint);
    gst_object_unref(tracer);
}
GST_END_TEST;

static Suite *element_suite(void) {
    Suite *s = suite_create("mp3parserdemux");
    TCase *tc = tcase_create("element");
    /* More than the 30 seconds for which a single wait may last, as several waits follow one
       another in most checks. */
    tcase_set_timeout(tc, 120);
    suite_add_tcase(s, tc);
    /* The name given here is the one GST_CHECKS selects by, and a check that is not added here
       does not run. */
    tcase_add_test(tc, caps_follow_the_stream);
    tcase_add_test(tc, events_come_in_order);
    tcase_add_test(tc, stamps_count_samples);
    tcase_add_test(tc, clipping_trims_exactly);
    tcase_add_test(tc, tags_merge_both_readers);
    tcase_add_test(tc, tags_of_id3v1);
    tcase_add_test(tc, queries_answer_from_the_stream);
    tcase_add_test(tc, flushing_seek_lands_with_lead_in);
    tcase_add_test(tc, seek_flags_land_alike);
    tcase_add_test(tc, non_flushing_seek_continues);
    tcase_add_test(tc, segment_seek_ends_with_segment_done);
    tcase_add_test(tc, stop_position_ends_the_stream);
    tcase_add_test(tc, seek_before_preroll);
    tcase_add_test(tc, seek_beyond_the_end_ends);
    tcase_add_test(tc, state_cycles);
    tcase_add_test(tc, not_mpeg_is_wrong_type);
    tcase_add_test(tc, missing_library_is_library_init);
    tcase_add_test(tc, upstream_error_is_reported);
    tcase_add_test(tc, short_upstream_reads_are_followed);
    tcase_add_test(tc, duration_changes_when_counted);
    tcase_add_test(tc, index_image_spares_the_scan);
    tcase_add_test(tc, scan_property_counts_at_open);
    tcase_add_test(tc, spliced_stream_changes_caps);
    tcase_add_test(tc, appended_stream_info_frame_is_dropped);
    tcase_add_test(tc, damage_marks_discont);
    tcase_add_test(tc, long_damage_is_not_the_end);
    tcase_add_test(tc, push_mode_plays_and_seeks_as_pull);
    tcase_add_test(tc, live_stream_from_a_pipe);
    tcase_add_test(tc, no_object_leaks);
    return s;
}

int main(int argc, char **argv) {
    GstPlugin *plugin;
    gst_check_init(&argc, &argv);
    /* the build's plugin, loaded into this process (an instrumented build
     * cannot go through GStreamer's plugin scanner) */
    plugin = gst_plugin_load_file(MP3P_GST_PLUGIN, NULL);
    /* A plugin that cannot be loaded gives exit code 1 and not 77, so CTest shows a failure and
       not a skip. */
    if (!plugin) {
        g_printerr("cannot load %s\n", MP3P_GST_PLUGIN);
        return 1;
    }
    gst_object_unref(plugin); /* the registry keeps it */
    /* A path already in the environment wins over the build's own. It has to be set before a
       pipeline is activated, since that is when the library is loaded. */
    if (!g_getenv("MP3PARSER_LIBRARY")) g_setenv("MP3PARSER_LIBRARY", MP3P_LIBRARY, TRUE);
    {
        SRunner *runner = srunner_create(element_suite());
        int failed;
        srunner_run_all(runner, CK_NORMAL);
        failed = srunner_ntests_failed(runner);
        srunner_free(runner);
        /* _exit below does not write out what stdio still buffers, so the report of the failed
           check would be lost without these two calls. */
        fflush(stdout);
        fflush(stderr);
        /* A failed check leaves its pipeline running when it does not
         * fork: that exit does not wait for it. A passed one ends as
         * usual (GStreamer's deinit, a sanitizer's leak check). */
        if (failed) _exit(1);
        return 0;
    }
}
