/*
 * The GStreamer element against id3demux ! mpegaudioparse, on the files
 * given (60-minute CBR and VBR encodes from bench/gst_goals.sh), with the
 * goal table at the end.
 *
 *   gst_bench [--rounds N] [--cases LIST] FILE...
 *
 * LIST: a comma-separated choice of parse, decode, seek, playbin, rss and
 * drift (default: all; the goal table needs all).
 *
 * Every case runs in this process (CPU is getrusage's for the whole
 * process, every thread, from PLAYING to NULL), rounds interleaved, medians
 * reported:
 *   parse      filesrc ! PARSER ! fakesink: the CPU of framing, stamping and tags
 *   decode     filesrc ! PARSER ! mpg123audiodec ! fakesink: wall time
 *   seek       an accurate, flushing seek from a prerolled decode pipeline
 *              to the preroll at the target (ASYNC_DONE): the first, to
 *              2345.678 s (ours builds its index there, mpegaudioparse scans
 *              from the start), and the median of ten later ones
 *   drift      the stamps at the end against the samples delivered (each
 *              buffer's frame samples less its clipping), and the decoded
 *              PCM after a seek to 2345.678 s against the full decode: how
 *              many samples early (-) or late (+) it starts
 *   rss        the peak resident memory of a child process that decodes the file
 *   playbin    playbin end to end (decoding, fakesink) wall and CPU; which
 *              elements decodebin plugged between typefind and the decoder,
 *              and the parse CPU of that chain (filesrc ! typefind ! CHAIN !
 *              fakesink); and, for information, playbin with an audio sink
 *              that takes parsed MPEG audio (no decoder: playsink's own work
 *              per buffer dominates it). The reference is playbin with
 *              mp3parserdemux's rank set to none
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <gst/audio/audio.h>
#include <gst/gst.h>

#define SEEK_PROBE (2345678 * GST_MSECOND) /* 2345.678 s */
#define WINDOW 16384                /* samples compared after a seek */

typedef struct {
    const char *name, *chain; /* the parser part of a pipeline */
} Parser;

static const Parser parsers[2] = {{"mp3parserdemux", "mp3parserdemux"},
                                  {"id3demux ! mpegaudioparse", "id3demux ! mpegaudioparse"}};

static double wall_now(void) { return (double)g_get_monotonic_time() / 1e6; }

static double cpu_now(void) {
    struct rusage r;
    getrusage(RUSAGE_SELF, &r);
    return (double)r.ru_utime.tv_sec + (double)r.ru_utime.tv_usec / 1e6 + (double)r.ru_stime.tv_sec +
           (double)r.ru_stime.tv_usec / 1e6;
}

