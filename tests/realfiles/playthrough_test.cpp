// The contract of CREATE_FLAG_ACCURATE_SEEK, as a property over damaged and
// edited real files: after a seek to t returns RESULT_OK, the samples that
// follow equal, sample for sample (offset, size, bytes and time stamp), what
// the same instance delivers when it plays from the start, beginning with
// the frame that holds t in that playthrough (the first frame whose
// successor is stamped after t, or the last frame); the time written back is
// that frame's stamp. The playthrough, resynchronisations included, is the
// truth: a frame it skips is not counted, a frame it delivers is.
//
// For each variant: play from the start once (calling again after an end
// of stream while the file is not read to its end, as a host that plays past
// damage does); then seek to every frame start, every frame start - 1 us, 0,
// the duration and beyond, and compare the next three samples. Without and
// with the duration query made first, and in instances that import an index
// image, partial and whole.
#include <algorithm>
#include <functional>
#include <random>

#include "build/builder.h"
#include "interface/parser_instance.h"
#include "realfiles/realfiles.h"

using realfiles::Delivered;
using realfiles::Expect;
using realfiles::Recipe;
using realfiles::Session;

namespace {

constexpr uint32_t kAccurate = CREATE_FLAG_ACCURATE_SEEK;
constexpr size_t kCompared = 3;  // samples compared after each seek

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- the variants

struct Frame {
    size_t pos, size;
};

// The audio frames of an undamaged file, from ffprobe's packets.
std::vector<Frame> frames_of(const Expect &e) {
    std::vector<Frame> out;
    for (const realfiles::Packet &p : e.packets) out.push_back({size_t(p.pos), p.size});
    return out;
}

// Bytes without a sync (no 0xFF), but with false syncs FF 00 now and then.
Bytes junk(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (uint8_t &b : out) b = uint8_t(rng() % 255);
    for (size_t i = 97; i + 1 < n; i += 1009) out[i] = 0xFF, out[i + 1] = 0x00;
    return out;
}

// A header with another bit-rate index and padding bit; 0 when that is no valid header.
Bytes retimed_header(const uint8_t *header, int bit_index, int padding) {
    Bytes h(header, header + 4);
    h[2] = uint8_t((h[2] & 0x0D) | bit_index << 4 | padding << 1);
    return realfiles::decode_header(h.data()).valid ? h : Bytes{};
}

// A frame given another header (bit-rate index, padding) and a body cut or
// filled with zeros to the length that header says.
void rewrite_frame(Bytes &out, const Bytes &b, const Frame &f, int bit_index, int padding) {
    const Bytes h = retimed_header(&b[f.pos], bit_index, padding);
    const size_t n = realfiles::decode_header(h.data()).length;
    out.insert(out.end(), h.begin(), h.end());
    const size_t body = std::min(n, f.size) - 4;
    out.insert(out.end(), b.begin() + f.pos + 4, b.begin() + f.pos + 4 + body);
    out.resize(out.size() + (n - 4 - body), 0);
}

// A few frames from k on at a higher bit rate and later, from k + 150 on, a
// few at a lower one, the bytes they gain and lose equal to the length of
// the frames between: the file keeps its length and its count of frames,
// and each frame in between lies where its bit rate puts the frame after
// it (for 128 kbit/s: four of 160 and five of 96 or so). Empty when no bit
// rates and paddings come out so.
Bytes bit_rate_swap(const Bytes &b, const std::vector<Frame> &f, size_t k) {
    const size_t later = k + 150;
    if (later + 10 >= f.size() || realfiles::decode_header(&b[f[k].pos]).layer == 1) return {};
    const int index = b[f[k].pos + 2] >> 4;
    auto length = [&](size_t frame, int i, int pad) {
        const Bytes h = retimed_header(&b[f[frame].pos], i, pad);
        return h.empty() ? int64_t(-1) : int64_t(realfiles::decode_header(h.data()).length);
    };
    // n frames from `from` at bit-rate index i, the first `pads` padded: the bytes they gain.
    auto gain = [&](size_t from, size_t n, int i, size_t pads) {
        int64_t g = 0;
        for (size_t j = 0; j < n; ++j) {
            const int64_t len = length(from + j, i, j < pads ? 1 : 0);
            if (len < 0) return INT64_MIN;
            g += len - int64_t(f[from + j].size);
        }
        return g;
    };
    struct Block {
        size_t n = 0, pads = 0;
        int index = 0;
    };
    auto find = [&](size_t from, int64_t wanted, int step) {
        for (int i = index + step; i > 0 && i < 15; i += step)
            for (size_t n = 1; n <= 8; ++n)
                for (size_t pads = 0; pads <= n; ++pads)
                    if (gain(from, n, i, pads) == wanted) return Block{n, pads, i};
        return Block{};
    };
    const int64_t shift = int64_t(f[k + 10].size);
    const Block up = find(k, shift, 1), down = find(later, -shift, -1);
    if (up.n == 0 || down.n == 0) return {};
    Bytes out(b.begin(), b.begin() + f[0].pos);
    for (size_t i = 0; i < f.size(); ++i) {
        const Block *block = i >= k && i < k + up.n ? &up : i >= later && i < later + down.n ? &down : nullptr;
        if (block != nullptr) {
            const size_t j = i - (block == &up ? k : later);
            rewrite_frame(out, b, f[i], block->index, j < block->pads ? 1 : 0);
        } else {
            out.insert(out.end(), b.begin() + f[i].pos, b.begin() + f[i].pos + f[i].size);
        }
    }
    out.insert(out.end(), b.begin() + f.back().pos + f.back().size, b.end());
    return out;
}

// The padding moved, from k on, a few times: a frame without padding gets
// it, and the padded frame ten frames later loses it, so that the frames in
// between lie one byte later than the rule puts them and the totals stay.
// Empty when the frames are not padded that way (lame's VBR never pads).
Bytes shifted_padding(const Bytes &b, const std::vector<Frame> &f, size_t k) {
    auto padded = [&](size_t i) { return ((b[f[i].pos + 2] >> 1) & 1) == 1; };
    std::vector<int> change(f.size(), 0);
    int moved = 0;
    for (size_t i = k; i + 10 < f.size() && moved < 3; ++i) {
        if (padded(i) || !padded(i + 10)) continue;
        change[i] = 1;
        change[i + 10] = -1;
        ++moved;
        i += 10;
    }
    if (moved == 0) return {};
    Bytes out(b.begin(), b.begin() + f[0].pos);
    for (size_t i = 0; i < f.size(); ++i) {
        if (change[i] == 0) {
            out.insert(out.end(), b.begin() + f[i].pos, b.begin() + f[i].pos + f[i].size);
        } else {
            rewrite_frame(out, b, f[i], b[f[i].pos + 2] >> 4, change[i] > 0 ? 1 : 0);
        }
    }
    out.insert(out.end(), b.begin() + f.back().pos + f.back().size, b.end());
    return out;
}

// A second file, with its own ID3v2 tag, after the first.
Bytes appended(const Bytes &b) {
    Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x08, 0x00};  // 1024 bytes of body
    const Bytes frame = {'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0, 0, 'S', 'e', 'c', 'o', 'n'};
    tag.insert(tag.end(), frame.begin(), frame.end());
    tag.resize(10 + 1024, 0);
    Bytes out = b;
    out.insert(out.end(), tag.begin(), tag.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The bytes of another recipe's file after these.
Bytes with(const Bytes &b, const char *recipe) {
    const std::string other = realfiles::recipe(recipe).make();
    if (other.empty()) return {};
    Bytes out = b;
    const Bytes more = testhost::read_file(other);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

struct Variant {
    std::string name;
    std::function<Bytes(const Bytes &, const std::vector<Frame> &)> make;
};

// Damage of every kind at once, drawn from a seed: bits flipped, headers
// zeroed, bytes inserted (junk with false syncs) and bytes cut out, in the
// audio, five times over.
Bytes random_damage(const Bytes &b, const std::vector<Frame> &f, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out = b;
    const size_t first = f.front().pos;
    for (int n = 0; n < 5; ++n) {
        const size_t at = first + rng() % (out.size() - first);
        switch (rng() % 4) {
        case 0: out[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: std::fill_n(out.begin() + at, std::min<size_t>(4, out.size() - at), 0); break;
        case 2: {
            const Bytes j = junk(1 + rng() % 300, rng());
            out.insert(out.begin() + at, j.begin(), j.end());
            break;
        }
        default: out.erase(out.begin() + at, out.begin() + std::min(out.size(), at + 1 + rng() % 500)); break;
        }
    }
    return out;
}

const std::vector<Variant> &variants() {
    static const std::vector<Variant> all = {
        {"undamaged", [](const Bytes &b, const std::vector<Frame> &) { return b; }},
        {"zeroed_header",
         [](const Bytes &b, const std::vector<Frame> &f) {
             Bytes out = b;
             std::fill_n(out.begin() + f[f.size() / 2].pos, 4, 0);
             return out;
         }},
        {"sync_bit_flipped",
         [](const Bytes &b, const std::vector<Frame> &f) {
             Bytes out = b;
             out[f[f.size() / 3].pos + 1] ^= 0x20;
             return out;
         }},
        {"stray_1_2_3_bytes",
         [](const Bytes &b, const std::vector<Frame> &f) {
             Bytes out = b;
             // From the back, so that the earlier positions stay.
             for (const size_t n : {size_t(3), size_t(2), size_t(1)})
                 out.insert(out.begin() + f[f.size() * n / 4].pos, n, uint8_t(0x11 * n));
             return out;
         }},
        {"junk_200k",
         [](const Bytes &b, const std::vector<Frame> &f) {
             Bytes out = b;
             const Bytes j = junk(200000, 7);
             out.insert(out.begin() + f[f.size() / 2].pos, j.begin(), j.end());
             return out;
         }},
        {"second_file_appended", [](const Bytes &b, const std::vector<Frame> &) { return appended(b); }},
        // Cut after the header, and one byte into the body: delivery gives
        // the frame only in the second case.
        {"cut_after_last_header",
         [](const Bytes &b, const std::vector<Frame> &f) { return Bytes(b.begin(), b.begin() + f.back().pos + 4); }},
        {"cut_one_byte_into_the_last_body",
         [](const Bytes &b, const std::vector<Frame> &f) { return Bytes(b.begin(), b.begin() + f.back().pos + 5); }},
        // A file of another version and sample rate after this one: frames of
        // other sizes and rates, stamped as delivery stamps them (all the
        // samples over the current rate, so that the stamps jump ahead, or
        // back when the rate goes up).
        {"other_rate_appended", [](const Bytes &b, const std::vector<Frame> &) { return with(b, "lame_mpeg2_22k"); }},
        {"higher_rate_appended", [](const Bytes &b, const std::vector<Frame> &) { return with(b, "lame_vbr_v2"); }},
        // Cut to 60 bytes, too few for the duration scan to count the frame.
        {"cut_last_frame",
         [](const Bytes &b, const std::vector<Frame> &f) { return Bytes(b.begin(), b.begin() + f.back().pos + 60); }},
        {"bit_rate_swap", [](const Bytes &b, const std::vector<Frame> &f) { return bit_rate_swap(b, f, f.size() / 4); }},
        {"shifted_padding",
         [](const Bytes &b, const std::vector<Frame> &f) { return shifted_padding(b, f, f.size() / 3); }},
        {"header_lies_about_length",
         [](const Bytes &b, const std::vector<Frame> &f) {
             Bytes out = b;
             const size_t at = f[f.size() * 2 / 3].pos;
             const int index = out[at + 2] >> 4;
             const Bytes lie = retimed_header(&out[at], index < 14 ? index + 1 : index - 1, (out[at + 2] >> 1) & 1);
             if (lie.empty()) return Bytes{};
             std::copy(lie.begin(), lie.end(), out.begin() + at);
             return out;
         }},
    };
    return all;
}

constexpr uint32_t kRandomVariants = 8;
const std::vector<Variant> &random_variants() {
    static const std::vector<Variant> all = [] {
        std::vector<Variant> v;
        for (uint32_t seed = 1; seed <= kRandomVariants; ++seed)
            v.push_back({"random_damage_" + std::to_string(seed),
                         [seed](const Bytes &b, const std::vector<Frame> &f) { return random_damage(b, f, seed); }});
        return v;
    }();
    return all;
}

// ---------------------------------------------------------------- play and seek

// Samples until the playthrough ends: an end of stream with the file read
// to its end. Another end of stream (damage longer than one search) is
// called past, as the guide tells hosts to.
std::vector<Delivered> play_on(Session &s, size_t wanted, size_t calls) {
    std::vector<Delivered> out;
    while (out.size() < wanted && calls-- > 0) {
        Delivered d = s.next();
        if (d.result == RESULT_OK) {
            out.push_back(std::move(d));
        } else if (d.result != RESULT_END_OF_STREAM ||
                   uint64_t(s.host().position()) >= s.host().bytes().size()) {
            break;
        }
    }
    return out;
}

// The frame that holds t: the first whose successor is stamped after t, or the last.
size_t holding(const std::vector<Delivered> &play, uint64_t t) {
    for (size_t i = 0; i + 1 < play.size(); ++i)
        if (play[i + 1].time_us > t) return i;
    return play.size() - 1;
}

// The target after the end rule of mode 0, measured against the duration
// the instance has now (a seek does not make it exact).
uint64_t clamped(Session &s, uint64_t t) {
    const uint64_t duration = s.handle()->engine.duration_us;
    if (t <= duration) return t;
    return duration < 10 ? 0 : (duration - 10) / 1000000 * 1000000;
}

struct Checked {
    size_t seeks = 0, failures = 0;
};

void seek_and_compare(Session &s, const std::vector<Delivered> &play, uint64_t t, Checked &c) {
    const uint64_t target = clamped(s, t);
    const size_t i = holding(play, target);
    uint64_t written = t;
    ++c.seeks;
    const int32_t r = s.seek(written);
    ::testing::AssertionResult ok = ::testing::AssertionSuccess();
    if (r != RESULT_OK) {
        ok = ::testing::AssertionFailure() << "result " << r;
    } else if (written != play[i].time_us) {
        ok = ::testing::AssertionFailure() << "written back " << written << ", frame " << i << " is stamped "
                                           << play[i].time_us;
    } else {
        const size_t calls = play.size() * 2 + 64;
        const std::vector<Delivered> next = play_on(s, std::min(kCompared, play.size() - i), calls);
        if (next.size() != std::min(kCompared, play.size() - i))
            ok = ::testing::AssertionFailure() << next.size() << " samples after the seek";
        for (size_t k = 0; ok && k < next.size(); ++k) {
            const Delivered &got = next[k], &want = play[i + k];
            const uint32_t flags = k == 0 ? SAMPLE_FLAG_WHOLE | SAMPLE_FLAG_DISCONTINUITY : want.flags;
            if (got.pos != want.pos || got.size != want.size || got.time_us != want.time_us || got.data != want.data ||
                got.flags != flags)
                ok = ::testing::AssertionFailure()
                     << "sample " << k << ": at " << got.pos << " size " << got.size << " stamp " << got.time_us
                     << " flags " << got.flags << "; playing gives frame " << i + k << " at " << want.pos << " size "
                     << want.size << " stamp " << want.time_us;
        }
    }
    if (!ok && ++c.failures <= 5) ADD_FAILURE() << "seek to " << t << " (" << target << " after the end rule): " << ok.message();
}

// Every frame start, every frame start - 1 us, 0, the duration and beyond.
std::vector<uint64_t> targets(Session &s, const std::vector<Delivered> &play) {
    std::vector<uint64_t> out = {0};
    for (const Delivered &d : play) {
        out.push_back(d.time_us);
        if (d.time_us > 0) out.push_back(d.time_us - 1);
    }
    const uint64_t duration = s.handle()->engine.duration_us;
    for (const uint64_t t : {duration - 1, duration, duration + 1, duration + 1000000, uint64_t(INT64_MAX)})
        out.push_back(t);
    return out;
}

struct Case {
    Recipe recipe;
    const Variant *variant;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.recipe.name << "/" << c.variant->name; }

std::vector<Case> cases() {
    std::vector<Case> out;
    for (const char *name : {"lame_cbr128", "lame_cbr128_notag", "lame_vbr_v2", "lame_vbr_v2_notag", "lame_mpeg2_22k",
                             "twolame_layer2", "ffmpeg_lame_vbr", "lame_mpeg25_8k_mono", "ffmpeg_layer2_48k",
                             "lame_crc_vbr_notag"})
        for (const auto *list : {&variants(), &random_variants()})
            for (const Variant &v : *list) out.push_back({realfiles::recipe(name), &v});
    return out;
}

class AccurateSeekContract : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { testhost::Memory::reset(); }
    void TearDown() override { EXPECT_EQ(testhost::Memory::live_blocks(), 0); }
};

// The playthrough of an instance: every delivered frame the file's own
// bytes, starting with a valid header; the same frames and stamps without
// the flag, whose samples carry only the specified flags.
std::vector<Delivered> playthrough(const Bytes &bytes, Session &s) {
    std::vector<Delivered> play = play_on(s, SIZE_MAX, bytes.size());
    Session plain(bytes);
    const std::vector<Delivered> without = play_on(plain, SIZE_MAX, bytes.size());
    EXPECT_EQ(without.size(), play.size());
    for (size_t i = 0; i < play.size() && i < without.size(); ++i) {
        EXPECT_TRUE(realfiles::is_file_bytes(play[i], bytes)) << "frame " << i;
        EXPECT_TRUE(realfiles::decode_header(play[i].data.data()).valid) << "frame " << i;
        EXPECT_EQ(play[i].pos, without[i].pos) << "frame " << i;
        EXPECT_EQ(play[i].time_us, without[i].time_us) << "frame " << i;
        EXPECT_EQ(without[i].flags & ~uint32_t(SAMPLE_FLAG_WHOLE | SAMPLE_FLAG_DISCONTINUITY), 0u) << "frame " << i;
    }
    return play;
}

void seek_everywhere(Session &s, const std::vector<Delivered> &play, std::vector<uint64_t> ts, uint32_t seed) {
    if (seed != 0) std::shuffle(ts.begin(), ts.end(), std::mt19937(seed));
    Checked c;
    for (const uint64_t t : ts) seek_and_compare(s, play, t, c);
    EXPECT_EQ(c.failures, 0u) << "of " << c.seeks << " seeks";
}

// The contract on one file: without and with the duration query first, and
// after a partial and a whole index image.
void check_contract(const Bytes &bytes) {
    {
        SCOPED_TRACE("no duration query, targets in random order");
        Session s(bytes, {}, kAccurate);
        ASSERT_EQ(s.result(), RESULT_OK);
        const std::vector<Delivered> play = playthrough(bytes, s);
        if (play.empty()) {
            // Nothing to land on: the seek stands at the start, and nothing comes.
            for (uint64_t t : {uint64_t(0), s.handle()->engine.duration_us, uint64_t(INT64_MAX)}) {
                ASSERT_EQ(s.seek(t), RESULT_OK);
                EXPECT_EQ(t, 0u);
                EXPECT_TRUE(play_on(s, 1, 64).empty());
            }
            return;
        }
        seek_everywhere(s, play, targets(s, play), 20240611);
    }
    std::vector<uint8_t> whole;
    {
        SCOPED_TRACE("duration query first");
        Session s(bytes, {}, kAccurate);
        s.track_duration();
        const std::vector<Delivered> play = playthrough(bytes, s);
        seek_everywhere(s, play, targets(s, play), 0);
        whole = s.export_index();
    }
    std::vector<uint8_t> partial;
    {
        Session s(bytes, {}, kAccurate);
        uint64_t middle = s.handle()->engine.duration_us * 2 / 5;
        ASSERT_EQ(s.seek(middle), RESULT_OK);
        partial = s.export_index();
    }
    for (const std::vector<uint8_t> *image : {&partial, &whole}) {
        SCOPED_TRACE(image == &whole ? "the whole index imported" : "a partial index imported");
        ASSERT_GT(image->size(), 32u);
        Session s(bytes, {}, kAccurate);
        ASSERT_EQ(MP3ParserImportIndex(s.handle(), image->data(), uint32_t(image->size())), RESULT_OK);
        const std::vector<Delivered> play = playthrough(bytes, s);
        seek_everywhere(s, play, targets(s, play), 99);
    }
}

TEST_P(AccurateSeekContract, Seek_AnyTarget_TheSamplesPlayingFromTheStartGivesFromTheFrameHoldingIt) {
    const Case &c = GetParam();
    REAL_FILE_OR_SKIP(path, c.recipe);
    const Expect e = realfiles::derive(path);
    const Bytes bytes = c.variant->make(e.bytes, frames_of(e));
    // Not every damage fits every encoding (no bit rates to swap in a
    // constant-rate file, no padding to shift where none is used): such a
    // pair has nothing to check.
    if (bytes.empty()) {
        GTEST_SUCCEED() << "this damage does not apply to " << c.recipe.name;
        return;
    }
    check_contract(bytes);
}

class AccurateSeekContractBuilt : public realfiles::RealFileTest {};

// Streams no encoder here writes: frames too long for resynchronisation to
// confirm (2880 bytes, MPEG-2.5 Layer II at 8 kHz), behind a damaged header;
// Layer I, whose padding is a 4-byte slot; Layer II and III frames mixed.
TEST_F(AccurateSeekContractBuilt, Seek_AnyTarget_TheSamplesPlayingFromTheStartGivesFromTheFrameHoldingIt) {
    build::Header longest;
    longest.version = build::Version::Mpeg25;
    longest.layer = 2;
    longest.sample_rate = 8000;
    longest.bit_rate = 160;
    build::Header layer1;
    layer1.layer = 1;
    layer1.bit_rate = 288;
    build::Header padded1 = layer1;
    padded1.padding = true;
    build::Header layer2;
    layer2.layer = 2;
    layer2.bit_rate = 192;
    Bytes long_damaged = build::frames(longest, 40, 0x11);
    long_damaged[20 * 2880 + 1] = 0x00;
    const struct {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"long frames, a damaged header", long_damaged},
        {"Layer I, padded and not",
         build::concat({build::frames(layer1, 30, 0x22), build::frames(padded1, 3, 0x22), build::frames(layer1, 30, 0x22),
                        build::junk(2), build::frames(padded1, 30, 0x22)})},
        {"Layer II and Layer III",
         build::concat({build::frames(build::Header{}, 40, 0x33), build::frames(layer2, 40, 0x33),
                        build::frames(build::Header{}, 40, 0x33)})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        check_contract(c.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Damaged, AccurateSeekContract, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return info.param.recipe.name + "_" + info.param.variant->name;
                         });

}  // namespace

namespace {

// The peer corpus: every file the library opens, as its projects keep it
// (damaged, cut, concatenated and odd files among them).
class AccurateSeekContractPeers : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { testhost::Memory::reset(); }
    void TearDown() override { EXPECT_EQ(testhost::Memory::live_blocks(), 0); }
};

TEST_P(AccurateSeekContractPeers, Seek_AnyTarget_TheSamplesPlayingFromTheStartGivesFromTheFrameHoldingIt) {
    const Bytes bytes = testhost::read_file(GetParam());
    Session probe(bytes, {}, kAccurate);
    // A file the library refuses has no playthrough; an empty one opens as a
    // live stream, which seeks nowhere.
    if (probe.result() != RESULT_OK) {
        EXPECT_TRUE(probe.result() == RESULT_ERROR || probe.result() == RESULT_NOT_RECOGNISED) << probe.result();
        return;
    }
    if (bytes.empty()) return;
    check_contract(bytes);
}

std::vector<std::string> peer_files() {
    std::vector<std::string> out;
    for (const std::string &f : fixtures::peer_corpus_files())
        if (f.size() > 4 && (f.compare(f.size() - 4, 4, ".mp3") == 0 || f.compare(f.size() - 4, 4, ".bit") == 0))
            out.push_back(f);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Peers, AccurateSeekContractPeers, ::testing::ValuesIn(peer_files()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param.substr(fixtures::peer_corpus().size() + 1);
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name + "_" + std::to_string(info.index);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(AccurateSeekContractPeers);

}  // namespace
