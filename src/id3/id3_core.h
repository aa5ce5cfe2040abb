// The ID3 tag core: one loaded tag (ID3v2.2/2.3/2.4 body or the 128-byte
// ID3v1 record), a frame iterator over it, and the text decoders that turn a
// frame's data into a NUL-terminated string.
//
// Convention of this layer: operations that can fail return ID3_OK (1) or
// ID3_FAIL (0). Every block is obtained and released through the core's copy
// of the host's MemOps table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/export.h"
#include "common/host_io.h"
#include "mp3parser.h"

// [[nodiscard]] cannot follow extern "C" __attribute__ under clang.
#define ID3_MUST_USE __attribute__((warn_unused_result))

inline constexpr int32_t ID3_OK = 1;
inline constexpr int32_t ID3_FAIL = 0;

// Version codes.
inline constexpr uint32_t ID3_NONE = 0;
inline constexpr uint32_t ID3_V1 = 1;
inline constexpr uint32_t ID3_V1_1 = 2;
inline constexpr uint32_t ID3_V2_2 = 3;
inline constexpr uint32_t ID3_V2_3 = 4;
inline constexpr uint32_t ID3_V2_4 = 5;

// The body of a tag we agree to load: 3 MiB. Anything larger is skipped by
// the engine but never brought into memory.
inline constexpr uint32_t ID3V2_MAX_BODY = 0x300000;
inline constexpr uint32_t ID3V2_HEADER_SIZE = 10;
inline constexpr uint32_t ID3V1_SIZE = 128;

// How UnsyncRemoveV2_4 reads the 2.4 frame sizes.
inline constexpr uint32_t UNSYNC_SIZE_SYNCHSAFE = 0;
inline constexpr uint32_t UNSYNC_SIZE_BIG_ENDIAN = 1;  // iTunes and others write 2.3-style sizes in 2.4

// FetchFrameVal modes.
inline constexpr uint32_t FETCH_WHOLE_VALUE = 0;
inline constexpr uint32_t FETCH_AFTER_DESCRIPTION = 1;  // any non-zero value

struct ID3Core {
    uint32_t convert;       // non-zero: ISO-8859-1 text becomes UTF-8 when fetched
    uint8_t *tag_bytes;     // owned: the 2.x body after its header, or the ID3v1 record
    uint32_t tag_size;      // meaningful bytes; shrinks as unsync, DLIs and padding go
    uint32_t frame_start;   // first frame header (after an extended header; 3 for ID3v1)
    uint32_t version;       // ID3_NONE .. ID3_V2_4
    MemOps mem_ops;
    // Where the owned block starts: tag_offset bytes before tag_bytes. A tag
    // read whole into one block keeps its header there, before the body.
    uint32_t tag_offset;
};

struct FrameIterator {
    ID3Core *core;
    char *search_id;        // owned; null: stop at every frame
    uint32_t position;      // offset of the current frame header in the tag bytes
    uint8_t *frame_data;    // first byte after the current frame header; null: no current frame
    uint32_t frame_size;    // header plus data
    MemOps mem_ops;
};

// The core (core.cpp), ID3v2 loading (tag_header.cpp), unsynchronisation
// (unsync.cpp) and the 2.4 frame header rewrite (v24_frames.cpp).
MP3_EXPORT void ID3CoreInit(ID3Core *core, const MemOps *mem_ops, uint32_t convert);
MP3_EXPORT void ID3CoreExit(ID3Core *core);
// buffer: the 10-byte header followed by at least the declared body.
MP3_EXPORT ID3_MUST_USE int32_t ID3V2Parse(ID3Core *core, const uint8_t *buffer);
MP3_EXPORT uint32_t ID3Ver(const ID3Core *core);
MP3_EXPORT void UnsyncRemove(ID3Core *core);
MP3_EXPORT ID3_MUST_USE int32_t UnsyncRemoveV2_4(ID3Core *core, uint32_t size_mode);
MP3_INTERNAL ID3_MUST_USE int32_t CopyString(ID3Core *core, char **slot, const char *text);

