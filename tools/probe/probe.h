// mp3probe: the subcommands and what they share.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"
#include "plugin.h"

namespace probe {

// A subcommand's arguments after parsing: flags, options with a value (the
// last one given wins, `all` keeps every one), and positional arguments.
struct Args {
    std::map<std::string, bool> flags;
    std::map<std::string, std::string> values;
    std::map<std::string, std::vector<std::string>> all;
    std::vector<std::string> positional;

    bool has(const std::string &name) const { return flags.count(name) || values.count(name); }
    std::string value(const std::string &name, const std::string &fallback = "") const {
        auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
};

struct Command {
    const char *name;
    const char *synopsis;  // one line for the overview
    const char *help;      // the whole --help text
    std::vector<std::string> flags;   // options without a value
    std::vector<std::string> valued;  // options that take one
    int (*run)(const Args &, const std::string &library);
};

// Prints "mp3probe: <message>" on stderr and returns `code`.
int fail(int code, const std::string &message);
// Loads the library or says why not (exit code 1).
std::unique_ptr<Plugin> load_plugin(const std::string &library, int &exit_code);

// Parses "12.5", "12.5s" (seconds) or "12500000us" (microseconds).
bool parse_time(const std::string &text, uint64_t &us);
bool parse_count(const std::string &text, uint64_t &n);

// Creates the session's parser, printing why it failed (and the JSON error
// object when asked). Returns the exit code, 0 when created.
int open_session(Session &session, uint32_t flags, bool json);

int run_info(const Args &, const std::string &library);
int run_frames(const Args &, const std::string &library);
int run_seek(const Args &, const std::string &library);
int run_index(const Args &, const std::string &library);
int run_artwork(const Args &, const std::string &library);
int run_scan(const Args &, const std::string &library);
int run_compare(const Args &, const std::string &library);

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
};
// Asks every property; the movie duration before the track duration, so that
// for a large file the open-time estimate shows beside the scanned value.
Properties read_properties(Session &session);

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
std::string meta_json(const MetaValue &v);  // a JSON value
std::string meta_csv(const MetaValue &v);   // a CSV cell
std::string u32_text(const U32Answer &a, const char *unit = "");
std::string duration_text(const U64Answer &a);

// Shared text of one sample, for frames, seek and index.
std::string sample_text(const Sample &s);
std::string sample_json(const Sample &s);

}  // namespace probe
