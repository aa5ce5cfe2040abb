// mp3probe scan DIR...: one row per MPEG audio file, on every CPU the tool
// may use.
//
// Instances share nothing, so each worker thread opens its own files with its
// own HostStream; the main thread prints the rows in path order as they
// complete and draws the progress bar.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>

#include "probe.h"

namespace probe {

namespace fs = std::filesystem;

namespace {

// Damaged: opened, but delivery passed over bytes or the last frame is cut
// short (known only with --frames).
enum class Outcome { Opened, Empty, Rejected, Unreadable, Failed, Damaged };
constexpr size_t OUTCOMES = 6;

const char *outcome_name(Outcome o) {
    switch (o) {
    case Outcome::Opened: return "opened";
    case Outcome::Damaged: return "damaged";
    case Outcome::Empty: return "empty";
    case Outcome::Rejected: return "rejected";
    case Outcome::Unreadable: return "unreadable";
    default: return "failed";
    }
}

// A finished line without its newline, which the printing loop adds. The outcome travels beside
// the text so that run_scan() can count and filter rows without parsing them.
struct Row {
    std::string text;
    Outcome outcome = Outcome::Failed;
};

// One cell of a row: its JSON value and, where it differs, its CSV text.
struct Cell {
    std::string key;
    Json json;
    // Already quoted for output: Cells::csv() joins these texts with commas and does no escaping
    // of its own.
    std::string csv;
};

// The default CSV text of a value: null becomes an empty field, true becomes 1, a string goes
// through csv_field(), and a number such as 44100 is dumped as its digits.
std::string csv_of(const Json &v) {
    if (v.is_null()) return "";
    if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
    if (v.is_string()) return csv_field(v.get<std::string>());
    return v.dump();
}

// Collects the cells of one row and renders them in either format. Add a key once per row: a
// repeat would replace the value in the JSON line, but the CSV field would hold both texts run
// together.
class Cells {
public:
    void add(std::string key, Json json) {
        // Has to be made before the push_back below, which moves json away.
        std::string csv = csv_of(json);
        cells_.push_back({std::move(key), std::move(json), std::move(csv)});
    }
    // For values whose two formats differ, such as a path: JSON needs valid UTF-8 text, while the
    // CSV field is built from the path as given. The caller does the CSV quoting.
    void add(std::string key, Json json, std::string csv) {
        cells_.push_back({std::move(key), std::move(json), std::move(csv)});
    }
    std::string jsonl() const {
        Json o = Json::object();
        for (const Cell &c : cells_) o[c.key] = c.json;
        return json_line(o);
    }
    // Every row has a cell for every column; a rejected file leaves its properties empty.
    std::string csv(const std::vector<std::string> &columns) const {
        // The order comes from the column list and not from the order of the add() calls. A column
        // without a cell yields an empty field, and a cell whose key is no column is left out, as
        // happens to end_result_name.
        std::string out;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i) out += ',';
            for (const Cell &c : cells_)
                if (c.key == columns[i]) out += c.csv;
        }
        return out;
    }

private:
    std::vector<Cell> cells_;
};

// Compares the extension without regard to case, so "Song.MP3" matches. This filters the files
// found inside folders; collect() takes a file named as an argument whatever its extension.
bool is_mpeg_name(const fs::path &p) {
    std::string ext = p.extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".mp3" || ext == ".mp2" || ext == ".mp1" || ext == ".bit" || ext == ".mpga";
}

// Metadata columns of a row, by key of meta_fields().
const char *const ROW_META[] = {"title", "artist", "album", "year", "genre", "track",
                                "encoder_delay", "encoder_padding", "artwork"};

std::vector<std::string> columns(bool frames) {
    std::vector<std::string> c = {"path",           "size",      "result",          "result_name", "error",
                                  "sample_rate",    "channels",  "bit_rate",        "movie_duration_us",
                                  "track_duration_us", "seekable", "outcome",       "duration_us",
                                  "duration_source"};
    c.insert(c.end(), std::begin(ROW_META), std::end(ROW_META));
    if (frames) c.insert(c.end(), {"frames", "end_result", "skipped_bytes", "skipped", "cut_last_frame", "damaged"});
    return c;
}

