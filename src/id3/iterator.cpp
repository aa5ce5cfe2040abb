// The frame iterator: a cursor over the loaded tag that stops at the next
// frame (of one identifier, or any), for ID3v2 here and for the fixed
// fields of an ID3v1 record in id3v1.cpp.
#include <cstring>

#include "id3/frame_header.h"

namespace {

using namespace mp3p;
using namespace mp3p::id3;

// 2.3 sizes this close to 2^32 would wrap when the header is added.
constexpr uint32_t V23_SIZE_LIMIT = 0xFFFFFFF5u;

// One step of the 2.x walk: the frame at it->position, or the end.
void v2_search(FrameIterator *it, const FrameGeometry &g) {
    const ID3Core *core = it->core;
    for (;;) {
        it->frame_data = nullptr;
        it->frame_size = 0;
        const uint64_t pos = it->position;
        FrameHeader h;
        if (header_at(*core, g, pos, h) != HeaderAt::Frame) return;
        if (h.size >= V23_SIZE_LIMIT) return;
        if (pos + g.header_len + h.size > core->tag_size) return;
        const uint32_t total = g.header_len + h.size;  // >= the header: the walk always moves on
        // A 2.3 or 2.4 frame of size 0 holds nothing, not even its encoding
        // byte: taggers write it for an emptied value (an empty title before
        // the artist and the album). It is passed over like an unreadable
        // frame, and the frames behind it stay reachable. 2.2 returns it as
        // a frame without value, as it always has.
        const bool empty = h.size == 0 && g.size_field != SizeField::BigEndian24;
        if (empty || (g.unreadable && (h.bytes[FORMAT_FLAGS_AT] & g.unreadable))) {
            it->position += total;
            continue;
        }
        it->frame_data = h.bytes + g.header_len;
        it->frame_size = total;
        if (!it->search_id) return;
        char id[5] = {};
        std::memcpy(id, h.bytes, g.id_len);
        if (std::strcmp(id, it->search_id) == 0) return;
        it->frame_data = nullptr;
        it->frame_size = 0;
        it->position += total;
    }
}

}  // namespace

namespace mp3p::id3 {

bool has_frame(ID3Core *core, const char *id) {
    FrameIterator it;
    IteratorInit(&it, core, id);
    const bool found = !Miss(&it);
    IteratorExit(&it);
    return found;
}

}  // namespace mp3p::id3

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
