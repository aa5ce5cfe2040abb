/*
 * Plays every file of the peer corpus and prints one line for each, comparing the delivered
 * positions and sizes with ffprobe's packets. It asserts nothing and runs only when EXPLORE is
 * set.
 */
#include "realfiles/realfiles.h"
#include "interface/parser_instance.h"
#include <cstdio>
using namespace realfiles;
TEST(ZZExplore, Corpus) {
    if (!getenv("EXPLORE")) GTEST_SKIP();
    for (const auto &path : fixtures::peer_corpus_files()) {
        auto bytes = testhost::read_file(path);
        auto pk = fixtures::ffprobe_packets(path);
        auto st = fixtures::ffprobe_stream(path);
        Session s(path);
        std::string name = path.substr(fixtures::peer_corpus().size() + 1);
        if (s.result() != RESULT_OK) {
            printf("%-60s REFUSED %d  ffprobe packets %zu\n", name.c_str(), s.result(), pk.size());
            continue;
        }
        // A frame has at least its 4-byte header, so size / 4 bounds the number of frames and the
        // limit cannot cut a file short.
        auto got = s.play(bytes.size() / 4 + 16);
        uint64_t dur = s.track_duration();
        size_t i = 0, j = 0;
        // align: skip ffprobe packets before our first
        while (j < pk.size() && !got.empty() && pk[j].pos < got[0].pos) ++j;
        // Kept now, because j runs on in the comparison.
        size_t skipped = j;
        size_t mism = 0; std::string first;
        // Pairs go by index and are never realigned: one frame missing on either side shifts those
        // after it, so the first difference tells more than the count.
        for (i = 0; i < got.size() && j < pk.size(); ++i, ++j) {
            if (got[i].pos != pk[j].pos || got[i].size != pk[j].size) {
                if (!mism) { char b[200]; snprintf(b, sizeof b, "first diff ours#%zu pos %ld size %u vs ff#%zu pos %ld size %u", i, (long)got[i].pos, got[i].size, j, (long)pk[j].pos, pk[j].size); first = b; }
                ++mism;
            }
        }
        printf("%-60s ok: ours %zu ff %zu (ff-skipped-first %zu) mism %zu rate %u/%d ch %u/%d dur %.3f/%.3f cbr %u toc %u %s\n", name.c_str(), got.size(), pk.size(), skipped, mism,
               s.sample_rate(), st.sample_rate, s.channels(), st.channels, dur / 1e6, st.duration, s.handle()->engine.cbr, s.handle()->engine.use_toc, first.c_str());
    }
}
