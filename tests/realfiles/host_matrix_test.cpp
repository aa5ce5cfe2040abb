// A matrix of host behaviours over the real files: reads that come short,
// fail, return nothing or claim more than was asked; seeks that fail; a Size
// that lies; buffers refused. Each row strikes at one stage of an instance's
// life (creation, delivery, one seek, the duration scan), and for every call
// of that stage in turn where it can strike at more than one. Each time:
// every call made under the fault answers with a result code it may give,
// nothing delivered is other than the file's own frames with the time stamps
// their count gives, and once the host behaves again the instance seeks,
// delivers and deletes with nothing left behind.
#include <algorithm>
#include <set>

#include "realfiles/realfiles.h"

using realfiles::Delivered;
using realfiles::Expect;
using realfiles::Session;
using testhost::FileFaults;
using testhost::Memory;
using testhost::ReadFailure;

namespace {

enum class Stage { Open, Delivery, Seek, Scan };

enum class What {
    ReadFails,       // the n-th read of the stage fails as `failure` says
    ReadsFailFrom,   // every read from the n-th on fails
    ShortReads,      // every read serves at most `param` bytes
    SeekFails,       // the n-th seek of the stage fails
    AllSeeksFail,
    SizeAnswers,     // Size answers `size(the file's length)`
    BufferRefused,   // the n-th buffer request of the stage is refused
    BuffersRefused,  // every buffer request is refused for `param` calls
};

struct Row {
    const char *name;
    Stage stage;
    What what;
    ReadFailure failure = ReadFailure::Error;
    int64_t param = 0;
    int64_t (*size)(int64_t length) = nullptr;
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

constexpr int64_t k4GiB = int64_t(1) << 32;

const Row kRows[] = {
    {"OpenReadFails", Stage::Open, What::ReadFails},
    {"OpenReadReturnsNothing", Stage::Open, What::ReadFails, ReadFailure::Nothing},
    {"OpenReadClaimsMore", Stage::Open, What::ReadFails, ReadFailure::TooMany},
    {"OpenReadsFailFromThenOn", Stage::Open, What::ReadsFailFrom},
    {"OpenReadsOneByte", Stage::Open, What::ShortReads, ReadFailure::Error, 1},
    {"OpenReadsAtMost1000", Stage::Open, What::ShortReads, ReadFailure::Error, 1000},
    {"OpenSeekFails", Stage::Open, What::SeekFails},
    {"OpenAllSeeksFail", Stage::Open, What::AllSeeksFail},
    {"SizeZero", Stage::Open, What::SizeAnswers, ReadFailure::Error, 0, [](int64_t) { return int64_t(0); }},
    {"SizeOneShort", Stage::Open, What::SizeAnswers, ReadFailure::Error, 0, [](int64_t n) { return n - 1; }},
    {"SizeHalf", Stage::Open, What::SizeAnswers, ReadFailure::Error, 0, [](int64_t n) { return n / 2; }},
    {"SizeTooLarge", Stage::Open, What::SizeAnswers, ReadFailure::Error, 0, [](int64_t n) { return n + 1000; }},
    {"SizeBeyond4GiB", Stage::Open, What::SizeAnswers, ReadFailure::Error, 0, [](int64_t n) { return n + k4GiB; }},
    {"DeliveryReadFails", Stage::Delivery, What::ReadFails},
    {"DeliveryReadReturnsNothing", Stage::Delivery, What::ReadFails, ReadFailure::Nothing},
    {"DeliveryReadClaimsMore", Stage::Delivery, What::ReadFails, ReadFailure::TooMany},
    {"DeliveryReadsFailFromThenOn", Stage::Delivery, What::ReadsFailFrom},
    {"DeliveryReadsAtMost100", Stage::Delivery, What::ShortReads, ReadFailure::Error, 100},
    {"DeliveryBufferRefused", Stage::Delivery, What::BufferRefused},
    {"DeliveryBuffersRefusedThrice", Stage::Delivery, What::BuffersRefused, ReadFailure::Error, 3},
    {"SeekHostSeekFails", Stage::Seek, What::SeekFails},
    {"ScanReadFails", Stage::Scan, What::ReadFails},
    {"ScanReadReturnsNothing", Stage::Scan, What::ReadFails, ReadFailure::Nothing},
    {"ScanReadClaimsMore", Stage::Scan, What::ReadFails, ReadFailure::TooMany},
    {"ScanReadsAtMost1000", Stage::Scan, What::ShortReads, ReadFailure::Error, 1000},
    {"ScanSeekFails", Stage::Scan, What::SeekFails},
    {"ScanAllSeeksFail", Stage::Scan, What::AllSeeksFail},
};

constexpr size_t kDeliveredBefore = 5;  // frames played before a delivery or seek fault
constexpr int kDeliverySweep = 6;       // delivery faults strike at call 1 to 6 of the stage
constexpr int kCallsUnderFault = 8;

// The calls a stage makes on a clean host, as counted by the host.
struct Calls {
    int reads = 0, seeks = 0;
};
Calls calls_of(const testhost::Host &h) { return {h.reads, h.seeks}; }

// The faults of a row at call n of a stage that starts after `base`.
void arm(FileFaults &f, const Row &row, const Calls &base, int n, int64_t length) {
    f.read_failure = row.failure;
    switch (row.what) {
    case What::ReadFails: f.fail_read_call = base.reads + n; break;
    case What::ReadsFailFrom: f.fail_reads_from = base.reads + n; break;
    case What::ShortReads: f.max_read = uint32_t(row.param); break;
    case What::SeekFails: f.fail_seek_call = base.seeks + n; break;
    case What::AllSeeksFail: f.fail_all_seeks = true; break;
    case What::SizeAnswers:
        if (row.size(length) == 0) f.zero_size = true;
        else f.size_override = row.size(length);
        break;
    case What::BufferRefused:
    case What::BuffersRefused: break;  // the host's buffer side, set by the delivery stage
    }
}

// How many places a row can strike at in a stage of a clean host.
int sweep_of(const Row &row, const Calls &stage_calls) {
    switch (row.what) {
    case What::ReadFails:
    case What::ReadsFailFrom: return row.stage == Stage::Delivery ? kDeliverySweep : stage_calls.reads;
    case What::SeekFails: return stage_calls.seeks;
    case What::BufferRefused: return 3;
    default: return 1;
    }
}

// What the file's frames are, by position.
struct Frames {
    const Expect &e;
    std::set<int64_t> starts;
    explicit Frames(const Expect &expect) : e(expect) {
        for (const realfiles::Packet &p : e.packets) starts.insert(p.pos);
        if (e.tag.present()) starts.insert(int64_t(e.first_frame));  // a degraded open may not skip it
    }
};

// A run of samples from one seek target: every sample a frame of the file
// (whole, or its first bytes when `cut_allowed`), each after the first one
// where the previous ended unless a failure came between, time stamps from
// the samples delivered since the target.
class SampleRun {
public:
    SampleRun(const Frames &f, uint64_t target) : f_(f), target_(target) {}

