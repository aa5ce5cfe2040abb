// mp3probe: a command-line host of the MP3 parser plug-in.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "probe.h"

namespace probe {

namespace {

const char *const COMMON_HELP =
    "Common options:\n"
    "  --lib PATH   load this parser library instead of libmp3parser.so beside mp3probe\n"
    "  --help       show the help of the command\n"
    "\n"
    "Exit codes: 0 success; 1 other failure (library not loadable, nothing to extract,\n"
    "a difference found by compare); 2 usage error; 3 the file cannot be opened or read;\n"
    "4 the library rejects the file.\n";

const Command COMMANDS[] = {
    {"info", "info FILE            properties and metadata (also: mp3probe FILE)",
     "Usage: mp3probe [info] FILE [--json] [--no-convert] [--live]\n"
     "\n"
     "Creates a parser over FILE and prints what the library reports: sample rate,\n"
     "channels, bit rate, bits per sample, movie and track duration (the track-duration\n"
     "query scans a variable-bit-rate file without a table of contents once, which\n"
     "makes its duration exact), seekable, the version text, and every metadata value\n"
     "(title, artist, album, album artist, composer, year, genre, track, disc,\n"
     "copyright, artwork kind and size, encoder delay and padding).\n"
     "\n"
     "  --json        one JSON object instead of text\n"
     "  --no-convert  create the parser with CREATE_FLAG_NO_TEXT_CONVERSION: ISO-8859-1\n"
     "                text stays as it is (shown as \\xNN in text output)\n"
     "  --live        create the parser as a live stream (CREATE_FLAGS_LIVE)\n",
     {"json", "no-convert", "live"}, {}, run_info},
    {"frames", "frames FILE          every sample: offset, size, time stamp, flags",
     "Usage: mp3probe frames FILE [--json] [--limit N] [--live]\n"
     "\n"
     "Reads the stream sample by sample and prints, for each sample, its number, its\n"
     "file offset, its size, its time stamp and its flags, then the result that ended\n"
     "the stream and what the host read to serve it.\n"
     "\n"
     "  --json     one JSON object with a \"samples\" array\n"
     "  --limit N  stop after N samples\n"
     "  --live     create the parser as a live stream\n",
     {"json", "live"}, {"limit"}, run_frames},
    {"seek", "seek FILE T [T ...]  seek to times, show the sample that follows",
     "Usage: mp3probe seek FILE T [T ...] [--mode N] [--no-index] [--json]\n"
     "\n"
     "Seeks to each time T in turn and prints the seek's result, the target the\n"
     "library wrote back, and the sample that follows (offset, size, time stamp,\n"
     "flags). T is in seconds (12.5 or 12.5s) or in microseconds (12500000us).\n"
     "Like a player, mp3probe first asks for the track duration, which builds the\n"
     "seek index of a variable-bit-rate file.\n"
     "\n"
     "  --mode N    seek mode passed to the library (3 refuses a target beyond the end)\n"
     "  --no-index  skip the track-duration query: seeks stay linear until an index exists\n"
     "  --json      one JSON object with a \"seeks\" array\n",
     {"json", "no-index"}, {"mode"}, run_seek},
    {"index", "index FILE --export OUT | --import IN   the seek index image",
     "Usage: mp3probe index FILE --export OUT [--json]\n"
     "       mp3probe index FILE --import IN [--json]\n"
     "\n"
     "--export asks for the track duration (which builds the index of a variable-bit-\n"
     "rate file), writes the library's index image to OUT and describes it.\n"
     "--import reads an image saved earlier for the same FILE, imports it into a new\n"
     "parser and counts the host reads that the import and the duration query after\n"
     "it needed. Both then show what a few seeks do.\n",
     {"json"}, {"export", "import"}, run_index},
    {"artwork", "artwork FILE -o OUT  save the embedded picture",
     "Usage: mp3probe artwork FILE -o OUT\n"
     "\n"
     "Writes the picture of the ID3v2 tag (META_ARTWORK) to OUT. When OUT has no\n"
     "extension, the one of the picture's kind is added (.jpg, .png, .bmp, .gif).\n"
     "Exits with 1 when the file has no picture.\n",
     {}, {"o", "output"}, run_artwork},
    {"scan", "scan DIR...          every MPEG audio file below the folders, one row each",
     "Usage: mp3probe scan DIR... [--format jsonl|csv] [--frames] [--jobs N]\n"
     "\n"
     "Finds every MPEG audio file (.mp3 .mp2 .mp1 .bit .mpga) below the folders (a\n"
     "file argument is taken whatever its name) and opens each with the library, on\n"
     "all cores. Prints one row per file: path, size, creation result, properties,\n"
     "durations and key metadata. A file that cannot be read or is rejected gets its\n"
     "row too and never stops the scan. A progress bar appears on stderr when stderr\n"
     "is a terminal; a summary always ends it there.\n"
     "\n"
     "  --format F  jsonl (default: one JSON object per line) or csv (with a header row)\n"
     "  --frames    also read every sample and report the count and the end result\n"
     "  --jobs N    worker threads (default: the number of cores)\n",
     {"frames"}, {"format", "jobs"}, run_scan},
    {"compare", "compare FILE         the library's view beside ffprobe's",
     "Usage: mp3probe compare FILE [--ffprobe PATH]\n"
     "\n"
     "Runs ffprobe on FILE and sets its sample rate, channels, duration and frame list\n"
     "beside the library's, naming the first frame where offset or size differ and\n"
     "the likely reason. Exits with 0 when the frame lists agree, 1 when they differ\n"
     "or ffprobe is not installed.\n"
     "\n"
     "  --ffprobe PATH  the ffprobe program to run (default: ffprobe on PATH)\n",
     {}, {"ffprobe"}, run_compare},
};

void overview(FILE *out) {
    std::fprintf(out,
                 "mp3probe: inspect MPEG audio files through the MP3 parser plug-in.\n"
                 "\n"
                 "Usage: mp3probe COMMAND [ARGS] [--lib PATH]\n"
                 "       mp3probe FILE          (same as: mp3probe info FILE)\n"
                 "\n"
                 "Commands:\n");
    for (const Command &c : COMMANDS) std::fprintf(out, "  %s\n", c.synopsis);
    std::fprintf(out, "  help COMMAND         the help of one command\n\n%s", COMMON_HELP);
}

const Command *find_command(const std::string &name) {
    for (const Command &c : COMMANDS)
        if (name == c.name) return &c;
    return nullptr;
}

bool contains(const std::vector<std::string> &list, const std::string &s) {
    for (const auto &x : list)
        if (x == s) return true;
    return false;
}

// Parses the arguments of one command; "--lib" and "--help" are common to all.
bool parse_args(const Command &cmd, const std::vector<std::string> &argv, Args &args, std::string &library,
                bool &help, std::string &error) {
    bool positional_only = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string &a = argv[i];
        if (positional_only || a.size() < 2 || a[0] != '-') {
            args.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            positional_only = true;
            continue;
        }
        std::string name = a.substr(a[1] == '-' ? 2 : 1), value;
        bool has_value = false;
        const auto eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            has_value = true;
        }
        if (name == "help" || name == "h") {
            help = true;
            continue;
        }
        const bool is_lib = name == "lib";
        if (is_lib || contains(cmd.valued, name)) {
            if (!has_value) {
                if (i + 1 >= argv.size()) {
                    error = "option " + a + " needs a value";
                    return false;
                }
                value = argv[++i];
            }
            if (is_lib) library = value;
            else {
                args.values[name] = value;
                args.all[name].push_back(value);
            }
            continue;
        }
        if (contains(cmd.flags, name) && !has_value) {
            args.flags[name] = true;
            continue;
        }
        error = "unknown option " + a + " for " + cmd.name;
        return false;
    }
    return true;
}

}  // namespace

