// ID3v2 tag loading (header, unsynchronisation, extended header, 2.4 frame
// header normalisation) and the frame iterator.
#include <cstring>

#include "common/bytes.h"
#include "id3/id3_core.h"

namespace {

using namespace mp3p;
using namespace mp3p::id3;

// Tag header, 10 bytes:  'I' 'D' '3' major revision flags size(4, synchsafe)
// flags  %abcd0000  a unsynchronisation, b extended header (2.3/2.4),
//                   c experimental (2.3/2.4), d footer present (2.4)
// In 2.2 bit b means compression, which nobody defined: such tags are refused.
constexpr uint8_t TAG_FLAG_UNSYNC = 0x80;
constexpr uint8_t TAG_FLAG_EXTENDED = 0x40;
// Flag bits a header must leave clear, by major version.
constexpr uint8_t TAG_FLAGS_FORBIDDEN[5] = {0xFF, 0xFF, 0x7F, 0x1F, 0x0F};

// Frame headers:
//   2.2  id(3) size(3, big-endian)
//   2.3  id(4) size(4, big-endian) status(1) format(1)  format %ijk00000
//        i compressed, j encrypted, k grouping
//   2.4  id(4) size(4, synchsafe)  status(1) format(1)  format %0h00kmnp
//        h grouping, k compressed, m encrypted, n unsynchronised,
//        p data length indicator (4 synchsafe bytes before the data)
struct FrameGeometry {
    uint32_t id_len;
    uint32_t header_len;
    bool size24;          // 2.2: 24-bit size
    bool synchsafe;       // 2.4: synchsafe size
    uint8_t unreadable;   // format flags of frames we cannot decode (compressed, encrypted)
};
constexpr FrameGeometry GEOMETRY_V22{3, 6, true, false, 0x00};
constexpr FrameGeometry GEOMETRY_V23{4, 10, false, false, 0xC0};
constexpr FrameGeometry GEOMETRY_V24{4, 10, false, true, 0x0C};
constexpr uint32_t FORMAT_FLAGS_AT = 9;  // second flag byte of a 10-byte header

constexpr uint8_t V24_FRAME_DATA_LENGTH = 0x01;
constexpr uint8_t V24_FRAME_UNSYNC = 0x02;

// 2.3 sizes this close to 2^32 would wrap when the header is added.
constexpr uint32_t V23_SIZE_LIMIT = 0xFFFFFFF5u;

const FrameGeometry *geometry_of(uint32_t version) {
    switch (version) {
    case ID3_V2_2: return &GEOMETRY_V22;
    case ID3_V2_3: return &GEOMETRY_V23;
    case ID3_V2_4: return &GEOMETRY_V24;
    default: return nullptr;
    }
}

bool all_zero(const uint8_t *p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Drops every 0x00 that follows a 0xFF in p[0..n), in place. Pairs are judged
// on the original bytes: the write index never passes the read index, so
// p[r + 1] is still unread. Returns the new length.
uint32_t drop_unsync_zeros(uint8_t *p, uint32_t n) {
    uint32_t w = 0;
    for (uint32_t r = 0; r < n; ++r) {
        const uint8_t byte = p[r];
        p[w++] = byte;
        if (byte == 0xFF && r + 1 < n && p[r + 1] == 0x00) ++r;
    }
    return w;
}

// Removes count bytes at offset at from the body; the rest moves down.
// Callers guarantee at + count <= tag_size.
void remove_bytes(ID3Core *core, uint32_t at, uint32_t count) {
    uint8_t *b = core->tag_bytes;
    std::memmove(b + at, b + at + count, core->tag_size - at - count);
    core->tag_size -= count;
}

bool load_extended_v24(ID3Core *core) {
    // Extended header: size(4, synchsafe, includes itself) ...
    uint32_t size = 0;
    if (core->tag_size < 4 || !read_synchsafe(core->tag_bytes, size)) return false;
    if (size < 6 || size > core->tag_size) return false;
    core->frame_start = size;
    return true;
}

// A frame identifier: four of A-Z and 0-9.
bool frame_id_like(const uint8_t *id) {
    for (uint32_t i = 0; i < 4; ++i) {
        const uint8_t c = id[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Whether a frame may end at pos: at the end of the tag, at the padding
// (nothing but zeros from there on), or where the next frame header stands.
bool frame_boundary(const ID3Core *core, uint64_t pos) {
    const uint32_t size = core->tag_size;
    if (pos > size) return false;
    if (pos == size) return true;
    const uint8_t *p = core->tag_bytes + pos;
    if (all_zero(p, uint32_t(size - pos))) return true;
    return size - pos >= 10 && frame_id_like(p);
}

// iTunes and older taggers write 2.4 frame sizes as plain 32-bit numbers.
// Below 0x80 the two readings agree; above it the synchsafe one can pass
// every check and still end a frame inside its own data (a 308-byte picture
// read as 180 bytes, the next frame lost). So the tag is read with plain
// sizes when a frame's synchsafe size leads nowhere a frame can end, but its
// plain size does, as mutagen and TagLib decide. A frame whose two readings
// agree decides nothing. The walk looks at the raw headers and changes
// nothing.
bool plain_sizes_fit(const ID3Core *core) {
    uint64_t pos = core->frame_start;
    while (pos + 10 <= core->tag_size) {
        const uint8_t *h = core->tag_bytes + pos;
        if (all_zero(h, 4)) return false;  // padding: every frame so far ended well
        uint32_t size = 0;
        // Not synchsafe at all: the synchsafe pass fails and plain sizes are tried anyway.
        if (!read_synchsafe(h + 4, size)) return false;
        const uint32_t plain = be32(h + 4);
        const uint64_t next = pos + 10 + size;
        if (plain != size && !frame_boundary(core, next)) return frame_boundary(core, pos + 10 + uint64_t(plain));
        pos = next;  // >= pos + 10: the walk always moves on
    }
    return false;
}

// A 2.4 frame's size in either reading; false when it cannot be one.
bool v24_frame_size(const uint8_t *header, uint32_t size_mode, uint32_t &size) {
    if (size_mode == UNSYNC_SIZE_SYNCHSAFE) return read_synchsafe(header + 4, size);
    size = be32(header + 4);
    return size < 0x80000000u;
}

// Whether UnsyncRemoveV2_4 in this mode succeeds: its walk over the frame
// headers as they stand, changing nothing. What the rewrite takes out of a
// frame (the data length indicator, unsynchronisation inside its data)
// moves the later frames and the end of the tag alike, so every check it
// makes on a later frame comes out here as it does there.
bool v24_rewrite_succeeds(const ID3Core *core, uint32_t size_mode) {
    uint32_t pos = core->frame_start;
    while (pos <= core->tag_size && core->tag_size - pos >= 10) {
        const uint8_t *h = core->tag_bytes + pos;
        if (all_zero(h, 4)) break;  // padding
        uint32_t size = 0;
        if (!v24_frame_size(h, size_mode, size) || size > core->tag_size - pos - 10) return false;
        if ((h[FORMAT_FLAGS_AT] & V24_FRAME_DATA_LENGTH) && size < 4) return false;
        pos += 10 + size;
    }
    return true;
}

bool load_v24(ID3Core *core, uint8_t flags) {
    if ((flags & TAG_FLAG_EXTENDED) && !load_extended_v24(core)) return false;
    const uint32_t first = plain_sizes_fit(core) ? UNSYNC_SIZE_BIG_ENDIAN : UNSYNC_SIZE_SYNCHSAFE;
    const uint32_t second = first == UNSYNC_SIZE_SYNCHSAFE ? UNSYNC_SIZE_BIG_ENDIAN : UNSYNC_SIZE_SYNCHSAFE;
    // A 2.4 tag loads only with a block of its body's size to spare, where a
    // rewrite that fails halfway could be undone from. The walk is checked
    // before anything is rewritten, so no rewrite fails halfway and the block
    // is never written: the tag bytes are not copied.
    const HostBlock spare(core->mem_ops, core->tag_size ? core->tag_size : 1);
    if (!spare) return false;
    const uint32_t mode = v24_rewrite_succeeds(core, first) ? first : second;
    return UnsyncRemoveV2_4(core, mode) == ID3_OK;
}

bool load_v23(ID3Core *core, uint8_t flags) {
    if (!(flags & TAG_FLAG_EXTENDED)) return true;
    // Extended header: size(4, excludes itself) flags(2) padding size(4) [CRC(4)]
    const ByteView body{core->tag_bytes, core->tag_size};
    uint32_t size = 0;
    if (!read_be32(body, 0, size)) return false;
    const uint64_t length = uint64_t(size) + 4;
    if (length > core->tag_size) return false;
    core->frame_start = uint32_t(length);
    uint32_t padding = 0;
    // The padding is the tail of the body; cutting it keeps the walk out of it.
    if (length >= 10 && read_be32(body, 6, padding)) {
        if (padding > core->tag_size - length) return false;
        core->tag_size -= padding;
    }
    return true;
}

// One step of the 2.x walk: the frame at it->position, or the end.
void v2_search(FrameIterator *it, const FrameGeometry &g) {
    const ID3Core *core = it->core;
    for (;;) {
        it->frame_data = nullptr;
        it->frame_size = 0;
        const uint64_t pos = it->position;
        if (pos + g.header_len > core->tag_size) return;
        uint8_t *h = core->tag_bytes + pos;
        if (all_zero(h, g.id_len)) return;  // padding
        uint32_t size = 0;
        if (g.size24) {
            size = be24(h + 3);  // 0 is allowed: the walk still moves by the header
        } else {
            if (g.synchsafe) {
                if (!read_synchsafe(h + 4, size)) return;
            } else {
                size = be32(h + 4);
            }
            // A zero size would pass the end test below and is never a frame.
            if (size == 0 || size >= V23_SIZE_LIMIT) return;
        }
        if (pos + g.header_len + size > core->tag_size) return;
        const uint32_t total = g.header_len + size;
        if (g.unreadable && (h[FORMAT_FLAGS_AT] & g.unreadable)) {
            it->position += total;
            continue;
        }
        it->frame_data = h + g.header_len;
        it->frame_size = total;
        if (!it->search_id) return;
        char id[5] = {};
        std::memcpy(id, h, g.id_len);
        if (std::strcmp(id, it->search_id) == 0) return;
        it->frame_data = nullptr;
        it->frame_size = 0;
        it->position += total;
    }
}

}  // namespace

namespace mp3p::id3 {

bool v2_header_loadable(const uint8_t *h, uint32_t &body_size) {
    if (std::memcmp(h, "ID3", 3) != 0) return false;
    const uint8_t major = h[3], revision = h[4], flags = h[5];
    if (major == 0xFF || revision == 0xFF) return false;
    if (major < 2 || major > 4) return false;
    if (flags & TAG_FLAGS_FORBIDDEN[major]) return false;
    uint32_t size = 0;
    if (!read_synchsafe(h + 6, size) || size > ID3V2_MAX_BODY) return false;
    body_size = size;
    return true;
}

bool has_frame(ID3Core *core, const char *id) {
    FrameIterator it;
    IteratorInit(&it, core, id);
    const bool found = !Miss(&it);
    IteratorExit(&it);
    return found;
}

char *dup_bytes(const MemOps &mem, const uint8_t *bytes, uint32_t length) {
    if (length == UINT32_MAX) return nullptr;
    auto *out = static_cast<char *>(alloc(mem, length + 1));
    if (!out) return nullptr;
    if (length) std::memcpy(out, bytes, length);
    out[length] = '\0';
    return out;
}

}  // namespace mp3p::id3

MP3_EXPORT void ID3CoreInit(ID3Core *core, const MemOps *mem_ops, uint32_t convert) {
    if (!core) return;
    *core = ID3Core{};
    core->convert = convert;
    if (mem_ops) core->mem_ops = *mem_ops;
}

MP3_EXPORT void ID3CoreExit(ID3Core *core) {
    if (!core) return;
    if (core->tag_bytes) release(core->mem_ops, core->tag_bytes - core->tag_offset);
    core->tag_bytes = nullptr;
    core->tag_offset = 0;
    // No bytes, no walk: an iterator started later finds nothing.
    core->tag_size = 0;
    core->frame_start = 0;
    core->version = ID3_NONE;
}

MP3_EXPORT uint32_t ID3Ver(const ID3Core *core) { return core ? core->version : ID3_NONE; }

namespace {

// The core takes over `block` with the body at `offset` in it, and loads
// the tag the header describes: unsynchronisation, the extended header, and
// the version's frame layout. On failure the core holds nothing and the
// block is still the caller's.
bool load_v2_body(ID3Core *core, const uint8_t *header, uint32_t body, uint8_t *block, uint32_t offset) {
    const uint8_t major = header[3], flags = header[5];
    core->tag_bytes = block + offset;
    core->tag_offset = offset;
    core->tag_size = body;
    core->frame_start = 0;
    // Whole-tag unsynchronisation comes first, in every version: the extended
    // header and the frame headers are only readable afterwards.
    if (flags & TAG_FLAG_UNSYNC) UnsyncRemove(core);

    bool ok = true;
    uint32_t version = ID3_V2_2;
    if (major == 4) {
        ok = load_v24(core, flags);
        version = ID3_V2_4;
    } else if (major == 3) {
        ok = load_v23(core, flags);
        version = ID3_V2_3;
    }
    if (!ok) {
        core->tag_bytes = nullptr;  // the block goes back to the caller
        ID3CoreExit(core);
        return false;
    }
    core->version = version;
    return true;
}

}  // namespace

MP3_EXPORT int32_t ID3V2Parse(ID3Core *core, const uint8_t *buffer) {
    if (!core || !buffer) return ID3_FAIL;
    ID3CoreExit(core);  // one tag per core
    uint32_t body = 0;
    if (!v2_header_loadable(buffer, body)) return ID3_FAIL;

    auto *bytes = static_cast<uint8_t *>(alloc(core->mem_ops, body ? body : 1));
    if (!bytes) return ID3_FAIL;
    if (body) std::memcpy(bytes, buffer + ID3V2_HEADER_SIZE, body);
    if (!load_v2_body(core, buffer, body, bytes, 0)) {
        release(core->mem_ops, bytes);
        return ID3_FAIL;
    }
    return ID3_OK;
}

bool mp3p::id3::parse_v2_in_place(ID3Core *core, uint8_t *block) {
    if (!core || !block) return false;
    ID3CoreExit(core);
    uint32_t body = 0;
    if (!v2_header_loadable(block, body)) return false;
    return load_v2_body(core, block, body, block, ID3V2_HEADER_SIZE);
}

MP3_EXPORT void UnsyncRemove(ID3Core *core) {
    if (!core || !core->tag_bytes) return;
    core->tag_size = drop_unsync_zeros(core->tag_bytes, core->tag_size);
}

// Rewrites every 2.4 frame header into one form: synchsafe size, no data
// length indicator, no per-frame unsynchronisation. Afterwards the frames
// can be walked by header arithmetic alone.
MP3_EXPORT int32_t UnsyncRemoveV2_4(ID3Core *core, uint32_t size_mode) {
    if (!core) return ID3_FAIL;
    if (!core->tag_bytes) return core->tag_size == 0 ? ID3_OK : ID3_FAIL;
    uint8_t *b = core->tag_bytes;
    const uint32_t begin_size = core->tag_size;
    uint32_t pos = core->frame_start;
    while (pos <= core->tag_size && core->tag_size - pos >= 10) {
        uint8_t *h = b + pos;
        if (all_zero(h, 4)) break;  // padding
        uint32_t size = 0;
        if (!v24_frame_size(h, size_mode, size) || size > core->tag_size - pos - 10) return ID3_FAIL;
        const uint8_t flags_in = h[FORMAT_FLAGS_AT];
        uint8_t flags = flags_in;
        if (flags & V24_FRAME_DATA_LENGTH) {
            if (size < 4) return ID3_FAIL;
            remove_bytes(core, pos + 10, 4);
            size -= 4;
            flags = uint8_t(flags & ~V24_FRAME_DATA_LENGTH);
        }
        if ((flags & V24_FRAME_UNSYNC) && size >= 2) {
            // Only pairs inside the data: the last byte is never paired with
            // the next frame's first.
            const uint32_t kept = drop_unsync_zeros(h + 10, size);
            if (kept < size) remove_bytes(core, pos + 10 + kept, size - kept);
            size = kept;
            flags = uint8_t(flags & ~V24_FRAME_UNSYNC);
        }
        if (flags != flags_in || size_mode != UNSYNC_SIZE_SYNCHSAFE) {
            write_synchsafe(h + 4, size);  // size <= tag size <= 3 MiB < 2^28
            h[FORMAT_FLAGS_AT] = flags;
        }
        pos += 10 + size;
    }
    if (core->tag_size < begin_size) std::memset(b + core->tag_size, 0, begin_size - core->tag_size);
    return ID3_OK;
}

MP3_INTERNAL int32_t CopyString(ID3Core *core, char **slot, const char *text) {
    if (!core || !slot) return ID3_FAIL;
    release(core->mem_ops, *slot);
    *slot = nullptr;
    if (!text) return ID3_FAIL;
    const size_t length = std::strlen(text);
    if (length >= UINT32_MAX) return ID3_FAIL;
    *slot = dup_bytes(core->mem_ops, reinterpret_cast<const uint8_t *>(text), uint32_t(length));
    return *slot ? ID3_OK : ID3_FAIL;
}

MP3_EXPORT void IteratorInit(FrameIterator *it, ID3Core *core, const char *id) {
    if (!it) return;
    *it = FrameIterator{};
    it->core = core;
    if (!core) return;
    it->mem_ops = core->mem_ops;
    it->position = core->frame_start;
    if (id && CopyString(core, &it->search_id, id) != ID3_OK) {
        // Without its identifier the iterator must not turn into a match-all
        // walk: park it past any tag.
        it->position = UINT32_MAX;
        return;
    }
    SearchFrame(it);
}

MP3_EXPORT void SearchFrame(FrameIterator *it) {
    if (!it) return;
    it->frame_data = nullptr;
    it->frame_size = 0;
    const ID3Core *core = it->core;
    if (!core || !core->tag_bytes) return;
    if (core->version == ID3_V1 || core->version == ID3_V1_1) {
        v1_search(it);
        return;
    }
    if (const FrameGeometry *g = geometry_of(core->version)) v2_search(it, *g);
}

MP3_EXPORT void IteratorNext(FrameIterator *it) {
    if (!it || !it->frame_data) return;
    it->position += it->frame_size;  // >= 6 in 2.x, a field length in ID3v1: always progress
    SearchFrame(it);
}

MP3_EXPORT void IteratorExit(FrameIterator *it) {
    if (!it) return;
    release(it->mem_ops, it->search_id);
    it->search_id = nullptr;
    it->frame_data = nullptr;
    it->frame_size = 0;
}

MP3_EXPORT uint32_t Miss(const FrameIterator *it) { return (!it || !it->frame_data) ? 1u : 0u; }

MP3_EXPORT void FetchFrameID(FrameIterator *it, char **slot) {
    if (!slot) return;
    *slot = nullptr;
    if (!it || !it->frame_data || !it->core) return;
    ID3Core *core = it->core;
    const char *id = nullptr;
    char v2_id[5] = {};
    if (core->version == ID3_V1 || core->version == ID3_V1_1) {
        id = v1_field_id(it->position);
    } else if (const FrameGeometry *g = geometry_of(core->version)) {
        std::memcpy(v2_id, core->tag_bytes + it->position, g->id_len);
        id = v2_id;
    }
    if (id && CopyString(core, slot, id) != ID3_OK) *slot = nullptr;
}

MP3_EXPORT uint32_t GetHeadSize(const FrameIterator *it) {
    if (!it || !it->core) return 0;
    const FrameGeometry *g = geometry_of(it->core->version);
    return g ? g->header_len : 0;
}
