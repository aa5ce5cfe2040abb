// The reader's metadata table: stored once at creation, handed out by
// pointer afterwards. A query does no work beyond one table lookup.
#include <cstring>

#include "id3/id3_reader.h"

namespace {

using namespace mp3p;
using namespace mp3p::id3;

constexpr const char *META_KEYS[META_SLOT_COUNT] = {
    "album", "artist",     "copyright", "composer", "genre", "title", "year", "tracknumber", "discnumber",
    "artwork", "albumartist", "encoder-delay", "encoder-padding",
};

// Host metadata ID to table slot.
struct MetaRoute {
    uint32_t id;
    MetaSlot slot;
};
constexpr MetaRoute META_ROUTES[] = {
    {META_TITLE, META_SLOT_TITLE},
    {META_GENRE, META_SLOT_GENRE},
    {META_ARTIST, META_SLOT_ARTIST},
    {META_COPYRIGHT, META_SLOT_COPYRIGHT},
    {META_YEAR, META_SLOT_YEAR},
    {META_ALBUM, META_SLOT_ALBUM},
    {META_ARTWORK, META_SLOT_ARTWORK},
    {META_COMPOSER, META_SLOT_COMPOSER},
    {META_TRACK_NUMBER, META_SLOT_TRACK_NUMBER},
    {META_ENCODER_DELAY, META_SLOT_ENCODER_DELAY},
    {META_ENCODER_PADDING, META_SLOT_ENCODER_PADDING},
    {META_DISC_NUMBER, META_SLOT_DISC_NUMBER},
    {META_ALBUM_ARTIST, META_SLOT_ALBUM_ARTIST},
};
static_assert(sizeof META_ROUTES / sizeof META_ROUTES[0] == META_SLOT_COUNT);

constexpr bool same_key(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}
constexpr bool text_keys_are_table_keys() {
    for (const TextKeyRule &row : TEXT_KEYS) {
        bool found = false;
        for (const char *key : META_KEYS) found = found || same_key(key, row.key);
        if (!found) return false;
    }
    return true;
}
static_assert(text_keys_are_table_keys());
constexpr bool text_key_slots_hold() {
    for (const TextKeyRule &row : TEXT_KEYS)
        if (!same_key(META_KEYS[row.slot], row.key)) return false;
    return true;
}
static_assert(text_key_slots_hold());

int slot_of(const char *key) {
    for (uint32_t i = 0; i < META_SLOT_COUNT; ++i)
        if (std::strcmp(META_KEYS[i], key) == 0) return int(i);
    return -1;
}

// The picture lives in the tag bytes and the gapless values in the record:
// every other value is a string the table owns.
bool owns_data(int slot) {
    return slot != META_SLOT_ARTWORK && slot != META_SLOT_ENCODER_DELAY && slot != META_SLOT_ENCODER_PADDING;
}

}  // namespace

MP3_INTERNAL void ID3ParserSetMetaData(ID3Parser *reader, const char *key, void *data, uint32_t size,
                                       uint32_t kind) {
    if (!reader || !key || !data) return;
    const int slot = slot_of(key);
    if (slot < 0) {
        mp3p::release(reader->mem_ops, data);  // no such key: nothing stores it
        return;
    }
    set_meta(reader, MetaSlot(slot), data, size, kind);
}

MP3_EXPORT int32_t ID3ParserGetMetaData(ID3Parser *reader, uint32_t id, uint32_t *kind, const uint8_t **data,
                                        uint32_t *size) {
    if (!reader || !kind || !data || !size) return RESULT_INVALID_PARAM;
    *kind = 0;
    *data = nullptr;
    *size = 0;
    for (const MetaRoute &route : META_ROUTES) {
        if (route.id != id) continue;
        const MetaEntry &entry = reader->meta[route.slot];
        if (entry.data && entry.size) {
            *kind = entry.kind;
            *data = static_cast<const uint8_t *>(entry.data);
            *size = entry.size;
        }
        break;
    }
    return RESULT_OK;
}

namespace mp3p::id3 {

void set_meta(ID3Parser *reader, MetaSlot slot, void *data, uint32_t size, uint32_t kind) {
    // Ownership came with the call: what is not stored and is ours is released.
    if (size == 0 || reader->meta[slot].data != nullptr) {
        if (owns_data(slot)) release(reader->mem_ops, data);
        return;
    }
    reader->meta[slot] = MetaEntry{size, kind, data};
}

// Releases every string the table owns (deletion).
void release_meta(ID3Parser *reader) {
    for (uint32_t i = 0; i < META_SLOT_COUNT; ++i) {
        if (owns_data(int(i))) release(reader->mem_ops, reader->meta[i].data);
        reader->meta[i] = MetaEntry{};
    }
}

}  // namespace mp3p::id3