int fail(int code, const std::string &message) {
    std::fflush(stdout);
    std::fprintf(stderr, "mp3probe: %s\n", message.c_str());
    return code;
}

std::unique_ptr<Plugin> load_plugin(const std::string &library, int &exit_code) {
    std::string error;
    auto plugin = Plugin::load(library.empty() ? default_library_path() : library, error);
    if (!plugin) exit_code = fail(EXIT_FAIL, error);
    return plugin;
}

bool parse_count(const std::string &text, uint64_t &n) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno || *end) return false;
    n = v;
    return true;
}

bool parse_time(const std::string &text, uint64_t &us) {
    std::string t = text;
    bool micro = false;
    if (t.size() > 2 && t.compare(t.size() - 2, 2, "us") == 0) {
        micro = true;
        t.resize(t.size() - 2);
    } else if (t.size() > 1 && t.back() == 's') {
        t.pop_back();
    }
    if (t.empty() || !((t[0] >= '0' && t[0] <= '9') || t[0] == '.')) return false;
    if (micro) return parse_count(t, us);
    errno = 0;
    char *end = nullptr;
    const double s = std::strtod(t.c_str(), &end);
    if (errno || *end || !std::isfinite(s) || s < 0 || s > 1.8e13) return false;
    us = uint64_t(std::llround(s * 1e6));
    return true;
}

