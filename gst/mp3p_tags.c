/*
 * Builds a GstTagList in two passes: one asks the parser library for each known metadata ID, the
 * other lets GStreamer's ID3 parsers read the raw tag bytes and lays the library's values over
 * theirs. Library text passes through one helper that trims it and makes it valid UTF-8, so the
 * genre, year and number code works on clean strings. The first pass's list is handed to the
 * second, which consumes it and returns the list to use. Dates and pictures are settled apart from
 * the general merge, because there GStreamer's reading can carry more detail than the library's.
 * No state is kept between calls.
 */
#include "mp3p_tags.h"

#include <stdlib.h>
#include <string.h>

#include <gst/tag/tag.h>

/* Library IDs whose text goes into a tag as it is. */
static const struct {
    uint32_t id;
    const char *tag;
} text_tags[] = {
    {META_TITLE, GST_TAG_TITLE},         {META_ARTIST, GST_TAG_ARTIST},
    {META_ALBUM, GST_TAG_ALBUM},         {META_ALBUM_ARTIST, GST_TAG_ALBUM_ARTIST},
    {META_COMPOSER, GST_TAG_COMPOSER},   {META_COPYRIGHT, GST_TAG_COPYRIGHT},
};

/* The library's answer for `id` as text, valid UTF-8, or null. */
static gchar *meta_text(const Mp3pLibrary *lib, ParserHandle parser, uint32_t id) {
    uint32_t kind = 0, size = 0;
    const uint8_t *value = NULL;
    gsize length;
    if (lib->meta_data(parser, id, &kind, &value, &size) != RESULT_OK || kind != META_KIND_TEXT || !value ||
        size == 0)
        return NULL;
    /* the size counts the terminator; a value is NUL-terminated within it */
    length = strnlen((const char *)value, size);
    /* ID3v1 pads its fields with blanks */
    while (length > 0 && ((const char *)value)[length - 1] == ' ') --length;
    /* A field of nothing but blanks counts as absent, so no empty tag is added. */
    if (length == 0) return NULL;
    /* The result is a fresh copy that the caller frees with g_free, so it does not depend on the
       library's memory. */
    return g_utf8_make_valid((const gchar *)value, (gssize)length);
}

/* Returns a new string the caller frees. Setting p to null marks a pure number, to be looked up in
   the genre table; otherwise p points at the text to copy. "(13)" and "13" both end with p null
   and number 13, which gives "Pop", while "13th Floor" stops at "t" and is kept as text. */
gchar *mp3p_tags_genre_name(const gchar *text) {
    const gchar *p = text;
    gchar *end;
    guint64 number;

    if (!text) return NULL;
    while (*p == ' ') ++p;
    if (*p == '(') {
        /* "(13)", "(13)Pop", "(RX)", "(CR)"; "((" escapes a real parenthesis */
        if (p[1] == '(') return g_strdup(p + 1);
        if (g_str_has_prefix(p, "(RX)")) return g_strdup(p[4] ? p + 4 : "Remix");
        if (g_str_has_prefix(p, "(CR)")) return g_strdup(p[4] ? p + 4 : "Cover");
        number = g_ascii_strtoull(p + 1, &end, 10);
        /* With no digits the conversion gives 0, itself a valid genre index, so end must have
           moved: "()" stays text instead of becoming genre 0. */
        if (end != p + 1 && *end == ')') {
            if (end[1]) return g_strdup(end + 1); /* the refinement names it */
            p = NULL;
        }
    } else {
        number = g_ascii_strtoull(p, &end, 10);
        if (end != p && *end == '\0') p = NULL;
    }
    if (p) return *p ? g_strdup(p) : NULL;
    /* The comparison is made on the 64-bit value before the cast, so a huge number cannot wrap
       round into a valid index. */
    if (number < gst_tag_id3_genre_count()) return g_strdup(gst_tag_id3_genre_get((guint)number));
    return NULL; /* 255: no genre */
}

/* "3/12", "03", "3 of 12" forms: the number and the count (0 when absent). */
static gboolean number_and_count(const gchar *text, guint *number, guint *count) {
    gchar *end;
    guint64 n = g_ascii_strtoull(text, &end, 10);
    /* On FALSE the outputs are left unset, so callers must not read them. Zero is refused as "no
       number". */
    if (end == text || n == 0 || n > G_MAXUINT) return FALSE;
    *number = (guint)n;
    *count = 0;
    while (*end == ' ') ++end;
    if (*end == '/') {
        /* Leading blanks are skipped by the conversion, so "3 / 12" gives 12; a slash with no
           digits after it gives 0, the same as no count. */
        guint64 c = g_ascii_strtoull(end + 1, NULL, 10);
        if (c <= G_MAXUINT) *count = (guint)c;
    }
    return TRUE;
}

/* A count below the number is dropped: "3/12" adds both tags, "12/3" only 12. As the number is at
   least 1, an absent count of 0 never gets through. */
