// The ID3 reader record: the loaded tag, the host's callbacks, and the
// metadata table that queries answer from. Its public face, as the engine
// sees it, is id3/id3_parser.h.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "id3/id3_core.h"
#include "id3/id3_parser.h"
#include "mp3parser.h"

struct MetaEntry {
    uint32_t size;  // text: length without the terminator; integer: 4
    uint32_t kind;  // META_KIND_*
    void *data;     // null: nothing stored
};

// Metadata table slots, in table order.
enum MetaSlot : uint32_t {
    META_SLOT_ALBUM,
    META_SLOT_ARTIST,
    META_SLOT_COPYRIGHT,
    META_SLOT_COMPOSER,
    META_SLOT_GENRE,
    META_SLOT_TITLE,
    META_SLOT_YEAR,
    META_SLOT_TRACK_NUMBER,
    META_SLOT_DISC_NUMBER,
    META_SLOT_ARTWORK,
    META_SLOT_ALBUM_ARTIST,
    META_SLOT_ENCODER_DELAY,
    META_SLOT_ENCODER_PADDING,
    META_SLOT_COUNT
};

struct ID3Parser {
    ID3Core core;
    uint32_t id3v2_size;  // leading tag bytes the engine skips: header plus declared body
    FileOps file_ops;
    MemOps mem_ops;
    void *context;
    void *file_handle;
    uint64_t file_size;
    MetaEntry meta[META_SLOT_COUNT];
    uint32_t encoder_delay;
    uint32_t encoder_padding;
    // The leading tag's version bytes, for the stream description; 0 when
    // the engine skips no leading tag.
    uint8_t id3v2_major;
    uint8_t id3v2_revision;
    uint8_t id3v2_flags;
    // Values as people read them (genre names, ID3v1's "none" values
    // absent, the front cover), set at creation; else as the tag has them.
    bool readable;
    // 1: the file's last 128 bytes are an ID3v1 record, whether or not it was
    // read for values.
    uint8_t has_id3v1;
    // What the open's reader still wants of the file's last 128 bytes
    // (TAIL_): created from the first bytes, it takes them later.
    uint8_t tail_state;
};
inline constexpr uint8_t TAIL_IGNORED = 0;   // nothing: done, or the file cannot be trusted for them
inline constexpr uint8_t TAIL_FOR_TAG = 1;   // no usable ID3v2 tag: the record is the tag
inline constexpr uint8_t TAIL_FOR_FLAG = 2;  // an ID3v2 tag is loaded: only whether a record is there

// Stores one value under its key; see metadata.cpp for who owns what.
MP3_INTERNAL void ID3ParserSetMetaData(ID3Parser *reader, const char *key, void *data, uint32_t size,
                                       uint32_t kind);

// The first picture of an ID3v2 tag: a pointer into the tag bytes, its size,
// and a new MIME string in *mime (released by the caller, also on null).
MP3_EXPORT uint8_t *GetArtWork(ID3Parser *reader, uint32_t *size, char **mime);
// Bytes of a terminated description including its terminator, looking at no
// more than available bytes; 0 when the terminator is not among them.
MP3_INTERNAL uint32_t TextFieldSize(const uint8_t *text, uint32_t encoding, uint32_t available);