int open_session(Session &session, uint32_t flags, bool json) {
    const int32_t rc = session.create(flags);
    if (rc == RESULT_OK) return EXIT_OK;
    const std::string why = creation_error(rc, session.stream().error());
    if (json) {
        JsonObject o;
        o.str("file", session.stream().path()).num("result", rc).str("result_name", result_name(rc)).str("error", why);
        std::printf("%s\n", o.done().c_str());
    }
    return fail(creation_exit_code(rc), session.stream().path() + ": " + why);
}

std::string sample_text(const Sample &s) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "offset %lld size %u time %llu us (%s s) flags %u (%s)", (long long)s.offset,
                  s.size, (unsigned long long)s.time_us, seconds_text(s.time_us).c_str(), s.flags,
                  flags_text(s.flags).c_str());
    return buf;
}

std::string sample_json(const Sample &s) {
    JsonObject o;
    o.num("offset", s.offset).unum("size", s.size).unum("time_us", s.time_us).unum("flags", s.flags);
    return o.done();
}

}  // namespace probe

int main(int argc, char **argv) {
    using namespace probe;
    std::vector<std::string> rest(argv + 1, argv + argc);
    // --lib may also come before the command: mp3probe --lib PATH scan DIR.
    std::vector<std::string> leading;
    while (!rest.empty() && (rest[0] == "--lib" || rest[0].rfind("--lib=", 0) == 0)) {
        const size_t n = rest[0] == "--lib" ? 2 : 1;
        if (rest.size() < n) return fail(EXIT_USAGE, "option --lib needs a value");
        leading.insert(leading.end(), rest.begin(), rest.begin() + long(n));
        rest.erase(rest.begin(), rest.begin() + long(n));
    }
    if (rest.empty() && !leading.empty()) return fail(EXIT_USAGE, "--lib needs a command or a FILE after it");
    if (rest.empty()) {
        overview(stderr);
        return EXIT_USAGE;
    }
    if (rest[0] == "--help" || rest[0] == "-h") {
        overview(stdout);
        return EXIT_OK;
    }
    if (rest[0] == "help") {
        if (rest.size() < 2) {
            overview(stdout);
            return EXIT_OK;
        }
        const Command *c = find_command(rest[1]);
        if (!c) return fail(EXIT_USAGE, "no command " + rest[1] + "; try mp3probe --help");
        std::printf("%s\n%s", c->help, COMMON_HELP);
        return EXIT_OK;
    }
    const Command *cmd = find_command(rest[0]);
    if (cmd) {
        rest.erase(rest.begin());
    } else {
        // mp3probe FILE; a word that is neither a command nor a file is a mistyped command.
        std::error_code ec;
        if (rest.size() > 1 && rest[0][0] != '-' && !std::filesystem::exists(rest[0], ec))
            return fail(EXIT_USAGE, "no command \"" + rest[0] + "\"; try mp3probe --help");
        cmd = find_command("info");
    }
    rest.insert(rest.begin(), leading.begin(), leading.end());

    Args args;
    std::string library, error;
    bool help = false;
    if (!parse_args(*cmd, rest, args, library, help, error)) {
        std::fprintf(stderr, "mp3probe: %s\n\n%s", error.c_str(), cmd->help);
        return EXIT_USAGE;
    }
    if (help) {
        std::printf("%s\n%s", cmd->help, COMMON_HELP);
        return EXIT_OK;
    }
    // Plenty of rows go to stdout; a large buffer keeps that cheap.
    static char out_buffer[1 << 16];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    const int rc = cmd->run(args, library);
    std::fflush(stdout);
    return rc;
}