// Frame iterator (iterator.cpp; the ID3v1 walk is in id3v1.cpp).
MP3_EXPORT void IteratorInit(FrameIterator *it, ID3Core *core, const char *id);
MP3_EXPORT void SearchFrame(FrameIterator *it);
MP3_EXPORT void IteratorNext(FrameIterator *it);
MP3_EXPORT void IteratorExit(FrameIterator *it);
MP3_EXPORT ID3_MUST_USE uint32_t Miss(const FrameIterator *it);
MP3_EXPORT void FetchFrameID(FrameIterator *it, char **slot);
MP3_EXPORT ID3_MUST_USE uint32_t GetHeadSize(const FrameIterator *it);

// Frame values and text (text.cpp).
MP3_EXPORT void FetchFrameVal(FrameIterator *it, char **slot, uint32_t mode);
MP3_INTERNAL void Latin1ToUTF8(FrameIterator *it, const uint8_t *bytes, uint32_t length, char **slot);
MP3_INTERNAL void UTF16ToUTF8Dup(ID3Core *core, char **slot, const uint16_t *units, uint32_t count);
MP3_EXPORT ID3_MUST_USE int32_t UTF16ToUTF8Len(const uint16_t *units, uint32_t count);
MP3_EXPORT void UTF16ToUTF8(const uint16_t *units, uint32_t count, char *output);

// Raw frame data, for callers that decode a frame themselves (artwork.cpp).
MP3_EXPORT uint8_t *FetchArtWorkFrame(FrameIterator *it, uint32_t *size);

// ID3v1 (id3v1.cpp).
MP3_EXPORT ID3_MUST_USE int32_t ID3V1Parse(ID3Core *core, const uint8_t *record);

namespace mp3p::id3 {

// Synchsafe integers: four bytes of 7 bits each, most significant first.
[[nodiscard]] constexpr uint32_t synchsafe_low7(const uint8_t *p) {
    return (uint32_t(p[0] & 0x7F) << 21) | (uint32_t(p[1] & 0x7F) << 14) | (uint32_t(p[2] & 0x7F) << 7) |
           uint32_t(p[3] & 0x7F);
}
// false when a byte has bit 7 set: not a synchsafe number at all.
[[nodiscard]] constexpr bool read_synchsafe(const uint8_t *p, uint32_t &out) {
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80) return false;
    out = synchsafe_low7(p);
    return true;
}
constexpr void write_synchsafe(uint8_t *p, uint32_t value) {
    p[0] = uint8_t((value >> 21) & 0x7F);
    p[1] = uint8_t((value >> 14) & 0x7F);
    p[2] = uint8_t((value >> 7) & 0x7F);
    p[3] = uint8_t(value & 0x7F);
}
static_assert([] {
    const uint8_t b[4] = {0x00, 0x00, 0x02, 0x01};
    uint32_t v = 0;
    const uint8_t bad[4] = {0x00, 0x00, 0x00, 0xC8};
    return read_synchsafe(b, v) && v == 257 && !read_synchsafe(bad, v) && synchsafe_low7(bad) == 0x48;
}());
static_assert([] {
    uint8_t b[4] = {};
    write_synchsafe(b, 200);
    return b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0x48;
}());

// The checks a 10-byte ID3v2 header must pass before its body is worth
// loading: magic, version 2 to 4, revision, flags allowed for the version,
// a synchsafe body size of at most ID3V2_MAX_BODY.
[[nodiscard]] bool v2_header_loadable(const uint8_t *header, uint32_t &body_size);

// Whether the tag holds a frame with this identifier that a search returns.
[[nodiscard]] bool has_frame(ID3Core *core, const char *id);

// A new NUL-terminated copy of length bytes (which may hold NULs themselves).
[[nodiscard]] char *dup_bytes(const MemOps &mem, const uint8_t *bytes, uint32_t length);

// As ID3V2Parse, but the core takes over `block` (the whole tag, header
// first, from the core's allocator) and parses the body where it lies,
// behind the header, instead of copying it out: a large tag is read once and
// never moved. On failure the block stays the caller's.
[[nodiscard]] bool parse_v2_in_place(ID3Core *core, uint8_t *block);

// The text of one value in a frame's encoding, as FetchFrameVal decodes a
// frame's whole text (text.cpp).
void decode_text(FrameIterator *it, uint8_t encoding, const uint8_t *text, uint32_t length, char **slot);

// The ID3v1 side of the iterator and of value fetching (id3v1.cpp).
void v1_search(FrameIterator *it);
[[nodiscard]] const char *v1_field_id(uint32_t position);  // null: no field starts there
void v1_value(FrameIterator *it, char **slot);

}  // namespace mp3p::id3
