// Delivery's time stamps are time base + sample count * 1000000 / rate for
// every frame. The engine carries that quotient from frame to frame instead
// of dividing; here it is held to the formula itself, computed with a
// division for every frame, over long runs at every sample rate and frame
// size, and across changes of either, and through delivery itself.
#include <random>

#include "engine/engine_support.h"
#include "engine/sample_clock.h"

namespace {

using build::Bytes;
using build::Header;
using mp3p::SampleClock;

uint64_t formula(uint64_t samples, uint32_t rate) { return samples * 1000000u / rate; }

// samples * 1000000 as four 32-bit digits, most significant first, and its
// quotient and remainder by rate by long division: the formula for counts
// whose product does not fit 64 bits, on every target (no 128-bit type).
struct Exact {
    uint64_t quotient, remainder;
};
Exact exact_formula(uint64_t samples, uint32_t rate) {
    const uint64_t lo = (samples & 0xFFFFFFFFu) * 1000000u, hi = (samples >> 32) * 1000000u;
    const uint64_t mid = (lo >> 32) + (hi & 0xFFFFFFFFu);
    const uint32_t digits[4] = {uint32_t(0), uint32_t((hi >> 32) + (mid >> 32)), uint32_t(mid), uint32_t(lo)};
    uint64_t quotient = 0, rest = 0;
    for (const uint32_t d : digits) {
        const uint64_t part = rest << 32 | d;  // rest < rate < 2^32: fits
        quotient = quotient << 32 | part / rate;
        rest = part % rate;
    }
    return {quotient, rest};
}

constexpr uint32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr uint32_t kFrameSizes[] = {384, 576, 1152};

TEST(SampleClock, EveryRateAndFrameSize_TwentyHours_EqualsTheFormulaAtEveryFrame) {
    for (const uint32_t rate : kRates) {
        for (const uint32_t frame : kFrameSizes) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << frame << " samples");
            SampleClock c{};
            uint64_t samples = frame;
            mp3p::clock_start(c, samples, rate);
            ASSERT_EQ(c.us, formula(samples, rate));
            const uint64_t frames = uint64_t(rate) * 3600 * 20 / frame;  // twenty hours
            for (uint64_t i = 1; i < frames; ++i) {
                samples += frame;
                const uint64_t us = mp3p::clock_advance(c, samples, frame, rate);
                if (us != formula(samples, rate)) {
                    FAIL() << "frame " << i << ": " << us << " against " << formula(samples, rate);
                }
            }
        }
    }
}

TEST(SampleClock, RateAndFrameSizeChanging_EveryFrame_EqualsTheFormula) {
    std::mt19937 rng(3);
    SampleClock c{};
    uint64_t samples = 0;
    uint32_t rate = 44100, frame = 1152;
    for (int i = 0; i < 2000000; ++i) {
        if (rng() % 1000 == 0) rate = kRates[rng() % 9];
        if (rng() % 700 == 0) frame = kFrameSizes[rng() % 3];
        samples += frame;
        const uint64_t us = i == 0 ? (mp3p::clock_start(c, samples, rate), c.us)
                                   : mp3p::clock_advance(c, samples, frame, rate);
        ASSERT_EQ(us, formula(samples, rate)) << "frame " << i << " at " << rate << " Hz";
    }
}

TEST(SampleClock, StartAtAnyCount_EqualsTheFormula) {
    // Counts whose product with 1000000 no longer fits 64 bits are split.
    for (const uint64_t samples : {uint64_t(0), uint64_t(1), uint64_t(1152), uint64_t(1) << 40, uint64_t(1) << 44}) {
        for (const uint32_t rate : kRates) {
            SampleClock c{};
            mp3p::clock_start(c, samples, rate);
            const Exact exact = exact_formula(samples, rate);
            EXPECT_EQ(c.us, exact.quotient) << samples << " at " << rate;
            EXPECT_EQ(mp3p::clock_rest(c), exact.remainder) << samples << " at " << rate;
        }
    }
}

class Stamps : public enginetest::EngineTest {};

// Frames of changing rate and size, after a seek: each sample's stamp is the
// seek target plus the formula over the samples before it, at its own rate.
TEST_F(Stamps, Delivery_RatesAndLayersChanging_EveryStampByTheFormula) {
    std::mt19937 rng(9);
    const Header kinds[] = {{}, {build::Version::Mpeg1, 3, 128, 48000}, {build::Version::Mpeg1, 2, 192, 32000},
                            {build::Version::Mpeg2, 3, 64, 22050}, {build::Version::Mpeg1, 1, 256, 44100}};
    Bytes bytes;
    std::vector<Header> order;
    for (int run = 0; run < 40; ++run) {
        const Header h = kinds[rng() % 5];
        for (int i = 0; i < 50; ++i) {
            const Bytes f = build::frame(h);
            bytes.insert(bytes.end(), f.begin(), f.end());
            order.push_back(h);
        }
    }
    testhost::Host host = testhost::Host::memory(bytes);
    testhost::Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    uint64_t target = 0;  // a seek to 0 restarts the count at the first frame
    ASSERT_EQ(enginetest::seek(p.handle, target), RESULT_OK);
    uint64_t before = 0;  // samples of the frames before
    for (size_t k = 0; k < order.size(); ++k) {
        const testhost::Sample s = testhost::next_sample(host, p.handle);
        ASSERT_EQ(s.result, RESULT_OK) << k;
        // The stamp of frame k is the next_time_us computed after frame k - 1,
        // at frame k - 1's rate.
        const uint64_t expected = k == 0 ? 0 : formula(before, uint32_t(order[k - 1].sample_rate));
        ASSERT_EQ(s.time_us, expected) << "frame " << k;
        before += order[k].samples();
    }
}

}  // namespace