static int compare_doubles(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double median(double *v, int n) {
    qsort(v, (size_t)n, sizeof *v, compare_doubles);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static GstElement *launch(const char *description) {
    GError *error = NULL;
    GstElement *p = gst_parse_launch(description, &error);
    if (!p) {
        fprintf(stderr, "%s: %s\n", description, error->message);
        exit(1);
    }
    return p;
}

static void wait_end(GstElement *p, const char *what) {
    GstBus *bus = gst_element_get_bus(p);
    GstMessage *m = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
        GError *e = NULL;
        gst_message_parse_error(m, &e, NULL);
        fprintf(stderr, "%s: %s\n", what, e->message);
        exit(1);
    }
    gst_message_unref(m);
    gst_object_unref(bus);
}

static void preroll(GstElement *p) {
    if (gst_element_get_state(p, NULL, NULL, 120 * GST_SECOND) != GST_STATE_CHANGE_SUCCESS) {
        fprintf(stderr, "no preroll\n");
        exit(1);
    }
}

/* ---- stamps at the sink ---- */

typedef struct {
    guint64 samples;      /* frame samples less clipping, of every buffer */
    GstClockTime end;     /* the last buffer's PTS + duration */
    guint rate;
} Stamps;

static GstPadProbeReturn count_stamps(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
    static const guint spf[4][4] = {{0, 576, 1152, 384}, {0}, {0, 576, 1152, 384}, {0, 1152, 1152, 384}};
    Stamps *s = data;
    GstBuffer *b = GST_PAD_PROBE_INFO_BUFFER(info);
    GstAudioClippingMeta *clip = gst_buffer_get_audio_clipping_meta(b);
    guint8 h[4];
    guint frame;
    if (GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DECODE_ONLY) || gst_buffer_extract(b, 0, h, 4) != 4)
        return GST_PAD_PROBE_OK;
    frame = spf[(h[1] >> 3) & 3][(h[1] >> 1) & 3]; /* [version][layer] */
    if (!s->rate) {
        static const guint rates[4][3] = {{11025, 12000, 8000}, {0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
        s->rate = rates[(h[1] >> 3) & 3][(h[2] >> 2) & 3];
    }
    s->samples += frame - (clip ? clip->start + clip->end : 0);
    if (GST_BUFFER_PTS_IS_VALID(b) && GST_BUFFER_DURATION_IS_VALID(b))
        s->end = GST_BUFFER_PTS(b) + GST_BUFFER_DURATION(b);
    return GST_PAD_PROBE_OK;
}

/* ---- the cases ---- */

typedef struct {
    double parse_cpu, decode_wall, decode_cpu, seek_first, seek_later, playbin_wall, playbin_cpu, playbin_parse_cpu;
    double built_cpu; /* typefind and the chain playbin plugged before the decoder */
    gchar *built;
    long rss_kib;
    double stamp_drift_samples;
    long seek_offset_samples;
    gboolean plugged, second_parser;
} Result;

static double parse_cpu(const char *file, const Parser *parser, Stamps *stamps) {
    gchar *d = g_strdup_printf("filesrc location=%s ! %s ! fakesink name=out sync=false", file, parser->chain);
    GstElement *p = launch(d);
    double c0;
    if (stamps) {
        GstElement *sink = gst_bin_get_by_name(GST_BIN(p), "out");
        GstPad *pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, count_stamps, stamps, NULL);
        gst_object_unref(pad);
        gst_object_unref(sink);
    }
    c0 = cpu_now();
    gst_element_set_state(p, GST_STATE_PLAYING);
    wait_end(p, d);
    gst_element_set_state(p, GST_STATE_NULL);
    c0 = cpu_now() - c0;
    gst_object_unref(p);
    g_free(d);
    return c0;
}

static void decode_cost(const char *file, const Parser *parser, double *wall, double *cpu) {
    gchar *d = g_strdup_printf("filesrc location=%s ! %s ! mpg123audiodec ! fakesink sync=false", file, parser->chain);
    GstElement *p = launch(d);
    double w0 = wall_now(), c0 = cpu_now();
    gst_element_set_state(p, GST_STATE_PLAYING);
    wait_end(p, d);
    gst_element_set_state(p, GST_STATE_NULL);
    *wall = wall_now() - w0;
    *cpu = cpu_now() - c0;
    gst_object_unref(p);
    g_free(d);
}

/* From the seek call to the preroll at the new position (ASYNC_DONE): the
 * landing found and decoded, and what lies before the target clipped. */
static double timed_seek(GstElement *p, GstClockTime target) {
    GstBus *bus = gst_element_get_bus(p);
    GstMessage *m;
    double w0;
    while ((m = gst_bus_pop(bus))) gst_message_unref(m);
    w0 = wall_now();
    if (!gst_element_seek_simple(p, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, (gint64)target)) {
        fprintf(stderr, "seek refused\n");
        exit(1);
    }
    m = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND, GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR);
    w0 = wall_now() - w0;
    if (!m || GST_MESSAGE_TYPE(m) != GST_MESSAGE_ASYNC_DONE) {
        fprintf(stderr, "no preroll after the seek\n");
        exit(1);
    }
    gst_message_unref(m);
    gst_object_unref(bus);
    return w0;
}

/* The first seek of a fresh pipeline, then ten later ones. */
static void seek_costs(const char *file, const Parser *parser, double *first, double *later) {
    gchar *d = g_strdup_printf("filesrc location=%s ! %s ! mpg123audiodec ! fakesink name=out sync=false", file,
                               parser->chain);
    GstElement *p = launch(d);
    double times[10];
    int i;
    gst_element_set_state(p, GST_STATE_PAUSED);
    preroll(p);
    *first = timed_seek(p, SEEK_PROBE);
    for (i = 0; i < 10; ++i) times[i] = timed_seek(p, (GstClockTime)(137 + 331 * i) * GST_SECOND + 271 * GST_MSECOND);
    *later = median(times, 10);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    g_free(d);
}