    ::testing::AssertionResult add(const Delivered &d, bool cut_allowed) {
        if (!f_.starts.count(d.pos)) return ::testing::AssertionFailure() << "a sample at " << d.pos << ", no frame there";
        if (!realfiles::is_file_bytes(d, f_.e.bytes)) return ::testing::AssertionFailure() << "not the file's bytes";
        const realfiles::FrameHeader h = realfiles::decode_header(d.data.data());
        if (d.size != h.length && !(cut_allowed && d.size < h.length))
            return ::testing::AssertionFailure() << "a sample of " << d.size << " bytes from a frame of " << h.length;
        if (count_ != 0 && !gap_ && d.pos != next_)
            return ::testing::AssertionFailure() << "a sample at " << d.pos << " where " << next_ << " was due";
        const uint64_t expected = target_ + samples_ * 1000000u / h.sample_rate;
        if (d.time_us != expected)
            return ::testing::AssertionFailure() << "time " << d.time_us << " at " << d.pos << ", " << expected << " due";
        const uint32_t flags = count_ == 0 ? SAMPLE_FLAG_WHOLE | SAMPLE_FLAG_DISCONTINUITY : SAMPLE_FLAG_WHOLE;
        if (d.flags != flags) return ::testing::AssertionFailure() << "flags " << d.flags << " at " << d.pos;
        samples_ += h.samples;
        next_ = d.pos + h.length;
        gap_ = d.size != h.length;
        ++count_;
        return ::testing::AssertionSuccess();
    }
    void failure_between() { gap_ = true; }
    size_t count() const { return count_; }
    int64_t next() const { return next_; }

private:
    const Frames &f_;
    uint64_t target_;
    uint64_t samples_ = 0;
    int64_t next_ = 0;
    bool gap_ = false;
    size_t count_ = 0;
};

int failures_so_far() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

bool allowed_create_result(int32_t r) {
    return r == RESULT_OK || r == RESULT_ERROR || r == RESULT_NOT_RECOGNISED || r == RESULT_NO_MEMORY;
}

// Plays from a seek target to the end, or `limit` samples. Returns the samples.
std::vector<Delivered> play_from(Session &s, const Frames &f, uint64_t target, size_t limit) {
    SampleRun run(f, target);
    std::vector<Delivered> got;
    for (size_t i = 0; i < limit; ++i) {
        Delivered d = s.next();
        if (d.result != RESULT_OK) {
            EXPECT_EQ(d.result, RESULT_END_OF_STREAM);
            break;
        }
        const ::testing::AssertionResult ok = run.add(d, false);
        EXPECT_TRUE(ok) << "sample " << i << " after a seek to " << target;
        if (!ok) break;
        got.push_back(std::move(d));
    }
    return got;
}

// Once the host behaves again: a seek to the start delivers the file (its
// exact frame list when the open went unharmed), a seek to the middle lands
// on a frame, and the instance deletes cleanly.
void expect_recovers(Session &s, const Frames &f, bool exact_open) {
    s.host().faults = {};
    s.host().fail_next_buffer = s.host().fail_all_buffers = false;
    const Expect &e = f.e;
    uint64_t t = 0;
    ASSERT_EQ(s.seek(t), RESULT_OK);
    const std::vector<Delivered> all = play_from(s, f, 0, e.packets.size() + 10);
    if (exact_open) {
        ASSERT_EQ(all.size(), e.packets.size());
        for (size_t k = 0; k < all.size(); ++k) ASSERT_EQ(all[k].pos, e.packets[k].pos) << "sample " << k;
    } else {
        EXPECT_FALSE(all.empty());
    }
    t = s.track_duration() / 2;
    const uint64_t target = t;
    ASSERT_EQ(s.seek(t), RESULT_OK);
    EXPECT_EQ(t, target);
    const std::vector<Delivered> middle = play_from(s, f, target, 20);
    // A host that claimed a larger file sends the middle past its real end.
    if (exact_open) EXPECT_EQ(middle.size(), 20u);
    EXPECT_EQ(s.destroy(), RESULT_OK);
    EXPECT_EQ(s.host().closes, 1);
    EXPECT_EQ(Memory::live_blocks(), 0);
}

class HostMatrix : public realfiles::RealFileTest, public ::testing::WithParamInterface<Row> {
protected:
    void open_stage(const Frames &f, int n) {
        FileFaults faults;
        arm(faults, GetParam(), Calls{}, n, int64_t(f.e.bytes.size()));
        Session s(f.e.path, faults);
        const int32_t r = s.result();
        EXPECT_TRUE(allowed_create_result(r)) << r;
        if (r != RESULT_OK) {
            EXPECT_EQ(s.handle(), nullptr);
            EXPECT_EQ(s.host().opens, 1);
            EXPECT_EQ(s.host().closes, 1);
            EXPECT_FALSE(s.host().is_open());
            EXPECT_EQ(Memory::live_blocks(), 0);
            return;
        }
        expect_recovers(s, f, false);
    }