// Where bytes were skipped: a JSON array of {offset, length}, and in CSV
// "offset:length" items separated by ";".
void add_skips(Cells &cells, const Playthrough &play) {
    Json json = Json::array();
    std::string csv;
    for (const Skip &s : play.skips()) {
        json.push_back(Json{{"offset", s.offset}, {"length", s.length}});
        csv += (csv.empty() ? "" : ";") + std::to_string(s.offset) + ":" + std::to_string(s.length);
    }
    cells.add("skipped_bytes", play.skipped_bytes());
    cells.add("skipped", json, csv);
    const CutFrame &cut = play.cut_frame();
    cells.add("cut_last_frame",
              cut.present ? Json{{"offset", cut.offset}, {"size", cut.size}, {"length", cut.length}} : Json(nullptr),
              cut.present ? std::to_string(cut.offset) + ":" + std::to_string(cut.size) + "/" +
                                std::to_string(cut.length)
                          : "");
    cells.add("damaged", play.damaged());
}

struct Scanner {
    const Plugin &plugin;
    const ScanOptions &opts;
    std::vector<std::string> header;

    // The quick open skips the probe's middle and end segments where the
    // first frame carries a complete information frame, and answers the
    // same sample rate, channels and durations; --full-open asks for the
    // whole probe.
    uint32_t flags() const {
        return tag_flags(opts.raw_tags) | (opts.full_open ? 0 : CREATE_FLAG_QUICK_OPEN);
    }

    // Turns a standard exception into a Failed row. Let out of a worker's thread function, it
    // would end the whole process through std::terminate, and without a row for this index the
    // printing loop would wait forever.
    Row scan(const std::string &path) const {
        try {
            return scan_file(path);
        } catch (const std::exception &e) {
            // Starts from no cells, so nothing that scan_file() gathered before the throw reaches
            // the row.
            Cells cells;
            cells.add("path", utf8_text(path), csv_field(path));
            cells.add("error", std::string("internal error: ") + e.what());
            cells.add("outcome", outcome_name(Outcome::Failed));
            return finish(cells, Outcome::Failed);
        }
    }

    Row finish(const Cells &cells, Outcome outcome) const {
        return {opts.format == "csv" ? cells.csv(header) : cells.jsonl(), outcome};
    }

    // Sorts a creation error by who is to blame: the file could not be opened, the tool or its
    // memory failed, or, for the remaining codes, the library turned the content down. The outcome
    // later decides the exit code.
    static Outcome failure_outcome(int32_t rc) {
        if (rc == RESULT_OPEN_FAILED) return Outcome::Unreadable;
        if (rc == RESULT_NO_MEMORY || rc == RESULT_INVALID_PARAM) return Outcome::Failed;
        return Outcome::Rejected;
    }

    Row scan_file(const std::string &path) const {
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        const int64_t file_size = ec ? -1 : int64_t(size);
        Session session(plugin, path);
        // Without --frames the open and the queries read a few pieces of the file.
        session.stream().set_scattered(!opts.frames);
        const int32_t rc = session.create(flags());
        Cells cells;
        cells.add("path", utf8_text(path), csv_field(path));
        cells.add("size", file_size);
        cells.add("result", rc);
        cells.add("result_name", result_name(rc));
        if (rc != RESULT_OK) {
            const Outcome outcome = failure_outcome(rc);
            cells.add("error", creation_error(rc, session.stream().error()));
            cells.add("outcome", outcome_name(outcome));
            return finish(cells, outcome);
        }
        Outcome outcome = file_size == 0 ? Outcome::Empty : Outcome::Opened;
        const Properties p = read_properties(session, !opts.estimate);
        cells.add("sample_rate", u32_json(p.sample_rate));
        cells.add("channels", u32_json(p.channels));
        cells.add("bit_rate", u32_json(p.bit_rate));
        cells.add("movie_duration_us", u64_json(p.movie_duration));
        cells.add("track_duration_us", u64_json(p.track_duration));
        cells.add("seekable", p.seekable.rc == RESULT_OK && p.seekable.value);
        const std::vector<MetaValue> meta = read_metadata(session);

        // The description costs no read: the library answers it from what it holds.
        const StreamDescription d = describe_stream(session);
        if (opts.estimate) {
            // The duration the library has without its scan: the frame count's, or the bit rate's estimate.
            const bool known = d.known && d.info.duration_source != DURATION_UNKNOWN;
            cells.add("duration_us", known ? Json(d.info.duration_us) : Json(nullptr));
            cells.add("duration_source", known ? Json(duration_source_key(d.info.duration_source)) : Json(nullptr));
        } else {
            cells.add("duration_us", u64_json(p.track_duration));
            cells.add("duration_source", duration_source_key(p.track_source));
        }
        for (const char *key : ROW_META) {
            for (const MetaValue &v : meta)
                if (std::string_view(v.field->key) == key) cells.add(key, meta_json(v), meta_csv(v));
        }
        if (opts.frames) {
            Playthrough play(session, plugin.mpeg(), d);
            Sample s;
            while ((s = play.next()).result == RESULT_OK) {
            }
            cells.add("frames", play.delivered());
            cells.add("end_result", s.result);
            cells.add("end_result_name", result_name(s.result), "");
            add_skips(cells, play);
            if (play.damaged() && outcome == Outcome::Opened) outcome = Outcome::Damaged;
        }
        cells.add("outcome", outcome_name(outcome));
        return finish(cells, outcome);
    }
};

