// The one symbol a host resolves: interface ID to entry point.
#include "interface/parser_instance.h"

namespace {

// The inclusive upper bound of the dense IDs. An ID added above QID_SEEK must raise it, or the
// range test in the query never reaches its case.
constexpr uint32_t HIGHEST_ID = QID_SEEK;

// Erases the signature so that one slot type fits every entry point. The host must cast back to
// the exact type belonging to the ID before calling, since C++ leaves a call through another
// function type undefined.
template <typename Fn>
ParserEntryPoint entry(Fn fn) {
    return reinterpret_cast<ParserEntryPoint>(fn);
}

// The IDs are dense below HIGHEST_ID; the switch compiles to a jump table.
ParserEntryPoint lookup(uint32_t id) {
    switch (id) {
    case QID_VERSION_INFO: return entry(MP3ParserVersionInfo);
    case QID_CREATE_PARSER: return entry(MP3CreateParser);
    case QID_DELETE_PARSER: return entry(MP3DeleteParser);
    case QID_CREATE_PARSER2: return entry(MP3CreateParser2);
    case QID_INITIALIZE_INDEX: return entry(MP3ParserInitializeIndex);
    case QID_IMPORT_INDEX: return entry(MP3ParserImportIndex);
    case QID_EXPORT_INDEX: return entry(MP3ParserExportIndex);
    case QID_IS_SEEKABLE: return entry(MP3ParserIsSeekable);
    case QID_MOVIE_DURATION: return entry(MP3ParserGetMovieDuration);
    case QID_META_DATA: return entry(MP3ParserGetMetaData);
    case QID_NUM_TRACKS: return entry(MP3ParserGetNumTracks);
    case QID_TRACK_TYPE: return entry(MP3ParserGetTrackType);
    case QID_TRACK_DURATION: return entry(MP3ParserGetTrackDuration);
    case QID_BIT_RATE: return entry(MP3ParserGetBitRate);
    case QID_CODEC_SPECIFIC_INFO: return entry(MP3ParserGetCodecSpecificInfo);
    case QID_AUDIO_NUM_CHANNELS: return entry(MP3ParserGetAudioNumChannels);
    case QID_AUDIO_SAMPLE_RATE: return entry(MP3ParserGetAudioSampleRate);
    case QID_AUDIO_BITS_PER_SAMPLE: return entry(MP3ParserGetAudioBitsPerSample);
    case QID_GET_READ_MODE: return entry(MP3ParserGetReadMode);
    case QID_SET_READ_MODE: return entry(MP3ParserSetReadMode);
    case QID_ENABLE_TRACK: return entry(MP3ParserEnableTrack);
    case QID_FILE_NEXT_SAMPLE: return entry(MP3ParserGetFileNextSample);
    case QID_SEEK: return entry(MP3ParserSeek);
    default: return nullptr;
    }
}

}  // namespace

// An unknown ID is not an error: the result is still RESULT_OK and the slot holds null, so a host
// has to test the slot as well as the result. Only a null slot pointer is refused.
extern "C" int32_t ZelParserQueryInterface(uint32_t id, ParserEntryPoint *slot) {
    if (slot == nullptr) return RESULT_INVALID_PARAM;
    *slot = nullptr;
    // QID_SEEK itself passes this test and gets MP3ParserSeek; an ID inside the range without a
    // case gets null from the default.
    if (id <= HIGHEST_ID) *slot = lookup(id);
    // The extensions have IDs of their own, far above the dense range.
    if (id == QID_STREAM_INFO) *slot = entry(MP3ParserGetStreamInfo);
    return RESULT_OK;
}
