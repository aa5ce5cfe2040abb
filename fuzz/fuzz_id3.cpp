// libFuzzer target for the ID3 subsystem: the tag core (ID3V2Parse, the
// iterator, every value fetcher), ID3v1, the UTF-16 converters, and the
// reader over the input as a whole file through an in-memory FileOps that
// can misbehave.
//
// The last input byte steers: bit 0 the convert flag, bit 1 a start offset
// of 1 for the reader, bits 2..7 the index of an allocation to fail (0: none).
// The byte before it steers the reader's FileOps:
//   bits 0-1  what a failing Read returns: 0 (no fault), 1 -1, 2 0, 3 more
//             than was asked
//   bits 2-3  which reads fail: the first, the second, the third, every one
//   bit 4     every Seek fails
//   bit 5     Tell answers 0
//   bit 6     Size answers 4 GiB more than the file holds
//   bit 7     the file is rewritten while it is read: every read sees byte 9
//             (the low byte of an ID3v2 tag size) grown by the reads before it
// The reader runs twice, as specified and with readable values.
// Invariants checked: every block is released, the reader is made unless an
// allocation failed, metadata answers are consistent (null exactly when
// size 0, text NUL-terminated at its size, artwork inside the loaded tag),
// and the file position is restored when Seek and Tell work.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "id3/id3_core.h"
#include "id3/id3_parser.h"
#include "id3/id3_reader.h"

