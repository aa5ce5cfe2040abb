/*
 * Makes the audio files the host tests need by running encoders through the shell, and turns
 * ffprobe's printed answers into structs. An encoder helper checks that its tool is there, takes a
 * source WAV from sine_wav and hands a command to make; lame_signal pipes its sound in instead.
 * Finished files stay in one folder under the build tree and are looked up by name. A failure
 * travels up as an empty path, which the next step tests.
 */
#include "host/fixtures.h"

#include "build/builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fixtures {

namespace fs = std::filesystem;

// Reads the pipe to its end before pclose waits for the child, so a long output cannot block it.
// The status is the raw wait status, not the exit code: on Linux exit 1 arrives as 256, so compare
// it with 0 only.
std::string run(const std::string &command, int *status) {
    std::string out;
    FILE *p = ::popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = ::pclose(p);
    if (status) *status = rc;
    return out;
}

bool have_tool(const std::string &tool) {
    if (tool == "mutagen") {
        int rc = 0;
        run("/usr/bin/python3 -c 'import mutagen' 2>/dev/null", &rc);
        return rc == 0;
    }
    int rc = 0;
    run("command -v " + tool + " >/dev/null 2>&1", &rc);
    return rc == 0;
}

static std::string fixture_dir() {
    const std::string dir = std::string(MP3P_BINARY_DIR) + "/fixtures";
    fs::create_directories(dir);
    return dir;
}

// A file that already has this name is returned whatever command made it, so a changed command
// needs a new name or an emptied fixtures folder.
std::string make(const std::string &name, const std::string &command) {
    const std::string path = fixture_dir() + "/" + name;
    if (fs::exists(path)) return path;
    // The process id keeps two test programs making the same fixture from writing into one
    // temporary file; whichever renames last wins.
    const std::string tmp = path + ".tmp." + std::to_string(::getpid());
    int rc = 0;
    // The parentheses put the whole command, pipes included, under one redirection. OUT is
    // exported and expands in the shell, which is why callers write it as $OUT in their strings.
    run("OUT='" + tmp + "'; export OUT; (" + command + ") >/dev/null 2>&1", &rc);
    if (rc != 0 || !fs::exists(tmp)) {
        std::error_code ec;
        fs::remove(tmp, ec);
        return "";
    }
    fs::rename(tmp, path);  // atomic: parallel tests never see a half-written file
    return path;
}

std::string sparse_file(const std::string &name, uint64_t size, const std::vector<uint8_t> &head,
                        const std::vector<uint8_t> &tail) {
    const std::string path = fixture_dir() + "/" + name;
    if (fs::exists(path)) return path;
    // Keeps head and tail from overlapping, and the unsigned subtraction for tail_at from
    // wrapping.
    if (head.size() + tail.size() > size) return "";
    const std::string tmp = path + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return "";
    const off_t tail_at = off_t(size - tail.size());
    bool ok = ::ftruncate(fd, off_t(size)) == 0 &&
              ::pwrite(fd, head.data(), head.size(), 0) == ssize_t(head.size()) &&
              ::pwrite(fd, tail.data(), tail.size(), tail_at) == ssize_t(tail.size());
    // st_blocks counts units of 512 bytes, so the limit below is 64 MiB really stored. The 4.5 GiB
    // stream writes only 2 * 768000 bytes besides its hole.
    struct stat st {};
    // A hole stored as zeros would cost gigabytes of disk: not here.
    ok = ok && ::fstat(fd, &st) == 0 && uint64_t(st.st_size) == size && uint64_t(st.st_blocks) * 512 < (64u << 20);
    ::close(fd);
    if (!ok) {
        std::error_code ec;
        fs::remove(tmp, ec);
        return "";
    }
    fs::rename(tmp, path);
    return path;
}

SparseStream sparse_stream_past_4gib() {
    const build::Header h{build::Version::Mpeg1, 3, 128, 48000};
    SparseStream s;
    s.frame = build::frame(h);
    // Whole frames only: 9 * 2^29 = 4831838208 bytes / 384 = 12582912 frames, no remainder. The
    // end part then starts at 4831070208, past 2^32 and on a frame boundary.
    const uint64_t frames = (uint64_t(9) << 29) / s.frame.size();  // 4.5 GiB
    s.size = frames * s.frame.size();
    const std::vector<uint8_t> part = build::frames(h, 2000);
    s.tail_at = s.size - part.size();
    s.path = sparse_file("sparse_cbr128_48k_4.5GiB.mp3", s.size, part, part);
    return s;
}

std::string sine_wav(double seconds, int rate, int channels) {
    if (!have_tool("ffmpeg")) return "";
    // The name holds every parameter of the command, so each format is cached apart: 10 s at 44100
    // Hz in stereo is sine_10s_44100_2.wav.
    std::ostringstream name, cmd;
    name << "sine_" << seconds << "s_" << rate << "_" << channels << ".wav";
    cmd << "ffmpeg -nostdin -v error -f lavfi -i 'sine=frequency=440:sample_rate=" << rate << ":duration=" << seconds
        << "' -af 'volume=0.5' -ac " << channels << " -c:a pcm_s16le -f wav \"$OUT\"";
    return make(name.str(), cmd.str());
}

