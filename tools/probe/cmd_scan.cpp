// mp3probe scan DIR...: one row per MPEG audio file, on all cores.
//
// Instances share nothing, so each worker thread opens its own files with its
// own HostStream; the main thread prints the rows in path order as they
// complete and draws the progress bar.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <iterator>
#include <filesystem>
#include <mutex>
#include <thread>

#include "probe.h"

namespace probe {

namespace fs = std::filesystem;

namespace {

enum class Outcome { Opened, Rejected, Unreadable, Failed };

struct Row {
    std::string text;
    Outcome outcome = Outcome::Failed;
};

bool is_mpeg_name(const fs::path &p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".mp3" || ext == ".mp2" || ext == ".mp1" || ext == ".bit" || ext == ".mpga";
}

// Metadata columns of a row, by key of meta_fields().
const char *const ROW_META[] = {"title", "artist", "album", "year", "genre", "track",
                                "encoder_delay", "encoder_padding", "artwork"};

const char *const CSV_HEAD = "path,size,result,result_name,error,sample_rate,channels,bit_rate,"
                             "movie_duration_us,track_duration_us,seekable";

struct Scanner {
    const Plugin &plugin;
    bool csv;
    bool frames;

    Row scan(const std::string &path) const {
        try {
            return scan_file(path);
        } catch (const std::exception &e) {
            return failed_row(path, std::string("internal error: ") + e.what());
        }
    }

    Row failed_row(const std::string &path, const std::string &why) const {
        Row row;
        row.outcome = Outcome::Failed;
        if (csv) row.text = join({csv_field(path), "", "", "", csv_field(why)});
        else row.text = JsonObject().str("path", path).str("error", why).done();
        return row;
    }

    // Columns of a CSV row: the fixed ones, the metadata, and the frame count.
    size_t columns() const { return 11 + std::size(ROW_META) + (frames ? 2 : 0); }

    Row scan_file(const std::string &path) const {
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        const int64_t file_size = ec ? -1 : int64_t(size);
        Session session(plugin, path);
        const int32_t rc = session.create(0);
        Row row;
        std::vector<std::string> cells;  // CSV
        JsonObject o;                    // JSON
        o.str("path", path).num("size", file_size).num("result", rc).str("result_name", result_name(rc));
        cells = {csv_field(path), std::to_string(file_size), std::to_string(rc), result_name(rc), ""};
        if (rc != RESULT_OK) {
            row.outcome = rc == RESULT_OPEN_FAILED                               ? Outcome::Unreadable
                          : (rc == RESULT_NO_MEMORY || rc == RESULT_INVALID_PARAM) ? Outcome::Failed
                                                                                   : Outcome::Rejected;
            const std::string why = creation_error(rc, session.stream().error());
            o.str("error", why);
            cells[4] = csv_field(why);
            row.text = csv ? join(cells) : o.done();
            return row;
        }
        row.outcome = Outcome::Opened;
        const Properties p = read_properties(session);
        auto u32 = [&](const char *key, const U32Answer &a) {
            if (a.rc == RESULT_OK) o.unum(key, a.value);
            else o.null(key);
            cells.push_back(a.rc == RESULT_OK ? std::to_string(a.value) : "");
        };
        auto u64 = [&](const char *key, const U64Answer &a) {
            if (a.rc == RESULT_OK) o.unum(key, a.value);
            else o.null(key);
            cells.push_back(a.rc == RESULT_OK ? std::to_string(a.value) : "");
        };
        u32("sample_rate", p.sample_rate);
        u32("channels", p.channels);
        u32("bit_rate", p.bit_rate);
        u64("movie_duration_us", p.movie_duration);
        u64("track_duration_us", p.track_duration);
        o.boolean("seekable", p.seekable.rc == RESULT_OK && p.seekable.value);
        cells.push_back(p.seekable.rc == RESULT_OK && p.seekable.value ? "1" : "0");
        const std::vector<MetaValue> meta = read_metadata(session);
        for (const char *key : ROW_META) {
            for (const MetaValue &v : meta) {
                if (std::string_view(v.field->key) != key) continue;
                o.raw(key, meta_json(v));
                cells.push_back(meta_csv(v));
            }
        }
        if (frames) {
            uint64_t count = 0;
            Sample s;
            while ((s = session.next_sample()).result == RESULT_OK) ++count;
            o.unum("frames", count).num("end_result", s.result).str("end_result_name", result_name(s.result));
            cells.push_back(std::to_string(count));
            cells.push_back(std::to_string(s.result));
        }
        row.text = csv ? join(cells) : o.done();
        return row;
    }