static void add_number_tags(GstTagList *list, const gchar *text, const char *number_tag, const char *count_tag) {
    guint number, count;
    if (!text || !number_and_count(text, &number, &count)) return;
    gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, number_tag, number, NULL);
    if (count >= number) gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, count_tag, count, NULL);
}

static void add_picture(GstTagList *list, const Mp3pLibrary *lib, ParserHandle parser) {
    uint32_t kind = 0, size = 0;
    const uint8_t *value = NULL;
    GstSample *sample;
    if (lib->meta_data(parser, META_ARTWORK, &kind, &value, &size) != RESULT_OK || !value || size == 0) return;
    if (kind != META_KIND_JPEG && kind != META_KIND_PNG && kind != META_KIND_BMP && kind != META_KIND_GIF) return;
    /* the type is settled against GStreamer's reading of the tag (merge) */
    sample = gst_tag_image_data_to_image_sample(value, size, GST_TAG_IMAGE_TYPE_UNDEFINED);
    /* Null here means GStreamer could not make an image of the bytes; the list then has no
       picture. */
    if (!sample) return;
    gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, GST_TAG_IMAGE, sample, NULL);
    /* The list holds its own reference, so ours is given back. */
    gst_sample_unref(sample);
}

GstTagList *mp3p_tags_from_library(const Mp3pLibrary *lib, ParserHandle parser) {
    GstTagList *list = gst_tag_list_new_empty();
    gchar *text;
    gsize i;

    gst_tag_list_set_scope(list, GST_TAG_SCOPE_GLOBAL);
    if (!parser) return list;
    for (i = 0; i < G_N_ELEMENTS(text_tags); ++i) {
        if ((text = meta_text(lib, parser, text_tags[i].id))) {
            gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, text_tags[i].tag, text, NULL);
            g_free(text);
        }
    }
    if ((text = meta_text(lib, parser, META_GENRE))) {
        gchar *name = mp3p_tags_genre_name(text);
        if (name) gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, GST_TAG_GENRE, name, NULL);
        g_free(name);
        g_free(text);
    }
    if ((text = meta_text(lib, parser, META_YEAR))) {
        gchar *end;
        guint64 year = g_ascii_strtoull(text, &end, 10);
        /* Only the leading digits count, so "2004-05-06" gives 2004. The limits are the years a
           GstDateTime can hold. */
        if (end != text && year >= 1 && year <= 9999) {
            GstDateTime *date = gst_date_time_new_y((gint)year);
            gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, GST_TAG_DATE_TIME, date, NULL);
            gst_date_time_unref(date);
        }
        g_free(text);
    }
    text = meta_text(lib, parser, META_TRACK_NUMBER);
    add_number_tags(list, text, GST_TAG_TRACK_NUMBER, GST_TAG_TRACK_COUNT);
    g_free(text);
    text = meta_text(lib, parser, META_DISC_NUMBER);
    add_number_tags(list, text, GST_TAG_ALBUM_VOLUME_NUMBER, GST_TAG_ALBUM_VOLUME_COUNT);
    g_free(text);
    add_picture(list, lib, parser);
    return list;
}

static gboolean same_bytes(GstSample *a, GstSample *b) {
    GstBuffer *x = gst_sample_get_buffer(a), *y = gst_sample_get_buffer(b);
    GstMapInfo mx, my;
    gboolean same = FALSE;
    /* Equal sizes are needed before the memcmp below, which reads the first buffer's length from
       both. */
    if (!x || !y || gst_buffer_get_size(x) != gst_buffer_get_size(y)) return FALSE;
    if (gst_buffer_map(x, &mx, GST_MAP_READ)) {
        if (gst_buffer_map(y, &my, GST_MAP_READ)) {
            same = memcmp(mx.data, my.data, mx.size) == 0;
            gst_buffer_unmap(y, &my);
        }
        gst_buffer_unmap(x, &mx);
    }
    return same;
}

static GstTagImageType image_type(GstSample *sample) {
    const GstStructure *info = gst_sample_get_info(sample);
    gint type = GST_TAG_IMAGE_TYPE_UNDEFINED;
    /* When the field is missing, type keeps its undefined value. */
    if (info) gst_structure_get_enum(info, "image-type", GST_TYPE_TAG_IMAGE_TYPE, &type);
    return (GstTagImageType)type;
}

/* The pictures: the library's first, in GStreamer's sample for the same
 * bytes when GStreamer found it too (that sample carries the picture type),
 * then the other pictures GStreamer read. */