namespace {

// Counting allocator with an injectable failure.
long g_live = 0;
long g_allocations = 0;
long g_fail_at = 0;

void *fz_malloc(uint32_t n) {
    if (++g_allocations == g_fail_at) return nullptr;
    void *p = std::malloc(n ? n : 1);
    if (p) {
        std::memset(p, 0xA5, n);
        ++g_live;
    }
    return p;
}
void *fz_calloc(uint32_t count, uint32_t size) {
    if (++g_allocations == g_fail_at) return nullptr;
    const uint64_t n = uint64_t(count) * size;
    void *p = std::calloc(n ? n : 1, 1);
    if (p) ++g_live;
    return p;
}
void fz_free(void *p) {
    if (!p) return;
    --g_live;
    std::free(p);
}
const MemOps kMem = {fz_calloc, fz_malloc, fz_free, nullptr};

void require(bool ok) {
    if (!ok) std::abort();
}

// A file in memory, with the faults of the control byte.
struct MemFile {
    uint8_t *data;  // the input's bytes, rewritten in place under bit 7
    int64_t size;
    int64_t pos;
    uint8_t faults;
    uint32_t reads = 0;
    bool honest() const { return (faults & 0x30) == 0; }  // seeks and tells work
};
bool read_fails(const MemFile &f) {
    if ((f.faults & 3) == 0) return false;
    const uint32_t which = (f.faults >> 2) & 3;
    return which == 3 || f.reads == which + 1;
}
int32_t mf_read(void *h, void *buffer, uint32_t count, void *) {
    auto *f = static_cast<MemFile *>(h);
    ++f->reads;
    if ((f->faults & 0x80) && f->size > 9) f->data[9] = uint8_t(f->data[9] + f->reads - 1);
    const bool fails = read_fails(*f);
    if (fails && (f->faults & 3) == 1) return -1;
    if (fails && (f->faults & 3) == 2) return 0;
    if (f->pos >= f->size) return 0;
    int64_t n = f->size - f->pos;
    if (n > int64_t(count)) n = count;
    std::memcpy(buffer, f->data + f->pos, size_t(n));
    f->pos += n;
    if (fails) return int32_t(n + 1);  // claims more than it was asked for
    return int32_t(n);
}
int32_t mf_seek(void *h, int64_t offset, int32_t origin, void *) {
    auto *f = static_cast<MemFile *>(h);
    if (f->faults & 0x10) return -1;
    const int64_t base = origin == 0 ? 0 : origin == 1 ? f->pos : origin == 2 ? f->size : -1;
    if (base < 0 || base + offset < 0) return -1;
    f->pos = base + offset;
    return 0;
}
int64_t mf_tell(void *h, void *) {
    auto *f = static_cast<MemFile *>(h);
    return (f->faults & 0x20) ? 0 : f->pos;
}
int64_t mf_size(void *h, void *) {
    auto *f = static_cast<MemFile *>(h);
    return (f->faults & 0x40) ? f->size + (int64_t(1) << 32) : f->size;
}
const FileOps kFile = {nullptr, nullptr, mf_read, mf_seek, mf_tell, mf_size, nullptr, nullptr, nullptr};

void free_string(char *s) { fz_free(s); }

// Every frame, every accessor, both fetch modes.
void walk(ID3Core *core, const char *id) {
    FrameIterator it;
    IteratorInit(&it, core, id);
    for (int guard = 0; !Miss(&it); ++guard) {
        require(guard < 1 << 20);  // the walk always progresses
        require(it.frame_size >= GetHeadSize(&it));
        char *s = nullptr;
        FetchFrameID(&it, &s);
        free_string(s);
        for (uint32_t mode : {FETCH_WHOLE_VALUE, FETCH_AFTER_DESCRIPTION}) {
            FetchFrameVal(&it, &s, mode);
            if (s) (void)std::strlen(s);
            free_string(s);
        }
        uint32_t size = 0;
        const uint8_t *raw = FetchArtWorkFrame(&it, &size);
        if (raw && size) require(raw >= core->tag_bytes && raw + size <= core->tag_bytes + core->tag_size);
        IteratorNext(&it);
    }
    IteratorExit(&it);
}

void fuzz_core(const uint8_t *data, size_t size, uint32_t convert) {
    // ID3V2Parse reads the header and the declared body: give it exactly
    // that much, zero-filled past the input, as the reader does.
    uint8_t header[10] = {};
    std::memcpy(header, data, size < 10 ? size : 10);
    size_t need = size < 10 ? 10 : size;
    const uint32_t body = mp3p::id3::synchsafe_low7(header + 6);
    if (body <= ID3V2_MAX_BODY && need < size_t(body) + 10) need = size_t(body) + 10;
    auto *buffer = static_cast<uint8_t *>(std::calloc(need, 1));
    std::memcpy(buffer, data, size);
    ID3Core core;
    ID3CoreInit(&core, &kMem, convert);
    if (ID3V2Parse(&core, buffer) == ID3_OK) {
        require(core.tag_bytes && core.frame_start <= core.tag_size && core.tag_size <= ID3V2_MAX_BODY);
        walk(&core, nullptr);
        for (const char *id : {"TIT2", "COMM", "APIC", "TT2", "PIC", "COM"}) walk(&core, id);
    } else {
        require(core.tag_bytes == nullptr);
    }
    ID3CoreExit(&core);

    // The last 128 bytes as an ID3v1 record.
    uint8_t record[ID3V1_SIZE] = {};
    const size_t tail = size < ID3V1_SIZE ? size : ID3V1_SIZE;
    std::memcpy(record, data + size - tail, tail);
    ID3CoreInit(&core, &kMem, convert);
    if (ID3V1Parse(&core, record) == ID3_OK) walk(&core, nullptr);
    ID3CoreExit(&core);
    std::free(buffer);

    // The input as UTF-16 units.
    const uint32_t count = uint32_t(size / 2);
    auto *units = static_cast<uint16_t *>(std::malloc(count ? count * 2 : 2));
    if (count) std::memcpy(units, data, count * 2);
    const int32_t len = UTF16ToUTF8Len(units, count);
    if (len >= 0) {
        auto *out = static_cast<char *>(std::malloc(size_t(len) + 2));
        out[len + 1] = 0x5A;
        UTF16ToUTF8(units, count, out);
        require(out[len] == 0 && out[len + 1] == 0x5A);
        std::free(out);
    }
    std::free(units);
}

void fuzz_reader(const uint8_t *data, size_t size, uint32_t convert, int64_t start, uint8_t faults, bool readable) {
    // Its own exact-size copy: ASan sees reads past the end, and bit 7 may rewrite it.
    std::vector<uint8_t> bytes(data, data + size);
    MemFile file{bytes.data(), int64_t(size), 5, faults};
    ID3Parser *reader = nullptr;
    const int32_t result =
        mp3p::id3::create_reader(&kFile, &kMem, &file, nullptr, &reader, {convert, readable, start});
    if (file.honest()) require(file.pos == 5);
    if (result != RESULT_OK) {
        require(result == RESULT_NO_MEMORY && reader == nullptr);
        return;
    }
    uint32_t skip = 0;
    require(ID3ParserGetID3V2Size(reader, &skip) == RESULT_OK);
    for (uint32_t id = 0; id <= 41; ++id) {
        uint32_t kind = 99, value_size = 99;
        const uint8_t *value = nullptr;
        require(ID3ParserGetMetaData(reader, id, &kind, &value, &value_size) == RESULT_OK);
        require((value == nullptr) == (value_size == 0));
        if (!value) continue;
        if (kind == META_KIND_TEXT) require(value[value_size] == 0 && std::strlen(reinterpret_cast<const char *>(value)) == value_size);
        if (kind == META_KIND_UINT32) require(value_size == 4);
        if (id == META_ARTWORK) {
            const ID3Core &core = reader->core;
            require(value >= core.tag_bytes && value + value_size <= core.tag_bytes + core.tag_size);
        }
    }
    require(ID3ParserDelete(reader) == RESULT_OK);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[size - 1];
    const uint32_t convert = control & 1;
    const int64_t start = (control >> 1) & 1;
    g_allocations = 0;
    g_fail_at = control >> 2;
    fuzz_core(data, size, convert);
    // The reader as specified, and with values as people read them.
    for (const bool readable : {false, true}) {
        g_allocations = 0;
        fuzz_reader(data, size, convert, start, size >= 2 ? data[size - 2] : 0, readable);
        require(g_live == 0);
    }
    return 0;
}