namespace mp3p::id3 {

// Rows of the text key table: the key, its slot and the frame that feeds it.
struct TextKeyRule {
    const char *key;
    MetaSlot slot;    // the key's slot in the metadata table
    const char *v23;  // ID3v2.3/2.4 frame
    const char *v22;  // ID3v2.2 frame (and ID3v1 field); null when there is none
};
inline constexpr TextKeyRule TEXT_KEYS[] = {
    {"album", META_SLOT_ALBUM, "TALB", "TAL"},
    {"artist", META_SLOT_ARTIST, "TPE1", "TP1"},
    {"composer", META_SLOT_COMPOSER, "TCOM", "TCM"},
    {"genre", META_SLOT_GENRE, "TCON", "TCO"},
    {"title", META_SLOT_TITLE, "TIT2", "TT2"},
    {"year", META_SLOT_YEAR, "TYER", "TYE"},
    {"tracknumber", META_SLOT_TRACK_NUMBER, "TRCK", "TRK"},
    {"discnumber", META_SLOT_DISC_NUMBER, "TPOS", "TPA"},
    {"copyright", META_SLOT_COPYRIGHT, "TCOP", nullptr},
    {"albumartist", META_SLOT_ALBUM_ARTIST, "TPE2", "TP2"},
};
inline constexpr uint32_t TEXT_KEY_COUNT = sizeof TEXT_KEYS / sizeof TEXT_KEYS[0];
static_assert(TEXT_KEY_COUNT == 10);

// Where a frame of the tag is, as an iterator on it would hold it.
struct FoundFrame {
    uint8_t *data = nullptr;  // first byte after the header; null: no such frame
    uint32_t position = 0;
    uint32_t size = 0;
};
// An iterator on the frame, without a search identifier: what the search
// that found it would have left.
[[nodiscard]] FrameIterator iterator_on(ID3Core *core, const FoundFrame &frame);

// The frames creation takes its values from, found in one walk over the tag
// (tag_frames.cpp).
struct TagFrames {
    FoundFrame text[TEXT_KEY_COUNT];  // by row of TEXT_KEYS
    FoundFrame recording_time;        // TDRC of a 2.4 tag without TYER
    FoundFrame release_time;          // TDRL of such a tag, for when TDRC gives no year
    FoundFrame smpb;                  // the comment whose "iTunSMPB" values decide
    FoundFrame picture;               // the first picture frame
    FoundFrame front_cover;           // the first picture frame of picture type 3
};
[[nodiscard]] TagFrames find_tag_frames(ID3Core *core);

// ID3ParserSetMetaData for a slot known by its number (metadata.cpp).
void set_meta(ID3Parser *reader, MetaSlot slot, void *data, uint32_t size, uint32_t kind);

// Releases the strings the metadata table owns and clears it (metadata.cpp).
void release_meta(ID3Parser *reader);

// The year of a 2.4 tag that has time stamps in place of TYER: from TDRC,
// else from TDRL (year.cpp).
void store_time_stamp_year(ID3Parser *reader, const TagFrames &frames);

// Whether the iterator's comment is described "iTunSMPB" and has a text, and
// the encoder delay and padding of such a comment (gapless.cpp).
[[nodiscard]] bool is_smpb_comment(const FrameIterator &comment);
void store_gapless(ID3Parser *reader, const FrameIterator &comment);

// Whether a picture frame's picture type is 3, the front cover (artwork.cpp).
[[nodiscard]] bool is_front_cover(const FrameIterator &frame);

// Values as people read them, for a reader created readable (readable.cpp,
// genre.cpp).
// The value the slot has in readable form: true when the frame's value is
// decided here (and value is null when there is none), false when it reads
// as the tag has it.
[[nodiscard]] bool readable_value(ID3Parser *reader, MetaSlot slot, FrameIterator &frame, char *&value);
// The genre of an ID3v2 genre frame: the names of all its values, each name
// once, joined by " / "; null when it names nothing.
[[nodiscard]] char *readable_genre(FrameIterator &frame);
// The name of an ID3v1 genre byte; null for 255, "no genre".
inline constexpr uint8_t V1_NO_GENRE = 255;
[[nodiscard]] char *readable_v1_genre(const MemOps &mem, uint8_t number);

// The picture of a picture frame: a pointer into the tag bytes, its size,
// and its MIME string, which lies in the frame or in constant data, named
// also when the frame holds no picture (artwork.cpp).
[[nodiscard]] uint8_t *picture_of(const FrameIterator &frame, uint32_t &size, const char *&mime);

}  // namespace mp3p::id3
