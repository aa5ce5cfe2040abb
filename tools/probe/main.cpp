// mp3probe: a command-line host of the MP3 parser plug-in. The command line
// is read by CLI11; each command's help is written out here in full.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "probe.h"

namespace probe {

namespace {

// Printed below the overview and below a command's own help, but not after a usage error. The exit
// codes described here are a contract with scripts and must follow the EXIT_ values.
const char *const COMMON_HELP =
    "Common options:\n"
    "  --lib PATH   load this parser library instead of libmp3parser.so beside mp3probe\n"
    "  --help       show the help of the command\n"
    "\n"
    "Exit codes: 0 success; 1 other failure (library not loadable, nothing to extract,\n"
    "a difference found by compare); 2 usage error; 3 the file cannot be opened or read,\n"
    "or is empty; 4 the library rejects the file (scan --frames: or it is damaged). Over\n"
    "several files, 3 outweighs 4, which outweighs 1.\n";

// Everything the command line can say, for whichever command it names.
struct CommandLine {
    // Bound to --lib both before and after the command name, so either place works. Left empty, it
    // makes load_plugin take the default path.
    std::string library;
    InfoOptions info;
    FramesOptions frames;
    SeekOptions seek;
    IndexOptions index;
    ArtworkOptions artwork;
    PlotOptions plot;
    ScanOptions scan;
    CompareOptions compare;
};

// One row of the command table. The parser, the overview, the help command and the search for
// mistyped commands all work from these rows, so a new command needs nothing but a row here and
// its options in CommandLine.
struct Command {
    const char *name;
    const char *synopsis;  // one line for the overview
    const char *help;      // the whole --help text
    // Returns the list inside the CommandLine that receives the command's arguments. It must be a
    // reference into that object: the parser fills it, and parse_and_run appends leftovers to it
    // before run reads it.
    std::function<std::vector<std::string> &(CommandLine &)> positional;
    // Binds the options to fields of the given CommandLine by address, so that object has to stay
    // in place until parsing is over.
    std::function<void(CLI::App &, CommandLine &)> options;
    // Its result becomes the exit code of the process.
    std::function<int(const CommandLine &)> run;
};

// Built on the first call and constant from then on, so pointers to its rows, as find_command
// returns them, stay valid for the whole run. Rows appear in the overview in this order.
const std::vector<Command> &commands() {
    static const std::vector<Command> table = {
        {"info", "info FILE...         properties, stream description and metadata (also: mp3probe FILE)",
         "Usage: mp3probe [info] FILE... [--json] [--verbose] [--raw-tags] [--no-convert]\n"
         "                               [--live]\n"
         "\n"
         "Creates a parser over each FILE (\"-\" reads standard input) and prints what\n"
         "the library reports, what a person asks first at the top: the track duration,\n"
         "labelled with where it comes from (estimated from the bit rate, from the\n"
         "Xing/Info/VBRI frame count, or exact because the track-duration query scanned\n"
         "a variable-bit-rate file), sample rate, channels, bit rate and every metadata\n"
         "value (title, artist, album, album artist, composer, year, genre, track, disc,\n"
         "copyright, artwork kind and size, encoder delay and padding). Tags are read as\n"
         "people read them (CREATE_FLAG_READABLE_TAGS: genre numbers as names, ID3v1's\n"
         "empty genre and track 0 left out, the front cover as the picture).\n"
         "\n"
         "Then the stream as the library describes it (its stream description,\n"
         "QID_STREAM_INFO): MPEG version, layer and channel mode; constant, variable or\n"
         "average bit rate and what says so (the LAME tag's method, the information\n"
         "frame, or the open's probe); the information frame (Xing, Info, VBRI or none),\n"
         "the frame count and where the audio starts; the ID3v2 version and size, an\n"
         "ID3v1 tag, and the encoder string of the LAME tag. When an information frame's\n"
         "frame count and the file disagree (a cut or joined file), a note says so. A\n"
         "gapless summary trims the encoder delay and padding from the stream.\n"
         "\n"
         "An empty file gets one line that says so, and exit code 3.\n"
         "\n"
         "Standard input that is a pipe is kept in memory as it is read, so the library's\n"
         "seeks within it succeed; its length is known once it has ended, so mp3probe\n"
         "reads it to the end (with --live it does not, and keeps only the last 1 MiB).\n"
         "\n"
         "  --json        one JSON object per file, one a line (with everything --verbose adds)\n"
         "  --verbose     also the library's path and version text, and what the host's\n"
         "                FileOps were asked (reads, bytes, seeks) and the preads that served them\n"
         "  --raw-tags    tag values as stored: without CREATE_FLAG_READABLE_TAGS\n"
         "  --no-convert  create the parser with CREATE_FLAG_NO_TEXT_CONVERSION: ISO-8859-1\n"
         "                text stays as it is (shown as \\xNN in text output)\n"
         "  --live        create the parser as a live stream (CREATE_FLAGS_LIVE)\n"
         "\n"
         "Examples:\n"
         "  mp3probe song.mp3\n"
         "  mp3probe info --json --verbose song.mp3 other.mp3\n"
         "  cat song.mp3 | mp3probe info -\n",
         [](CommandLine &c) -> std::vector<std::string> & { return c.info.files; },
         [](CLI::App &app, CommandLine &c) {
             // These flags only set fields; a flag that is not given leaves its field at the
             // default from InfoOptions. The same holds for the other commands.
             app.add_flag("--json", c.info.json);
             app.add_flag("--no-convert", c.info.no_convert);
             app.add_flag("--live", c.info.live);
             app.add_flag("--raw-tags", c.info.raw_tags);
             app.add_flag("--verbose,-v", c.info.verbose);
         },
         [](const CommandLine &c) { return run_info(c.info, c.library); }},
        {"frames", "frames FILE          every sample: number, offset, size, time, bit rate, padding, mode",
         "Usage: mp3probe frames FILE [--format table|csv|jsonl] [--fields LIST] [--limit N] [--live]\n"
         "\n"
         "Reads the stream sample by sample and prints one row per sample, then the\n"
         "result that ended the stream and what the host read to serve it. Like a host\n"
         "that plays past long damage, it calls again after an end of stream while the\n"
         "file position is short of the end of the audio; the summary says where bytes\n"
         "were skipped (offset and length), whether the last frame is cut short, and\n"
         "bytes after the last frame that hold no frame.\n"
         "\n"
         "Fields (--fields picks them and their order, comma-separated):\n"
         "  number    the sample's number, from 0\n"
         "  offset    where its bytes start in the file\n"
         "  size      its size in bytes, header included\n"
         "  time_us   its time stamp in microseconds\n"
         "  time      its time stamp in seconds\n"
         "  bitrate   the frame header's bit rate, kbit/s\n"
         "  padding   the frame header's padding bit, 0 or 1\n"
         "  mode      the channel mode: stereo, joint stereo, dual channel, mono\n"
         "  flags     the sample flags (1 whole, 32 discontinuity, 64 after skipped bytes)\n"
         "  samplerate, samples   the header's sample rate and samples per frame\n"
         "Default: number,offset,size,time_us,time,bitrate,padding,mode,flags.\n"
         "\n"
         "  --format F  table (default), csv (a header row first) or jsonl (one JSON\n"
         "              object per sample; the last line is the summary, with \"count\")\n"
         "  --json      the same as --format jsonl\n"
         "  --fields L  the fields to show, in this order\n"
         "  --limit N   stop after N samples\n"
         "  --live      create the parser as a live stream\n"
         "\n"
         "Examples:\n"
         "  mp3probe frames song.mp3 --limit 20\n"
         "  mp3probe frames song.mp3 --format csv --fields number,time,bitrate\n",
         [](CommandLine &c) -> std::vector<std::string> & { return c.frames.files; },
         [](CLI::App &app, CommandLine &c) {
             // A value outside the list fails while parsing and ends as a usage error with this
             // command's help, so run_frames sees one of these three or the field's default.
             app.add_option("--format", c.frames.format)->check(CLI::IsMember({"table", "csv", "jsonl"}));
             // Stored apart from --format: giving one does not change the other's field, so the
             // command itself has to combine them.
             app.add_flag("--json", c.frames.json);
             app.add_option("--fields", c.frames.fields);
             app.add_option("--limit", c.frames.limit);
             app.add_flag("--live", c.frames.live);
         },
         [](const CommandLine &c) { return run_frames(c.frames, c.library); }},
        {"seek", "seek FILE T [T ...]  seek to times, show the sample that follows",
         "Usage: mp3probe seek FILE T [T ...] [--mode N] [--no-index] [--accurate] [--verify]\n"
         "                    [--json]\n"
         "\n"
         "Seeks to each time T in turn and prints the seek's result, the target the\n"
         "library wrote back, and the sample that follows (offset, size, flags, and the\n"
         "library's time stamp, which after a plain seek is the target, not the time at\n"
         "which that frame starts). Then the frame's true start wherever mp3probe knows\n"
         "it: after an accurate seek the stamp is that start; otherwise a walk over the\n"
         "frame headers from the first frame finds it (4 bytes read per frame), unless\n"
         "damage lies before the landing, where --verify does. T is seconds (90, 90.5,\n"
         "90s), minutes and seconds (1:30), hours,\n"
         "minutes and seconds (1:02:03.5), milliseconds (1500ms) or microseconds\n"
         "(12500000us). Like a player, mp3probe first asks for the track duration,\n"
         "which builds the seek index of a variable-bit-rate file.\n"
         "\n"
         "  --mode N    seek mode passed to the library (3 refuses a target beyond the end)\n"
         "  --no-index  skip the track-duration query: seeks stay linear until an index exists\n"
         "  --accurate  create the parser with CREATE_FLAG_ACCURATE_SEEK: a seek lands on\n"
         "              the frame that holds the target, stamped with its true start time\n"
         "  --verify    for each seek, the true start of the frame delivered (the samples of\n"
         "              the frames before it in the file's frame list, read in a second pass,\n"
         "              over the sample rate), its error against the target and against the\n"
         "              time stamp the library gave; not for standard input\n"
         "  --json      one JSON object with a \"seeks\" array\n"
         "\n"
         "Examples:\n"
         "  mp3probe seek song.mp3 1:02.5 1500ms\n"
         "  mp3probe seek song.mp3 90 --accurate --verify\n",
         [](CommandLine &c) -> std::vector<std::string> & { return c.seek.args; },
         [](CLI::App &app, CommandLine &c) {
             // The file and the times arrive together in c.seek.args, as the parser cannot tell
             // them apart; splitting them and reading the times is left to the command. The mode
             // gets no range check at this level.
             app.add_option("--mode", c.seek.mode);
             app.add_flag("--no-index", c.seek.no_index);
             app.add_flag("--accurate", c.seek.accurate);
             app.add_flag("--verify", c.seek.verify);
             app.add_flag("--json", c.seek.json);
         },
         [](const CommandLine &c) { return run_seek(c.seek, c.library); }},
        {"index", "index FILE --export OUT | --import IN   the seek index image",
         "Usage: mp3probe index FILE --export OUT [--json]\n"
         "       mp3probe index FILE --import IN [--json]\n"
         "\n"
         "--export asks for the track duration (which builds the index of a variable-bit-\n"
         "rate file), writes the library's index image to OUT and describes it. A\n"
         "constant-bit-rate stream seeks by arithmetic and has no index: its image is\n"
         "the 32-byte header alone, which carries only the duration and which no\n"
         "import accepts; mp3probe says so.\n"
         "--import reads an image saved earlier for the same FILE, imports it into a new\n"
         "parser and counts the host reads that the import and the duration query after\n"
         "it needed. Both then show what a few seeks do.\n"
         "\n"
         "Examples:\n"
         "  mp3probe index song.mp3 --export song.idx\n"
         "  mp3probe index song.mp3 --import song.idx\n",
         [](CommandLine &c) -> std::vector<std::string> & { return c.index.files; },
         [](CLI::App &app, CommandLine &c) {
             // The parser neither demands one of the two paths nor refuses both together, so
             // run_index receives whatever combination was typed.
             app.add_option("--export", c.index.export_path);
             app.add_option("--import", c.index.import_path);
             app.add_flag("--json", c.index.json);
         },
         [](const CommandLine &c) { return run_index(c.index, c.library); }},
        {"artwork", "artwork FILE -o OUT  save the embedded picture (-o - : standard output)",
         "Usage: mp3probe artwork FILE -o OUT [--raw-tags]\n"
         "\n"
         "Writes the picture of the ID3v2 tag (META_ARTWORK) to OUT, or to standard\n"
         "output when OUT is \"-\": the front cover where the tag has one, else its first\n"
         "picture. When OUT has no extension, the one of the picture's kind is added\n"
         "(.jpg, .png, .bmp, .gif). An extension of another picture kind is corrected\n"
         "(cover.png for a JPEG picture is written as cover.jpg), and mp3probe says so;\n"
         "any other extension is refused (exit code 2). Exits with 1 when the file has\n"
         "no picture.\n"
         "\n"
         "  --raw-tags  the first picture of the tag, whatever its type\n"
         "\n"
         "Examples:\n"
         "  mp3probe artwork song.mp3 -o cover\n"
         "  mp3probe artwork song.mp3 -o - > cover.img\n",
         [](CommandLine &c) -> std::vector<std::string> & { return c.artwork.files; },
         [](CLI::App &app, CommandLine &c) {
             // Not marked as required, so leaving it out is no parse error and the command gets
             // the field's default.
             app.add_option("-o,--output", c.artwork.out);
             app.add_flag("--raw-tags", c.artwork.raw_tags);
         },
         [](const CommandLine &c) { return run_artwork(c.artwork, c.library); }},
        {"plot", "plot FILE -o OUT.svg  a picture of the bit rate over time and its histogram",
         "Usage: mp3probe plot FILE -o OUT.svg\n"
         "\n"
         "Reads every sample and draws, as one standalone SVG file that opens in a\n"
         "browser, the bit rate of each frame over time (one point per frame) and a\n"
         "histogram of the frames' bit rates, with axes, units and the file's name.\n"
         "It plays past long damage as frames does; a red line marks where bytes were\n"
         "skipped, and stderr says where. OUT \"-\" writes the SVG to standard output.\n"
         "\n"
         "Example:\n"
         "  mp3probe plot song.mp3 -o song.svg\n",
         [](CommandLine &c) -> std::vector<std::string> & { return c.plot.files; },
         [](CLI::App &app, CommandLine &c) { app.add_option("-o,--output", c.plot.out); },
         [](const CommandLine &c) { return run_plot(c.plot, c.library); }},
        {"scan", "scan DIR...          every MPEG audio file below the folders, one row each",
         "Usage: mp3probe scan DIR... [--format jsonl|csv] [--frames] [--jobs N]\n"
         "                            [--failures] [--estimate] [--keep-going]\n"
         "                            [--full-open] [--raw-tags]\n"
         "\n"
         "Finds every MPEG audio file (.mp3 .mp2 .mp1 .bit .mpga) below the folders (a\n"
         "file argument is taken whatever its name) and opens each with the library, on\n"
         "as many threads as the CPUs mp3probe may run on. Prints one row per file:\n"
         "path, size, creation result, outcome (opened, empty, rejected, unreadable,\n"
         "failed), properties, durations and key metadata. A file that cannot be read\n"
         "or is rejected gets its row too and never stops the scan; an empty file is\n"
         "counted apart (the library opens it as a live stream with no data). A progress\n"
         "bar with an ETA appears on stderr when stderr is a terminal; a summary always\n"
         "ends it there.\n"
         "\n"
         "While a file is parsed, the first and last bytes of the files next in line\n"
         "are read ahead (posix_fadvise), so that a scan of files not in the page cache\n"
         "waits less for the disk.\n"
         "\n"
         "Files are opened with CREATE_FLAG_QUICK_OPEN, which skips the probe's middle\n"
         "and end segments where the first frame carries a complete information frame\n"
         "and answers the same sample rate, channels and durations; tags are read as\n"
         "people read them (CREATE_FLAG_READABLE_TAGS). With --frames every sample is\n"
         "read, past long damage as frames does, and a file where bytes were skipped or\n"
         "whose last frame is cut short is \"damaged\": its row says where, and it counts\n"
         "among the failures.\n"
         "\n"
         "Exits with 3 when a file was unreadable, else 4 when one was rejected or\n"
         "damaged, else 0.\n"
         "\n"
         "  --format F    jsonl (default: one JSON object per line) or csv (with a header row)\n"
         "  --frames      also read every sample: the count, the end result, the bytes\n"
         "                skipped and where, a cut last frame, and whether the file is damaged\n"
         "  --jobs N      worker threads (default: the CPUs mp3probe may run on)\n"
         "  --failures    print only the rows of files that were not opened as whole audio\n"
         "  --estimate    skip the exact-duration scan: report the duration the library\n"
         "                knows at open (frame count or bit rate), as tools that estimate do\n"
         "  --keep-going  exit with 0 even when files were rejected, damaged or unreadable\n"
         "  --full-open   open without CREATE_FLAG_QUICK_OPEN: the probe reads all three segments\n"
         "  --no-prefetch do not ask the kernel ahead for the first 128 KiB (or the whole tag),\n"
         "                and the last bytes, of the files opened next (then every open waits\n"
         "                for the disk)\n"
         "  --raw-tags    tag values as stored: without CREATE_FLAG_READABLE_TAGS\n"
         "\n"
         "Examples:\n"
         "  mp3probe scan Music --format csv > catalogue.csv\n"
         "  mp3probe scan Music --frames --failures\n",
         [](CommandLine &c) -> std::vector<std::string> & { return c.scan.paths; },
         [](CLI::App &app, CommandLine &c) {
             // There is no table format for scan, so the accepted list is shorter than that of
             // frames.
             app.add_option("--format", c.scan.format)->check(CLI::IsMember({"jsonl", "csv"}));
             app.add_flag("--frames", c.scan.frames);
             // The range is checked only when the option is given. An explicit 0 is refused as a
             // usage error, while leaving the option out keeps the field's default.
             app.add_option("--jobs", c.scan.jobs)->check(CLI::Range(1, 1024));
             app.add_flag("--failures", c.scan.failures);
             app.add_flag("--estimate", c.scan.estimate);
             app.add_flag("--keep-going", c.scan.keep_going);
             app.add_flag("--full-open", c.scan.full_open);
             // The leading "!" tells CLI11 to store false when the flag is given, so the field
             // keeps its positive sense and --no-prefetch switches it off.
             app.add_flag("!--no-prefetch", c.scan.prefetch);
             app.add_flag("--raw-tags", c.scan.raw_tags);
         },
         [](const CommandLine &c) { return run_scan(c.scan, c.library); }},
        {"compare", "compare FILE         the library's view beside ffprobe's",
         "Usage: mp3probe compare FILE [--ffprobe PATH]\n"
         "\n"
         "Runs ffprobe on FILE and sets its sample rate, channels, duration and frame list\n"
         "beside the library's, naming the first frame where offset or size differ and\n"
         "the likely reason. The library's list is played past long damage as frames\n"
         "does, and where it skipped bytes is listed. Exits with 0 when the frame lists\n"
         "agree, 1 when they differ or ffprobe is not installed.\n"
         "\n"
         "  --ffprobe PATH  the ffprobe program to run (default: ffprobe on PATH)\n"
         "\n"
         "Example:\n"
         "  mp3probe compare song.mp3\n",
         [](CommandLine &c) -> std::vector<std::string> & { return c.compare.files; },
         [](CLI::App &app, CommandLine &c) { app.add_option("--ffprobe", c.compare.ffprobe); },
         [](const CommandLine &c) { return run_compare(c.compare, c.library); }},
    };
    return table;
}

// The stream is a parameter because the same text answers a request for help on stdout and a call
// without arguments on stderr.
void overview(FILE *out) {
    std::fprintf(out,
                 "mp3probe: inspect MPEG audio files through the MP3 parser plug-in.\n"
                 "\n"
                 "Usage: mp3probe COMMAND [ARGS] [--lib PATH]\n"
                 "       mp3probe FILE...       (same as: mp3probe info FILE...)\n"
                 "       mp3probe --version     the tool's version, the library's path and version text\n"
                 "\n"
                 "Commands:\n");
    // The command names are not printed separately: each synopsis starts with its own name, and
    // its spacing lines up the column.
    for (const Command &c : commands()) std::fprintf(out, "  %s\n", c.synopsis);
    std::fprintf(out, "  help COMMAND         the help of one command\n\n%s", COMMON_HELP);
}

// Compares whole names and respects case, so neither "Info" nor "inf" finds the info command; the
// result is null when nothing matches.
const Command *find_command(const std::string &name) {
    for (const Command &c : commands())
        if (name == c.name) return &c;
    return nullptr;
}

// Returns the exit code as well as printing, so callers can write it in a return statement. With a
// command given, its full help follows the message; pass null when the mistake belongs to no
// command.
int usage_error(const std::string &message, const Command *cmd) {
    // stdout is fully buffered; flushing it first keeps earlier output ahead of the message when
    // both go to the same terminal or file.
    std::fflush(stdout);
    std::fprintf(stderr, "mp3probe: %s\n", message.c_str());
    if (cmd) std::fprintf(stderr, "\n%s", cmd->help);
    return EXIT_USAGE;
}

// Matches "--lib" and anything that starts with "--lib=", but not longer words such as
// "--library".
bool is_lib_option(const std::string &a) { return a == "--lib" || a.rfind("--lib=", 0) == 0; }

// The first word that is not --lib and its value, or args.size().
size_t command_word(const std::vector<std::string> &args) {
    // A lone "--lib" skips two words, so an option without its value runs past the end: for the
    // single argument "--lib" the result is 2 while the size is 1, which before_parsing takes as
    // the sign of a missing value.
    size_t i = 0;
    while (i < args.size() && is_lib_option(args[i])) i += args[i] == "--lib" ? 2 : 1;
    return i;
}

// "--" ends the options: what follows is positional, even when it starts with "-".
std::vector<std::string> take_after_dashes(std::vector<std::string> &args) {
    std::vector<std::string> after;
    // The first "--" is the one that counts; a later one is kept as an ordinary argument.
    const auto dashes = std::find(args.begin(), args.end(), "--");
    if (dashes == args.end()) return after;
    // Copied before the erase, which would invalidate the iterator and remove the words. The
    // dashes themselves are in neither list afterwards, so CLI11 never meets them.
    after.assign(dashes + 1, args.end());
    args.erase(dashes, args.end());
    return after;
}

// What needs no parsing: no arguments, "help COMMAND", a --lib without its
// value, a mistyped command. Otherwise names info where no command is named
// (mp3probe FILE..., mp3probe --json FILE...) and returns -1.
int before_parsing(std::vector<std::string> &args, bool dashes) {
    // May be equal to args.size() (nothing but --lib options) or greater (a --lib without its
    // value), and both are settled before args[at] is touched.
    const size_t at = command_word(args);
    if (at > args.size()) return usage_error("option --lib needs a value", nullptr);
    if (at == args.size()) {
        // In "mp3probe -- -odd.mp3" no word is left before the dashes, yet there is a file to
        // show, so info is named for it.
        if (dashes) args.push_back("info");
        // Only an entirely empty command line gets the overview here. With "--lib PATH" alone,
        // parsing goes on and ends with the message that no command was given.
        if (at == 0 && !dashes) {
            overview(stderr);
            return EXIT_USAGE;
        }
        return -1;
    }
    // Refers to an element of args, so it must not be used after the insert at the end, which may
    // move the elements.
    const std::string &word = args[at];
    if (word == "help") {
        if (at + 1 >= args.size()) {
            overview(stdout);
            return EXIT_OK;
        }
        // Only the word right after "help" is looked up; anything behind it is ignored.
        const Command *c = find_command(args[at + 1]);
        if (!c) return usage_error("no command " + args[at + 1] + "; try mp3probe --help", nullptr);
        std::printf("%s\n%s", c->help, COMMON_HELP);
        return EXIT_OK;
    }
    // These are left for CLI11 to handle; putting info in front would turn a request for the
    // overview into the help of info.
    if (word == "--help" || word == "-h" || word == "--version" || find_command(word)) return -1;
    std::error_code ec;
    // A single "-" means standard input and is therefore a file, not an option.
    const bool option = word[0] == '-' && word != "-";
    // Guesses a mistyped command only when more words follow and no such file exists: "fraems
    // song.mp3" is reported as an unknown command, while "sogn.mp3" alone goes to info as a file
    // name. The error code keeps exists from throwing on a path it cannot examine.
    if (!option && args.size() - at > 1 && word != "-" && !std::filesystem::exists(word, ec))
        return usage_error("no command \"" + word + "\"; try mp3probe --help", nullptr);
    // Goes in behind any leading --lib: "--lib x.so song.mp3" becomes "--lib x.so info song.mp3".
    args.insert(args.begin() + long(at), "info");
    return -1;
}

// Turns the arguments into one command call in fixed steps: cut off what follows "--", settle the
// cases that need no parser, let CLI11 fill the CommandLine, gather the words it did not take,
// then run. Its result is the exit code.
int parse_and_run(std::vector<std::string> args) {
    // Must come first, so that a word such as "help" or "--lib" behind the dashes is not taken for
    // a command or an option.
    const std::vector<std::string> after_dashes = take_after_dashes(args);
    if (const int rc = before_parsing(args, !after_dashes.empty()); rc >= 0) return rc;

    // Declared before the parser, which holds addresses of its fields, and used until the command
    // returns.
    CommandLine line;
    bool help = false, version = false;
    CLI::App app{"mp3probe", "mp3probe"};
    // Without arguments this removes CLI11's built-in help, which would print a generated text.
    // The flag added below only records the wish, and the help written in the table is shown
    // instead.
    app.set_help_flag();
    // Words the parser does not know are collected rather than refused, so that the loop near the
    // end can sort options from arguments and name the command in its message.
    app.allow_extras();
    app.require_subcommand(0, 1);  // later command names are a command's arguments
    // An option given twice takes its last value instead of failing. This has to stand before the
    // options and subcommands are added, because they copy these defaults when they are created.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--lib", line.library);
    app.add_flag("--help,-h", help);
    app.add_flag("--version", version);
    std::vector<CLI::App *> subs;
    // One entry per command, sized before the callbacks take a reference to it. A vector<bool>
    // packs its bits and has no bool to bind a flag to, hence a callback that captures the index
    // by value.
    std::vector<bool> sub_help(commands().size(), false);
    // Subcommands are added in table order, so that index i means the same command in subs,
    // sub_help and commands().
    for (size_t i = 0; i < commands().size(); ++i) {
        const Command &c = commands()[i];
        CLI::App *sub = app.add_subcommand(c.name, c.synopsis);
        sub->set_help_flag();
        sub->allow_extras();
        sub->add_option("--lib", line.library);
        sub->add_flag_callback("--help,-h", [&sub_help, i] { sub_help[i] = true; });
        c.options(*sub, line);
        // Takes the command's plain words into its own list; giving the option no dashes in its
        // name makes it positional in CLI11.
        sub->add_option("arguments", c.positional(line));
        subs.push_back(sub);
    }

    // The first entry stands for the program name, which CLI11 skips. The other pointers belong to
    // the strings in args, so args must not change until parsing is done.
    std::vector<const char *> argv = {"mp3probe"};
    for (const std::string &a : args) argv.push_back(a.c_str());
    // The value subs.size() means that no command was chosen; check for it before using chosen as
    // an index.
    size_t chosen = subs.size();
    try {
        app.parse(int(argv.size()), argv.data());
    } catch (const CLI::ParseError &e) {
        // Finds the command the parser had entered when it failed, so that its help can follow the
        // error. A mistake ahead of any command is reported without one.
        for (size_t i = 0; i < subs.size(); ++i)
            if (subs[i]->parsed()) chosen = i;
        return usage_error(e.what(), chosen < subs.size() ? &commands()[chosen] : nullptr);
    }
    for (size_t i = 0; i < subs.size(); ++i)
        if (subs[i]->parsed()) chosen = i;
    // Tested ahead of the command and of help, so --version before a command name wins over both.
    if (version) return run_version(line.library);
    if (chosen == subs.size()) {
        // Help without a command is an answer, not a mistake: it goes to stdout and the exit code
        // is EXIT_OK.
        if (help) {
            overview(stdout);
            return EXIT_OK;
        }
        return usage_error(app.remaining().empty() ? "no command given; try mp3probe --help"
                                                   : "unknown option " + app.remaining().front(),
                           nullptr);
    }
    const Command &cmd = commands()[chosen];
    // Either level may have taken the flag: "--help" before the command name sets help, and after
    // it the command's own entry in sub_help.
    if (help || sub_help[chosen]) {
        std::printf("%s\n%s", cmd.help, COMMON_HELP);
        return EXIT_OK;
    }
    // What neither level took: unknown options are mistakes, the rest are arguments.
    std::vector<std::string> &positional = cmd.positional(line);
    // remaining() reports only the leftovers of the level it is called on, so both have to be
    // asked. Those of the command come first and so stand ahead in the argument list.
    for (CLI::App *level : {subs[chosen], &app}) {
        for (const std::string &extra : level->remaining()) {
            // The length test lets a lone "-" through as standard input. Any other word that
            // starts with a dash is refused, which includes negative numbers.
            if (extra.size() > 1 && extra[0] == '-')
                return usage_error("unknown option " + extra + " for " + cmd.name, &cmd);
            positional.push_back(extra);
        }
    }
    // Added last and without the dash test above, which is how a file named "-x.mp3" can be given:
    // "mp3probe info -- -x.mp3".
    positional.insert(positional.end(), after_dashes.begin(), after_dashes.end());
    return cmd.run(line);
}

}  // namespace

// Hands the code back so that a caller can report and return in one statement. stdout is flushed
// first to keep the message behind the rows already printed.
int fail(int code, const std::string &message) {
    std::fflush(stdout);
    std::fprintf(stderr, "mp3probe: %s\n", message.c_str());
    return code;
}

// Returns null after printing the reason. exit_code is written only in that case, so callers test
// the pointer and use the code only when it is null.
std::unique_ptr<Plugin> load_plugin(const std::string &library, int &exit_code) {
    std::string error;
    auto plugin = Plugin::load(library.empty() ? default_library_path() : library, error);
    if (!plugin) exit_code = fail(EXIT_FAIL, error);
    return plugin;
}

// Checks before any reading whether "-" can be served, and fills why only when it returns false. A
// list without "-" always passes.
bool stdin_usable(const std::vector<std::string> &files, std::string &why) {
    size_t uses = 0;
    // The comparison adds 1 for each "-" and 0 for any other name.
    for (const std::string &f : files) uses += f == "-";
    if (uses > 1) {
        why = "standard input (\"-\") can be read only once";
        return false;
    }
    // A terminal would leave the program waiting silently for typed input, so it is refused with a
    // hint on how to pipe a file in.
    if (uses == 1 && ::isatty(STDIN_FILENO)) {
        why = "standard input is a terminal: pipe a file into mp3probe (... | mp3probe info -) or name it";
        return false;
    }
    return true;
}

// The library flag has the opposite sense of the option: raw tags mean that no flag is set.
uint32_t tag_flags(bool raw_tags) { return raw_tags ? 0 : CREATE_FLAG_READABLE_TAGS; }

// Creates the parser and reports any failure in full, so a caller only has to pass on a result
// other than EXIT_OK. A file without bytes is treated as a failure although the library accepts
// it.
int open_session(Session &session, uint32_t flags, bool json) {
    const int32_t rc = session.create(flags);
    const HostStream &stream = session.stream();
    // An empty file opens as a live stream with no data yet: a parser with
    // nothing to say. A person asked about a file, and it holds nothing.
    const bool empty = rc == RESULT_OK && stream.size_known() && stream.size() == 0;
    // The empty test above needs a known size, so a live pipe that has not ended passes here even
    // when nothing has arrived from it yet.
    if (rc == RESULT_OK && !empty) return EXIT_OK;
    const std::string why = empty ? "the file is empty (0 bytes): there is no audio in it"
                                  : creation_error(rc, session.stream().error());
    // The object on stdout gives a JSON reader a line for the failed file too; the plain message
    // still goes to stderr through fail.
    if (json) {
        const Json o{{"file", utf8_text(session.stream().path())},
                     {"result", rc},
                     {"result_name", result_name(rc)},
                     {"empty", empty},
                     {"error", why}};
        std::printf("%s\n", json_line(o).c_str());
    }
    // An empty file has the result RESULT_OK, from which no failure code can be derived, so its
    // exit code is chosen here directly.
    return fail(empty ? EXIT_UNREADABLE : creation_exit_code(rc), session.stream().name() + ": " + why);
}

// snprintf never writes past the buffer: a longer line would be cut off, so raise the size when
// adding fields. The casts match the 64-bit values to the %lld and %llu formats on every platform.
std::string sample_text(const Sample &s) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "offset %lld size %u time %llu us (%s s) flags %u (%s)", (long long)s.offset,
                  s.size, (unsigned long long)s.time_us, seconds_text(s.time_us).c_str(), s.flags,
                  flags_text(s.flags).c_str());
    return buf;
}

