// Loading an ID3v2 tag: the 10-byte tag header, whole-tag
// unsynchronisation, the extended header of 2.3 and 2.4, and the hand-over
// to the 2.4 frame normalisation.
#include <cstring>

#include "common/bytes.h"
#include "id3/frame_header.h"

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

bool load_extended_v24(ID3Core *core) {
    // Extended header: size(4, synchsafe, includes itself) ...
    uint32_t size = 0;
    if (core->tag_size < 4 || !read_synchsafe(core->tag_bytes, size)) return false;
    if (size < 6 || size > core->tag_size) return false;
    core->frame_start = size;
    return true;
}

bool load_v24(ID3Core *core, uint8_t flags) {
    if ((flags & TAG_FLAG_EXTENDED) && !load_extended_v24(core)) return false;
    return normalise_v24_frames(core);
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

bool parse_v2_in_place(ID3Core *core, uint8_t *block) {
    if (!core || !block) return false;
    ID3CoreExit(core);
    uint32_t body = 0;
    if (!v2_header_loadable(block, body)) return false;
    return load_v2_body(core, block, body, block, ID3V2_HEADER_SIZE);
}

}  // namespace mp3p::id3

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
