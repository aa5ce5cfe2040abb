// mp3probe frames FILE: every sample the library delivers, as a table, CSV
// or JSON lines, with the fields the user picks.
#include <cstdio>
#include <sstream>

#include "probe.h"

namespace probe {

namespace {

// One sample with its header decoded by the library.
struct Row {
    // `sample` is a reference, so a Row must not outlive the Sample it was built on; run_frames
    // makes one as a temporary for a single print call.
    uint64_t number;
    const Sample &sample;
    FrameHeader header;
};

// Tells which of a Field's two getters is set, and thereby how the column is aligned and whether
// JSON gets a number or a string.
enum class Kind { Integer, Text };

// `integer` is set for Kind::Integer and `text` for Kind::Text, the other being null, so callers
// must test `kind` before calling either. `name` is at once the word for --fields, the CSV heading
// and the JSON key.
struct Field {
    const char *name;
    const char *title;  // table heading
    int width;          // table column width; 0 for the last column
    Kind kind;
    uint64_t (*integer)(const Row &);
    std::string (*text)(const Row &);
};

// The order here shows only in the error message for an unknown field; output columns follow the
// user's list. A new entry must give the getter that matches its kind.
const Field FIELDS[] = {
    {"number", "sample", 8, Kind::Integer, [](const Row &r) { return r.number; }, nullptr},
    {"offset", "offset", 12, Kind::Integer, [](const Row &r) { return uint64_t(r.sample.offset); }, nullptr},
    {"size", "size", 6, Kind::Integer, [](const Row &r) { return uint64_t(r.sample.size); }, nullptr},
    {"time_us", "time_us", 14, Kind::Integer, [](const Row &r) { return r.sample.time_us; }, nullptr},
    {"time", "seconds", 12, Kind::Text, nullptr, [](const Row &r) { return seconds_text(r.sample.time_us); }},
    {"bitrate", "kbit/s", 6, Kind::Integer, [](const Row &r) { return uint64_t(r.header.bit_rate); }, nullptr},
    {"padding", "pad", 3, Kind::Integer, [](const Row &r) { return uint64_t(r.header.padding()); }, nullptr},
    {"mode", "mode", 12, Kind::Text, nullptr,
     [](const Row &r) { return std::string(channel_mode_name(r.header.channel_mode())); }},
    {"samplerate", "Hz", 6, Kind::Integer, [](const Row &r) { return uint64_t(r.header.sample_rate); }, nullptr},
    {"samples", "samples", 7, Kind::Integer, [](const Row &r) { return uint64_t(r.header.samples_per_frame); },
     nullptr},
    {"flags", "flags", 0, Kind::Integer, [](const Row &r) { return uint64_t(r.sample.flags); }, nullptr},
};

// Everything in the table except samplerate and samples. Each name must exist in FIELDS, since
// this list goes through the same parser as the user's.
const char *const DEFAULT_FIELDS = "number,offset,size,time_us,time,bitrate,padding,mode,flags";

// The match is exact, case included. The pointer goes into the static table, so it stays valid for
// the whole run.
const Field *field_named(const std::string &name) {
    for (const Field &f : FIELDS)
        if (name == f.name) return &f;
    return nullptr;
}

// Keeps the order given and lets a field appear twice. Blanks are not trimmed, and an empty name,
// as in "size,,offset", is refused as unknown.
bool pick_fields(const std::string &list, std::vector<const Field *> &out, std::string &error) {
    std::stringstream in(list);
    std::string name;
    while (std::getline(in, name, ',')) {
        const Field *f = field_named(name);
        if (!f) {
            error = "--fields: no field \"" + name + "\"; the fields are";
            for (const Field &g : FIELDS) error += std::string(" ") + g.name;
            return false;
        }
        out.push_back(f);
    }
    if (out.empty()) error = "--fields needs at least one field";
    return !out.empty();
}

// Formats one line at a time with no state between rows. Any format other than "jsonl" and "csv"
// is printed as the table.
class Printer {
public:
    Printer(std::string format, std::vector<const Field *> fields)
        : format_(std::move(format)), fields_(std::move(fields)) {}

    // JSON lines carry their keys in each object, so they get no heading; CSV uses the field names
    // and the table its titles.
    void heading() const {
        if (format_ == "jsonl") return;
        std::string line;
        for (size_t i = 0; i < fields_.size(); ++i) {
            const Field &f = *fields_[i];
            if (format_ == "csv") line += std::string(i ? "," : "") + f.name;
            else line += cell(f, f.title, i);
        }
        std::printf("%s\n", trimmed(line).c_str());
    }

