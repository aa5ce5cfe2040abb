// Unsynchronisation: a writer puts a zero after every 0xFF that could start
// a false sync (followed by 111xxxxx, or by a zero, or at the end), so that
// no tag byte pair reads as an MPEG frame header. Reading undoes it, over
// the whole body (tag flag, every version) or inside one 2.4 frame.
#include "id3/frame_header.h"

namespace mp3p::id3 {

// Pairs are judged on the original bytes: the write index never passes the
// read index, so p[r + 1] is still unread.
uint32_t drop_unsync_zeros(uint8_t *p, uint32_t n) {
    uint32_t w = 0;
    for (uint32_t r = 0; r < n; ++r) {
        const uint8_t byte = p[r];
        p[w++] = byte;
        if (byte == 0xFF && r + 1 < n && p[r + 1] == 0x00) ++r;
    }
    return w;
}

}  // namespace mp3p::id3

MP3_EXPORT void UnsyncRemove(ID3Core *core) {
    if (!core || !core->tag_bytes) return;
    core->tag_size = mp3p::id3::drop_unsync_zeros(core->tag_bytes, core->tag_size);
}
