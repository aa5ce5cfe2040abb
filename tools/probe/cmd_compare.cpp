// mp3probe compare FILE: the library's view beside ffprobe's.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "probe.h"

// Plays a file through the library, has ffprobe list the same file, prints the two answers side by
// side and explains the first frame at which they part. Each side is reduced to a View, and a
// Context lets the explanation go back to the file's bytes. run_compare fills the library's view
// by pulling samples until a result other than RESULT_OK, and ffprobe_view fills the other from
// two child runs. first_difference and tally then read both frame lists, which must be complete by
// that time. The exit code follows sample rate, channels and frame list; duration is shown but not
// judged.
extern char **environ;

namespace probe {

namespace {

// One entry of either list: byte offset in the file, byte size and start time. Lists are matched
// on offset and size; the time serves only the drift figure printed for identical lists.
struct Frame {
    int64_t offset;
    uint32_t size;
    double seconds;
};

// One side's answer, in the same units whichever side filled it. A rate or channel count of 0
// means that side gave none.
struct View {
    int sample_rate = 0, channels = 0;
    double duration = -1;  // seconds; < 0 when not known
    std::vector<Frame> frames;
    std::string end;  // how the frame list ended, for the library
};

// Runs a program (no shell) and collects its standard output and error.
bool run_program(const std::vector<std::string> &argv, std::string &out, std::string &err, int &status) {
    // Close-on-exec keeps these descriptors out of the child. The copies that dup2 makes below
    // lose the flag, so the child keeps just its standard output and error.
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return false;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    // An empty standard input stops the child from reading input meant for mp3probe.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char *> args;
    // The pointers borrow the strings of argv, which must stay alive and unchanged until the spawn
    // returns. argv needs at least the program name, since args[0] is what gets started.
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent's write ends must be closed before the loop below: while one stays open here,
    // read would not report end of file and the loop would wait forever.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // posix_spawnp returns an error number instead of setting errno. No child exists in this case,
    // so there is nothing to wait for.
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return false;
    }
    // Both pipes are watched at once. Reading one to its end first could deadlock: the child would
    // block on the other once that pipe was full, and neither side would move.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&out, &err};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up counts as readable too, because data may remain in the pipe and the final
            // read of 0 is what closes the slot.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, so the finished slot can stay in the array
                // while the other pipe drains.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    // After a failed poll a pipe may still be open. Closing it before waitpid keeps a child that
    // is still writing from blocking on a full pipe while the parent waits for it.
    for (auto &f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    // Death by signal is reported the way a shell does: signal 9 gives 128 + 9 = 137, so it cannot
    // pass for the success value 0.
    status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + (WIFSIGNALED(ws) ? WTERMSIG(ws) : 0);
    return true;
}

// A name containing a slash is tested as it stands and not searched for. Otherwise the first
// executable match in PATH order wins, and an empty entry means the current directory:
// "/usr/bin::/bin" tries /usr/bin, then ".", then /bin. Returns "" when nothing matches.
std::string find_on_path(const std::string &program) {
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0 ? program : "";
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// "key=value|key=value|" (compact) or "key=value" lines (default) into a map.
std::map<std::string, std::string> fields(const std::string &line, char sep) {
    // Each item is split at its first '=', so a value may itself contain one. Items without '='
    // are dropped, and a repeated key keeps its last value.
    std::map<std::string, std::string> out;
    std::stringstream in(line);
    std::string item;
    while (std::getline(in, item, sep)) {
        const auto eq = item.find('=');
        if (eq != std::string::npos) out[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return out;
}

// Runs ffprobe twice, for the stream's properties and then for its packets. On failure `error`
// holds the reason and `v` may already be partly filled, so the caller must not use it.
bool ffprobe_view(const std::string &ffprobe, const std::string &path, View &v, std::string &error) {
    std::string out, err;
    int status = 0;
    if (!run_program({ffprobe, "-v", "error", "-select_streams", "a:0", "-show_entries",
                      "stream=sample_rate,channels,duration:format=duration", "-of", "default", path},
                     out, err, status) ||
        status != 0) {
        error = "ffprobe could not read the file" + (err.empty() ? std::string() : ": " + err);
        while (!error.empty() && error.back() == '\n') error.pop_back();
        return false;
    }
    std::stringstream lines(out);
    std::string line, section;
    double format_duration = -1;
    while (std::getline(lines, line)) {
        // Closing lines such as "[/STREAM]" replace the section as well, so a key outside the two
        // wanted sections matches neither.
        if (!line.empty() && line[0] == '[') {
            section = line;
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // Skipping "N/A" leaves the View's default in place; atof would turn it into 0, which
        // reads as a known duration.
        if (value == "N/A") continue;
        if (section == "[STREAM]") {
            if (key == "sample_rate") v.sample_rate = std::atoi(value.c_str());
            else if (key == "channels") v.channels = std::atoi(value.c_str());
            else if (key == "duration") v.duration = std::atof(value.c_str());
        } else if (section == "[FORMAT]" && key == "duration") {
            format_duration = std::atof(value.c_str());
        }
    }
    // The container's duration stands in when the stream has none. If both are missing the value
    // stays -1, unknown.
    if (v.duration < 0) v.duration = format_duration;

    // run_program appends to its sinks, so without this the first run's text would be parsed again
    // as packets.
    out.clear();
    err.clear();
    if (!run_program({ffprobe, "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts_time,size,pos",
                      "-of", "compact=p=0", path},
                     out, err, status)) {
        error = "ffprobe did not run";
        return false;
    }
    std::stringstream packets(out);
    while (std::getline(packets, line)) {
        auto f = fields(line, '|');
        // Packets are matched by file position, so one without a position cannot be compared and
        // is left out of the list and of the frame count.
        if (!f.count("pos") || !f.count("size") || f["pos"] == "N/A") continue;
        v.frames.push_back({std::atoll(f["pos"].c_str()), uint32_t(std::atol(f["size"].c_str())),
                            f.count("pts_time") ? std::atof(f["pts_time"].c_str()) : 0.0});
    }
    return true;
}

// What the tool knows of the file to explain a difference: the library's
// stream description and its header decoder.
struct Context {
    // Holds references only, so it must not outlive the session, the plugin or the description it
    // was made from.
    HostStream &stream;
    const MpegLayer &mpeg;
    const StreamDescription &d;

    // The information frame's kind when the frame at `offset` is the one the
    // library read as stream information, else "".
    std::string info_frame_at(int64_t offset) const {
        return d.known && d.info.info_frame != INFO_FRAME_NONE && offset == d.stream_start() ? d.info_frame() : "";
    }
    // Whether the bytes at `offset` are a frame header the library's decoder accepts.
    bool header_at(int64_t offset) const {
        // Fewer than four bytes, as at the end of the file, cannot hold a header and count as
        // none.
        const std::vector<uint8_t> b = stream.peek(offset, 4);
        return b.size() == 4 && decode_header(mpeg, b.data()).valid;
    }
};

std::string frame_text(const Frame &f) {
    return "offset " + std::to_string(f.offset) + " size " + std::to_string(f.size);
}

struct Diff {
    bool found = false;
    std::string where, why;
};

// The first frame at which the two lists part, and a likely reason.
Diff first_difference(const View &lib, const View &ff, const Context &c) {
    // Both lists are walked in step while offset and size agree. Time stamps play no part, so a
    // pure timing difference leaves `found` false.
    Diff d;
    size_t i = 0, j = 0;
    while (i < lib.frames.size() && j < ff.frames.size() && lib.frames[i].offset == ff.frames[j].offset &&
           lib.frames[i].size == ff.frames[j].size) {
        ++i;
        ++j;
    }
    const bool lib_end = i == lib.frames.size(), ff_end = j == ff.frames.size();
    if (lib_end && ff_end) return d;
    d.found = true;
    // The library's list is a prefix of ffprobe's. The reason starts from the result that ended
    // playback, then looks at the bytes of ffprobe's next packet: no header there means trailing
    // bytes, while one or two remaining packets with a header are too few to confirm.
    if (lib_end) {
        const Frame &f = ff.frames[j];
        d.where = "after library frame " + std::to_string(i) + ": ffprobe lists " +
                  std::to_string(ff.frames.size() - j) + " more frame(s), the first at " + frame_text(f);
        d.why = "the library ended the stream there (" + lib.end + ")";
        if (!c.header_at(f.offset))
            d.why += "; ffprobe's packet at " + std::to_string(f.offset) +
                     " does not begin with a frame header: it passes trailing bytes on as a packet";
        else if (ff.frames.size() - j < 3)
            d.why += "; a remainder of fewer than three frames after a header it rejected cannot be confirmed "
                     "by its resynchronisation";
        return d;
    }
    // The reverse case: ffprobe's list is the prefix, and the library has frames left over.
    if (ff_end) {
        const Frame &f = lib.frames[i];
        d.where = "after ffprobe frame " + std::to_string(j) + ": the library delivers " +
                  std::to_string(lib.frames.size() - i) + " more frame(s), the first at " + frame_text(f);
        const std::string tag = c.info_frame_at(f.offset);
        d.why = tag.empty() ? "ffprobe stops listing frames there" : "that frame carries an \"" + tag + "\" tag";
        return d;
    }
    const Frame &l = lib.frames[i], &f = ff.frames[j];
    d.where = "frame " + std::to_string(i) + ": library " + frame_text(l) + ", ffprobe frame " + std::to_string(j) +
              " " + frame_text(f);
    // Same start, other length. A shorter last frame on either side is put down to truncation;
    // anywhere else the header itself was read differently.
    if (l.offset == f.offset) {
        if (i + 1 == lib.frames.size() && l.size < f.size)
            d.why = "the last frame is cut short by the end of the file: the library delivers the " +
                    std::to_string(l.size) + " bytes present";
        else if (j + 1 == ff.frames.size() && f.size < l.size)
            d.why = "ffprobe cuts the last frame to the bytes it kept (" + std::to_string(f.size) + ")";
        else
            d.why = "the two read a different frame length from the same header";
        return d;
    }
    if (l.offset > f.offset) {
        // k passes over ffprobe's frames that lie before the library's next one. With the library
        // at 5000 and ffprobe at 4164, 4582 and 5000, that is 836 bytes and k - j = 2 frames.
        size_t k = j;
        while (k < ff.frames.size() && ff.frames[k].offset < l.offset) ++k;
        // The most specific cause is tested first: an information frame also has a valid header,
        // so the later tests would give it a more general reason.
        const std::string tag = c.info_frame_at(f.offset);
        if (!tag.empty())
            d.why = "ffprobe's frame at " + std::to_string(f.offset) + " carries an \"" + tag +
                    "\" tag; the library reads such a frame as stream information and never delivers it";
        else if (!c.header_at(f.offset))
            d.why = "ffprobe's packet at " + std::to_string(f.offset) +
                    " does not begin with a frame header: ffprobe passes the junk before the frames on as "
                    "packets, the library skips it";
        else if (i == 0)
            d.why = "the library's first frame is " + std::to_string(l.offset - f.offset) +
                    " bytes later: it starts at the first header that the next header confirms";
        else
            d.why = "the library skipped " + std::to_string(l.offset - f.offset) + " bytes (" +
                    std::to_string(k - j) + " of ffprobe's frames): after a header it rejects it resynchronises "
                    "to the next run of three valid headers";
        return d;
    }
    // What remains is the library's frame lying before ffprobe's, so the library delivers bytes
    // that ffprobe leaves out.
    const std::string tag = c.info_frame_at(l.offset);
    if (!tag.empty())
        d.why = "the library's frame at " + std::to_string(l.offset) + " carries an \"" + tag +
                "\" tag, which ffprobe reads as stream information";
    else if (j == 0)
        d.why = "ffprobe's first frame is " + std::to_string(f.offset - l.offset) + " bytes later";
    else
        d.why = "ffprobe skipped " + std::to_string(f.offset - l.offset) + " bytes that the library delivers";
    return d;
}

// Counts of frames only in one list, and of frames at the same offset with other sizes.
void tally(const View &lib, const View &ff, size_t &only_lib, size_t &only_ff, size_t &sized) {
    // Matching by offset instead of by index keeps one missing frame from making every later one
    // count as different. With offset:size pairs 0:417, 417:418, 835:417 from the library and
    // 417:418, 835:400, 1235:417 from ffprobe, each of the three counts is 1.
    std::map<int64_t, uint32_t> by_offset;
    for (const Frame &f : ff.frames) by_offset[f.offset] = f.size;
    only_lib = only_ff = sized = 0;
    std::map<int64_t, bool> seen;
    for (const Frame &l : lib.frames) {
        auto it = by_offset.find(l.offset);
        if (it == by_offset.end()) ++only_lib;
        else if (it->second != l.size) ++sized;
        seen[l.offset] = true;
    }
    for (const Frame &f : ff.frames)
        if (!seen.count(f.offset)) ++only_ff;
}

std::string verdict(bool same) { return same ? "same" : "DIFFERENT"; }

}  // namespace

int run_compare(const CompareOptions &opts, const std::string &library) {
    if (opts.files.size() != 1 || opts.files[0] == "-")
        return fail(EXIT_USAGE, "compare needs exactly one FILE (ffprobe reads it too, so not \"-\"); "
                                "see mp3probe compare --help");
    const std::string &path = opts.files[0];
    const std::string wanted = opts.ffprobe;
    // Looked up before the library is loaded, so a missing ffprobe is reported without opening the
    // file.
    const std::string ffprobe = find_on_path(wanted);
    if (ffprobe.empty())
        return fail(EXIT_FAIL, "compare needs ffprobe, and " + wanted +
                                   " is not installed (not found on PATH); install FFmpeg, which provides it, "
                                   "or name it with --ffprobe PATH");

    int rc = 0;
    auto plugin = load_plugin(library, rc);
    if (!plugin) return rc;
    Session session(*plugin, path);
    if ((rc = open_session(session, 0, false)) != EXIT_OK) return rc;

    View lib;
    const Properties p = read_properties(session);
    lib.sample_rate = p.sample_rate.rc == RESULT_OK ? int(p.sample_rate.value) : 0;
    lib.channels = p.channels.rc == RESULT_OK ? int(p.channels.value) : 0;
    // The library's microseconds become seconds here, the unit ffprobe prints, so both views can
    // be subtracted directly.
    lib.duration = p.track_duration.rc == RESULT_OK ? double(p.track_duration.value) / 1e6 : -1;
    const StreamDescription desc = describe_stream(session);
    Playthrough play(session, plugin->mpeg(), desc);
    for (;;) {
        const Sample s = play.next();
        if (s.result != RESULT_OK) {
            // The result that stops the loop is kept by name, because first_difference quotes it
            // when the library's list is the shorter one.
            lib.end = result_name(s.result);
            break;
        }
        lib.frames.push_back({s.offset, s.size, double(s.time_us) / 1e6});
    }

    View ff;
    std::string error;
    if (!ffprobe_view(ffprobe, path, ff, error))
        return fail(EXIT_FAIL, path + ": " + error);

    const bool same_rate = lib.sample_rate == ff.sample_rate, same_channels = lib.channels == ff.channels;
    const bool same_count = lib.frames.size() == ff.frames.size();
    const Diff d = first_difference(lib, ff, Context{session.stream(), plugin->mpeg(), desc});
    char dur_note[64] = "";
    // A difference is printed only when both durations are known, since -1 would yield a
    // meaningless number. The sign is library minus ffprobe: 180.036 s against 180.010 s gives
    // 26.000 ms.
    if (lib.duration >= 0 && ff.duration >= 0)
        std::snprintf(dur_note, sizeof dur_note, "differ by %.3f ms", (lib.duration - ff.duration) * 1000);

    std::printf("%s\n", path.c_str());
    std::printf("  %-14s %-20s %-20s\n", "", "library", "ffprobe");
    std::printf("  %-14s %-20d %-20d %s\n", "sample rate", lib.sample_rate, ff.sample_rate, verdict(same_rate).c_str());
    std::printf("  %-14s %-20d %-20d %s\n", "channels", lib.channels, ff.channels, verdict(same_channels).c_str());
    std::printf("  %-14s %-20s %-20s %s\n", "duration", (std::to_string(lib.duration) + " s").c_str(),
                ff.duration >= 0 ? (std::to_string(ff.duration) + " s").c_str() : "unknown", dur_note);
    std::printf("  %-14s %-20zu %-20zu %s\n", "frames", lib.frames.size(), ff.frames.size(),
                verdict(same_count).c_str());
    if (!d.found) {
        // With no difference found both lists have the same length, so one index is valid for
        // both.
        double worst = 0;
        for (size_t i = 0; i < lib.frames.size(); ++i)
            worst = std::max(worst, std::fabs(lib.frames[i].seconds - ff.frames[i].seconds));
        std::printf("  frame list     identical: every offset and size agrees (time stamps within %.3f ms)\n",
                    worst * 1000);
    } else {
        size_t only_lib = 0, only_ff = 0, sized = 0;
        tally(lib, ff, only_lib, only_ff, sized);
        std::printf("  first difference at %s\n", d.where.c_str());
        std::printf("  why: %s\n", d.why.c_str());
        std::printf("  in all: %zu frame(s) only ffprobe lists, %zu only the library delivers, %zu at the same "
                    "offset with another size\n",
                    only_ff, only_lib, sized);
    }
    for (const std::string &line : play.text()) std::printf("  library: %s\n", line.c_str());
    // Equal frame counts need no test of their own: when no difference was found, the lists ended
    // together.
    return same_rate && same_channels && !d.found ? EXIT_OK : EXIT_FAIL;
}

}  // namespace probe
