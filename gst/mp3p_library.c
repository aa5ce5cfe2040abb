/*
 * Loads the parser library with dlopen and turns its entry points into one table of function
 * pointers for the process. Control runs from mp3p_library_get, which holds the lock, to load,
 * which opens the library and has fetch ask its query function for each ID. The table is handed
 * out only once load has succeeded, and nothing here writes to it after that, so callers may read
 * it without the lock.
 */
#define _GNU_SOURCE /* dladdr */
#include "mp3p_library.h"

#include <dlfcn.h>
#include <string.h>

#include <gst/gst.h>

/* The library's own file name is the soname, so that an installed tree and
 * the build tree both resolve it through the plugin's run path. */
#define MP3P_LIBRARY_NAME "libmp3parser.so.1"

static GMutex library_lock;
static Mp3pLibrary library;
static gboolean library_ready;

/* Two outcomes give null: the query refuses the ID, or it accepts the ID but leaves the entry
   unset. load therefore needs only one null test per pointer. */
static ParserEntryPoint fetch(int32_t (*query)(uint32_t, ParserEntryPoint *), uint32_t id) {
    ParserEntryPoint entry = NULL;
    if (query(id, &entry) != RESULT_OK) return NULL;
    return entry; /* an ID without entry point leaves it null */
}

static gboolean load(Mp3pLibrary *out, GError **error) {
    const char *name = g_getenv("MP3PARSER_LIBRARY");
    int32_t (*query)(uint32_t, ParserEntryPoint *);
    MP3ParserVersionInfoFn version;
    void *handle;

    if (name == NULL || *name == '\0') name = MP3P_LIBRARY_NAME;
    /* RTLD_NOW makes an unresolvable symbol fail here, where it can be reported, and not in the
       middle of a stream. */
    handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        g_set_error(error, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT, "%s", dlerror());
        return FALSE;
    }
    /* POSIX's way of turning the symbol into a function pointer. */
    *(void **)&query = dlsym(handle, "ZelParserQueryInterface");
    if (query == NULL) {
        g_set_error(error, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT, "%s has no ZelParserQueryInterface", name);
        dlclose(handle);
        return FALSE;
    }
    /* An earlier attempt that failed may have left pointers into a library since closed. */
    memset(out, 0, sizeof *out);
    out->create = (MP3CreateParser2Fn)fetch(query, QID_CREATE_PARSER2);
    out->destroy = (MP3DeleteParserFn)fetch(query, QID_DELETE_PARSER);
    out->next_sample = (MP3ParserGetFileNextSampleFn)fetch(query, QID_FILE_NEXT_SAMPLE);
    out->seek = (MP3ParserSeekFn)fetch(query, QID_SEEK);
    out->track_duration = (MP3ParserGetTrackDurationFn)fetch(query, QID_TRACK_DURATION);
    out->meta_data = (MP3ParserGetMetaDataFn)fetch(query, QID_META_DATA);
    out->sample_rate = (MP3ParserGetU32Fn)fetch(query, QID_AUDIO_SAMPLE_RATE);
    out->channels = (MP3ParserGetU32Fn)fetch(query, QID_AUDIO_NUM_CHANNELS);
    out->bit_rate = (MP3ParserGetU32Fn)fetch(query, QID_BIT_RATE);
    out->export_index = (MP3ParserExportIndexFn)fetch(query, QID_EXPORT_INDEX);
    out->import_index = (MP3ParserImportIndexFn)fetch(query, QID_IMPORT_INDEX);
    out->stream_info = (MP3ParserGetStreamInfoFn)fetch(query, QID_STREAM_INFO);
    version = (MP3ParserVersionInfoFn)fetch(query, QID_VERSION_INFO);
    /* The frame layer is reached by name only. */
    *(void **)&out->frame_size = dlsym(handle, "Mp3GetFrameSize");
    *(void **)&out->frame_header = dlsym(handle, "mp3_parser_parse_frame_header");
    /* stream_info is left out of this test on purpose, so callers must check it for null before
       use. */
    if (!out->create || !out->destroy || !out->next_sample || !out->seek || !out->track_duration ||
        !out->meta_data || !out->sample_rate || !out->channels || !out->bit_rate || !out->export_index ||
        !out->import_index || !out->frame_size || !out->frame_header || !version) {
        g_set_error(error, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT, "%s lacks an entry point the element needs",
                    name);
        dlclose(handle);
        return FALSE;
    }
    out->version = version();
    {
        Dl_info info;
        /* Copied because dladdr's string belongs to the loader and name may point into the
           environment. */
        out->path = g_strdup(dladdr(*(void **)&query, &info) && info.dli_fname ? info.dli_fname : name);
    }
    return TRUE; /* never closed: buffers and tag values may outlive any one element */
}

const Mp3pLibrary *mp3p_library_get(GError **error) {
    const Mp3pLibrary *result = NULL;
    g_mutex_lock(&library_lock);
    /* Once library_ready is set, load is skipped and error stays untouched. */
    if (library_ready || (library_ready = load(&library, error))) result = &library;
    g_mutex_unlock(&library_lock);
    return result;
}