    void delivery_stage(const Frames &f, int n) {
        const Row &row = GetParam();
        const Expect &e = f.e;
        Session s(e.path);
        ASSERT_EQ(s.result(), RESULT_OK);
        SampleRun run(f, 0);
        for (size_t k = 0; k < kDeliveredBefore; ++k) ASSERT_TRUE(run.add(s.next(), false)) << "sample " << k;
        arm(s.host().faults, row, calls_of(s.host()), n, int64_t(e.bytes.size()));
        for (int call = 0; call < kCallsUnderFault; ++call) {
            s.host().fail_next_buffer = row.what == What::BufferRefused && call == n - 1;
            s.host().fail_all_buffers = row.what == What::BuffersRefused && call < row.param;
            const Delivered d = s.next();
            if (d.result == RESULT_OK) {
                ASSERT_TRUE(run.add(d, row.what == What::ShortReads)) << "call " << call << " under the fault";
                continue;
            }
            EXPECT_TRUE(d.result == RESULT_END_OF_STREAM || d.result == RESULT_NO_MEMORY) << d.result;
            EXPECT_EQ(d.flags, 0u);
            // A refused buffer loses nothing: the frame it was for comes with the next call.
            if (d.result != RESULT_NO_MEMORY) run.failure_between();
        }
        // The host behaves again: delivery goes on with frames of the file, stamped by their count.
        s.host().faults = {};
        s.host().fail_all_buffers = false;
        for (int call = 0; call < 5; ++call) {
            const Delivered d = s.next();
            if (d.result != RESULT_OK) {
                EXPECT_EQ(d.result, RESULT_END_OF_STREAM);
                run.failure_between();
                continue;
            }
            ASSERT_TRUE(run.add(d, false)) << "call " << call << " after the fault";
        }
        expect_recovers(s, f, true);
    }