/* Samples of the decoded output: a window of it from sample `from` on. */
typedef struct {
    guint64 seen, from;
    gfloat *window;
    volatile guint have;
} Capture;

/* A flush (the seek's) starts the count again. */
static GstPadProbeReturn capture(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
    Capture *c = data;
    GstBuffer *b;
    GstMapInfo map;
    guint64 n, i;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_FLUSH) {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP) c->seen = c->have = 0;
        return GST_PAD_PROBE_OK;
    }
    b = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!gst_buffer_map(b, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
    n = map.size / 8; /* F32 stereo: the left channel is compared */
    for (i = 0; i < n && c->have < WINDOW; ++i)
        if (c->seen + i >= c->from) c->window[c->have++] = ((const gfloat *)map.data)[2 * i];
    c->seen += n;
    gst_buffer_unmap(b, &map);
    return GST_PAD_PROBE_OK;
}

static GstElement *capture_pipeline(const char *file, const char *chain, Capture *c) {
    gchar *d = g_strdup_printf("filesrc location=%s ! %s ! mpg123audiodec ! audioconvert ! "
                               "audio/x-raw,format=F32LE,channels=2 ! fakesink name=out sync=false",
                               file, chain);
    GstElement *p = launch(d), *sink = gst_bin_get_by_name(GST_BIN(p), "out");
    GstPad *pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_FLUSH, capture, c, NULL);
    gst_object_unref(pad);
    gst_object_unref(sink);
    g_free(d);
    return p;
}

/* Where the PCM after a seek to 2345.678 s begins in the full decode (the
 * element's, identical to the reference's on these files), in samples from
 * ⌊t·rate⌋: negative when it starts early. */
static long seek_offset(const char *file, const Parser *parser, const gfloat *full) {
    Capture c = {0, 0, g_new0(gfloat, WINDOW), 0};
    GstElement *p = capture_pipeline(file, parser->chain, &c);
    long offset = G_MAXLONG, d;
    gst_element_set_state(p, GST_STATE_PAUSED);
    preroll(p);
    timed_seek(p, SEEK_PROBE);
    gst_element_set_state(p, GST_STATE_PLAYING);
    while (c.have < WINDOW) g_usleep(1000);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    /* the window starts where the seek's output matches the full decode */
    for (d = -4096; d <= 4096 && offset == G_MAXLONG; ++d)
        if (memcmp(full + 4096 + d, c.window, (WINDOW - 8192) * sizeof(gfloat)) == 0) offset = d;
    g_free(c.window);
    return offset;
}

/* The child reports its own high-water mark (VmHWM): a child's ru_maxrss
 * counts the parent's memory too, which a spawn's exec inherits. */
static long peak_rss(const char *self_path, const char *file, const Parser *parser) {
    gchar *d = g_strdup_printf("filesrc location=%s ! %s ! mpg123audiodec ! fakesink sync=false", file, parser->chain);
    gchar *argv[] = {(gchar *)self_path, "--rss-child", d, NULL}, *out = NULL;
    gint status = 0;
    long kib = -1;
    if (g_spawn_sync(NULL, argv, NULL, G_SPAWN_DEFAULT, NULL, NULL, &out, NULL, &status, NULL) && status == 0 && out)
        kib = atol(out);
    g_free(out);
    g_free(d);
    return kib;
}

static long own_peak_rss(void) {
    gchar *status = NULL, *line;
    long kib = -1;
    if (g_file_get_contents("/proc/self/status", &status, NULL, NULL) && (line = strstr(status, "VmHWM:")))
        kib = atol(line + 6);
    g_free(status);
    return kib;
}

