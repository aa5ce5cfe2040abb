// The frames creation takes its values from, found in one walk over the
// tag. Each value is looked up as its own search would find it: the first
// frame of its identifier that the iterator returns (compressed and
// encrypted frames are passed over, a broken frame ends the walk), the tag
// version's own spelling before the ID3v2.2 one.
#include <cstring>

#include "id3/id3_reader.h"

namespace {

using namespace mp3p::id3;

// An identifier as a 4-byte word, NUL-padded: two identifiers are equal as
// strings exactly when their words are, since none of ours holds a NUL.
constexpr uint32_t id_word(const char *id) {
    uint32_t w = 0;
    for (uint32_t i = 0; i < 4 && id[i]; ++i) w |= uint32_t(uint8_t(id[i])) << (24 - 8 * i);
    return w;
}
static_assert(id_word("TAL") == 0x54414C00u && id_word("TALB") == 0x54414C42u);

// The text table's identifiers as words, by row: the version's own
// spelling, and the ID3v2.2 one (0, which no frame has, where there is none).
struct RowWords {
    uint32_t v23[TEXT_KEY_COUNT], v22[TEXT_KEY_COUNT];
};
constexpr bool spellings_unique(const RowWords &w) {
    for (uint32_t a = 0; a < TEXT_KEY_COUNT; ++a)
        for (uint32_t b = 0; b < TEXT_KEY_COUNT; ++b)
            if (w.v23[a] == w.v22[b] || (a != b && (w.v23[a] == w.v23[b] || (w.v22[a] && w.v22[a] == w.v22[b]))))
                return false;
    return true;
}

constexpr RowWords ROW_WORDS = [] {
    static_assert([] {
        for (const TextKeyRule &row : TEXT_KEYS)
            if (row.v23[0] != 'T' || (row.v22 && row.v22[0] != 'T')) return false;
        return true;
    }());
    RowWords w{};
    for (uint32_t k = 0; k < TEXT_KEY_COUNT; ++k) {
        w.v23[k] = id_word(TEXT_KEYS[k].v23);
        w.v22[k] = TEXT_KEYS[k].v22 ? id_word(TEXT_KEYS[k].v22) : 0;
    }
    return w;
}();

static_assert(spellings_unique(ROW_WORDS));

constexpr uint32_t TYER = id_word("TYER"), TDRC = id_word("TDRC"), TDRL = id_word("TDRL");
constexpr uint32_t COMMENT_V22 = id_word("COM"), COMMENT = id_word("COMM");
constexpr uint32_t PICTURE_V22 = id_word("PIC"), PICTURE = id_word("APIC");

// The current frame's identifier, as FetchFrameID would give it.
uint32_t current_id(const FrameIterator &it) {
    char id[5] = {};
    const ID3Core *core = it.core;
    if (core->version == ID3_V1 || core->version == ID3_V1_1) {
        const char *field = v1_field_id(it.position);
        return field ? id_word(field) : 0;
    }
    std::memcpy(id, core->tag_bytes + it.position, core->version == ID3_V2_2 ? 3 : 4);
    return id_word(id);
}

// First frame of a kind, kept once found.
void keep_first(FoundFrame &slot, const FrameIterator &it) {
    if (slot.data == nullptr) slot = FoundFrame{it.frame_data, it.position, it.frame_size};
}

}  // namespace

namespace mp3p::id3 {

FrameIterator iterator_on(ID3Core *core, const FoundFrame &frame) {
    FrameIterator it{};
    it.core = core;
    it.position = frame.position;
    it.frame_data = frame.data;
    it.frame_size = frame.size;
    it.mem_ops = core->mem_ops;
    return it;
}

TagFrames find_tag_frames(ID3Core *core) {
    TagFrames found{};
    uint32_t by_own_spelling = 0;  // bit k: text[k] holds a frame of the version's spelling
    FoundFrame smpb_v22, smpb;
    bool comment_v22 = false, year_frame = false;
    const bool v22 = core->version == ID3_V2_2;
    FrameIterator it;
    IteratorInit(&it, core, nullptr);  // every frame the searches could return, in tag order
    for (; !Miss(&it); IteratorNext(&it)) {
        const uint32_t id = current_id(it);
        // Every text key's frame is a T frame: others need not try them. The
        // version's spelling wins wherever it stands; the ID3v2.2 one is kept
        // only until a frame of the version's spelling turns up.
        if (id >> 24 == 'T') {
            // An identifier is one row's in one spelling at most.
            for (uint32_t k = 0; k < TEXT_KEY_COUNT; ++k) {
                const uint32_t bit = 1u << k;
                if (id == ROW_WORDS.v23[k]) {
                    if (!(by_own_spelling & bit)) found.text[k] = FoundFrame{it.frame_data, it.position, it.frame_size};
                    by_own_spelling |= bit;
                    break;
                }
                if (id == ROW_WORDS.v22[k]) {
                    if (!(by_own_spelling & bit)) keep_first(found.text[k], it);
                    break;
                }
            }
        }
        if (id == TYER) year_frame = true;
        if (id == TDRC) keep_first(found.recording_time, it);
        if (id == TDRL) keep_first(found.release_time, it);
        // The gapless comment: the first comment with "iTunSMPB" values,
        // among the "COM" frames if the tag has any, else the "COMM" ones.
        if (id == COMMENT_V22 || id == COMMENT) {
            const bool short_id = id == COMMENT_V22;
            comment_v22 = comment_v22 || short_id;
            if (is_smpb_comment(it)) keep_first(short_id ? smpb_v22 : smpb, it);
        }
        if (id == (v22 ? PICTURE_V22 : PICTURE)) {
            keep_first(found.picture, it);
            if (found.front_cover.data == nullptr && is_front_cover(it)) keep_first(found.front_cover, it);
        }
    }
    IteratorExit(&it);
    if (year_frame || core->version != ID3_V2_4) found.recording_time = found.release_time = FoundFrame{};
    found.smpb = comment_v22 ? smpb_v22 : smpb;
    return found;
}

}  // namespace mp3p::id3
