// ID3 reader creation: a small text-only tag, and a tag carrying a 2 MB
// picture. Besides time, the counters show what one creation allocates; the
// picture is pointed at inside the loaded tag, never copied, so the bytes per
// creation stay at the work buffer plus the tag body.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "id3/id3_parser.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A plain allocator that only counts, so that the timing is the reader's.
uint64_t g_allocations = 0;
uint64_t g_bytes = 0;
// The counters only grow, since bench_free subtracts nothing: they give the total requested, not
// the memory live at one moment.
void *bench_malloc(uint32_t n) {
    ++g_allocations;
    g_bytes += n;
    // malloc(0) may return null, which a caller could take for failure, so an empty request gets
    // one byte while g_bytes still adds zero.
    return std::malloc(n ? n : 1);
}
void *bench_calloc(uint32_t count, uint32_t size) {
    ++g_allocations;
    // Widened before multiplying, because two 32-bit factors can wrap: 65536 * 65536 would count
    // as 0.
    g_bytes += uint64_t(count) * size;
    return std::calloc(count ? count : 1, size ? size : 1);
}
void bench_free(void *p) { std::free(p); }
const MemOps kMem = {bench_calloc, bench_malloc, bench_free, nullptr};

// The file in memory, as a host would serve it.
struct MemFile {
    const Bytes *bytes;
    int64_t pos;
};
int32_t mf_read(void *h, void *buffer, uint32_t count, void *) {
    auto *f = static_cast<MemFile *>(h);
    const int64_t size = int64_t(f->bytes->size());
    // mf_seek sets no upper bound, so pos can lie past the end; without this exit the difference
    // below would turn negative and become a huge memcpy length.
    if (f->pos >= size) return 0;
    const int64_t n = std::min<int64_t>(count, size - f->pos);
    std::memcpy(buffer, f->bytes->data() + f->pos, size_t(n));
    f->pos += n;
    return int32_t(n);
}
int32_t mf_seek(void *h, int64_t offset, int32_t origin, void *) {
    auto *f = static_cast<MemFile *>(h);
    const int64_t base = origin == 0 ? 0 : origin == 1 ? f->pos : int64_t(f->bytes->size());
    if (base + offset < 0) return -1;
    f->pos = base + offset;
    return 0;
}
int64_t mf_tell(void *h, void *) { return static_cast<MemFile *>(h)->pos; }
int64_t mf_size(void *h, void *) { return int64_t(static_cast<MemFile *>(h)->bytes->size()); }
const FileOps kFile = {nullptr, nullptr, mf_read, mf_seek, mf_tell, mf_size, nullptr, nullptr, nullptr};

