// mp3probe seek FILE T [T ...]: where seeks land, and with --verify how far
// that is from the target and from the truth.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "probe.h"

namespace probe {

namespace {

// A non-negative decimal number of the given unit, e.g. "90.5" or "1500".
bool parse_amount(const std::string &t, double unit_us, uint64_t &us) {
    // Demanding a digit or a dot first shuts out what the C parsers would accept: leading spaces,
    // signs, "inf" and "nan". Without it strtoull would turn "-1" into a huge positive number.
    if (t.empty() || !((t[0] >= '0' && t[0] <= '9') || t[0] == '.')) return false;
    if (unit_us == 1) {  // microseconds: a whole number, exactly
        // Cleared first because strtoull reports overflow through errno, and a value left by an
        // earlier call would look like a failure. The test of *end refuses trailing text, as in
        // "12x", and also a fraction such as "1.5".
        errno = 0;
        char *end = nullptr;
        const unsigned long long v = std::strtoull(t.c_str(), &end, 10);
        if (errno || *end) return false;
        us = v;
        return true;
    }
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (errno || *end || !std::isfinite(v) || v < 0 || v * unit_us > 1.8e19) return false;
    // Rounds to the nearest microsecond instead of truncating: 90.5 with a unit of 1e6 gives
    // 90500000.
    us = uint64_t(std::llround(v * unit_us));
    return true;
}

// Fills stem on a match and leaves it alone otherwise. The suffix on its own does not count as a
// match, so a bare "s" falls through to the plain number parser and is refused there.
bool ends_with(const std::string &s, const char *suffix, std::string &stem) {
    const std::string x = suffix;
    if (s.size() <= x.size() || s.compare(s.size() - x.size(), x.size(), x) != 0) return false;
    stem = s.substr(0, s.size() - x.size());
    return true;
}

// "M:SS", "H:MM:SS" with seconds that may have a fraction; the minutes and
// seconds after a colon are below 60.
bool parse_clock(const std::string &t, uint64_t &us) {
    // "1:02:03.5" splits into 1, 02 and 03.5. The loop makes 1 * 60 + 2 = 62 minutes, and 62 *
    // 60000000 + 3500000 gives 3723500000 us.
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t colon; (colon = t.find(':', start)) != std::string::npos; start = colon + 1)
        parts.push_back(t.substr(start, colon - start));
    parts.push_back(t.substr(start));
    if (parts.size() < 2 || parts.size() > 3) return false;
    uint64_t total = 0;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        uint64_t v = 0;
        if (parts[i].empty() || parts[i].find('.') != std::string::npos || !parse_amount(parts[i], 1, v)) return false;
        // The leading part has no upper limit of 60, so "90:00" is ninety minutes; the check
        // concerns the middle part of H:MM:SS.
        if (i > 0 && v >= 60) return false;
        total = total * 60 + v;
    }
    uint64_t seconds_us = 0;
    // The limit is tested after rounding, so "59.9999999", which rounds to 60000000 us, is refused
    // as well.
    if (!parse_amount(parts.back(), 1e6, seconds_us) || seconds_us >= 60000000) return false;
    us = total * 60000000 + seconds_us;
    return true;
}

// Every frame of the file as a session from the open delivers it, with its
// true start time: the samples of the frames before it over the sample rate,
// truncated to the microsecond.
struct FrameList {
    // Parallel to start_us, one entry per frame in delivery order. start_at() searches it by
    // bisection, so the offsets have to ascend.
    std::vector<int64_t> offset;
    std::vector<uint64_t> start_us;

    // The true start of the frame at `at`, or -1 when none of the list starts there.
    int64_t start_at(int64_t at) const {
        const auto it = std::lower_bound(offset.begin(), offset.end(), at);
        return it != offset.end() && *it == at ? int64_t(start_us[size_t(it - offset.begin())]) : -1;
    }
};

// The list from a session of its own, played to the end past damage as the
// guide tells hosts to; the exit code of its creation.
int read_frame_list(const Plugin &plugin, const std::string &path, FrameList &list) {
    Session session(plugin, path);
    if (const int rc = open_session(session, 0, false); rc != EXIT_OK) return rc;
    Playthrough play(session, plugin.mpeg(), describe_stream(session));
    uint64_t samples = 0;
    for (Sample s; (s = play.next()).result == RESULT_OK;) {
        const FrameHeader &h = play.header();
        if (!h.valid || h.sample_rate == 0) continue;
        list.offset.push_back(s.offset);
        list.start_us.push_back(samples / h.sample_rate * 1000000 + samples % h.sample_rate * 1000000 / h.sample_rate);
        samples += h.samples_per_frame;
    }
    return EXIT_OK;
}

