// Files past 2 GiB and 4 GiB, whose positions only the 64-bit FileOps
// offsets can carry. The file is virtual: a leading part (a tag) and then a
// run of frames repeated up to the size, served from memory at any offset,
// with every read's offset recorded.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine_support.h"
#include "index/index_table.h"

using namespace enginetest;

namespace {

constexpr uint64_t GiB = uint64_t(1) << 30;

struct VirtualFile {
    Bytes lead;     // bytes 0 .. lead.size()
    Bytes period;   // repeated from lead.size() to the end
    uint64_t size;
    int64_t pos = 0;
    std::vector<uint64_t> read_offsets;

    uint8_t byte_at(uint64_t off) const {
        return off < lead.size() ? lead[off] : period[(off - lead.size()) % period.size()];
    }
    int32_t read(uint8_t *dst, uint32_t n) {
        if (pos < 0 || uint64_t(pos) >= size) return 0;
        read_offsets.push_back(uint64_t(pos));
        const uint32_t count = uint32_t(std::min<uint64_t>(n, size - uint64_t(pos)));
        uint32_t done = 0;
        while (done < count) {
            const uint64_t off = uint64_t(pos) + done;
            if (off < lead.size()) {
                dst[done++] = lead[off];
                continue;
            }
            // Whole stretches of the period at a time: a scan of 4 GiB stays quick.
            const uint64_t in_period = (off - lead.size()) % period.size();
            const uint32_t run = uint32_t(std::min<uint64_t>(period.size() - in_period, count - done));
            std::memcpy(dst + done, period.data() + in_period, run);
            done += run;
        }
        pos += count;
        return int32_t(count);
    }
};

VirtualFile &file_of(void *context) { return *static_cast<VirtualFile *>(context); }

void *vf_open(const char *, const char *, void *context) { return context; }
int32_t vf_close(void *, void *) { return 0; }
int32_t vf_read(void *, void *dst, uint32_t n, void *context) {
    return file_of(context).read(static_cast<uint8_t *>(dst), n);
}
int32_t vf_seek(void *, int64_t offset, int32_t origin, void *context) {
    VirtualFile &f = file_of(context);
    const int64_t base = origin == 0 ? 0 : origin == 1 ? f.pos : int64_t(f.size);
    if (origin < 0 || origin > 2 || base + offset < 0) return -1;
    f.pos = base + offset;
    return 0;
}
int64_t vf_tell(void *, void *context) { return file_of(context).pos; }
int64_t vf_size(void *, void *context) { return int64_t(file_of(context).size); }

uint8_t *request(uint32_t, uint32_t *size, void **buffer_context, void *) {
    *buffer_context = nullptr;
    return new uint8_t[*size];
}
void give_back(uint32_t, uint8_t *buffer, void *, void *) { delete[] buffer; }

const FileOps FILE_OPS = {vf_open, vf_close, vf_read, vf_seek, vf_tell, vf_size, nullptr, nullptr, nullptr};
const BufferOps BUFFER_OPS = {request, give_back};

struct Opened {
    ParserHandle handle = nullptr;
    int32_t result;
    explicit Opened(VirtualFile &f)
        : result(MP3CreateParser2(0, &FILE_OPS, &testhost::Memory::ops(), &BUFFER_OPS, &f, &handle)) {}
    ~Opened() {
        if (handle) MP3DeleteParser(handle);
    }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
};

struct Delivered {
    int32_t result;
    uint64_t offset;  // where the sample's bytes began
    uint32_t size;
    uint64_t time_us;
};

Delivered next(VirtualFile &f, ParserHandle h) {
    uint32_t track, size = 0, flags;
    uint64_t time_us = 0, following;
    uint8_t *buffer = nullptr;
    void *buffer_context;
    const int32_t rc = MP3ParserGetFileNextSample(h, &track, &buffer, &buffer_context, &size, &time_us, &following,
                                                  &flags);
    delete[] buffer;
    return {rc, uint64_t(f.pos) - size, size, time_us};
}

bool read_near(const VirtualFile &f, uint64_t from, uint64_t to) {
    return std::any_of(f.read_offsets.begin(), f.read_offsets.end(),
                       [&](uint64_t off) { return off >= from && off < to; });
}

using LargeFile = EngineTest;

// Constant bit rate: the probe's second and third segments lie in the middle
// and at the end of the whole file, the duration counts every byte, and a
// seek lands on a frame boundary near its 64-bit position with the requested
// time stamp. 128 kbit/s at 48000 Hz: 384 bytes and 24 ms a frame, exactly.
TEST_F(LargeFile, ConstantBitRatePast2And4GiB_ProbedAtMiddleAndEndSeeksThere) {
    const Header h{build::Version::Mpeg1, 3, 128, 48000};
    ASSERT_EQ(h.frame_length(), 384u);
    for (const uint64_t frames : {2 * GiB / 384 + 1000, 4 * GiB / 384 + 1000, 6 * GiB / 384 + 77}) {
        VirtualFile f{{}, build::frame(h), frames * 384};
        SCOPED_TRACE(f.size);
        Opened p(f);
        ASSERT_EQ(p.result, RESULT_OK);
        const AudioParserBase &e = engine(p.handle);
        EXPECT_EQ(e.cbr, 1u);
        EXPECT_EQ(e.data_end, f.size);
        EXPECT_EQ(e.duration_us, frames * 24000);
        const uint64_t skip = (f.size - 98304) / 2;
        EXPECT_TRUE(read_near(f, 32768 + skip, 65536 + skip)) << "no read in the middle of the file";
        EXPECT_TRUE(read_near(f, 65536 + 2 * skip, f.size)) << "no read at the end of the file";

        // The position is worked out in single precision, a few parts in 10^7
        // off; delivery then finds the next frame.
        for (const uint64_t k : {frames / 2, frames - 10}) {
            uint64_t t = k * 24000;
            ASSERT_EQ(seek(p.handle, t), RESULT_OK);
            const Delivered d = next(f, p.handle);
            ASSERT_EQ(d.result, RESULT_OK);
            EXPECT_EQ(d.offset % 384, 0u) << d.offset;
            EXPECT_NEAR(double(d.offset), double(k * 384), 2 * 384 + double(k * 384) * 4e-7);
            EXPECT_EQ(d.time_us, t);
            EXPECT_EQ(d.size, 384u);
        }
    }
}

// Variable bit rate past 4 GiB: the seek-table scan reads the whole file,
// so the duration and the index cover every frame. Two MPEG-2 Layer II
// frames at 16000 Hz of 1440 and 1296 bytes take turns (1152 samples each).
TEST_F(LargeFile, VariableBitRatePast4GiB_ScanCountsEveryFrameAndIndexesTheEnd) {
    const Header fast{build::Version::Mpeg2, 2, 160, 16000};
    const Header slow{build::Version::Mpeg2, 2, 144, 16000};
    ASSERT_EQ(fast.frame_length(), 1440u);
    ASSERT_EQ(slow.frame_length(), 1296u);
    const Bytes pair = build::concat({build::frame(fast), build::frame(slow)});
    const uint64_t pairs = 4 * GiB / pair.size() + 5000;
    VirtualFile f{{}, pair, pairs * pair.size()};
    Opened p(f);
    ASSERT_EQ(p.result, RESULT_OK);
    ASSERT_EQ(engine(p.handle).cbr, 0u);

    const uint64_t frames = 2 * pairs;
    EXPECT_EQ(track_duration(p.handle), frames * 1152 * 1000000 / 16000);
    const AudioParserBase &e = engine(p.handle);
    ASSERT_NE(e.index_table, nullptr);
    // 1152 samples at 16000 Hz: the stream reaches k seconds during frame
    // ceil(k * 16000 / 1152) - 1, two of which make one period.
    const uint64_t last = frames * 1152 / 16000;
    for (const uint64_t k : {uint64_t(1), last / 2, last}) {
        uint64_t position = 0;
        ASSERT_EQ(AudioIndexTableGetItem(e.index_table, uint32_t(k), &position), RESULT_OK) << k;
        const uint64_t frame = (k * 16000 + 1151) / 1152 - 1;
        EXPECT_EQ(position, frame / 2 * pair.size() + (frame % 2) * 1440) << "entry " << k;
    }
    uint64_t t = (last - 1) * 1000000;
    ASSERT_EQ(seek(p.handle, t), RESULT_OK);
    const Delivered d = next(f, p.handle);
    ASSERT_EQ(d.result, RESULT_OK);
    EXPECT_GT(d.offset, 4 * GiB);
    EXPECT_EQ(d.time_us, t);
}

// A leading ID3v2 tag on a file whose size has small low 32 bits: the tag is
// read and skipped all the same.
TEST_F(LargeFile, LeadingTagOnAFilePast4GiB_ReadAndSkippedWhateverTheLow32BitsOfTheSize) {
    const Bytes tag = build::id3v2_tag(3, {build::id3v2_text_frame(3, "TIT2", "Far away")}, 2000);
    const Header h{};
    for (const uint64_t low : {uint64_t(5), uint64_t(15), uint64_t(tag.size() + 417 * 3)}) {
        // Frames from the tag's end: the last one is cut where the size says.
        VirtualFile f{tag, build::frame(h), 4 * GiB + low};
        SCOPED_TRACE(f.size);
        Opened p(f);
        ASSERT_EQ(p.result, RESULT_OK);
        EXPECT_EQ(engine(p.handle).data_begin, tag.size());
        uint32_t kind = 99, size = 0;
        const uint8_t *value = nullptr;
        ASSERT_EQ(MP3ParserGetMetaData(p.handle, META_TITLE, &kind, &value, &size), RESULT_OK);
        EXPECT_EQ(kind, META_KIND_TEXT);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(value), size), "Far away");
        const Delivered d = next(f, p.handle);
        EXPECT_EQ(d.result, RESULT_OK);
        EXPECT_EQ(d.offset, tag.size());
    }
}

}  // namespace