static gboolean element_in(GstElement *bin, const char *factory) {
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue v = G_VALUE_INIT;
    gboolean found = FALSE;
    while (!found && gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
        GstElementFactory *f = gst_element_get_factory(g_value_get_object(&v));
        found = f && g_str_equal(GST_OBJECT_NAME(f), factory);
        g_value_reset(&v);
    }
    g_value_unset(&v);
    gst_iterator_free(it);
    return found;
}

/* What decodebin plugged between typefind and the decoder, as a
 * gst_parse_launch chain ("mp3parserdemux", "mpegaudioparse",
 * "id3demux ! mpegaudioparse"). */
static gchar *chain_after_typefind(GstElement *bin) {
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue v = G_VALUE_INIT;
    GstElement *typefind = NULL, *element;
    GString *chain = g_string_new(NULL);
    while (!typefind && gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
        GstElementFactory *f = gst_element_get_factory(g_value_get_object(&v));
        if (f && g_str_equal(GST_OBJECT_NAME(f), "typefind")) typefind = gst_object_ref(g_value_get_object(&v));
        g_value_reset(&v);
    }
    g_value_unset(&v);
    gst_iterator_free(it);
    for (element = typefind; element;) {
        GstPad *src = gst_element_get_static_pad(element, "src"), *peer = src ? gst_pad_get_peer(src) : NULL;
        GstElement *next = peer ? gst_pad_get_parent_element(peer) : NULL;
        GstElementFactory *f = next ? gst_element_get_factory(next) : NULL;
        const char *klass = f ? gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS) : NULL;
        if (src) gst_object_unref(src);
        if (peer) gst_object_unref(peer);
        gst_object_unref(element);
        element = NULL;
        if (next && klass && !strstr(klass, "Decoder")) {
            g_string_append_printf(chain, "%s%s", chain->len ? " ! " : "", GST_OBJECT_NAME(f));
            element = next;
        } else if (next) {
            gst_object_unref(next);
        }
    }
    return g_string_free(chain, FALSE);
}

/* playbin end to end; `parsed_sink`: a sink that takes the parsed frames. */
static void playbin_cost(const char *file, gboolean ours, gboolean parsed_sink, double *wall, double *cpu,
                         gboolean *plugged, gboolean *second_parser, gchar **chain) {
    GstPluginFeature *feature = GST_PLUGIN_FEATURE(gst_element_factory_find("mp3parserdemux"));
    guint rank = gst_plugin_feature_get_rank(feature);
    GstElement *p, *sink;
    gchar *uri = gst_filename_to_uri(file, NULL);
    double w0, c0;
    if (!ours) gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
    p = gst_element_factory_make("playbin", NULL);
    sink = parsed_sink ? gst_parse_bin_from_description("capsfilter caps=audio/mpeg,parsed=true ! fakesink sync=false",
                                                        TRUE, NULL)
                       : gst_element_factory_make("fakesink", NULL);
    if (!parsed_sink) g_object_set(sink, "sync", FALSE, NULL);
    g_object_set(p, "uri", uri, "audio-sink", sink, "video-sink", gst_element_factory_make("fakesink", NULL), NULL);
    w0 = wall_now();
    c0 = cpu_now();
    gst_element_set_state(p, GST_STATE_PLAYING);
    wait_end(p, "playbin");
    if (plugged) *plugged = element_in(p, "mp3parserdemux");
    if (second_parser) *second_parser = element_in(p, "mpegaudioparse");
    if (chain) *chain = chain_after_typefind(p);
    gst_element_set_state(p, GST_STATE_NULL);
    *wall = wall_now() - w0;
    *cpu = cpu_now() - c0;
    gst_object_unref(p);
    gst_plugin_feature_set_rank(feature, rank);
    gst_object_unref(feature);
    g_free(uri);
}

