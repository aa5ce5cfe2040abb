// No call reads past the bytes it is given: every offset and length of a few
// short streams, each copied to the end of an exactly-sized heap block (the
// sanitizer build turns any overread into a failure), with the results
// checked for consistency on the way.
#include <gtest/gtest.h>

#include "mp3/mp3_test_util.h"

namespace {

using build::Bytes;
using build::Header;
using build::Version;
using mp3test::ExactBlock;
using mp3test::put;

Header make(Version v, int layer, int kbps, int rate, int channels = 2) {
    Header h;
    h.version = v;
    h.layer = layer;
    h.bit_rate = kbps;
    h.sample_rate = rate;
    h.channels = channels;
    return h;
}

// Tag frames, short frames and frames of other streams in a row.
Bytes xing_then_short_frames() {
    build::XingTag t;
    t.lame = true;
    build::linear_toc(t.toc);
    return build::concat({build::xing_frame(Header{}, t), build::frames(make(Version::Mpeg1, 3, 32, 44100), 2)});
}

Bytes vbri_then_tiny_frames() {
    return build::concat({build::vbri_frame(make(Version::Mpeg2, 3, 64, 22050, 1), 10, 500),
                          build::frames(make(Version::Mpeg2, 3, 8, 24000, 1), 8)});
}

Bytes mixed_layers() {
    Bytes b = build::concat({build::frames(make(Version::Mpeg1, 1, 32, 48000), 3), build::junk(7),
                             build::frames(make(Version::Mpeg1, 2, 48, 48000), 2),
                             build::frames(make(Version::Mpeg25, 3, 8, 8000, 1), 2)});
    put(b, 20, {0xFF, 0xFB, 0x9C});  // a sync whose fields are bad
    return b;
}

// A 96-byte frame whose Xing tag reaches past it, then ordinary frames.
Bytes tag_past_short_frame() {
    Header roomy = make(Version::Mpeg1, 3, 320, 48000, 1);
    build::XingTag t;
    t.lame = true;
    Bytes b = build::xing_frame(roomy, t);
    b.resize(96);
    const Header small = make(Version::Mpeg1, 3, 32, 48000, 1);
    put(b, 0, small.bytes());
    Bytes rest = build::xing_frame(roomy, t);  // the tag bytes continue into the next frames
    rest.erase(rest.begin(), rest.begin() + 96);
    rest.resize(200);
    b.insert(b.end(), rest.begin(), rest.end());
    return build::concat({b, build::frames(small, 2)});
}

uint32_t be32(const uint8_t *p) { return build::word(p[0], p[1], p[2], p[3]); }

void check_result(const Mp3HeaderInfo &r, const uint8_t *p, uint32_t n) {
    ASSERT_LE(r.frame_offset, n);
    if (r.frame_offset == n) {
        ASSERT_EQ(r.frame_length, 0u);
        ASSERT_EQ(r.need_more_data, 0u);
        return;
    }
    ASSERT_LE(r.frame_offset + 4, n);
    uint32_t len = 0, rate = 0, br = 0, spf = 0;
    ASSERT_EQ(Mp3GetFrameSize(be32(p + r.frame_offset), &len, &rate, nullptr, &br, &spf), HEADER_VALID);
    ASSERT_EQ(len, r.frame_length);
    ASSERT_EQ(rate, r.sample_rate);
    ASSERT_EQ(br, r.bit_rate);
}

class EveryTruncation : public testing::TestWithParam<int> {};

TEST_P(EveryTruncation, AllCalls_EveryOffsetAndLength_StayInsideTheBytes) {
    const Bytes stream = GetParam() == 0   ? xing_then_short_frames()
                         : GetParam() == 1 ? vbri_then_tiny_frames()
                         : GetParam() == 2 ? mixed_layers()
                                           : tag_past_short_frame();
    // The reference is what the stream's own first frame gives.
    const Mp3HeaderInfo ref = mp3test::search(stream);
    ASSERT_EQ(ref.frame_offset, 0u);

    for (size_t off = 0; off < stream.size(); ++off) {
        const size_t rest = stream.size() - off;
        {
            const ExactBlock whole(stream.data() + off, rest);
            const uint8_t *p = whole.data.get();
            if (rest >= 4) {
                uint32_t len, rate, ch, br, spf;
                (void)Mp3GetFrameSize(be32(p), &len, &rate, &ch, &br, &spf);
            }
            if (rest >= 3) (void)mp3_check_next_frame_header(p, 0, 3, 44100);
            if (rest >= 10) (void)mp3_parser_get_id3_v2_size(p);
        }
        for (size_t n = 0; n <= rest; ++n) {
            const ExactBlock blk(stream.data() + off, n);
            const uint8_t *p = blk.data.get();
            const uint32_t len = blk.length();
            SCOPED_TRACE(testing::Message() << "offset " << off << " length " << n);
            check_result(mp3_parser_parse_frame_header(p, len, nullptr), p, len);
            check_result(mp3_parser_parse_frame_header(p, len, &ref), p, len);

            AudioFrameInfo first{};
            Mp3ParserFrame(&first, p, len);
            AudioFrameInfo later{};
            later.frame_count = 1;
            later.first_frame = ref;
            Mp3ParserFrame(&later, p, len);
            for (const AudioFrameInfo *rec : {&first, &later}) {
                if (rec->found) {
                    ASSERT_GE(rec->payload_offset, 4u);
                    ASSERT_LE(rec->payload_offset, len);
                } else {
                    ASSERT_TRUE(rec->payload_offset == 0 || rec->payload_offset == len);
                }
            }
            if (HasFatalFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, EveryTruncation, testing::Values(0, 1, 2, 3));

}  // namespace
