// Half-hour files without an information-tag frame, in which tens of
// thousands of frames fall on chunk boundaries every way and frame bodies
// hold false syncs: every scan locates exactly the frames that sample
// delivery delivers. The begin-point search its first frame, the probe every
// frame it sees in each of its three segments, the seek-table scan all of
// them; so the scan's duration is the sum of ffprobe's packets, every index
// entry is the frame that reaches its second, and a constant bit rate stays
// constant.
#include <algorithm>
#include <sstream>

#include "host/scan_recorder.h"
#include "index/index_table.h"
#include "realfiles/realfiles.h"

using realfiles::Expect;

namespace {

constexpr uint64_t kSegmentBytes = 32768;  // the probe's segments: two chunks each

struct LongCase {
    const char *recipe;
    bool constant;           // encoded at a constant bit rate
    uint32_t nominal_kbps;   // the bit rate asked for, when constant
};
void PrintTo(const LongCase &c, std::ostream *os) { *os << c.recipe; }

const LongCase kCases[] = {
    {"long_vbr_mpeg1_30m", false, 0},
    {"long_vbr_mpeg2_30m", false, 0},
    {"long_cbr_mpeg1_30m", true, 128},
    {"long_cbr_mpeg2_30m", true, 64},
};

// ffprobe's own packet durations, summed, in samples at the stream's rate.
uint64_t ffprobe_samples(const std::string &path, uint32_t sample_rate) {
    const std::string base = fixtures::run("ffprobe -v error -select_streams a:0 -show_entries stream=time_base "
                                           "-of csv=p=0 '" + path + "' 2>/dev/null");
    unsigned long long num = 0, den = 0;
    if (std::sscanf(base.c_str(), "%llu/%llu", &num, &den) != 2 || num == 0 || den == 0) return 0;
    std::istringstream in(fixtures::run("ffprobe -v error -select_streams a:0 -show_entries packet=duration "
                                        "-of csv=p=0 '" + path + "' 2>/dev/null"));
    unsigned long long sum = 0, d = 0;
    while (in >> d) sum += d;
    return sum * num * sample_rate / den;
}

// Bytes a frame needs inside a window before the frame callback settles it:
// a Layer III frame its information-tag area (side information and 116
// bytes) or else all of itself, any other frame its header.
uint64_t settle_bytes(const std::vector<uint8_t> &bytes, int64_t pos) {
    const realfiles::FrameHeader h = realfiles::decode_header(&bytes[pos]);
    if (h.layer != 3) return 4;
    return std::min<uint64_t>(h.length, 4 + realfiles::side_info_size(h) + 116);
}

// The delivered frames a scan of [from, to) can see whole enough to settle.
std::vector<int64_t> seen_in(const std::vector<int64_t> &delivered, const std::vector<uint8_t> &bytes,
                             uint64_t from, uint64_t to) {
    std::vector<int64_t> out;
    for (int64_t pos : delivered)
        if (uint64_t(pos) >= from && uint64_t(pos) + settle_bytes(bytes, pos) <= to) out.push_back(pos);
    return out;
}

// How a scan's list differs from the frames it should have located.
std::string difference(const std::vector<int64_t> &located, const std::vector<int64_t> &expected) {
    std::vector<int64_t> extra, missed;
    std::set_difference(located.begin(), located.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    std::set_difference(expected.begin(), expected.end(), located.begin(), located.end(), std::back_inserter(missed));
    std::ostringstream os;
    os << located.size() << " located, " << expected.size() << " expected: " << extra.size() << " false, "
       << missed.size() << " missed";
    if (!extra.empty()) os << "; first false at " << extra.front();
    if (!missed.empty()) os << "; first missed at " << missed.front();
    return os.str();
}

class ExactScan : public ::testing::TestWithParam<LongCase> {
protected:
    void SetUp() override { testhost::Memory::reset(); }
    void TearDown() override { EXPECT_EQ(testhost::Memory::live_blocks(), 0); }
};

TEST_P(ExactScan, EveryScan_LongFileWithoutTagFrame_LocatesExactlyTheDeliveredFrames) {
    const LongCase &c = GetParam();
    REAL_FILE_OR_SKIP(path, realfiles::recipe(c.recipe));
    const Expect e = realfiles::derive(path);
    ASSERT_FALSE(e.tag.present());
    ASSERT_GE(e.samples_before(e.packets.size()), 1800u * e.sample_rate) << "shorter than half an hour";

    testhost::Host host = testhost::Host::file(path);
    testhost::RecordingEngine r(host);
    ASSERT_EQ(r.open_result, RESULT_OK);
    const AudioParserBase &engine = r.engine;
    if (c.constant) {
        EXPECT_EQ(engine.cbr, 1u);
        EXPECT_EQ(engine.avg_bit_rate, c.nominal_kbps * 1000);
    } else {
        EXPECT_EQ(engine.cbr, 0u);
    }
    // Run for a constant bit rate too, though a host's query would not: the
    // scan must locate the frames whatever the stream.
    ASSERT_EQ(r.seek_table_scan(), RESULT_OK);
    const std::vector<int64_t> delivered = r.deliver_all();

    std::vector<int64_t> packets;
    for (const realfiles::Packet &p : e.packets) packets.push_back(p.pos);
    ASSERT_TRUE(delivered == packets) << "delivery and ffprobe disagree: " << difference(delivered, packets);
    ASSERT_EQ(r.scans.size(), 3u) << "begin point, probe, seek table";

    const std::vector<int64_t> first{delivered.front()};
    EXPECT_TRUE(r.scans[0] == first) << "begin point: " << difference(r.scans[0], first);

    // The probe reads two chunks at the start, two in the middle and two at
    // the end of the span; it must locate every frame it can settle in them.
    const uint64_t begin = engine.data_begin, span = engine.data_end - begin;
    ASSERT_GE(span, 3 * kSegmentBytes);
    const uint64_t skip = (span - 3 * kSegmentBytes) / 2;
    std::vector<int64_t> probe_expected;
    for (int segment = 0; segment < 3; ++segment) {
        const uint64_t from = begin + segment * (kSegmentBytes + skip);
        const uint64_t to = from + kSegmentBytes;
        const std::vector<int64_t> seen = seen_in(delivered, e.bytes, from, to);
        probe_expected.insert(probe_expected.end(), seen.begin(), seen.end());
    }
    EXPECT_TRUE(r.scans[1] == probe_expected) << "probe: " << difference(r.scans[1], probe_expected);

    EXPECT_TRUE(r.scans[2] == delivered) << "seek table: " << difference(r.scans[2], delivered);
    if (c.constant) return;

    // The duration of every sample counted, and entry k the frame holding sample k * rate - 1.
    const uint64_t total = ffprobe_samples(path, e.sample_rate);
    ASSERT_GT(total, 0u);
    EXPECT_EQ(engine.duration_us, total / e.sample_rate * 1000000 + total % e.sample_rate * 1000000 / e.sample_rate)
        << "ffprobe: " << total << " samples";
    ASSERT_NE(engine.index_table, nullptr);
    uint64_t before = 0;
    size_t frame = 0;
    size_t wrong = 0;
    std::ostringstream first_wrong;
    for (uint64_t k = 0; k * e.sample_rate <= total; ++k) {
        const uint64_t sample = k == 0 ? 0 : k * e.sample_rate - 1;
        while (before + e.packets[frame].header.samples <= sample) before += e.packets[frame++].header.samples;
        uint64_t position = 0;
        ASSERT_EQ(AudioIndexTableGetItem(engine.index_table, uint32_t(k), &position), RESULT_OK);
        if (int64_t(position) != e.packets[frame].pos && wrong++ == 0)
            first_wrong << "entry " << k << " at " << position << ", frame " << frame << " at " << e.packets[frame].pos;
    }
    EXPECT_EQ(wrong, 0u) << first_wrong.str();
}

INSTANTIATE_TEST_SUITE_P(HalfHour, ExactScan, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LongCase> &info) { return std::string(info.param.recipe); });

}  // namespace
