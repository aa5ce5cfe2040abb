// mp3probe: the subcommands, their options, and what they share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"
#include "play.h"
#include "plugin.h"
#include "stream.h"

namespace probe {

// The tool's own version, printed by --version beside the library's: the
// release it was built with.
inline constexpr const char *TOOL_VERSION = MP3PROBE_VERSION;

// Options of each subcommand, filled by the command line.
struct InfoOptions {
    std::vector<std::string> files;
    bool json = false, no_convert = false, live = false;
    bool raw_tags = false;  // without CREATE_FLAG_READABLE_TAGS
    bool verbose = false;   // the version text and the host's counts too
};
struct FramesOptions {
    std::vector<std::string> files;
    std::string format = "table";
    std::string fields;
    bool json = false;  // the same as --format jsonl
    uint64_t limit = UINT64_MAX;
    bool live = false;
};
struct SeekOptions {
    std::vector<std::string> args;  // FILE T [T ...]
    uint32_t mode = 0;
    bool no_index = false, json = false;
    bool accurate = false;  // CREATE_FLAG_ACCURATE_SEEK
    bool verify = false;    // each landing against the file's frame list
};
struct IndexOptions {
    std::vector<std::string> files;
    std::string export_path, import_path;
    bool json = false;
};
struct ArtworkOptions {
    std::vector<std::string> files;
    std::string out;
    bool raw_tags = false;  // the first picture, not the front cover
};
struct PlotOptions {
    std::vector<std::string> files;
    std::string out;
};
struct ScanOptions {
    std::vector<std::string> paths;
    std::string format = "jsonl";
    bool frames = false, failures = false, estimate = false, keep_going = false;
    bool raw_tags = false;   // without CREATE_FLAG_READABLE_TAGS
    bool full_open = false;  // without CREATE_FLAG_QUICK_OPEN
    bool prefetch = true;    // ask the kernel ahead for the next files' first and last bytes
    unsigned jobs = 0;  // 0: as many as the CPUs the process may run on
};
struct CompareOptions {
    std::vector<std::string> files;
    std::string ffprobe = "ffprobe";
};

// Prints "mp3probe: <message>" on stderr and returns `code`.
int fail(int code, const std::string &message);
// Loads the library or says why not (exit code 1).
std::unique_ptr<Plugin> load_plugin(const std::string &library, int &exit_code);

// Times: "90", "90.5", "1:30", "1:02:03.5", "90s", "1500ms", "12500000us".
bool parse_time(const std::string &text, uint64_t &us);
// A refusal of "-" where standard input cannot serve: used twice, or a terminal.
bool stdin_usable(const std::vector<std::string> &files, std::string &why);

// The creation flags of a command that shows tags: readable values unless
// the user asks for the raw ones.
uint32_t tag_flags(bool raw_tags);

// Creates the session's parser, printing why it failed (and the JSON error
// object when asked). An empty file fails too, with exit code 3: the library
// would open it as a live stream with nothing in it. Returns the exit code,
// 0 when created.
int open_session(Session &session, uint32_t flags, bool json);

int run_info(const InfoOptions &, const std::string &library);
int run_frames(const FramesOptions &, const std::string &library);
int run_seek(const SeekOptions &, const std::string &library);
int run_index(const IndexOptions &, const std::string &library);
int run_artwork(const ArtworkOptions &, const std::string &library);
int run_plot(const PlotOptions &, const std::string &library);
int run_scan(const ScanOptions &, const std::string &library);
int run_compare(const CompareOptions &, const std::string &library);
int run_version(const std::string &library);

// What the property entry points answer; `rc` is each call's result.
struct U32Answer {
    int32_t rc = RESULT_INVALID_PARAM;
    uint32_t value = 0;
};
struct U64Answer {
    int32_t rc = RESULT_INVALID_PARAM;
    uint64_t value = 0;
};
struct Properties {
    std::string version;
    U32Answer sample_rate, channels, bit_rate, bits_per_sample, seekable, tracks, track_type, codec;
    U64Answer movie_duration, track_duration;
    // How the library knows each duration (DURATION_ of the stream
    // description), read right after each query.
    uint32_t movie_source = DURATION_UNKNOWN, track_source = DURATION_UNKNOWN;
};
// Asks every property; the movie duration before the track duration, so that
// for a large file the open-time estimate shows beside the scanned value.
// `durations` false leaves both duration queries out (and with them the scan).
Properties read_properties(Session &session, bool durations = true);

// Where a duration comes from, from the stream description's DURATION_ value.
std::string duration_source_text(uint32_t source, const StreamDescription &d);
// "estimated", "frame_count", "scanned", "index", "unknown"
const char *duration_source_key(uint32_t source);

struct MetaValue {
    const MetaField *field;
    Session::Meta answer;
    bool present() const { return answer.result == RESULT_OK && answer.data && answer.size; }
    std::string_view bytes() const {
        return {reinterpret_cast<const char *>(answer.data), present() ? answer.size : 0};
    }
};
std::vector<MetaValue> read_metadata(Session &session);
std::string meta_text(const MetaValue &v);  // "Title", "png, 812 bytes", "576", "-"
Json meta_json(const MetaValue &v);         // a JSON value
std::string meta_csv(const MetaValue &v);   // a CSV cell
std::string u32_text(const U32Answer &a, const char *unit = "");
std::string duration_text(const U64Answer &a);
Json u32_json(const U32Answer &a);  // the value, or null when the call failed
Json u64_json(const U64Answer &a);

// Shared text of one sample, for frames, seek and index.
std::string sample_text(const Sample &s);
Json sample_json(const Sample &s);

// The "Host" line and object: what the library asked of the host's FileOps.
std::string host_text(const HostStats &s, bool pipe);
Json host_json(const HostStats &s);

}  // namespace probe
