/*
 * Two hand-run probes print the parser's inner state for one file named by EXPLORE_FILE and assert
 * nothing, so they are read, not passed or failed. The first dumps the engine right after the open
 * and then plays the samples; the second takes a time in microseconds from EXPLORE_T, seeks there
 * and fetches one sample. Both are skipped when their variables are unset.
 */
#include "realfiles/realfiles.h"
#include "interface/parser_instance.h"
#include <cstdio>
using namespace realfiles;
TEST(ZZExplore, One) {
    const char *f = getenv("EXPLORE_FILE");
    if (!f) GTEST_SKIP();
    Session s{std::string(f)};
    printf("result %d\n", s.result());
    // The result code is printed before this exit, so a refused file still shows why.
    if (!s) return;
    auto &e = s.handle()->engine;
    printf("data_begin %llu data_end %llu size %llu cbr %u toc %u dur %llu avg %u rate %u ch %u begin_found %u frame_count %u id3 %p pos %lld xing %u vbri %u total_frames %u total_bytes %u fl %u\n",
        (unsigned long long)e.data_begin, (unsigned long long)e.data_end, (unsigned long long)e.file_size, e.cbr, e.use_toc,
        (unsigned long long)e.duration_us, e.avg_bit_rate, e.sample_rate, e.channels, e.begin_found, e.frame_info.frame_count, (void*)e.id3,
        (long long)s.host().position(), e.frame_info.first_frame.has_xing, e.frame_info.first_frame.has_vbri, e.frame_info.first_frame.total_frames, e.frame_info.first_frame.total_bytes, e.frame_info.first_frame.frame_length);
    auto got = s.play(100000);
    printf("samples %zu\n", got.size());
    for (size_t i = 0; i < got.size() && i < 5; ++i) printf("  %lld %u %llu %u\n", (long long)got[i].pos, got[i].size, (unsigned long long)got[i].time_us, got[i].flags);
}
TEST(ZZExplore, SeekOne) {
    const char *f = getenv("EXPLORE_FILE");
    const char *t = getenv("EXPLORE_T");
    if (!f || !t) GTEST_SKIP();
    Session s{std::string(f)};
    uint64_t target = strtoull(t, nullptr, 10);
    printf("seek %d target %llu pos %lld dur %llu\n", s.seek(target), (unsigned long long)target, (long long)s.host().position(), (unsigned long long)s.handle()->engine.duration_us);
    // Taken before next(), which moves the host on: the dump below starts where the seek ended,
    // not where the sample was found.
    int64_t before = s.host().position();
    auto d = s.next();
    printf("result %d pos %lld size %u read_pos %llu data_end %llu hostpos %lld reads %d\n", d.result, (long long)d.pos, d.size, (unsigned long long)s.handle()->engine.read_pos, (unsigned long long)s.handle()->engine.data_end, (long long)s.host().position(), s.host().reads);
    auto bytes = testhost::read_file(f);
    // Sixteen bytes at most, cut at the file's end.
    for (int64_t i = before; i < before + 16 && i < (int64_t)bytes.size(); ++i) printf("%02x ", bytes[i]);
    printf("\n");
}