// The true start of a frame found by walking the frame headers from the
// first audio frame, each one frame length after the last, decoded by the
// library's Mp3GetFrameSize: far cheaper than playing the file (4 bytes read
// per frame), and exact as long as no damage lies before the landing. The
// walk goes only as far as the landings ask, and keeps what it has walked.
class HeaderWalk {
public:
    HeaderWalk(HostStream &stream, const MpegLayer &mpeg, const StreamDescription &d) : stream_(stream), mpeg_(mpeg) {
        if (!d.known) {
            stop_ = "the library describes no stream to walk";
            return;
        }
        at_ = d.first_frame_offset();
        end_ = d.audio_end() >= 0 ? d.audio_end() : (stream.size_known() ? stream.size() : INT64_MAX);
    }

    // The true start of the frame at `offset`, or -1 with the reason in `why`.
    int64_t start_at(int64_t offset, std::string &why) {
        while (stop_.empty() && at_ <= offset) step();
        const auto it = std::lower_bound(offsets_.begin(), offsets_.end(), offset);
        if (it != offsets_.end() && *it == offset) return int64_t(starts_[size_t(it - offsets_.begin())]);
        why = !stop_.empty() && at_ <= offset
                  ? stop_
                  : "no frame of the header walk from the first frame starts at offset " + std::to_string(offset);
        return -1;
    }

private:
    // The samples before the frame over its sample rate, as delivery stamps it.
    uint64_t start_us() const {
        return rate_ ? samples_ / rate_ * 1000000 + samples_ % rate_ * 1000000 / rate_ : 0;
    }
    bool header(int64_t at, uint8_t out[4]) {
        if (at < block_at_ || at + 4 > block_at_ + int64_t(block_.size())) {
            block_ = stream_.peek(at, 1 << 16);
            block_at_ = at;
        }
        if (at + 4 > block_at_ + int64_t(block_.size())) return false;
        std::memcpy(out, block_.data() + (at - block_at_), 4);
        return true;
    }
    void step() {
        uint8_t bytes[4];
        if (at_ + 4 > end_ || !header(at_, bytes)) {
            stop_ = "the header walk from the first frame reached the end of the audio at offset " + std::to_string(at_);
            return;
        }
        const FrameHeader h = decode_header(mpeg_, bytes);
        if (!h.valid || h.sample_rate == 0 || h.length < 4) {
            stop_ = "the header walk from the first frame meets bytes that are no frame header at offset " +
                    std::to_string(at_) + " (damage: mp3probe seek --verify plays the file to find the frame)";
            return;
        }
        rate_ = h.sample_rate;
        offsets_.push_back(at_);
        starts_.push_back(start_us());
        samples_ += h.samples_per_frame;
        at_ += h.length;
    }

    HostStream &stream_;
    const MpegLayer &mpeg_;
    std::vector<uint8_t> block_;
    int64_t block_at_ = -1;
    int64_t at_ = 0, end_ = 0;
    uint64_t samples_ = 0;
    uint32_t rate_ = 0;
    std::string stop_;
    std::vector<int64_t> offsets_;
    std::vector<uint64_t> starts_;
};

// One landing against the frame list.
struct Verdict {
    // While this is false the other members keep their zeros, which then mean nothing. The output
    // functions and Tally::add() test it first.
    bool known = false;      // the sample is a frame of the list
    uint64_t true_start = 0;
    int64_t vs_target = 0;   // true start minus the requested time (before the end rule)
    int64_t stamp_error = 0; // the library's time stamp minus the true start
};

// Matches the delivered sample to the list by byte offset, since its time stamp is the very thing
// under test. For a request of 1000000 us that lands on a frame starting at 1044897 us and stamped
// 1044890, vs_target is 44897 and stamp_error is -7.
Verdict verify(const FrameList &list, uint64_t request, const Sample &next) {
    Verdict v;
    const int64_t start = list.start_at(next.offset);
    if (start < 0) return v;
    v.known = true;
    v.true_start = uint64_t(start);
    v.vs_target = start - int64_t(request);
    v.stamp_error = int64_t(next.time_us) - start;
    return v;
}

Json verdict_json(const Verdict &v) {
    if (!v.known) return Json{{"true_start_us", nullptr}, {"why", "none of the frames delivery gives from the start"}};
    return Json{{"true_start_us", v.true_start}, {"error_vs_target_us", v.vs_target},
                {"stamp_error_us", v.stamp_error}};
}

// Puts a plus before positive values, to_string() supplies the minus, and zero has no sign: "+5
// us", "-5 us", "0 us".
std::string signed_us(int64_t us) { return (us > 0 ? "+" : "") + std::to_string(us) + " us"; }

