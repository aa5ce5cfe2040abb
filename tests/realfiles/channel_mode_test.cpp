// The four channel modes of real encoder output, through properties, the
// stream description and delivery, beside ffprobe's channels and channel
// layout and mutagen's mode. Only a dual-channel file shows that mode bits
// 10 mean two channels: no other test file has them.
#include "realfiles/realfiles.h"

using realfiles::Delivered;
using realfiles::Session;

namespace {

struct ModeCase {
    const char *recipe;
    uint32_t mode;        // the header's mode bits: 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    uint32_t channels;
    const char *layout;   // ffprobe's channel_layout
};

void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.recipe; }

class ChannelMode : public ::testing::TestWithParam<ModeCase> {
protected:
    void SetUp() override { testhost::Memory::reset(); }
    void TearDown() override { EXPECT_EQ(testhost::Memory::live_blocks(), 0); }
};

// One field of ffprobe's description of the first audio stream.
std::string ffprobe_field(const std::string &path, const std::string &field) {
    std::string out = fixtures::run("ffprobe -v error -select_streams a:0 -show_entries stream=" + field +
                                    " -of default=nw=1:nk=1 '" + path + "' 2>/dev/null");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST_P(ChannelMode, EncodedFile_ChannelsModeAndFrames_AsFfprobeAndMutagenSeeThem) {
    const ModeCase &c = GetParam();
    REAL_FILE_OR_SKIP(path, realfiles::recipe(c.recipe));
    SKIP_WITHOUT("mutagen");
    const realfiles::Expect e = realfiles::derive(path);
    ASSERT_FALSE(e.packets.empty());

    // The oracles agree with the row first.
    EXPECT_EQ(ffprobe_field(path, "channels"), std::to_string(c.channels));
    EXPECT_EQ(ffprobe_field(path, "channel_layout"), c.layout);
    EXPECT_EQ(fixtures::run("/usr/bin/python3 -c 'import sys, mutagen.mp3; print(mutagen.mp3.MP3(sys.argv[1]).info.mode)' '" +
                            path + "'"),
              std::to_string(c.mode) + "\n");

    Session s(path);
    ASSERT_EQ(s.result(), RESULT_OK);
    EXPECT_EQ(s.channels(), c.channels);
    Mp3StreamInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(MP3ParserGetStreamInfo(s.handle(), &info), RESULT_OK);
    EXPECT_EQ(info.channel_mode, c.mode);
    EXPECT_EQ(info.channels, c.channels);

    // Every frame ffprobe lists, each of the file's mode, and nothing else.
    int32_t end = 0;
    const std::vector<Delivered> got = s.play(e.packets.size() + 10, &end);
    EXPECT_EQ(end, RESULT_END_OF_STREAM);
    ASSERT_EQ(got.size(), e.packets.size());
    for (size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k].pos, e.packets[k].pos) << "sample " << k;
        ASSERT_EQ(got[k].size, e.packets[k].size) << "sample " << k;
        ASSERT_EQ(uint32_t(got[k].data[3] >> 6), c.mode) << "sample " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Encoded, ChannelMode,
                         ::testing::Values(ModeCase{"lame_stereo", 0, 2, "stereo"},
                                           ModeCase{"lame_cbr128", 1, 2, "stereo"},
                                           ModeCase{"lame_dual_channel", 2, 2, "stereo"},
                                           ModeCase{"lame_mpeg25_11k_mono", 3, 1, "mono"}),
                         [](const ::testing::TestParamInfo<ModeCase> &info) { return std::string(info.param.recipe); });

}  // namespace
