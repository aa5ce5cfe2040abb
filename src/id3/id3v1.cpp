// The 128-byte ID3v1 record at the end of a file, presented to the iterator
// as a row of fixed fields under ID3v2.2 identifiers, so that the same key
// table finds title, artist, album, year, track and genre.
#include <cstdio>
#include <cstring>

#include "id3/id3_core.h"

namespace {

using namespace mp3p;
using namespace mp3p::id3;

// Record layout:
//   0 "TAG"  3 title(30)  33 artist(30)  63 album(30)  93 year(4)
//   97 comment(30)                               ID3v1.0
//   97 comment(28) 125 zero 126 track(1)         ID3v1.1
//   127 genre(1)
// In 1.1 the iterator sees a 29-byte comment that ends in the zero at 125.
struct V1Field {
    uint32_t position;
    uint32_t length_v10;  // 0: no field here in ID3v1.0
    uint32_t length_v11;
    const char *id;
};
constexpr V1Field V1_FIELDS[] = {
    {3, 30, 30, "TT2"},  {33, 30, 30, "TP1"}, {63, 30, 30, "TAL"}, {93, 4, 4, "TYE"},
    {97, 30, 29, "COM"}, {126, 0, 1, "TRK"},  {127, 1, 1, "TCO"},
};
constexpr uint32_t V1_TRACK_AT = 126;
constexpr uint32_t V1_GENRE_AT = 127;
constexpr uint32_t V1_VERSION_BYTE = 125;  // zero: 1.1, byte 126 is the track

constexpr bool fields_tile_record() {
    uint32_t pos10 = 3, pos11 = 3;
    for (const V1Field &f : V1_FIELDS) {
        if (f.length_v10) {
            if (f.position != pos10) return false;
            pos10 += f.length_v10;
        }
        if (f.position != pos11) return false;
        pos11 += f.length_v11;
    }
    return pos10 == ID3V1_SIZE && pos11 == ID3V1_SIZE;
}
static_assert(fields_tile_record());

const V1Field *field_at(uint32_t position) {
    for (const V1Field &f : V1_FIELDS)
        if (f.position == position) return &f;
    return nullptr;
}

uint32_t field_length(const V1Field &f, uint32_t version) {
    return version == ID3_V1_1 ? f.length_v11 : f.length_v10;
}

}  // namespace

namespace mp3p::id3 {

const char *v1_field_id(uint32_t position) {
    const V1Field *f = field_at(position);
    return f ? f->id : nullptr;
}

void v1_search(FrameIterator *it) {
    const ID3Core *core = it->core;
    for (;;) {
        it->frame_data = nullptr;
        it->frame_size = 0;
        const uint32_t pos = it->position;
        if (pos >= ID3V1_SIZE) return;
        const V1Field *f = field_at(pos);
        if (!f) return;
        const uint32_t length = field_length(*f, core->version);
        if (length == 0 || uint64_t(pos) + length > core->tag_size) return;
        it->frame_data = core->tag_bytes + pos;
        it->frame_size = length;
        if (!it->search_id || std::strcmp(f->id, it->search_id) == 0) return;
        it->frame_data = nullptr;
        it->frame_size = 0;
        it->position = pos + length;
    }
}

void v1_value(FrameIterator *it, char **slot) {
    ID3Core *core = it->core;
    const uint32_t pos = it->position;
    if (pos == V1_TRACK_AT || pos == V1_GENRE_AT) {
        char number[4];  // 0 .. 255
        std::snprintf(number, sizeof number, "%d", int(it->frame_data[0]));
        if (CopyString(core, slot, number) != ID3_OK) *slot = nullptr;
        return;
    }
    // Fields are zero- or blank-padded; blanks are kept as they are.
    if (core->convert) {
        Latin1ToUTF8(it, it->frame_data, it->frame_size, slot);
    } else {
        *slot = dup_bytes(core->mem_ops, it->frame_data, it->frame_size);
    }
}

}  // namespace mp3p::id3

MP3_EXPORT int32_t ID3V1Parse(ID3Core *core, const uint8_t *record) {
    if (!core || !record) return ID3_FAIL;
    ID3CoreExit(core);  // one tag per core
    auto *bytes = static_cast<uint8_t *>(alloc(core->mem_ops, ID3V1_SIZE));
    if (!bytes) return ID3_FAIL;
    std::memcpy(bytes, record, ID3V1_SIZE);
    if (std::memcmp(bytes, "TAG", 3) != 0) {
        release(core->mem_ops, bytes);
        return ID3_FAIL;
    }
    core->tag_bytes = bytes;
    core->tag_size = ID3V1_SIZE;
    core->frame_start = 3;
    core->version = bytes[V1_VERSION_BYTE] == 0 ? ID3_V1_1 : ID3_V1;
    return ID3_OK;
}