static void settle_pictures(GstTagList *result, GstSample *ours, const GstTagList *theirs) {
    guint i, n = gst_tag_list_get_tag_size(theirs, GST_TAG_IMAGE);
    GstSample *first = gst_sample_ref(ours);
    GPtrArray *others = g_ptr_array_new_with_free_func((GDestroyNotify)gst_sample_unref);
    for (i = 0; i < n; ++i) {
        GstSample *candidate = NULL;
        if (!gst_tag_list_get_sample_index(theirs, GST_TAG_IMAGE, i, &candidate)) continue;
        /* Only the first match replaces our sample; a further identical picture goes to the
           others. Each candidate arrives with a reference, which passes to first or to the array. */
        if (first == ours && same_bytes(ours, candidate)) {
            gst_sample_unref(first);
            first = candidate;
        } else {
            g_ptr_array_add(others, candidate);
        }
    }
    /* The front cover is the picture (CREATE_FLAG_READABLE_TAGS asks the
     * library for it; a library that answers the tag's first picture gets
     * the same order here). */
    if (image_type(first) != GST_TAG_IMAGE_TYPE_FRONT_COVER) {
        for (i = 0; i < others->len; ++i) {
            GstSample *other = g_ptr_array_index(others, i);
            if (image_type(other) == GST_TAG_IMAGE_TYPE_FRONT_COVER) {
                /* The two pointers trade places and their references go with them, so no count
                   changes. */
                g_ptr_array_index(others, i) = first;
                first = other;
                break;
            }
        }
    }
    /* The merged list already holds GStreamer's pictures; without this removal the appends below
       would duplicate them. */
    gst_tag_list_remove_tag(result, GST_TAG_IMAGE);
    gst_tag_list_add(result, GST_TAG_MERGE_APPEND, GST_TAG_IMAGE, first, NULL);
    for (i = 0; i < others->len; ++i)
        gst_tag_list_add(result, GST_TAG_MERGE_APPEND, GST_TAG_IMAGE, g_ptr_array_index(others, i), NULL);
    gst_sample_unref(first);
    g_ptr_array_unref(others);
}

/* GStreamer reads the full TDRC date ("2004-05-06") where the library
 * answers the year: that date stands when its year is the library's. */
static void settle_date(GstTagList *library_tags, const GstTagList *theirs) {
    GstDateTime *ours = NULL, *full = NULL;
    /* The full date is written into the library's list, so this must run before the merge, where
       that list wins. With 2004 against "2004-05-06" the full date stands; against "2005-01-01"
       the library's 2004 stays. */
    if (gst_tag_list_get_date_time(library_tags, GST_TAG_DATE_TIME, &ours) &&
        gst_tag_list_get_date_time(theirs, GST_TAG_DATE_TIME, &full) &&
        gst_date_time_get_year(ours) == gst_date_time_get_year(full))
        gst_tag_list_add(library_tags, GST_TAG_MERGE_REPLACE, GST_TAG_DATE_TIME, full, NULL);
    if (ours) gst_date_time_unref(ours);
    if (full) gst_date_time_unref(full);
}

/* Takes over library_tags, which is either returned or released, and changes it on the way, so the
   caller must hold the only reference. The two byte blocks remain the caller's. */
GstTagList *mp3p_tags_merge(GstTagList *library_tags, GBytes *id3v2, GBytes *id3v1) {
    GstTagList *theirs = NULL, *v1 = NULL, *result;
    GstSample *ours = NULL;

    if (id3v2) {
        GstBuffer *buffer = gst_buffer_new_wrapped_bytes(id3v2);
        theirs = gst_tag_list_from_id3v2_tag(buffer);
        gst_buffer_unref(buffer);
    }
    /* The ID3v1 parser reads a fixed 128 bytes, so a block of another size is ignored. */
    if (id3v1 && g_bytes_get_size(id3v1) == 128) v1 = gst_tag_list_new_from_id3v1(g_bytes_get_data(id3v1, NULL));
    if (v1) {
        /* ID3v2 outranks ID3v1 */
        if (theirs) {
            gst_tag_list_insert(theirs, v1, GST_TAG_MERGE_KEEP);
            gst_tag_list_unref(v1);
        } else {
            theirs = v1;
        }
    }
    if (!theirs) return library_tags;
    settle_date(library_tags, theirs);
    /* Our picture is set aside so that the replacing merge does not drop the pictures GStreamer
       found; ours keeps its own reference after the removal. */
    if (gst_tag_list_get_sample(library_tags, GST_TAG_IMAGE, &ours)) gst_tag_list_remove_tag(library_tags, GST_TAG_IMAGE);
    /* Values of the second list replace those of the first. The result is a new list, which leaves
       theirs intact for settle_pictures to read. */
    result = gst_tag_list_merge(theirs, library_tags, GST_TAG_MERGE_REPLACE);
    gst_tag_list_set_scope(result, GST_TAG_SCOPE_GLOBAL);
    if (ours) {
        settle_pictures(result, ours, theirs);
        gst_sample_unref(ours);
    }
    gst_tag_list_unref(theirs);
    gst_tag_list_unref(library_tags);
    return result;
}
