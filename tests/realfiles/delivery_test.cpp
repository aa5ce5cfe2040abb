// Delivery of real files: one sample per frame, exactly the frames ffprobe
// lists, at its positions and sizes, with time stamps from the cumulative
// sample count. The information-tag frame is never delivered (ffprobe skips
// it too when it stands at the start of the file; behind leading junk
// ffprobe does not look for it and lists it as audio, we still skip it).
#include "realfiles/realfiles.h"

using realfiles::Recipe;
using realfiles::Session;

namespace {

class RealFileDelivery : public realfiles::RealFileParamTest {};

TEST_P(RealFileDelivery, Delivery_EncodedFile_SamplesAreFfprobePacketsOneForOne) {
    REAL_FILE_OR_SKIP(path, GetParam());
    const realfiles::Expect e = realfiles::derive(path);
    ASSERT_FALSE(e.packets.empty());
    Session s(path);
    ASSERT_EQ(s.result(), RESULT_OK);

    const double pts0 = e.packets.front().pts_time;
    size_t k = 0;
    for (; k < e.packets.size() + 4; ++k) {
        const int64_t before = s.host().position();
        const realfiles::Delivered d = s.next();
        if (d.result != RESULT_OK) {
            EXPECT_EQ(d.result, RESULT_END_OF_STREAM);
            EXPECT_EQ(d.flags, 0u);
            break;
        }
        ASSERT_LT(k, e.packets.size()) << "a sample beyond ffprobe's last packet, at " << d.pos;
        const realfiles::Packet &p = e.packets[k];
        ASSERT_EQ(before, p.pos) << "sample " << k;
        ASSERT_EQ(d.pos, p.pos) << "sample " << k;
        ASSERT_EQ(d.size, p.size) << "sample " << k;
        ASSERT_EQ(s.host().last_requested_size, p.size) << "sample " << k;
        ASSERT_TRUE(realfiles::is_file_bytes(d, e.bytes)) << "sample " << k;
        if (e.tag.present()) EXPECT_NE(uint64_t(d.pos), e.first_frame) << "the tag frame was delivered";
        ASSERT_EQ(d.time_us, e.time_us(k)) << "sample " << k;
        ASSERT_EQ(d.flags, k == 0 ? SAMPLE_FLAG_WHOLE | SAMPLE_FLAG_DISCONTINUITY : SAMPLE_FLAG_WHOLE)
            << "sample " << k;
        // ffprobe's time, printed rounded to the microsecond, against our truncated one.
        EXPECT_NEAR(double(d.time_us) / 1e6, p.pts_time - pts0, 1.5e-6) << "sample " << k;
    }
    EXPECT_EQ(k, e.packets.size());
    for (int i = 0; i < 3; ++i) {
        const realfiles::Delivered d = s.next();
        EXPECT_EQ(d.result, RESULT_END_OF_STREAM);
        EXPECT_EQ(d.flags, 0u);
    }
    EXPECT_EQ(s.host().buffers_released, 0);
}

INSTANTIATE_TEST_SUITE_P(Encoded, RealFileDelivery, ::testing::ValuesIn(realfiles::recipes()),
                         realfiles::recipe_name);

}  // namespace
