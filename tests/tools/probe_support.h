// Running mp3probe from the build tree and reading what it prints.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/fixtures.h"

namespace probetest {

inline std::string probe_path() { return std::string(MP3P_BINARY_DIR) + "/mp3probe"; }

// The shell words that start one of the target's programs: the emulator
// first in a cross build, nothing otherwise.
inline std::string target_run() { return MP3P_TARGET_RUN; }

// A folder of this test's own in the build tree, emptied first.
inline std::string scratch(const std::string &name) {
    const std::string dir = std::string(MP3P_BINARY_DIR) + "/probe_tests/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Writes `bytes` to `path` and returns the path.
inline std::string save(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

struct Run {
    int code = -1;
    std::string out, err;
};

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

inline std::string quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs "mp3probe ARGS" (ARGS already quoted where needed), optionally behind
// a prefix such as "env PATH=/nowhere" or "cat FILE |", with standard input
// from `input` (a redirection; nothing by default).
inline Run probe(const std::string &args, const std::string &prefix = "", const std::string &input = "</dev/null") {
    static std::atomic<int> serial{0};
    const std::string err_path = std::string(MP3P_BINARY_DIR) + "/probe_tests/stderr." + std::to_string(::getpid()) +
                                 "." + std::to_string(serial++);
    std::filesystem::create_directories(std::string(MP3P_BINARY_DIR) + "/probe_tests");
    Run r;
    int status = 0;
    r.out = fixtures::run(
        prefix + " " + target_run() + quote(probe_path()) + " " + args + " 2>" + quote(err_path) + " " + input, &status);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = read_text(err_path);
    std::filesystem::remove(err_path);
    return r;
}

// Every integer value of "key": in a JSON text, in order.
inline std::vector<int64_t> json_ints(const std::string &json, const std::string &key) {
    std::vector<int64_t> out;
    const std::regex re("\"" + key + "\":(-?[0-9]+)");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(std::stoll((*it)[1]));
    return out;
}

// Evaluates a Python expression over JSON text with /usr/bin/python3: `d` is
// the parsed document, or with `lines` the list of parsed lines. Returns the
// value as JSON text (strings quoted), or "invalid JSON: ..." when the text
// does not parse.
inline std::string json_query(const std::string &json, const std::string &expr, bool lines = false) {
    static std::atomic<int> serial{0};
    const std::string path = std::string(MP3P_BINARY_DIR) + "/probe_tests/query." + std::to_string(::getpid()) +
                             "." + std::to_string(serial++);
    std::filesystem::create_directories(std::string(MP3P_BINARY_DIR) + "/probe_tests");
    std::ofstream(path, std::ios::binary) << json;
    const std::string code =
        "import json, sys\n"
        "text = open(sys.argv[1], encoding='utf-8').read()\n"
        "try:\n"
        "    d = [json.loads(l) for l in text.splitlines()] if sys.argv[3] == '1' else json.loads(text)\n"
        "except ValueError as e:\n"
        "    print('invalid JSON: %s' % e); sys.exit(0)\n"
        "print(json.dumps(eval(sys.argv[2]), ensure_ascii=False))\n";
    std::string out = fixtures::run("/usr/bin/python3 -c " + quote(code) + " " + quote(path) + " " + quote(expr) +
                                    (lines ? " 1" : " 0") + " 2>&1");
    std::filesystem::remove(path);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The JSON text of a string value, for comparing with json_query.
inline std::string json_text(const std::string &s) { return "\"" + s + "\""; }

inline int64_t json_int(const std::string &json, const std::string &key) {
    const auto all = json_ints(json, key);
    return all.empty() ? INT64_MIN : all.front();
}

inline std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Tags a copy of `source` with mutagen: each item is FRAME=text (TIT2, TPE1,
// TALB, TCON, TRCK, ...), TIT2_latin1=text for an ISO-8859-1 title, png=PATH
// or jpg=PATH for a front cover, or png_other=PATH for a picture of type 0
// ("other"), in the order given. Returns "" when it could not be made.
inline std::string tagged(const std::string &name, const std::string &source, const std::vector<std::string> &items,
                          int version = 4) {
    if (source.empty() || !fixtures::have_tool("mutagen")) return "";
    const std::string code =
        "import sys, mutagen.id3 as m\n"
        "t = m.ID3()\n"
        "for a in sys.argv[2:]:\n"
        "    k, v = a.split('=', 1)\n"
        "    if k in ('png', 'jpg', 'png_other'): t.add(m.APIC(encoding=3, "
        "mime='image/jpeg' if k == 'jpg' else 'image/png', type=0 if k == 'png_other' else 3, "
        "desc=k, data=open(v, 'rb').read()))\n"
        "    elif k == 'TIT2_latin1': t.add(m.TIT2(encoding=0, text=v))\n"
        "    else: t.add(getattr(m, k)(encoding=3, text=v))\n"
        "t.save(sys.argv[1], v2_version=" + std::to_string(version) + ")\n";
    std::string cmd = "cp " + quote(source) + " \"$OUT\" && /usr/bin/python3 -c " + quote(code) + " \"$OUT\"";
    for (const auto &item : items) cmd += " " + quote(item);
    return fixtures::make(name, cmd);
}

// A small PNG made by ffmpeg.
inline std::string cover_png() {
    if (!fixtures::have_tool("ffmpeg")) return "";
    return fixtures::make("probe_cover.png", "ffmpeg -nostdin -v error -f lavfi -i color=c=0xc03020:s=8x8:d=1 "
                                             "-frames:v 1 -c:v png -f image2 \"$OUT\"");
}

// A small JPEG made by ffmpeg.
inline std::string cover_jpeg() {
    if (!fixtures::have_tool("ffmpeg")) return "";
    return fixtures::make("probe_cover.jpg", "ffmpeg -nostdin -v error -f lavfi -i color=c=0x3050c0:s=8x8:d=1 "
                                             "-frames:v 1 -c:v mjpeg -f image2 \"$OUT\"");
}

// mp3probe is built only where CLI11 and nlohmann-json were found.
#define REQUIRE_PROBE() \
    do { \
        if (!std::filesystem::exists(probetest::probe_path())) \
            GTEST_SKIP() << "mp3probe is not built at " << probetest::probe_path() \
                         << " (it needs CLI11 and nlohmann-json at configure time)"; \
    } while (0)

}  // namespace probetest