static void report_file(const char *file, Result r[2], int rounds, GString *goals) {
    const char *base = strrchr(file, '/') ? strrchr(file, '/') + 1 : file;
    int i;
    printf("\n%s (%d rounds, medians)\n", base, rounds);
    printf("  %-32s %16s %27s %8s\n", "", parsers[0].name, parsers[1].name, "ratio");
#define ROW(label, field, scale, unit)                                                                           \
    printf("  %-32s %13.1f %-2s %24.1f %-2s %8.2f\n", label, r[0].field *(scale), unit, r[1].field *(scale), unit, \
           r[0].field / r[1].field)
    ROW("parse CPU", parse_cpu, 1e3, "ms");
    ROW("decode wall (mpg123audiodec)", decode_wall, 1e3, "ms");
    ROW("decode CPU", decode_cpu, 1e3, "ms");
    ROW("first accurate seek", seek_first, 1e3, "ms");
    ROW("later accurate seeks", seek_later, 1e3, "ms");
    ROW("playbin end to end, wall", playbin_wall, 1e3, "ms");
    ROW("playbin end to end, CPU", playbin_cpu, 1e3, "ms");
    ROW("playbin without a decoder, CPU", playbin_parse_cpu, 1e3, "ms");
    ROW("parse CPU of playbin's chain", built_cpu, 1e3, "ms");
#undef ROW
    printf("  %-32s %13ld KiB %23ld KiB %8.2f\n", "peak RSS (decoding)", r[0].rss_kib, r[1].rss_kib,
           (double)r[0].rss_kib / (double)r[1].rss_kib);
    printf("  %-32s %13.3f sa %24.3f sa\n", "stamp drift at the end", r[0].stamp_drift_samples,
           r[1].stamp_drift_samples);
    printf("  %-32s %13ld sa %24ld sa\n", "PCM offset after a seek", r[0].seek_offset_samples,
           r[1].seek_offset_samples);
    printf("  %-32s %16s %27s\n", "playbin plugs (after typefind)", r[0].built ? r[0].built : "?",
           r[1].built ? r[1].built : "?");
    for (i = 0; i < 1; ++i) {
        double ratio;
#define GOAL(name, value, ok, target) \
    g_string_append_printf(goals, "  %-13s %-42s %10s %-12s %s\n", base, name, value, target, (ok) ? "pass" : "MISS")
        gchar *v;
        ratio = r[0].parse_cpu / r[1].parse_cpu;
        v = g_strdup_printf("%.2f", ratio);
        GOAL("parse CPU / reference chain", v, ratio <= 0.4, "<= 0.40");
        g_free(v);
        ratio = r[0].seek_first / r[1].seek_first;
        v = g_strdup_printf("%.3f", ratio);
        GOAL("first accurate seek / mpegaudioparse's", v, ratio <= 0.2, "<= 0.20");
        g_free(v);
        v = g_strdup_printf("%.0f / %ld", r[0].stamp_drift_samples, r[0].seek_offset_samples);
        GOAL("drift: stamps at the end / PCM after seek", v, r[0].stamp_drift_samples == 0 && r[0].seek_offset_samples == 0,
             "0 / 0");
        g_free(v);
        GOAL("playbin plugs the element, no 2nd parser", r[0].plugged && !r[0].second_parser ? "yes" : "no",
             r[0].plugged && !r[0].second_parser, "yes");
        ratio = r[0].built_cpu / r[1].built_cpu;
        v = g_strdup_printf("%.2f", ratio);
        GOAL("parse CPU of playbin's chain / reference's", v, ratio <= 0.5, "<= 0.50");
        g_free(v);
#undef GOAL
    }
}

static const char *cases = "parse,decode,seek,playbin,rss,drift";

static gboolean want(const char *name) {
    gchar **list = g_strsplit(cases, ",", -1);
    gboolean found = g_strv_contains((const gchar *const *)list, name);
    g_strfreev(list);
    return found;
}