// Flags stay a number here, whereas sample_text also spells them out.
Json sample_json(const Sample &s) {
    return Json{{"offset", s.offset}, {"size", s.size}, {"time_us", s.time_us}, {"flags", s.flags}};
}

// The tool's own version is printed before the library is loaded, so it appears even when loading
// fails.
int run_version(const std::string &library) {
    std::printf("mp3probe %s\n", TOOL_VERSION);
    int rc = 0;
    auto plugin = load_plugin(library, rc);
    if (!plugin) return rc;
    std::error_code ec;
    // Resolves links, so that the file really in use is shown. With the error code passed in, a
    // failure does not throw, and the path as loaded is printed instead.
    const std::filesystem::path path = std::filesystem::canonical(plugin->path(), ec);
    const char *text = plugin->api().version_info();
    std::printf("library  %s\n", ec ? plugin->path().c_str() : path.c_str());
    // The library may return a null text, which %s must not be given.
    std::printf("version  %s\n", text ? text : "(none)");
    return EXIT_OK;
}

}  // namespace probe

int main(int argc, char **argv) {
    // Plenty of rows go to stdout; a large buffer keeps that cheap.
    static char out_buffer[1 << 16];
    // Has to precede the first output to stdout. The buffer is static because stdio still uses it
    // when the streams are closed at exit, after the locals of main are gone.
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    // Skips the program name, so that index 0 of the vector is the first real argument.
    const int rc = probe::parse_and_run(std::vector<std::string>(argv + 1, argv + argc));
    std::fflush(stdout);
    return rc;
}
