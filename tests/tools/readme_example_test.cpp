// The C host of README.md compiles as C99 and plays the bundled sample, and
// the sample itself is what scripts/make_sample.sh says it is.
#include <cstdio>
#include <filesystem>

#include "tools/probe_support.h"

using probetest::json_int;
using probetest::probe;
using probetest::quote;

// Holds README.md to its word: the examples a reader would copy are cut out of the document by
// their fence markers and run against this tree. One test compiles the C example, plays the sample
// with it and compares the output with what the probe reports for the same file. Another pins down
// the properties of that sample, and the last runs the shell examples in a scratch folder. The
// lookups depend on the exact text around the fences, so rewording README.md there fails the
// tests.
TEST(Readme, HostExampleBuildsAndReadsTheSample) {
    REQUIRE_PROBE();
    SKIP_WITHOUT(std::string(MP3P_TARGET_CC));
    const std::string source_dir = MP3P_SOURCE_DIR;
    const std::string readme = probetest::read_text(source_dir + "/README.md");
    // The line break in the search text keeps a cpp fence from matching; the text is five
    // characters long, hence the 5 added and subtracted below.
    const auto begin = readme.find("```c\n");
    ASSERT_NE(begin, std::string::npos) << "README.md has no C example";
    const auto end = readme.find("```", begin + 5);
    ASSERT_NE(end, std::string::npos);
    const std::string dir = probetest::scratch("readme");
    {
        // The inner block closes the stream, so the source is fully on disk before the compiler
        // opens it.
        std::ofstream out(dir + "/host.c");
        out << readme.substr(begin + 5, end - begin - 5);
    }
    const std::string lib = std::string(MP3P_BINARY_DIR) + "/libmp3parser.so";
    // A sanitizer build of the library needs the program built with the same runtime.
    const bool sanitized = probetest::read_text(lib).find("__asan_init") != std::string::npos;
    int status = 0;
    const std::string log = fixtures::run(quote(MP3P_TARGET_CC) + " -std=c99 -Wall -Wextra -pedantic -Werror " +
                                              std::string(sanitized ? "-fsanitize=address,undefined " : "") +
                                              "-I" + quote(source_dir + "/include") + " " + quote(dir + "/host.c") +
                                              " -ldl -o " + quote(dir + "/host") + " 2>&1",
                                          &status);
    ASSERT_EQ(status, 0) << log;

    const std::string sample = source_dir + "/samples/sample.mp3";
    // target_run() is joined to the program without a blank, so a prefix that is not empty has to
    // end in its own.
    const std::string out = fixtures::run(probetest::target_run() + quote(dir + "/host") + " " + quote(lib) + " " + quote(sample), &status);
    ASSERT_EQ(status, 0) << out;
    const auto info = probe("info --json " + quote(sample));
    const auto frames = probe("frames --json " + quote(sample));
    char expected[64];
    // The probe counts microseconds, the example prints seconds: 3030204 becomes "3.030 s".
    std::snprintf(expected, sizeof expected, "%lld Hz, %.3f s\n%lld samples\n",
                  (long long)json_int(info.out, "sample_rate"), double(json_int(info.out, "track_duration_us")) / 1e6,
                  (long long)json_int(frames.out, "count"));
    EXPECT_EQ(out, expected);
}

TEST(Readme, BundledSampleIsAShortTaggedVbrFile) {
    REQUIRE_PROBE();
    const std::string sample = std::string(MP3P_SOURCE_DIR) + "/samples/sample.mp3";
    ASSERT_TRUE(std::filesystem::exists(sample)) << "run scripts/make_sample.sh";
    EXPECT_LT(std::filesystem::file_size(sample), 64u * 1024);
    const auto r = probe("info --json " + quote(sample));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(json_int(r.out, "sample_rate"), 44100);
    // The 0.1 s of slack is a little under four frames of 1152 samples at 44100 Hz, about 26 ms
    // apiece.
    EXPECT_NEAR(double(json_int(r.out, "track_duration_us")) / 1e6, 3.0, 0.1);
    // These searches match raw text, so they also rely on the JSON having no blanks around its
    // colons.
    EXPECT_NE(r.out.find("\"title\":\"Sample Tone\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"artist\":\"mp3probe\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"artwork\":{\"kind\":\"png\""), std::string::npos) << r.out;
}

TEST(Readme, ProbeExamplesRun) {
    REQUIRE_PROBE();
    const std::string readme = probetest::read_text(std::string(MP3P_SOURCE_DIR) + "/README.md");
    const auto intro = readme.find("For example:\n\n```sh\n");
    ASSERT_NE(intro, std::string::npos) << "README.md has no mp3probe examples";
    const auto begin = readme.find('\n', readme.find("```sh", intro)) + 1;
    const auto end = readme.find("```", begin);
    const std::string dir = probetest::scratch("readme_probe");
    size_t ran = 0;
    for (std::string line : probetest::lines(readme.substr(begin, end - begin))) {
        line = line.substr(0, line.find("  #"));
        // The build folder and the samples of this tree; outputs land in a scratch folder.
        auto replace_all = [&line](const std::string &from, const std::string &to) {
            // The search resumes after the inserted text, because the replacement for "samples"
            // contains "samples" itself and would otherwise be matched again without end.
            for (size_t at = 0; (at = line.find(from, at)) != std::string::npos; at += to.size())
                line.replace(at, from.size(), to);
        };
        replace_all("./build/mp3probe", probetest::target_run() + quote(probetest::probe_path()));
        replace_all("samples", quote(std::string(MP3P_SOURCE_DIR) + "/samples"));
        int status = 0;
        const std::string out = fixtures::run("cd " + quote(dir) + " && " + line + " 2>&1", &status);
        EXPECT_EQ(status, 0) << line << "\n" << out;
        ++ran;
    }
    // A lower bound, so that a fence which yields few or no lines cannot pass by running nothing.
    EXPECT_GE(ran, 5u);
    EXPECT_TRUE(std::filesystem::exists(dir + "/sample.svg"));
}
