// Loading the plug-in the way a media framework does: dlopen, one dlsym for
// ZelParserQueryInterface, and every entry point fetched by interface ID,
// the stream description's (QID_STREAM_INFO) included. The frames command
// also decodes each delivered header with Mp3GetFrameSize, which the
// library's frame layer exports by name (mp3parser_frame.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host_stream.h"
#include "mp3parser.h"
#include "mp3parser_frame.h"

namespace probe {

struct Api {
    MP3ParserVersionInfoFn version_info;
    MP3CreateParserFn create_parser;
    MP3DeleteParserFn delete_parser;
    MP3CreateParser2Fn create_parser2;
    MP3ParserInitializeIndexFn initialize_index;
    MP3ParserImportIndexFn import_index;
    MP3ParserExportIndexFn export_index;
    MP3ParserIsSeekableFn is_seekable;
    MP3ParserGetMovieDurationFn movie_duration;
    MP3ParserGetMetaDataFn meta_data;
    MP3ParserGetNumTracksFn num_tracks;
    MP3ParserGetTrackTypeFn track_type;
    MP3ParserGetTrackDurationFn track_duration;
    MP3ParserGetU32Fn bit_rate;
    MP3ParserGetCodecSpecificInfoFn codec_specific_info;
    MP3ParserGetU32Fn num_channels;
    MP3ParserGetU32Fn sample_rate;
    MP3ParserGetU32Fn bits_per_sample;
    MP3ParserGetReadModeFn get_read_mode;
    MP3ParserSetReadModeFn set_read_mode;
    MP3ParserEnableTrackFn enable_track;
    MP3ParserGetFileNextSampleFn file_next_sample;
    MP3ParserSeekFn seek;
    // An extension: null when the library answers no entry point for it.
    MP3ParserGetStreamInfoFn stream_info;
};

// The MPEG frame layer's header decoder, so that the tool reads a delivered
// frame's bit rate and length exactly as the library does.
struct MpegLayer {
    int32_t (*frame_size)(uint32_t header, uint32_t *frame_length, uint32_t *sample_rate, uint32_t *channels,
                          uint32_t *bit_rate, uint32_t *samples_per_frame) = nullptr;  // Mp3GetFrameSize
};

class Plugin {
public:
    // Loads the library and fetches all 23 entry points of the interface
    // (and the stream description's where there is one); on failure returns
    // null and says why in `error`.
    static std::unique_ptr<Plugin> load(const std::string &path, std::string &error);
    ~Plugin();
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    const Api &api() const { return api_; }
    const MpegLayer &mpeg() const { return mpeg_; }
    const std::string &path() const { return path_; }

private:
    Plugin() = default;
    void resolve_mpeg_layer();
    void *dl_ = nullptr;
    std::string path_;
    Api api_{};
    MpegLayer mpeg_{};
};

// libmp3parser.so in the directory of the running executable, or, for an
// installed mp3probe, the library in the installed library folder.
std::string default_library_path();

struct Sample {
    int32_t result = 0;
    int64_t offset = -1;  // where the sample's bytes came from in the file
    uint32_t size = 0;
    uint64_t time_us = 0;
    uint32_t flags = 0;
    uint8_t header[4] = {0, 0, 0, 0};
};

// One parser instance over one file ("-": standard input), deleted with the
// session.
class Session {
public:
    Session(const Plugin &plugin, const std::string &path);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    int32_t create(uint32_t flags);
    uint32_t flags() const { return flags_; }
    bool live() const { return (flags_ & CREATE_FLAGS_LIVE) == CREATE_FLAGS_LIVE; }
    ParserHandle handle() const { return handle_; }
    const Api &api() const { return api_; }
    HostStream &stream() { return stream_; }

    // The next sample; the buffer is freed again (the tool keeps only its
    // first bytes).
    Sample next_sample();

    struct Meta {
        int32_t result = 0;
        uint32_t kind = 0;
        const uint8_t *data = nullptr;
        uint32_t size = 0;
    };
    Meta meta(uint32_t id);

    // The stream description (QID_STREAM_INFO); RESULT_NOT_SUPPORTED when
    // the library has no entry point for it.
    int32_t stream_info(Mp3StreamInfo &info) const;

private:
    const Api &api_;
    HostStream stream_;
    ParserHandle handle_ = nullptr;
    uint32_t flags_ = 0;
};

}  // namespace probe