    void seek_stage(const Frames &f, int n) {
        const Expect &e = f.e;
        Session s(e.path);
        ASSERT_EQ(s.result(), RESULT_OK);
        SampleRun run(f, 0);
        for (size_t k = 0; k < kDeliveredBefore; ++k) ASSERT_TRUE(run.add(s.next(), false));
        const uint64_t duration = s.track_duration();
        const Calls base = calls_of(s.host());
        arm(s.host().faults, GetParam(), base, n, int64_t(e.bytes.size()));
        uint64_t t = duration / 2;
        const int32_t r = s.seek(t);
        s.host().faults = {};
        // The file did not move: the seek must say so and change nothing.
        EXPECT_EQ(r, RESULT_ERROR) << "a seek the host could not make was reported done";
        EXPECT_EQ(t, duration / 2);
        const Delivered d = s.next();
        EXPECT_TRUE(run.add(d, false)) << "delivery does not go on where it was";
        expect_recovers(s, f, true);
    }

    void scan_stage(const Frames &f, int n) {
        const Expect &e = f.e;
        Session s(e.path);
        ASSERT_EQ(s.result(), RESULT_OK);
        arm(s.host().faults, GetParam(), calls_of(s.host()), n, int64_t(e.bytes.size()));
        s.track_duration();
        s.host().faults = {};
        s.track_duration();
        expect_recovers(s, f, true);
    }

    // The calls a clean host sees in the row's stage.
    static Calls clean_stage_calls(const Expect &e, Stage stage) {
        Session s(e.path);
        if (s.result() != RESULT_OK) return {};
        if (stage == Stage::Open) return calls_of(s.host());
        const Calls before = calls_of(s.host());
        if (stage == Stage::Scan) s.track_duration();
        if (stage == Stage::Seek) {
            uint64_t t = 0;
            s.seek(t);
        }
        return {s.host().reads - before.reads, s.host().seeks - before.seeks};
    }
};

TEST_P(HostMatrix, EveryFileEveryCall_ResultCodesFileFramesAndARecoveredInstance) {
    const Row &row = GetParam();
    SKIP_WITHOUT("ffprobe");
    int files = 0;
    for (const realfiles::Recipe &recipe : realfiles::recipes()) {
        if (!fixtures::have_tool(recipe.tool)) continue;
        const std::string path = recipe.make();
        if (path.empty()) continue;
        const Expect e = realfiles::derive(path);
        if (e.packets.size() < 40) continue;
        ++files;
        const Frames f(e);
        const int sweep = sweep_of(row, clean_stage_calls(e, row.stage));
        for (int n = 1; n <= sweep; ++n) {
            SCOPED_TRACE(recipe.name + ", call " + std::to_string(n) + " of the stage");
            Memory::reset();
            const int failures = failures_so_far();
            switch (row.stage) {
            case Stage::Open: open_stage(f, n); break;
            case Stage::Delivery: delivery_stage(f, n); break;
            case Stage::Seek: seek_stage(f, n); break;
            case Stage::Scan: scan_stage(f, n); break;
            }
            EXPECT_EQ(Memory::live_blocks(), 0);
            // One file's first failure says enough; go on with the next file.
            if (failures_so_far() != failures) break;
        }
    }
    if (files == 0) GTEST_SKIP() << "no real file could be made";
}

INSTANTIATE_TEST_SUITE_P(Rows, HostMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

}  // namespace
