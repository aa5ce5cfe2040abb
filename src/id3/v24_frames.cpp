// ID3v2.4 frame headers rewritten into one form at load time (synchsafe
// size, no data length indicator, no per-frame unsynchronisation), so that
// the iterator walks them by header arithmetic alone. Every pass over the
// headers is the one walk below, in one size reading or the other.
#include <cstring>

#include "common/bytes.h"
#include "id3/frame_header.h"

namespace {

using namespace mp3p;
using namespace mp3p::id3;

enum class Walk : uint8_t {
    Complete,  // up to the padding or the end of the tag
    Broken,    // a frame no rewrite can take
    Stopped,   // the visitor had seen enough
};

// The walk over a 2.4 tag's frame headers in one size reading, from the
// frame start. A frame must have a size in that reading, end within the
// tag, and hold at least the 4 bytes of its data length indicator when it
// has one. visit(pos, header) sees every such frame and returns false to
// stop; it may rewrite the frame, shrinking header.size and the tag alike.
template <typename Visit>
Walk walk_v24(ID3Core *core, const FrameGeometry &g, Visit visit) {
    uint32_t pos = core->frame_start;
    for (;;) {
        FrameHeader h;
        switch (header_at(*core, g, pos, h)) {
        case HeaderAt::End: return Walk::Complete;
        case HeaderAt::Unreadable: return Walk::Broken;
        case HeaderAt::Frame: break;
        }
        // A plain size from 2^31 up is no frame of a tag of at most 3 MiB.
        if (g.size_field == SizeField::BigEndian32 && h.size >= 0x80000000u) return Walk::Broken;
        if (h.size > core->tag_size - pos - g.header_len) return Walk::Broken;  // pos + 10 <= tag size here
        if ((h.bytes[FORMAT_FLAGS_AT] & V24_FRAME_DATA_LENGTH) && h.size < 4) return Walk::Broken;
        if (!visit(pos, h)) return Walk::Stopped;
        pos += g.header_len + h.size;  // ends within the tag: no wrap
    }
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

// Removes count bytes at offset at from the body; the rest moves down.
// Callers guarantee at + count <= tag_size.
void remove_bytes(ID3Core *core, uint32_t at, uint32_t count) {
    uint8_t *b = core->tag_bytes;
    std::memmove(b + at, b + at + count, core->tag_size - at - count);
    core->tag_size -= count;
}

// One frame into the canonical form; the walk has checked that it fits.
void rewrite_frame(ID3Core *core, uint32_t pos, FrameHeader &h, bool plain_sizes) {
    uint8_t *header = h.bytes;
    const uint8_t flags_in = header[FORMAT_FLAGS_AT];
    uint8_t flags = flags_in;
    uint32_t size = h.size;
    if (flags & V24_FRAME_DATA_LENGTH) {
        remove_bytes(core, pos + 10, 4);
        size -= 4;
        flags = uint8_t(flags & ~V24_FRAME_DATA_LENGTH);
    }
    if ((flags & V24_FRAME_UNSYNC) && size >= 2) {
        // Only pairs inside the data: the last byte is never paired with the
        // next frame's first.
        const uint32_t kept = drop_unsync_zeros(header + 10, size);
        if (kept < size) remove_bytes(core, pos + 10 + kept, size - kept);
        size = kept;
        flags = uint8_t(flags & ~V24_FRAME_UNSYNC);
    }
    if (flags != flags_in || plain_sizes) {
        write_synchsafe(header + 4, size);  // size <= tag size <= 3 MiB < 2^28
        header[FORMAT_FLAGS_AT] = flags;
    }
    h.size = size;
}

// What one synchsafe walk learns about a tag before anything is rewritten.
//
// iTunes and older taggers write 2.4 frame sizes as plain 32-bit numbers.
// Below 0x80 the two readings agree; above it the synchsafe one can pass
// every check and still end a frame inside its own data (a 308-byte picture
// read as 180 bytes, the next frame lost). So the tag is read with plain
// sizes when a frame's synchsafe size leads nowhere a frame can end, but its
// plain size does, as mutagen and TagLib decide. A frame whose two readings
// agree, or whose synchsafe size ends well, decides nothing; the first frame
// that decides ends the walk.
struct SynchsafeCheck {
    Walk walk = Walk::Complete;
    bool rewrite = false;  // some frame has a data length indicator or is unsynchronised
};
SynchsafeCheck check_synchsafe(ID3Core *core) {
    SynchsafeCheck c;
    bool decided = false;
    c.walk = walk_v24(core, GEOMETRY_V24, [&](uint32_t pos, const FrameHeader &h) {
        if (h.bytes[FORMAT_FLAGS_AT] & (V24_FRAME_DATA_LENGTH | V24_FRAME_UNSYNC)) c.rewrite = true;
        if (decided) return true;
        const uint32_t plain = be32(h.bytes + 4);
        if (plain == h.size || frame_boundary(core, uint64_t(pos) + 10 + h.size)) return true;
        // Synchsafe leads nowhere: plain sizes fit (stop here), or they do
        // not either and the synchsafe reading stands for the whole tag.
        decided = true;
        return !frame_boundary(core, uint64_t(pos) + 10 + plain);
    });
    return c;
}

bool rewrite_all(ID3Core *core, uint32_t size_mode) { return UnsyncRemoveV2_4(core, size_mode) == ID3_OK; }

}  // namespace

namespace mp3p::id3 {

bool normalise_v24_frames(ID3Core *core) {
    // A 2.4 tag loads only with a block of its body's size to spare, where a
    // rewrite that fails halfway could be undone from. Every rewrite below
    // runs on a walk that was checked first or is the last reading left, so
    // none fails halfway and the block is never written: the tag bytes are
    // not copied.
    const HostBlock spare(core->mem_ops, core->tag_size ? core->tag_size : 1);
    if (!spare) return false;
    const SynchsafeCheck c = check_synchsafe(core);
    switch (c.walk) {
    case Walk::Complete:
        // Synchsafe it is; with no flag to take out, the headers already
        // have the canonical form.
        return !c.rewrite || rewrite_all(core, UNSYNC_SIZE_SYNCHSAFE);
    case Walk::Broken:
        return rewrite_all(core, UNSYNC_SIZE_BIG_ENDIAN);  // the only reading left
    case Walk::Stopped: break;
    }
    // Plain sizes fit where synchsafe ones do not. Unless they fail later
    // on, they are the reading; else the synchsafe one, as far as it goes.
    const bool plain = walk_v24(core, GEOMETRY_V24_PLAIN, [](uint32_t, const FrameHeader &) { return true; }) ==
                       Walk::Complete;
    return rewrite_all(core, plain ? UNSYNC_SIZE_BIG_ENDIAN : UNSYNC_SIZE_SYNCHSAFE);
}

}  // namespace mp3p::id3

MP3_EXPORT int32_t UnsyncRemoveV2_4(ID3Core *core, uint32_t size_mode) {
    if (!core) return ID3_FAIL;
    if (!core->tag_bytes) return core->tag_size == 0 ? ID3_OK : ID3_FAIL;
    const uint32_t begin_size = core->tag_size;
    const bool plain = size_mode != UNSYNC_SIZE_SYNCHSAFE;
    const Walk walk = walk_v24(core, plain ? GEOMETRY_V24_PLAIN : GEOMETRY_V24, [&](uint32_t pos, FrameHeader &h) {
        rewrite_frame(core, pos, h, plain);
        return true;
    });
    if (walk == Walk::Broken) return ID3_FAIL;
    if (core->tag_size < begin_size) std::memset(core->tag_bytes + core->tag_size, 0, begin_size - core->tag_size);
    return ID3_OK;
}