// The four size bytes are plain big-endian and count the data alone, not the ten header bytes:
// 1014 data bytes give 00 00 03 F6. The two zeros after them are the frame flags.
Bytes frame23(const std::string &id, const Bytes &data) {
    Bytes f(id.begin(), id.end());
    const uint32_t n = uint32_t(data.size());
    for (int shift : {24, 16, 8, 0}) f.push_back(uint8_t(n >> shift));
    f.push_back(0);
    f.push_back(0);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

Bytes text(const std::string &s) {
    // Braces make one element of value 0, the ID3 code for ISO-8859-1; parentheses would make an
    // empty vector. The text needs no terminator, as the frame size bounds it.
    Bytes d{0};
    d.insert(d.end(), s.begin(), s.end());
    return d;
}

Bytes tag23(const std::vector<Bytes> &frames) {
    Bytes body;
    for (const Bytes &f : frames) body.insert(body.end(), f.begin(), f.end());
    const uint32_t n = uint32_t(body.size());
    // Unlike a frame's size, the tag's is split into 7-bit groups, so the top bit of each byte
    // stays clear: 1000 becomes 00 00 07 68. It leaves out this ten-byte header and holds at most
    // 28 bits.
    Bytes t = {'I', 'D', '3', 3, 0, 0, uint8_t((n >> 21) & 0x7F), uint8_t((n >> 14) & 0x7F),
               uint8_t((n >> 7) & 0x7F), uint8_t(n & 0x7F)};
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

// COMM: encoding, "eng", description "iTunSMPB" and its NUL, the values.
Bytes gapless_comment() {
    Bytes d = text("engiTunSMPB");
    d.push_back(0);
    const std::string smpb = " 00000000 00000210 00000A1C 00000000000A1B2C";
    d.insert(d.end(), smpb.begin(), smpb.end());
    return d;
}

std::vector<Bytes> text_frames() {
    return {frame23("TIT2", text("Title of the track")), frame23("TPE1", text("Some Artist")),
            frame23("TALB", text("Some Album")),         frame23("TCON", text("(17)Rock")),
            frame23("TYER", text("2001")),               frame23("TRCK", text("3/12")),
            frame23("TPOS", text("1/2")),                frame23("TCOM", text("Composer")),
            frame23("TCOP", text("(c) 2001")),           frame23("TPE2", text("Album Artist")),
            frame23("COMM", gapless_comment())};
}

void run(benchmark::State &state, const Bytes &file, uint32_t expected_picture) {
    MemFile handle{&file, 0};
    // Google Benchmark may call a benchmark function several times with different iteration
    // counts, and these are globals, so each call starts its sums anew.
    g_allocations = g_bytes = 0;
    uint64_t creations = 0;
    for (auto _ : state) {
        ID3Parser *reader = nullptr;
        ID3ParserCreate(&kFile, &kMem, &handle, nullptr, &reader, 1);
        benchmark::DoNotOptimize(reader);
        ID3ParserDelete(reader);
        ++creations;
    }
    // One more, outside the timing, to check what was found.
    ID3Parser *reader = nullptr;
    ID3ParserCreate(&kFile, &kMem, &handle, nullptr, &reader, 1);
    uint32_t kind = 0, size = 0;
    const uint8_t *data = nullptr;
    ID3ParserGetMetaData(reader, 11, &kind, &data, &size);
    if (size != expected_picture) state.SkipWithError("the picture was not found");
    ID3ParserDelete(reader);
    // The untimed creation was counted too, hence the + 1: 100 timed creations at 3 allocations
    // each give 303 / 101 = 3.
    state.counters["allocs_per_create"] = double(g_allocations) / double(creations + 1);
    state.counters["bytes_per_create"] = double(g_bytes) / double(creations + 1);
    state.counters["tag_bytes"] = double(file.size());
}

void BM_ReaderCreate_SmallTag(benchmark::State &state) {
    std::vector<Bytes> frames = text_frames();
    Bytes picture(1000, 0x42);
    Bytes apic = {0};
    for (char c : std::string("image/jpeg")) apic.push_back(uint8_t(c));
    // The first 0 ends the MIME type, 3 is the front cover picture type and the last 0 ends an
    // empty description.
    apic.insert(apic.end(), {0, 3, 0});
    apic.insert(apic.end(), picture.begin(), picture.end());
    frames.push_back(frame23("APIC", apic));
    run(state, tag23(frames), 1000);
}
BENCHMARK(BM_ReaderCreate_SmallTag);

void BM_ReaderCreate_2MBPicture(benchmark::State &state) {
    std::vector<Bytes> frames = text_frames();
    Bytes apic = {0};
    for (char c : std::string("image/png")) apic.push_back(uint8_t(c));
    apic.insert(apic.end(), {0, 3, 0});
    // Grows the vector in place, so the picture needs no buffer of its own. run() below is given
    // the size of the picture alone, 2097152 bytes, without the 13 bytes before it, so the two
    // sizes must change together.
    apic.resize(apic.size() + (2u << 20), 0x5A);
    frames.push_back(frame23("APIC", apic));
    run(state, tag23(frames), 2u << 20);
}
BENCHMARK(BM_ReaderCreate_2MBPicture)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
