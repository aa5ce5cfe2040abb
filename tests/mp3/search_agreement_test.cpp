// The frame callback's two fast ways to a later frame against the exported
// search they stand for: the later-frame search is the exported search with
// the first frame as its reference plus the scan's two rules (a whole frame
// does not wait for its tag area; a frame found after skipped bytes needs the
// next header), and the walk takes exactly the frames that calls of the
// callback find one after another. Checked on every window of real files,
// of the peer corpus and of damaged and random bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/fixtures.h"
#include "mp3/frame_walk.h"
#include "mp3/mp3_test_util.h"

namespace {

using build::Bytes;
using mp3test::ExactBlock;
using mp3test::read_file;

// What the later-frame search must return, composed from the exported
// search and the exported next-header test.
struct Expected {
    mp3p::Search outcome = mp3p::Search::NotFound;
    uint32_t offset = 0;
    Mp3HeaderInfo frame{};  // the exported search's record of it
};

Expected later_frame_by_the_exported_search(const uint8_t *b, uint32_t length, const Mp3HeaderInfo &reference) {
    Expected x;
    uint32_t pos = 0;
    while (pos < length) {
        const Mp3HeaderInfo e = mp3_parser_parse_frame_header(b + pos, length - pos, &reference);
        if (e.need_more_data == 0 && e.frame_offset >= length - pos) return x;  // nothing from pos on
        const uint32_t start = pos + e.frame_offset;
        const bool whole = e.frame_length <= length - start;
        x.offset = start;
        x.frame = e;
        // The exported search waits for the tag area of a Layer III frame;
        // the scan only for a frame that does not lie whole in the bytes.
        if (e.need_more_data && !whole) {
            x.outcome = mp3p::Search::NeedMoreData;
            return x;
        }
        if (start > 0) {
            // After skipped bytes: the next header, one frame length on, with
            // a byte of slack, must belong to the stream.
            const uint32_t next = start + e.frame_length;
            if (uint64_t(next) + 4 > length) {
                x.outcome = mp3p::Search::NeedMoreData;
                return x;
            }
            auto sync = [&](uint32_t at) { return b[at] == 0xFF && (b[at + 1] & 0xE0) == 0xE0; };
            const uint32_t at = sync(next) ? next : sync(next - 1) ? next - 1 : sync(next + 1) ? next + 1 : next;
            if (mp3_check_next_frame_header(b + at, int32_t(e.version), int32_t(e.layer),
                                            int32_t(e.sample_rate)) != HEADER_VALID) {
                pos = start + 1;
                continue;
            }
        }
        x.outcome = mp3p::Search::Found;
        return x;
    }
    return x;
}

// Every check of one window: the later-frame search against the composed
// expectation, and the walk against calls of the callback.
void check_window(const uint8_t *data, uint32_t length, const Mp3HeaderInfo &reference, const AudioFrameInfo &rec) {
    const ExactBlock w(data, length);  // exact size: the sanitizer sees any read past it
    const Expected x = later_frame_by_the_exported_search(w.data.get(), length, reference);
    mp3p::FrameHeader h;
    uint32_t offset = 0;
    const mp3p::Search got =
        mp3p::search_frame<mp3p::Searcher::Scan>(w.data.get(), length, &reference, nullptr, h, offset);
    ASSERT_EQ(int(got), int(x.outcome));
    if (got != mp3p::Search::NotFound) {
        ASSERT_EQ(offset, x.offset);
        EXPECT_EQ(h.frame_length, x.frame.frame_length);
        EXPECT_EQ(h.bit_rate, x.frame.bit_rate);
        EXPECT_EQ(h.sample_rate, x.frame.sample_rate);
        EXPECT_EQ(h.samples_per_frame, x.frame.samples_per_frame);
        EXPECT_EQ(h.channels, x.frame.channels);
    }

    // The walk, and the callback called where each walked frame ends.
    AudioFrameInfo walked = rec;
    std::vector<uint32_t> walk_offsets;
    const uint32_t end = mp3p::walk_later_frames(walked, w.data.get(), length,
                                                 [&](const mp3p::WalkedFrame &f) { walk_offsets.push_back(f.offset); });
    AudioFrameInfo called = rec;
    std::vector<uint32_t> call_offsets;
    uint32_t p = 0;
    for (;;) {
        AudioFrameInfo next = called;
        Mp3ParserFrame(&next, w.data.get() + p, length - p);
        // The walk takes a frame found right at the start of the bytes left;
        // one that they cut ends the walk, beyond them.
        if (!next.found || next.payload_offset != 4) break;
        call_offsets.push_back(p);
        p += next.payload_length + 4;
        called = next;
        if (p > length) break;
    }
    ASSERT_EQ(walk_offsets, call_offsets);
    EXPECT_EQ(end, p);
    if (!call_offsets.empty()) {
        EXPECT_EQ(walked.found, called.found);
        EXPECT_EQ(walked.frame_count, called.frame_count);
        EXPECT_EQ(walked.constant_bit_rate, called.constant_bit_rate);
        EXPECT_EQ(walked.payload_offset, called.payload_offset);
        EXPECT_EQ(walked.payload_length, called.payload_length);
        EXPECT_EQ(walked.bit_rate, called.bit_rate);
        EXPECT_EQ(walked.samples_per_frame, called.samples_per_frame);
        EXPECT_EQ(walked.sample_rate, called.sample_rate);
        EXPECT_EQ(walked.channels, called.channels);
    } else {
        EXPECT_EQ(end, 0u);
    }
}

// The record after the first frame of a scan over bytes, as the callback
// keeps it; false when the bytes hold no first frame.
bool first_frame_record(const Bytes &bytes, AudioFrameInfo &rec) {
    rec = AudioFrameInfo{};
    rec.constant_bit_rate = 1;
    const ExactBlock all(bytes);
    Mp3ParserFrame(&rec, all.data.get(), all.length());
    return rec.found == 1;
}

// Windows of the file from many starting points: frame starts, the bytes
// just after them, and points inside frames; each window a few frames long
// or running to the end.
void check_file(const Bytes &file, const std::string &name, std::mt19937 &rng) {
    SCOPED_TRACE(name);
    AudioFrameInfo rec;
    if (!first_frame_record(file, rec)) return;
    const Mp3HeaderInfo &reference = rec.first_frame;
    std::uniform_int_distribution<uint32_t> length_of(1, 3000);
    const uint32_t step = std::max<uint32_t>(1, uint32_t(file.size() / 400));
    for (uint32_t start = 0; start < file.size(); start += step + rng() % 7) {
        const uint32_t rest = uint32_t(file.size() - start);
        const uint32_t n = rng() % 4 == 0 ? rest : std::min(rest, length_of(rng));
        check_window(file.data() + start, n, reference, rec);
        if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "window at " << start << ", " << n << " bytes";
            return;
        }
    }
}

