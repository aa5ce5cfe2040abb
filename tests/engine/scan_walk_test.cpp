// The engine's MP3 instantiation, which the parser instance runs, walks the
// MP3 callback's later frames inline and calls the callback only where it
// must search. The function-pointer form, which the exported operations run,
// calls it for every frame. Both must come to the same open (begin point,
// probe, bit rate, duration) and the same seek-table scan (duration, every
// index entry) on real, corpus and damaged files, and land the same accurate
// seeks.
#include <cstring>
#include <random>
#include <string>

#include "common/host_io.h"
#include "engine/delivery.h"
#include "engine/engine_support.h"
#include "host/fixtures.h"
#include "index/index_table.h"
#include "interface/mp3_engine.h"
#include "mp3/mp3.h"
#include "mp3/mp3_format.h"

namespace {

using build::Bytes;
using testhost::Host;
using testhost::Memory;

struct Outcome {
    int32_t open = RESULT_ERROR, scan = RESULT_ERROR;
    uint64_t data_begin = 0, data_end = 0, duration_open = 0, duration_scan = 0;
    uint32_t cbr = 0, avg_bit_rate = 0, sample_rate = 0, channels = 0, frames = 0;
    uint64_t bit_rate_sum = 0;
    Bytes index;  // the table image after the scan
};

Outcome run(const Bytes &file, const mp3p::FrameLoops &loops) {
    Outcome o;
    Host host = Host::memory(file);
    void *handle = host.file_ops.Open(nullptr, "rb", host.context());
    AudioParserParams params{};
    params.file_ops = host.file_ops;
    params.file_handle = handle;
    params.mem_ops = Memory::ops();
    params.context = host.context();
    params.parse_file_header = Mp3ParserFileHeader;
    params.parse_frame = Mp3ParserFrame;
    params.get_frame_size = Mp3GetFrameSize;
    AudioParserBase e{};
    e.id3_convert = 1;
    o.open = mp3p::open_engine(&e, &params, loops);
    o.data_begin = e.data_begin;
    o.data_end = e.data_end;
    o.duration_open = e.duration_us;
    o.cbr = e.cbr;
    o.avg_bit_rate = e.avg_bit_rate;
    o.sample_rate = e.sample_rate;
    o.channels = e.channels;
    if (o.open == RESULT_OK) {
        e.index_ready = 0;  // a table of contents would spare the scan: run it anyway
        o.scan = mp3p::vbr_duration(&e, loops);
        o.duration_scan = e.duration_us;
        o.frames = e.frame_info.frame_count;
        o.bit_rate_sum = e.bit_rate_sum;
        uint32_t size = 0;
        if (e.index_table && AudioIndexTableExport(e.index_table, nullptr, &size) == RESULT_OK) {
            o.index.resize(size);
            EXPECT_EQ(AudioIndexTableExport(e.index_table, o.index.data(), &size), RESULT_OK);
        }
    }
    AudioParserBaseDestroy(&e);
    host.file_ops.Close(handle, host.context());
    return o;
}

void expect_same_scans(const Bytes &file, const std::string &name) {
    SCOPED_TRACE(name);
    const Outcome walked = run(file, mp3p::MP3_LOOPS);
    const Outcome called = run(file, mp3p::CALLED_LOOPS);
    EXPECT_EQ(walked.open, called.open);
    EXPECT_EQ(walked.scan, called.scan);
    EXPECT_EQ(walked.data_begin, called.data_begin);
    EXPECT_EQ(walked.data_end, called.data_end);
    EXPECT_EQ(walked.duration_open, called.duration_open);
    EXPECT_EQ(walked.cbr, called.cbr);
    EXPECT_EQ(walked.avg_bit_rate, called.avg_bit_rate);
    EXPECT_EQ(walked.sample_rate, called.sample_rate);
    EXPECT_EQ(walked.channels, called.channels);
    EXPECT_EQ(walked.duration_scan, called.duration_scan);
    EXPECT_EQ(walked.frames, called.frames);
    EXPECT_EQ(walked.bit_rate_sum, called.bit_rate_sum);
    EXPECT_TRUE(walked.index == called.index) << "the index tables differ";
    EXPECT_EQ(Memory::live_blocks(), 0);
}

TEST(ScanWalk, RealEncodings_WalkedAndCalledFrames_SameOpenAndSeekTable) {
    SKIP_WITHOUT("lame");
    const std::string files[] = {
        fixtures::lame_signal("walk_vbr.mp3", "-V2", 120),
        fixtures::lame_signal("walk_vbr_mpeg2.mp3", "-V6 --resample 22.05", 90, 22050),
        fixtures::lame("walk_cbr.mp3", "-b 128", 30),
        fixtures::lame("walk_cbr_padding.mp3", "-b 32", 20),
    };
    for (const std::string &path : files) {
        ASSERT_FALSE(path.empty());
        expect_same_scans(testhost::read_file(path), path);
    }
}

TEST(ScanWalk, PeerCorpus_WalkedAndCalledFrames_SameOpenAndSeekTable) {
    const std::vector<std::string> files = fixtures::peer_corpus_files();
    if (files.empty()) GTEST_SKIP() << "no peer corpus at ../shared/peer-corpus";
    for (const std::string &path : files) expect_same_scans(testhost::read_file(path), path);
}

// Frames of two bit rates in a random order, then `damage` random bytes
// overwritten, half of them with a sync byte.
Bytes damaged_frames(std::mt19937 &rng, int frames, int damage) {
    build::Header a, b;
    b.bit_rate = 192;
    b.padding = true;
    Bytes file;
    for (int i = 0; i < frames; ++i) {
        const Bytes f = build::frame(rng() % 3 ? a : b, uint8_t(rng()));
        file.insert(file.end(), f.begin(), f.end());
    }
    for (int i = 0; i < damage; ++i) file[rng() % file.size()] = rng() % 2 ? 0xFF : uint8_t(rng());
    return file;
}

TEST(ScanWalk, DamagedFrames_WalkedAndCalledFrames_SameOpenAndSeekTable) {
    std::mt19937 rng(5);
    for (int round = 0; round < 30; ++round)
        expect_same_scans(damaged_frames(rng, 300, round * 5), "damaged frames, round " + std::to_string(round));
}

// Accurate seeks walk the playthrough by delivery's rules, the walks and
// delivery each in the instantiation's own decode. Both instantiations must
// land every seek on the same frame with the same stamp and deliver the same
// sample there, on damaged streams too, where the walks resynchronise.
struct Landing {
    int32_t result = RESULT_ERROR, delivered = RESULT_ERROR;
    int64_t time_us = 0;
    uint64_t position = 0, stamp = 0;
    uint32_t flags = 0;
    Bytes frame;
};

// The targets in the order of a host that seeks forward, then back.
std::vector<int64_t> seek_targets(uint64_t duration_us) {
    std::vector<int64_t> t;
    for (uint64_t at = 0; at <= duration_us + 500000; at += 370001) t.push_back(int64_t(at));
    for (size_t i = t.size(); i-- > 0;) t.push_back(t[i] + 12345);
    return t;
}

std::vector<Landing> accurate_seeks(const Bytes &file, const mp3p::FrameLoops &loops, bool mp3_delivery) {
    std::vector<Landing> out;
    Host host = Host::memory(file);
    void *handle = host.file_ops.Open(nullptr, "rb", host.context());
    const AudioParserParams params{host.file_ops,  handle,         Memory::ops(),  host.context(),
                                   Mp3ParserFileHeader, Mp3ParserFrame, Mp3GetFrameSize};
    AudioParserBase e{};
    e.id3_convert = 1;
    e.accurate.enabled = 1;
    if (mp3p::open_engine(&e, &params, loops) == RESULT_OK) {
        AccurateSeekPrepare(&e);
        BufferOps ops = host.buffer_ops;
        mp3p::seal(ops);
        for (const int64_t target : seek_targets(e.duration_us)) {
            Landing l;
            l.time_us = target;
            l.result = mp3p::seek_to_time(&e, &l.time_us, 0, loops);
            l.position = e.read_pos;
            uint8_t *buffer = nullptr;
            void *buffer_context = nullptr;
            uint32_t size = 0;
            uint64_t following = 0;
            l.delivered = mp3_delivery ? mp3p::deliver_sample<mp3p::Mp3Format>(&e, ops, host.context(), &buffer,
                                                                               &buffer_context, &size, &l.stamp,
                                                                               &following, &l.flags)
                                       : GetNextSample(&e, &host.buffer_ops, host.context(), &buffer, &buffer_context,
                                                       &size, &l.stamp, &following, &l.flags);
            if (l.delivered == RESULT_OK) {
                l.frame.assign(buffer, buffer + size);
                host.free_buffer(buffer);
            }
            out.push_back(std::move(l));
        }
    }
    AudioParserBaseDestroy(&e);
    host.file_ops.Close(handle, host.context());
    return out;
}

void expect_same_accurate_seeks(const Bytes &file, const std::string &name) {
    SCOPED_TRACE(name);
    const std::vector<Landing> walked = accurate_seeks(file, mp3p::MP3_LOOPS, true);
    const std::vector<Landing> called = accurate_seeks(file, mp3p::CALLED_LOOPS, false);
    ASSERT_FALSE(walked.empty());
    ASSERT_EQ(walked.size(), called.size());
    for (size_t i = 0; i < walked.size(); ++i) {
        SCOPED_TRACE("seek " + std::to_string(i));
        EXPECT_EQ(walked[i].result, called[i].result);
        EXPECT_EQ(walked[i].time_us, called[i].time_us);
        EXPECT_EQ(walked[i].position, called[i].position);
        EXPECT_EQ(walked[i].delivered, called[i].delivered);
        EXPECT_EQ(walked[i].stamp, called[i].stamp);
        EXPECT_EQ(walked[i].flags, called[i].flags);
        EXPECT_TRUE(walked[i].frame == called[i].frame) << "the frames delivered differ";
    }
    EXPECT_EQ(Memory::live_blocks(), 0);
}

TEST(ScanWalk, AccurateSeeks_BothInstantiations_SameLandingsAndSamples) {
    SKIP_WITHOUT("lame");
    for (const std::string &path : {fixtures::lame_signal("walk_vbr.mp3", "-V2", 120),
                                    fixtures::lame("walk_cbr_padding.mp3", "-b 32", 20)}) {
        ASSERT_FALSE(path.empty());
        expect_same_accurate_seeks(testhost::read_file(path), path);
    }
    std::mt19937 rng(11);
    for (int round = 0; round < 10; ++round)
        expect_same_accurate_seeks(damaged_frames(rng, 400, round * 8),
                                   "damaged frames, round " + std::to_string(round));
}

}  // namespace