std::string lame(const std::string &name, const std::string &args, double seconds, int rate, int channels) {
    if (!have_tool("lame")) return "";
    const std::string wav = sine_wav(seconds, rate, channels);
    if (wav.empty()) return "";
    return make(name, "lame --quiet " + args + " '" + wav + "' \"$OUT\"");
}

std::string lame_signal(const std::string &name, const std::string &args, double seconds, int rate) {
    if (!have_tool("lame") || !have_tool("ffmpeg")) return "";
    std::ostringstream signal, khz;
    signal << "aevalsrc=exprs='0.25*sin(2*PI*440*t*(1+0.3*sin(0.1*t)))+0.15*(random(0)-0.5)*(1+sin(0.7*t))|"
              "0.25*sin(2*PI*330*t)+0.15*(random(1)-0.5)*(1+cos(0.3*t))':s="
           << rate << ":d=" << seconds;
    // lame takes the rate in kHz, 44100 becoming 44.1; raw samples on a pipe carry no header, so
    // the options must repeat what ffmpeg writes.
    khz << rate / 1000.0;
    return make(name, "ffmpeg -nostdin -v error -f lavfi -i \"" + signal.str() +
                          "\" -f s16le -ac 2 - | lame --quiet -r -s " + khz.str() +
                          " --bitwidth 16 --signed --little-endian " + args + " - \"$OUT\"");
}

std::string twolame(const std::string &name, const std::string &args, double seconds, int rate, int channels) {
    if (!have_tool("twolame")) return "";
    const std::string wav = sine_wav(seconds, rate, channels);
    if (wav.empty()) return "";
    return make(name, "twolame --quiet " + args + " '" + wav + "' \"$OUT\"");
}

std::string ffmpeg(const std::string &name, const std::string &args, double seconds, int rate, int channels) {
    if (!have_tool("ffmpeg")) return "";
    const std::string wav = sine_wav(seconds, rate, channels);
    if (wav.empty()) return "";
    // -f mp3 is needed because the output's temporary name ends in .tmp and a process id, from
    // which ffmpeg could not tell the format.
    return make(name, "ffmpeg -nostdin -v error -i '" + wav + "' " + args + " -f mp3 \"$OUT\"");
}

std::vector<Packet> ffprobe_packets(const std::string &path) {
    std::vector<Packet> out;
    const std::string text = run("ffprobe -v error -select_streams a:0 -show_entries packet=pos,size,pts_time "
                                 "-of csv=p=0 '" + path + "' 2>/dev/null");
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // pts_time,size,pos in ffprobe's own order of the entries
        Packet p{};
        double pts = 0;
        long long size = 0, pos = 0;
        // A line lacking one of the three numbers, such as a time of N/A, is dropped, so the
        // result can hold fewer entries than the stream has packets.
        if (std::sscanf(line.c_str(), "%lf,%lld,%lld", &pts, &size, &pos) == 3) {
            p.pts_time = pts;
            p.size = uint32_t(size);
            p.pos = pos;
            out.push_back(p);
        }
    }
    return out;
}

StreamInfo ffprobe_stream(const std::string &path) {
    StreamInfo s;
    const std::string text = run("ffprobe -v error -select_streams a:0 -show_entries "
                                 "stream=sample_rate,channels,duration,bit_rate -of default=nw=1 '" + path + "' 2>/dev/null");
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // A value ffprobe does not know leaves the field at its default 0, as does a failed run.
        if (value == "N/A") continue;
        if (key == "sample_rate") s.sample_rate = std::atoi(value.c_str());
        else if (key == "channels") s.channels = std::atoi(value.c_str());
        else if (key == "duration") s.duration = std::atof(value.c_str());
        else if (key == "bit_rate") s.bit_rate = std::atoll(value.c_str());
    }
    return s;
}

// The environment first (CTest sets it); else the folder configure wrote
// into the build tree, ../shared/peer-corpus unless -DMP3P_PEER_CORPUS named
// another. Read once: a test program lists its peer-file tests at start-up.
static fs::path peer_corpus_path() {
    if (const char *env = std::getenv("MP3P_PEER_CORPUS"); env != nullptr && *env != '\0') return env;
    std::ifstream in(MP3P_PEER_CORPUS_FILE);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string peer_corpus() {
    static const fs::path p = peer_corpus_path();
    if (p.empty()) return "";
    std::error_code ec;
    if (!fs::is_directory(p, ec)) return "";
    return fs::canonical(p, ec).string();
}

std::vector<std::string> peer_corpus_files() {
    std::vector<std::string> out;
    const std::string root = peer_corpus();
    if (root.empty()) return out;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext == ".mp3" || ext == ".bit" || ext == ".id3" || ext == ".mp2" || ext == ".mp1")
            out.push_back(e.path().string());
    }
    // Directory order is unspecified; sorting gives the tests the same list on each run.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace fixtures