TEST(SearchAgreement, RealEncodings_EveryWindow_LaterFrameSearchAndWalkAgreeWithTheExportedSearch) {
    SKIP_WITHOUT("lame");
    std::mt19937 rng(7);
    const std::string files[] = {
        fixtures::lame_signal("agree_vbr.mp3", "-V2", 20),
        fixtures::lame_signal("agree_vbr_low.mp3", "-V9 --resample 16", 20, 16000),
        fixtures::lame("agree_cbr32.mp3", "-b 32", 5),
        fixtures::lame("agree_mono.mp3", "-m m -V5", 5),
    };
    for (const std::string &path : files) {
        ASSERT_FALSE(path.empty());
        check_file(read_file(path), path, rng);
    }
}

TEST(SearchAgreement, PeerCorpus_EveryWindow_LaterFrameSearchAndWalkAgreeWithTheExportedSearch) {
    const std::vector<std::string> files = fixtures::peer_corpus_files();
    if (files.empty()) GTEST_SKIP() << "no peer corpus at ../shared/peer-corpus";
    std::mt19937 rng(11);
    for (const std::string &path : files) check_file(read_file(path), path, rng);
}

TEST(SearchAgreement, DamagedAndRandomBytes_EveryWindow_LaterFrameSearchAndWalkAgreeWithTheExportedSearch) {
    std::mt19937 rng(13);
    // Frames of several streams with bytes overwritten, so that headers of
    // other streams, bad headers and false syncs turn up everywhere.
    const build::Header kinds[] = {
        {}, {build::Version::Mpeg2, 3, 64, 22050}, {build::Version::Mpeg1, 2, 192, 48000},
        {build::Version::Mpeg25, 3, 32, 8000, false, 1}, {build::Version::Mpeg1, 1, 256, 32000}};
    for (const build::Header &h : kinds) {
        for (int round = 0; round < 20; ++round) {
            Bytes bytes;
            for (int i = 0; i < 40; ++i) {
                build::Header f = h;
                f.padding = rng() % 2;
                const Bytes one = build::frame(f, uint8_t(rng()));
                bytes.insert(bytes.end(), one.begin(), one.end());
            }
            for (int i = 0; i < round * 3; ++i) bytes[rng() % bytes.size()] = rng() % 3 ? 0xFF : uint8_t(rng());
            check_file(bytes, "damaged frames", rng);
        }
    }
    // Random bytes, thick with syncs, after one real frame that sets the reference.
    for (int round = 0; round < 50; ++round) {
        Bytes bytes = build::frame(kinds[round % 5]);
        for (int i = 0; i < 6000; ++i) bytes.push_back(rng() % 4 == 0 ? 0xFF : uint8_t(rng()));
        check_file(bytes, "random bytes", rng);
    }
}

}  // namespace
