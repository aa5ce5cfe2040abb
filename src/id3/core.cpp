// The core's life (init, exit, version) and the string copies that the core,
// its iterators and the value decoders share.
#include <cstring>

#include "id3/id3_core.h"

namespace mp3p::id3 {

char *dup_bytes(const MemOps &mem, const uint8_t *bytes, uint32_t length) {
    if (length == UINT32_MAX) return nullptr;
    auto *out = static_cast<char *>(alloc(mem, length + 1));
    if (!out) return nullptr;
    if (length) std::memcpy(out, bytes, length);
    out[length] = '\0';
    return out;
}

}  // namespace mp3p::id3

using namespace mp3p;
using namespace mp3p::id3;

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