int main(int argc, char **argv) {
    int rounds = 5, first = 1, f;
    GString *goals = g_string_new(NULL);

    gst_init(&argc, &argv);
    if (argc == 3 && g_str_equal(argv[1], "--rss-child")) {
        GstElement *p = launch(argv[2]);
        gst_element_set_state(p, GST_STATE_PLAYING);
        wait_end(p, argv[2]);
        gst_element_set_state(p, GST_STATE_NULL);
        printf("%ld\n", own_peak_rss());
        return 0;
    }
    while (first + 1 < argc && argv[first][0] == '-') {
        if (g_str_equal(argv[first], "--rounds")) rounds = atoi(argv[first + 1]);
        else if (g_str_equal(argv[first], "--cases")) cases = argv[first + 1];
        else break;
        first += 2;
    }
    if (first >= argc || rounds < 1) {
        fprintf(stderr, "usage: %s [--rounds N] FILE...\n", argv[0]);
        return 2;
    }
    if (!gst_element_factory_find("mp3parserdemux")) {
        fprintf(stderr, "mp3parserdemux is not found: set GST_PLUGIN_PATH\n");
        return 1;
    }
    for (f = first; f < argc; ++f) {
        const char *file = argv[f];
        Result r[2];
        double v[2][8][64];
        Stamps stamps[2];
        Capture full = {0, 0, g_new0(gfloat, WINDOW), 0};
        GstElement *p;
        int k, i;

        memset(r, 0, sizeof r);
        fprintf(stderr, "%s: parse, decode, seeks, playbin ...\n", file);
        for (k = 0; k < rounds && k < 64; ++k) {
            for (i = 0; i < 2; ++i) {
                double first_seek = 0, later_seek = 0, dw = 0, dc = 0;
                v[i][0][k] = want("parse") ? parse_cpu(file, &parsers[i], NULL) : 0;
                if (want("decode")) decode_cost(file, &parsers[i], &dw, &dc);
                v[i][1][k] = dw;
                v[i][2][k] = dc;
                if (want("seek")) seek_costs(file, &parsers[i], &first_seek, &later_seek);
                v[i][3][k] = first_seek;
                v[i][4][k] = later_seek;
                v[i][5][k] = v[i][7][k] = 0;
                if (want("playbin")) playbin_cost(file, i == 0, TRUE, &v[i][5][k], &v[i][7][k], NULL, NULL, NULL);
            }
        }
        for (i = 0; i < 2; ++i) {
            r[i].parse_cpu = median(v[i][0], rounds);
            r[i].decode_wall = median(v[i][1], rounds);
            r[i].decode_cpu = median(v[i][2], rounds);
            r[i].seek_first = median(v[i][3], rounds);
            r[i].seek_later = median(v[i][4], rounds);
            r[i].playbin_parse_cpu = median(v[i][7], rounds);
            /* once: a decode through playbin, the stamps, the memory */
            if (want("playbin")) {
                /* the chain playbin builds, its parse CPU as parse_cpu measures it, with typefind */
                Parser built;
                double cpus[64];
                playbin_cost(file, i == 0, FALSE, &r[i].playbin_wall, &r[i].playbin_cpu, &r[i].plugged,
                             &r[i].second_parser, &r[i].built);
                built.name = r[i].built;
                built.chain = g_strdup_printf("typefind ! %s", r[i].built);
                for (k = 0; k < rounds && k < 64; ++k) cpus[k] = parse_cpu(file, &built, NULL);
                r[i].built_cpu = median(cpus, rounds < 64 ? rounds : 64);
                g_free((gchar *)built.chain);
            }
            if (want("drift")) {
                memset(&stamps[i], 0, sizeof stamps[i]);
                parse_cpu(file, &parsers[i], &stamps[i]);
                r[i].stamp_drift_samples =
                    ((double)stamps[i].end - (double)gst_util_uint64_scale_int(stamps[i].samples, GST_SECOND,
                                                                                (gint)stamps[i].rate)) *
                    stamps[i].rate / 1e9;
            }
            if (want("rss")) r[i].rss_kib = peak_rss(argv[0], file, &parsers[i]);
        }
        if (want("drift")) {
            /* the full decode around the probe's target, then each chain's seek there */
            full.from = gst_util_uint64_scale(SEEK_PROBE, 44100, GST_SECOND) - 4096;
            p = capture_pipeline(file, parsers[0].chain, &full);
            gst_element_set_state(p, GST_STATE_PLAYING);
            wait_end(p, "full decode");
            gst_element_set_state(p, GST_STATE_NULL);
            gst_object_unref(p);
            for (i = 0; i < 2; ++i) r[i].seek_offset_samples = seek_offset(file, &parsers[i], full.window);
        }
        g_free(full.window);
        report_file(file, r, rounds, goals);
    }
    printf("\ngoals\n%s", goals->str);
    g_string_free(goals, TRUE);
    return 0;
}