    void row(const Row &r) const {
        if (format_ == "jsonl") {
            Json o;
            for (const Field *f : fields_) {
                // `time` is a text column elsewhere, but JSON gets a plain number of seconds:
                // 26122 microseconds become 0.026122.
                if (std::string_view(f->name) == "time") o[f->name] = double(r.sample.time_us) / 1e6;
                else if (f->kind == Kind::Integer) o[f->name] = f->integer(r);
                else o[f->name] = f->text(r);
            }
            std::printf("%s\n", json_line(o).c_str());
            return;
        }
        std::string line;
        for (size_t i = 0; i < fields_.size(); ++i) {
            const Field &f = *fields_[i];
            std::string v = f.kind == Kind::Integer ? std::to_string(f.integer(r)) : f.text(r);
            if (format_ == "csv") {
                line += (i ? "," : "") + csv_field(v);
                continue;
            }
            // Only the table spells the flags out beside the number; CSV and JSON keep the bare
            // integer for programs to read.
            if (std::string_view(f.name) == "flags") v += " (" + flags_text(r.sample.flags) + ")";
            line += cell(f, v, i);
        }
        std::printf("%s\n", trimmed(line).c_str());
    }

private:
    // Right-aligned numbers, left-aligned text, two blanks before a text column.
    std::string cell(const Field &f, const std::string &v, size_t i) const {
        char buf[64];
        // The last text column gets no padding. Width is a minimum, so a longer value pushes the
        // rest of its row to the right: size 417 in width 6 takes three blanks before its digits,
        // plus one separator.
        const bool last = i + 1 == fields_.size();
        if (f.kind == Kind::Text)
            std::snprintf(buf, sizeof buf, "%s%-*s", i ? "  " : "", last ? 0 : f.width, v.c_str());
        else
            std::snprintf(buf, sizeof buf, "%s%*s", i ? " " : "", f.width ? f.width : 0, v.c_str());
        return buf;
    }
    static std::string trimmed(std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }

    std::string format_;
    std::vector<const Field *> fields_;
};

}  // namespace

int run_frames(const FramesOptions &o, const std::string &library) {
    if (o.files.size() != 1) return fail(EXIT_USAGE, "frames needs exactly one FILE; see mp3probe frames --help");
    std::vector<const Field *> fields;
    std::string error;
    // Arguments are checked before the plugin is loaded, so a usage error costs no file access. An
    // empty list means the defaults.
    if (!pick_fields(o.fields.empty() ? DEFAULT_FIELDS : o.fields, fields, error)) return fail(EXIT_USAGE, error);
    if (!stdin_usable(o.files, error)) return fail(EXIT_USAGE, error);
    // The json option overrides whatever --format says.
    const std::string format = o.json ? "jsonl" : o.format;
    const bool jsonl = format == "jsonl", csv = format == "csv";

    int rc = 0;
    auto plugin = load_plugin(library, rc);
    if (!plugin) return rc;
    Session session(*plugin, o.files[0]);
    if ((rc = open_session(session, o.live ? CREATE_FLAGS_LIVE : 0, jsonl)) != EXIT_OK) return rc;
    const StreamDescription d = describe_stream(session);
    session.stream().reset_stats();  // count what delivery needs, not the open

    const Printer printer(format, fields);
    printer.heading();
    Playthrough play(session, plugin->mpeg(), d);
    uint64_t count = 0, bytes = 0;
    // Stays RESULT_OK only when the limit stops the loop, which is how `limited` is told from a
    // real end below.
    int32_t end = RESULT_OK;
    // The limit is tested before the next sample is asked for, so a limit of 5 makes five calls. A
    // file with exactly five samples is then reported as limited, because its end was not reached.
    while (count < o.limit) {
        const Sample s = play.next();
        if (s.result != RESULT_OK) {
            end = s.result;
            break;
        }
        // The header is taken right after next(), before playback moves on to another sample.
        printer.row(Row{count, s, play.header()});
        ++count;
        bytes += s.size;
    }
    const HostStats &h = session.stream().stats();
    const bool limited = end == RESULT_OK;
    if (jsonl) {
        // The last JSON line is a summary and not a sample; a reader can tell it by its "count"
        // key, which no field uses.
        Json sum{{"count", count}, {"bytes", bytes}};
        if (limited) {
            sum["end_result"] = nullptr;
            sum["limited"] = true;
        } else {
            sum["end_result"] = end;
            sum["end_result_name"] = result_name(end);
        }
        sum.update(play.json());
        sum["host_reads"] = h.reads;
        sum["host_system_reads"] = h.system_reads;
        sum["buffers_requested"] = h.buffers_requested;
        sum["buffers_released"] = h.buffers_released;
        std::printf("%s\n", json_line(sum).c_str());
    } else {
        // CSV keeps its rows alone on stdout; the summary goes to stderr.
        FILE *out = csv ? stderr : stdout;
        // Rows still buffered on stdout go out first, so that the summary follows them when both
        // streams end up in the same place.
        std::fflush(stdout);
        if (limited) std::fprintf(out, "stopped after %llu samples (--limit)\n", (unsigned long long)count);
        else std::fprintf(out, "end: %s (%d) after %llu samples, %llu bytes\n", result_name(end), end,
                          (unsigned long long)count, (unsigned long long)bytes);
        for (const std::string &line : play.text()) std::fprintf(out, "%s\n", line.c_str());
        std::fprintf(out, "host: %llu reads served by %llu %s; %llu buffers requested, %llu given back by the "
                          "library\n",
                     (unsigned long long)h.reads, (unsigned long long)h.system_reads,
                     session.stream().is_pipe() ? "pipe reads" : "preads", (unsigned long long)h.buffers_requested,
                     (unsigned long long)h.buffers_released);
    }
    // A stream that ends for want of memory is a failure of the run, not of the file.
    return end == RESULT_NO_MEMORY ? EXIT_FAIL : EXIT_OK;
}

}  // namespace probe
