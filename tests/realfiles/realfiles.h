// Shared support of the real-file suite: the files encoded at setup
// (recipes.cpp), what their own bytes say about them, read independently of
// the library (oracle.cpp), and a host session that drives one parser over
// one file (host.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/fixtures.h"
#include "host/test_host.h"

namespace realfiles {

// ---------------------------------------------------------------------------
// The files. Each recipe encodes (or derives) one file into the build tree.

struct Recipe {
    std::string name;                // test-name suffix and file name stem
    std::string tool;                // what it needs: "lame", "twolame", "ffmpeg"
    std::string (*make)();           // the path, or "" when it could not be made
};
inline void PrintTo(const Recipe &r, std::ostream *os) { *os << r.name; }
const std::vector<Recipe> &recipes();
const Recipe &recipe(const std::string &name);
std::vector<Recipe> recipes_named(const std::vector<std::string> &names);
std::string recipe_name(const ::testing::TestParamInfo<Recipe> &info);

// ---------------------------------------------------------------------------
// MPEG audio headers and information tags, decoded by the test itself.

struct FrameHeader {
    bool valid = false;
    int version = 0;        // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int layer = 0;          // 1..3
    uint32_t bit_rate = 0;  // kbit/s
    uint32_t sample_rate = 0;
    uint32_t samples = 0;   // per frame
    uint32_t length = 0;    // bytes, header included
    uint32_t channels = 0;
};
FrameHeader decode_header(const uint8_t *p);
// Layer III side information after the 4 header bytes (CRC not counted).
uint32_t side_info_size(const FrameHeader &h);

struct InfoTag {
    bool xing = false;  // "Xing" or "Info"
    bool vbri = false;
    uint32_t frames = 0, bytes = 0;
    bool has_toc = false;
    uint8_t toc[100] = {};
    bool encoder_tag = false;  // "LAME", "Lavf" or "Lavc" after the Xing fields
    int32_t delay = 0, padding = 0;
    bool present() const { return xing || vbri; }
};
InfoTag read_info_tag(const std::vector<uint8_t> &bytes, uint64_t frame_pos);

// ---------------------------------------------------------------------------
// What a file's bytes (and ffprobe's packet list) say the parser must do.

enum class DurationRule {
    TagFrameCount,  // the information tag's frame count
    CbrEstimate,    // (data_end - data_begin) * 8 / bit rate
    ScanCount,      // the seek-table scan's count of frames
};

struct Packet {
    int64_t pos;
    uint32_t size;
    double pts_time;  // ffprobe's
    FrameHeader header;
};

struct Expect {
    std::string path;
    std::vector<uint8_t> bytes;
    uint64_t id3v2_size = 0;   // a leading ID3v2 tag, footer included
    uint64_t first_frame = 0;  // the first confirmed (or tagged) frame
    FrameHeader first_header;
    InfoTag tag;
    uint32_t tag_frame_length = 0;  // 0 when no tag frame
    uint64_t data_begin = 0;        // first frame to deliver
    bool constant_rate = false;     // every audio frame has the first audio frame's bit rate
    bool toc_seeking = false;       // a tag with a byte count and a table of contents
    uint32_t sample_rate = 0, channels = 0;
    std::vector<Packet> packets;    // ffprobe's packets from data_begin on, the tag frame excluded
    bool ffprobe_saw_tag = true;    // false when ffprobe listed the tag frame as audio
    fixtures::StreamInfo probe;

    DurationRule duration_rule() const;
    uint64_t duration_us() const;        // what the track-duration query answers
    uint64_t scan_duration_us() const;
    uint64_t open_duration_us() const;   // the duration set at open; 0 when it is the probe's estimate   // the seek-table scan's count of frames, as a duration
    uint32_t toc_bit_rate() const;       // total_bytes * 8 / tag duration
    uint64_t samples_before(size_t k) const;
    uint64_t time_us(size_t k) const { return samples_before(k) * 1000000u / sample_rate; }
    // Index of the packet starting at pos, or -1.
    int packet_at(int64_t pos) const;
};
// Reads the file and asks ffprobe; ADD_FAILURE when the file has no frame.
Expect derive(const std::string &path);

// Where delivery goes from a file position that need not be a frame start:
// the frame there if its header is valid, else the first position after that
// header from which three valid headers follow one another at frame
// distances, within the 128 KiB the resynchronisation searches. Said as the
// rule, not as the search: the frames of these files are short enough
// (under 2 KiB) that the search's 4 KiB window never cuts a run it would
// otherwise confirm. Returns the frame's position, or -1 for the end.
int64_t delivery_from(const std::vector<uint8_t> &bytes, uint64_t pos);

// ---------------------------------------------------------------------------
// A parser over a real file through testhost::Host::file.

struct Delivered {
    int32_t result = RESULT_ERROR;
    int64_t pos = -1;  // file offset of the sample's first byte
    uint32_t size = 0;
    uint64_t time_us = 0;
    uint32_t flags = 0;
    std::vector<uint8_t> data;
};

class Session {
public:
    explicit Session(const std::string &path, const testhost::FileFaults &faults = {}, uint32_t flags = 0);
    explicit Session(std::vector<uint8_t> bytes, const testhost::FileFaults &faults = {}, uint32_t flags = 0);
    Session(const Session &) = delete;
    ~Session();

    testhost::Host &host() { return *host_; }
    ParserHandle handle() const { return parser_->handle; }
    int32_t result() const { return parser_->result; }
    explicit operator bool() const { return parser_->handle != nullptr; }

    Delivered next();
    // Delivers until a result other than RESULT_OK, at most `limit` samples.
    std::vector<Delivered> play(size_t limit, int32_t *end_result = nullptr);
    uint64_t track_duration();
    uint64_t movie_duration();
    uint32_t bit_rate();
    uint32_t sample_rate();
    uint32_t channels();
    int32_t seek(uint64_t &time_us, uint32_t mode = 0);
    std::vector<uint8_t> export_index();
    int32_t destroy();  // deletes the parser now; the host stays for inspection

private:
    std::unique_ptr<testhost::Host> host_;
    std::unique_ptr<testhost::Parser> parser_;
};

// Tests start with fresh allocator counters and end with nothing left allocated.
class RealFileTest : public ::testing::Test {
protected:
    void SetUp() override { testhost::Memory::reset(); }
    void TearDown() override { EXPECT_EQ(testhost::Memory::live_blocks(), 0); }
};
class RealFileParamTest : public ::testing::TestWithParam<Recipe> {
protected:
    void SetUp() override { testhost::Memory::reset(); }
    void TearDown() override { EXPECT_EQ(testhost::Memory::live_blocks(), 0); }
};

// Whether the sample is the file's bytes at its position.
::testing::AssertionResult is_file_bytes(const Delivered &d, const std::vector<uint8_t> &bytes);

}  // namespace realfiles

// Skip the test when the file of the recipe cannot be made here.
#define REAL_FILE_OR_SKIP(var, recipe)                                                                   \
    SKIP_WITHOUT((recipe).tool);                                                                         \
    SKIP_WITHOUT("ffprobe");                                                                             \
    const std::string var = (recipe).make();                                                             \
    SKIP_IF_EMPTY(var, (recipe).name)
