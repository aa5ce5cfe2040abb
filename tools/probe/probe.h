// mp3probe: the subcommands, their options, and what they share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"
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
};
struct PlotOptions {
    std::vector<std::string> files;
    std::string out;
};
struct ScanOptions {
    std::vector<std::string> paths;
    std::string format = "jsonl";
    bool frames = false, failures = false, estimate = false, keep_going = false;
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

// Creates the session's parser, printing why it failed (and the JSON error
// object when asked). Returns the exit code, 0 when created.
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
// A duration and whether the query that answered it read the file (the
// library's duration scan).
struct DurationAnswer : U64Answer {
    bool scanned = false;
};
struct Properties {
    std::string version;
    U32Answer sample_rate, channels, bit_rate, bits_per_sample, seekable, tracks, track_type, codec;
    DurationAnswer movie_duration, track_duration;
    int library_vbr = -1;  // after the duration queries: 1 variable, 0 constant, -1 not known
};
// Asks every property; the movie duration before the track duration, so that
// for a large file the open-time estimate shows beside the scanned value.
// `durations` false leaves both duration queries out (and with them the scan).
Properties read_properties(Session &session, bool durations = true);

// Where a duration comes from.
enum class DurationSource { Estimated, FrameCount, Scanned, Unknown };
DurationSource duration_source(const DurationAnswer &a, bool scanned_before, const StreamDescription &d,
                               bool live);
std::string duration_source_text(DurationSource s, const StreamDescription &d);
const char *duration_source_key(DurationSource s);  // "estimated", "frame_count", "scanned", "unknown"

// The open-time duration without the scan, from the library's frame count or
// bit rate: what tools that estimate report.
U64Answer estimated_duration(const Properties &p, const StreamDescription &d, int64_t file_size);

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