std::string verdict_text(const Verdict &v) {
    if (!v.known) return "the sample is none of the frames delivery gives from the start";
    return "true start " + std::to_string(v.true_start) + " us (" + seconds_text(v.true_start) +
           " s), against the requested time " + signed_us(v.vs_target) + ", against its time stamp " +
           signed_us(v.stamp_error);
}

// Over all verified seeks: how many stamps were true, and the spread.
struct Tally {
    // seeks counts the landings found in the frame list; the others go to unknown and take no part
    // in the extremes.
    size_t seeks = 0, true_stamps = 0, unknown = 0;
    int64_t worst_stamp = 0, earliest = 0, latest = 0;

    void add(const Verdict &v) {
        if (!v.known) {
            ++unknown;
            return;
        }
        const auto abs = [](int64_t x) { return x < 0 ? -x : x; };
        // The first landing sets both extremes. Starting from the initial 0, landings of 500 and
        // 900 would report an earliest of 0 instead of 500.
        if (seeks == 0 || v.vs_target < earliest) earliest = v.vs_target;
        if (seeks == 0 || v.vs_target > latest) latest = v.vs_target;
        // Compared by size but stored with its sign, so the report shows whether the stamp was
        // early or late. Of two equally large errors the first is kept.
        if (abs(v.stamp_error) > abs(worst_stamp)) worst_stamp = v.stamp_error;
        true_stamps += v.stamp_error == 0;
        // Comes last, because the tests for the first landing above depend on seeks still being 0.
        ++seeks;
    }
    Json json() const {
        return Json{{"verified", seeks},
                    {"true_stamps", true_stamps},
                    {"not_in_frame_list", unknown},
                    {"largest_stamp_error_us", worst_stamp},
                    {"error_vs_target_us", Json{{"min", earliest}, {"max", latest}}}};
    }
    std::string text() const {
        std::string t = "verify: " + std::to_string(seeks) + " seeks against the frame list";
        // With no verified seek the extremes are just their initial zeros, so the text leaves them
        // out.
        if (seeks)
            t += ", time stamps true on " + std::to_string(true_stamps) + ", largest stamp error " +
                 signed_us(worst_stamp) + ", landings from " + signed_us(earliest) + " to " + signed_us(latest) +
                 " of the requested time";
        if (unknown) t += "; " + std::to_string(unknown) + " samples none of the frames delivery gives from the start";
        return t;
    }
};

// The true start of the frame a seek landed on, where the tool knows it: the
// frame list of --verify, the stamp itself after an accurate seek, else the
// header walk.
struct FrameStart {
    int64_t us = -1;
    std::string source, why;
};

FrameStart frame_start(const SeekOptions &o, const Verdict &verdict, HeaderWalk &walk, const Sample &next) {
    FrameStart f;
    if (o.verify && verdict.known) return {int64_t(verdict.true_start), "frame list", ""};
    if (o.accurate) return {int64_t(next.time_us), "accurate seek", ""};
    f.us = walk.start_at(next.offset, f.why);
    if (f.us >= 0) f.source = "header walk";
    return f;
}

std::string frame_start_text(const FrameStart &f, const Sample &next) {
    if (f.us < 0) return "not known: " + f.why;
    const std::string at = std::to_string(f.us) + " us (" + seconds_text(uint64_t(f.us)) + " s";
    if (f.source == "accurate seek") return at + "): an accurate seek stamps a frame with its true start";
    const int64_t late = int64_t(next.time_us) - f.us;
    const std::string how = f.source == "header walk" ? ", by a header walk from the first frame)"
                                                      : ", from the frame list of the whole file)";
    if (late == 0) return at + how + ": the library's stamp is the frame's start";
    return at + how + ": the library's stamp is " + std::to_string(late < 0 ? -late : late) + " us " +
           (late > 0 ? "after" : "before") + " it";
}

}  // namespace

// A colon selects the clock form; otherwise the suffix sets the unit and a bare number is seconds.
// "us" and "ms" must be tried before "s", because they end in it too: "1500ms" would leave the
// stem "1500m" and be refused. On failure us is not written.
bool parse_time(const std::string &text, uint64_t &us) {
    std::string stem;
    if (text.find(':') != std::string::npos) return parse_clock(text, us);
    if (ends_with(text, "us", stem)) return parse_amount(stem, 1, us);
    if (ends_with(text, "ms", stem)) return parse_amount(stem, 1e3, us);
    if (ends_with(text, "s", stem)) return parse_amount(stem, 1e6, us);
    return parse_amount(text, 1e6, us);
}