// The CPUs this process may run on, which a taskset or container may make
// fewer than the machine's.
unsigned usable_cpus() {
    // With the process pinned to 2 CPUs of a 16-CPU machine this gives 2, so the pool does not
    // start 16 threads to compete for 2 CPUs.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    // Reached when the affinity call fails. hardware_concurrency() may return 0 when it cannot
    // tell, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

// Redraws the bar in place. With 5 of 20 files done after 2.5 s, int(5 / 20 * 30) gives 7 filled
// cells, the rate is 2 files/s, and the 15 files left take 7.5 s, rounded to "ETA 0:08".
void draw_progress(size_t done, size_t total, double seconds) {
    constexpr int WIDTH = 30;
    const int filled = total ? int(double(done) / double(total) * WIDTH) : WIDTH;
    std::string bar(size_t(filled), '#');
    // Pads the filled part with dashes to the full width, so the bar keeps its length from one
    // redraw to the next.
    bar.resize(WIDTH, '-');
    const double rate = seconds > 0 ? double(done) / seconds : 0.0;
    char eta[32] = "ETA --:--";
    if (rate > 0) {
        const uint64_t left = uint64_t(double(total - done) / rate + 0.5);
        std::snprintf(eta, sizeof eta, "ETA %llu:%02llu", (unsigned long long)(left / 60),
                      (unsigned long long)(left % 60));
    }
    // The carriage return goes back to the start of the line and no newline follows, so the next
    // call overwrites this one.
    std::fprintf(stderr, "\r[%s] %zu/%zu files, %.0f files/s, %s ", bar.c_str(), done, total, rate, eta);
}

// Every path to scan, sorted so that rows come out in path order; counts the
// arguments that do not exist.
std::vector<std::string> collect(const std::vector<std::string> &args, int &missing) {
    std::vector<std::string> files;
    for (const std::string &arg : args) {
        std::error_code ec;
        const fs::file_status st = fs::status(arg, ec);
        if (ec || !fs::exists(st)) {
            fail(EXIT_UNREADABLE, arg + ": no such file or folder");
            ++missing;
            continue;
        }
        // A file named directly is kept here, before the name filter that applies to files inside
        // folders.
        if (!fs::is_directory(st)) {
            files.push_back(arg);
            continue;
        }
        for (auto it = fs::recursive_directory_iterator(arg, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // An error code of its own: a single entry whose type cannot be read is skipped,
            // whereas writing to ec would end the walk of the whole folder.
            std::error_code fe;
            if (it->is_regular_file(fe) && is_mpeg_name(it->path())) files.push_back(it->path().string());
        }
        // The files found before the error stay in the list and are still scanned.
        if (ec) fail(EXIT_UNREADABLE, arg + ": cannot list every folder: " + ec.message());
    }
    std::sort(files.begin(), files.end());
    // std::unique removes neighbours, so it needs the sort above. A file given both by name and
    // through its folder is scanned once if the two path strings are equal; "a.mp3" and "./a.mp3"
    // remain two entries.
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

}  // namespace

int run_scan(const ScanOptions &opts, const std::string &library) {
    if (opts.paths.empty()) return fail(EXIT_USAGE, "scan needs at least one DIR; see mp3probe scan --help");
    const unsigned jobs = opts.jobs ? opts.jobs : usable_cpus();
    int missing = 0;
    const std::vector<std::string> files = collect(opts.paths, missing);

    int rc = 0;
    auto plugin = load_plugin(library, rc);
    if (!plugin) return rc;
    const Scanner scanner{*plugin, opts, columns(opts.frames)};
    if (opts.format == "csv") {
        std::string head;
        for (const std::string &c : scanner.header) head += (head.empty() ? "" : ",") + c;
        std::printf("%s\n", head.c_str());
    }

    const auto start = std::chrono::steady_clock::now();
    std::vector<Row> rows(files.size());
    std::vector<char> ready(files.size(), 0);
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<size_t> next{0};
    // The files the workers open next are asked of the kernel ahead, so that
    // their first reads do not wait for the disk (one Python process reading
    // tags one file after another waits for every one). 32 files ahead keep
    // a virtual disk's queue full: 16 left it idle between requests, 64 gained
    // nothing more.
    std::atomic<size_t> prefetched{0};
    const size_t ahead = opts.prefetch ? 32 + 2 * size_t(jobs) : 0;
    size_t completed = 0;
    const size_t workers = std::min<size_t>(jobs, std::max<size_t>(files.size(), 1));
    std::vector<std::thread> pool;
    for (size_t w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < files.size();) {
                const size_t until = std::min(files.size(), i + 1 + ahead);
                // Each file is asked for once, by whichever worker claims it.
                for (size_t p = prefetched.load(); p < until;) {
                    if (!prefetched.compare_exchange_weak(p, p + 1)) continue;  // p is reloaded
                    if (p > i) prefetch_file(files[p]);
                    ++p;
                }
                // Half way along, the head asked for has mostly arrived; a
                // tag longer than it is asked for then.
                if (ahead > 0 && i + ahead / 2 < files.size()) prefetch_tag(files[i + ahead / 2]);
                Row row = scanner.scan(files[i]);
                std::lock_guard<std::mutex> lock(mutex);
                rows[i] = std::move(row);
                ready[i] = 1;
                ++completed;
                cv.notify_one();
            }
        });
    }

    const bool progress = ::isatty(STDERR_FILENO);
    size_t printed = 0, counts[OUTCOMES] = {};
    double last_draw = -1;
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (printed < files.size()) {
            cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return ready[printed] != 0; });
            while (printed < files.size() && ready[printed]) {
                Row row = std::move(rows[printed]);
                ++printed;
                ++counts[int(row.outcome)];
                if (opts.failures && row.outcome == Outcome::Opened) continue;
                lock.unlock();
                std::fwrite(row.text.data(), 1, row.text.size(), stdout);
                std::fputc('\n', stdout);
                lock.lock();
            }
            // Ten redraws a second at most: a terminal is slower than the scan.
            if (progress && elapsed() - last_draw >= 0.1) {
                const size_t done = completed;
                lock.unlock();
                last_draw = elapsed();
                draw_progress(done, files.size(), last_draw);
                lock.lock();
            }
        }
    }
    for (auto &t : pool) t.join();
    std::fflush(stdout);
    const double seconds = elapsed();
    if (progress) std::fprintf(stderr, "\r\033[K");
    const size_t failed = counts[int(Outcome::Failed)];
    const std::string failures = failed ? ", " + std::to_string(failed) + " failed" : "";
    const std::string damaged =
        opts.frames ? ", " + std::to_string(counts[int(Outcome::Damaged)]) + " damaged" : std::string();
    std::fprintf(stderr, "scanned %zu files in %.2f s (%.0f files/s, %zu %s): %zu opened, %zu empty, "
                         "%zu rejected, %zu unreadable%s%s\n",
                 files.size(), seconds, seconds > 0 ? double(files.size()) / seconds : 0.0, workers,
                 workers == 1 ? "thread" : "threads",
                 counts[int(Outcome::Opened)], counts[int(Outcome::Empty)], counts[int(Outcome::Rejected)],
                 counts[int(Outcome::Unreadable)], damaged.c_str(), failures.c_str());
    // A folder named that does not exist is a mistake in the command, not a file the scan met.
    if (opts.keep_going) return missing ? EXIT_UNREADABLE : EXIT_OK;
    int exit_code = EXIT_OK;
    if (failed) exit_code = worst_exit_code(exit_code, EXIT_FAIL);
    // A damaged file is one the library could not play whole.
    if (counts[int(Outcome::Rejected)] || counts[int(Outcome::Damaged)])
        exit_code = worst_exit_code(exit_code, EXIT_REJECTED);
    if (counts[int(Outcome::Unreadable)] || missing) exit_code = worst_exit_code(exit_code, EXIT_UNREADABLE);
    return exit_code;
}

}  // namespace probe