    // Every row has as many cells as the header: a rejected file leaves its properties empty.
    std::string join(std::vector<std::string> cells) const {
        cells.resize(std::max(cells.size(), columns()));
        std::string out;
        for (size_t i = 0; i < cells.size(); ++i) out += (i ? "," : "") + cells[i];
        return out;
    }
};

void draw_progress(size_t done, size_t total, double seconds) {
    constexpr int WIDTH = 30;
    const int filled = total ? int(double(done) / double(total) * WIDTH) : WIDTH;
    std::string bar(size_t(filled), '#');
    bar.resize(WIDTH, '-');
    std::fprintf(stderr, "\r[%s] %zu/%zu files, %.0f files/s ", bar.c_str(), done, total,
                 seconds > 0 ? double(done) / seconds : 0.0);
}

}  // namespace

int run_scan(const Args &args, const std::string &library) {
    if (args.positional.empty()) return fail(EXIT_USAGE, "scan needs at least one DIR; see mp3probe scan --help");
    const std::string format = args.value("format", "jsonl");
    if (format != "jsonl" && format != "csv")
        return fail(EXIT_USAGE, "--format is jsonl or csv, not \"" + format + "\"");
    uint64_t jobs = std::max(1u, std::thread::hardware_concurrency());
    if (args.has("jobs") && (!parse_count(args.value("jobs"), jobs) || jobs == 0 || jobs > 1024))
        return fail(EXIT_USAGE, "--jobs needs a number from 1 to 1024");

    // Collect the files first, so that rows come out in path order.
    std::vector<std::string> files;
    int missing = 0;
    for (const std::string &arg : args.positional) {
        std::error_code ec;
        const fs::file_status st = fs::status(arg, ec);
        if (ec || !fs::exists(st)) {
            fail(EXIT_UNREADABLE, arg + ": no such file or folder");
            ++missing;
            continue;
        }
        if (!fs::is_directory(st)) {
            files.push_back(arg);
            continue;
        }
        for (auto it = fs::recursive_directory_iterator(arg, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code fe;
            if (it->is_regular_file(fe) && is_mpeg_name(it->path())) files.push_back(it->path().string());
        }
        if (ec) fail(EXIT_UNREADABLE, arg + ": cannot list every folder: " + ec.message());
    }
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());

    int rc = 0;
    auto plugin = load_plugin(library, rc);
    if (!plugin) return rc;
    const Scanner scanner{*plugin, format == "csv", args.has("frames")};
    if (scanner.csv) {
        std::printf("%s", CSV_HEAD);
        for (const char *key : ROW_META) std::printf(",%s", key);
        std::printf("%s\n", scanner.frames ? ",frames,end_result" : "");
    }

    const auto start = std::chrono::steady_clock::now();
    std::vector<Row> rows(files.size());
    std::vector<char> ready(files.size(), 0);
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<size_t> next{0};
    size_t completed = 0;
    const size_t workers = std::min<size_t>(jobs, std::max<size_t>(files.size(), 1));
    std::vector<std::thread> pool;
    for (size_t w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < files.size();) {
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
    size_t printed = 0, opened = 0, rejected = 0, unreadable = 0, failed = 0;
    double last_draw = -1;
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (printed < files.size()) {
            cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return ready[printed] != 0; });
            while (printed < files.size() && ready[printed]) {
                Row row = std::move(rows[printed]);
                ++printed;
                switch (row.outcome) {
                case Outcome::Opened: ++opened; break;
                case Outcome::Rejected: ++rejected; break;
                case Outcome::Unreadable: ++unreadable; break;
                case Outcome::Failed: ++failed; break;
                }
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
    const std::string failures = failed ? ", " + std::to_string(failed) + " failed" : "";
    std::fprintf(stderr, "scanned %zu files in %.2f s (%.0f files/s, %zu threads): %zu opened, %zu rejected, "
                         "%zu unreadable%s\n",
                 files.size(), seconds, seconds > 0 ? double(files.size()) / seconds : 0.0, workers, opened,
                 rejected, unreadable, failures.c_str());
    return missing ? EXIT_UNREADABLE : EXIT_OK;
}

}  // namespace probe