int run_seek(const SeekOptions &o, const std::string &library) {
    if (o.args.size() < 2)
        return fail(EXIT_USAGE, "seek needs a FILE and at least one time; see mp3probe seek --help");
    std::vector<uint64_t> times;
    for (size_t i = 1; i < o.args.size(); ++i) {
        uint64_t t = 0;
        if (!parse_time(o.args[i], t))
            return fail(EXIT_USAGE, "\"" + o.args[i] +
                                        "\" is not a time: give seconds (90, 90.5, 90s), 1:30, 1:02:03.5, "
                                        "milliseconds (1500ms) or microseconds (12500000us)");
        times.push_back(t);
    }
    const std::vector<std::string> file = {o.args[0]};
    std::string why;
    if (!stdin_usable(file, why)) return fail(EXIT_USAGE, why);
    if (o.verify && o.args[0] == "-")
        return fail(EXIT_USAGE, "--verify reads the file a second time, which standard input cannot serve");

    int rc = 0;
    auto plugin = load_plugin(library, rc);
    if (!plugin) return rc;
    Session session(*plugin, o.args[0]);
    if ((rc = open_session(session, o.accurate ? CREATE_FLAG_ACCURATE_SEEK : 0, o.json)) != EXIT_OK) return rc;
    FrameList list;
    if (o.verify && (rc = read_frame_list(*plugin, o.args[0], list)) != EXIT_OK) return rc;
    Tally tally;
    const Api &api = session.api();
    const StreamDescription desc = describe_stream(session);
    HeaderWalk walk(session.stream(), plugin->mpeg(), desc);

    U64Answer duration;
    if (!o.no_index) duration.rc = api.track_duration(session.handle(), 0, &duration.value);
    else duration.rc = api.movie_duration(session.handle(), &duration.value);

    Json out;
    if (o.json) {
        out["file"] = utf8_text(session.stream().path());
        out["mode"] = o.mode;
        out["duration_us"] = u64_json(duration);
        out["index_query"] = !o.no_index;
        out["accurate"] = o.accurate;
        out["verify"] = o.verify;
        out["seeks"] = Json::array();
    } else {
        std::printf("%s: duration %s%s%s\n", session.stream().name().c_str(), duration_text(duration).c_str(),
                    o.no_index ? " (movie duration; no track-duration query)" : "",
                    o.accurate ? ", accurate seeks" : "");
    }

    for (const uint64_t request : times) {
        uint64_t t = request;
        const int32_t r = api.seek(session.handle(), 0, &t, o.mode);
        Sample next;
        next.result = RESULT_END_OF_STREAM;
        if (r == RESULT_OK) next = session.next_sample();
        const bool delivered = r == RESULT_OK && next.result == RESULT_OK;
        Verdict verdict;
        if (o.verify && delivered) tally.add(verdict = verify(list, request, next));
        const FrameStart start = delivered ? frame_start(o, verdict, walk, next) : FrameStart{};
        if (o.json) {
            Json s{{"request_us", request}, {"result", r}, {"result_name", result_name(r)}, {"target_us", t}};
            if (delivered) {
                s["next"] = sample_json(next);
                s["frame_start_us"] = start.us >= 0 ? Json(start.us) : Json(nullptr);
                if (start.us >= 0) {
                    s["frame_start_source"] = start.source;
                    s["stamp_after_frame_start_us"] = int64_t(next.time_us) - start.us;
                } else {
                    s["frame_start_unknown"] = start.why;
                }
                if (o.verify) s["verify"] = verdict_json(verdict);
            } else if (r == RESULT_OK) {
                s["next_result"] = next.result;
                s["next_result_name"] = result_name(next.result);
            }
            out["seeks"].push_back(s);
            continue;
        }
        std::printf("seek %s s (%llu us), mode %u: %s, target %llu us (%s s)\n", seconds_text(request).c_str(),
                    (unsigned long long)request, o.mode, result_name(r), (unsigned long long)t,
                    seconds_text(t).c_str());
        if (r != RESULT_OK) {
            if (r == RESULT_END_OF_STREAM) std::printf("  refused: the target lies beyond the duration\n");
            continue;
        }
        if (next.result != RESULT_OK) {
            std::printf("  next sample: %s (%d)\n", result_name(next.result), next.result);
            continue;
        }
        std::printf("  next sample: offset %lld size %u flags %u (%s), library stamp %llu us (%s s)\n",
                    (long long)next.offset, next.size, next.flags, flags_text(next.flags).c_str(),
                    (unsigned long long)next.time_us, seconds_text(next.time_us).c_str());
        std::printf("  frame start: %s\n", frame_start_text(start, next).c_str());
        if (o.verify && delivered) std::printf("  verify: %s\n", verdict_text(verdict).c_str());
    }
    if (o.verify && o.json) out["verify_summary"] = tally.json();
    if (o.verify && !o.json) std::printf("%s\n", tally.text().c_str());
    if (o.json) std::printf("%s\n", json_line(out).c_str());
    return EXIT_OK;
}

}  // namespace probe
