// The ID3 reader: created once at open, it loads the file's tag (a leading
// ID3v2 tag, else a trailing ID3v1 record), prepares every value a host may
// ask for, and tells the engine how many leading tag bytes to skip.
#include <cstring>

#include "id3/id3_reader.h"

namespace {

using namespace mp3p;
using namespace mp3p::id3;

constexpr uint32_t WORK_BUFFER_SIZE = 16384;  // tags up to this size need one allocation
constexpr uint32_t MAX_LOAD = ID3V2_MAX_BODY + ID3V2_HEADER_SIZE;
constexpr int64_t ID3V1_FROM_END = -int64_t(ID3V1_SIZE);

// A block that receives file bytes, released unless it is taken.
class WorkBuffer {
public:
    explicit WorkBuffer(const MemOps &mem) : mem_(mem) {}
    ~WorkBuffer() { release(mem_, data_); }
    WorkBuffer(const WorkBuffer &) = delete;
    WorkBuffer &operator=(const WorkBuffer &) = delete;
    // A new block of size bytes in place of the old one. Not zeroed: file
    // bytes overwrite it, and only what a read leaves out is zeroed.
    bool reset(uint32_t size) {
        release(mem_, data_);
        data_ = static_cast<uint8_t *>(alloc(mem_, size));
        return data_ != nullptr;
    }
    uint8_t *data() const { return data_; }
    // Hands the block over; the buffer is empty afterwards.
    uint8_t *take() {
        uint8_t *block = data_;
        data_ = nullptr;
        return block;
    }

private:
    const MemOps &mem_;
    uint8_t *data_ = nullptr;
};

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Reads n bytes into dst; what the file does not give stays zero. Returns
// the bytes read.
uint32_t read_or_zero(const ID3Parser &file, uint8_t *dst, uint32_t n) {
    const int32_t got = n ? file_read(file, dst, n) : 0;
    const uint32_t filled = got > 0 ? uint32_t(got) : 0;  // never above n
    std::memset(dst + filled, 0, n - filled);
    return filled;
}

// A tag and its reads are measured in 32 bits; a file past 4 GiB counts as
// the largest size that fits, never as the low 32 bits of its own.
uint32_t capped_size(const ID3Parser &reader) {
    return reader.file_size < UINT32_MAX ? uint32_t(reader.file_size) : UINT32_MAX;
}

void note_v2_header(ID3Parser *reader, const uint8_t *header, uint32_t skipped) {
    reader->id3v2_size = skipped;
    reader->id3v2_major = header[3];
    reader->id3v2_revision = header[4];
    reader->id3v2_flags = header[5];
}

// The leading tag from `count` bytes the file holds at its start (the header
// first, count >= 10) and, for a tag longer than those, the rest of it read
// on from the end of those bytes: the file stands there when cursor says so,
// else it is put there. `room`, when given, is a block of room_size bytes
// that starts with those bytes; a tag that fits is read into it. True when
// an ID3v2 tag was loaded into the core; also sets the number of leading
// tag bytes the engine skips.
bool load_v2(ID3Parser *reader, const uint8_t *bytes, uint32_t count, FileCursor &cursor, uint8_t *room = nullptr,
             uint32_t room_size = 0) {
    const ID3Parser &file = *reader;
    const uint32_t file_size = capped_size(*reader);
    if (std::memcmp(bytes, "ID3", 3) != 0) return false;
    // The header as it was checked. A body beyond the bytes given is read on
    // from where they end and put behind this copy: reading the tag again
    // from its start would hand the parse a header nobody checked, with a
    // body size of up to 3 MiB against a smaller block, whenever the seek
    // back failed or the file changed in between.
    uint8_t header[ID3V2_HEADER_SIZE];
    std::memcpy(header, bytes, sizeof header);
    const uint32_t declared = synchsafe_low7(header + 6) + ID3V2_HEADER_SIZE;
    const uint32_t load = min_u32(declared, MAX_LOAD);
    // A header that cannot load is refused before its body costs an
    // allocation and a read of up to 3 MiB.
    uint32_t body = 0;
    if (v2_header_loadable(header, body)) {
        if (load <= count) {
            // Whole in the bytes given: the core copies the body out.
            if (ID3V2Parse(&reader->core, bytes) == ID3_OK) {
                note_v2_header(reader, header, load);
                return true;
            }
        } else {
            // Into the room when the tag fits, the core copying the body out;
            // else into a block of its own, which the core keeps: the body is
            // parsed where it was read and never moved. The bytes up to the
            // load size beyond the file stay zero.
            WorkBuffer block(reader->mem_ops);
            const bool in_room = load <= room_size;
            uint8_t *to = room;
            if (!in_room) {
                if (!block.reset(load)) return false;
                to = block.data();
                std::memcpy(to, bytes, count);
            }
            const uint32_t end = min_u32(load, file_size);
            const uint32_t rest = end > count ? end - count : 0;
            bool readable = true;
            if (rest != 0 && !(cursor.known && cursor.position == cursor.start + count)) {
                // Bytes read from a position the host could not reach are no tag.
                readable = file_seek(file, int64_t(cursor.start + count), SEEK_FROM_START) == 0;
            }
            if (!readable) return false;
            if (rest != 0) {
                const uint32_t got = read_or_zero(file, to + count, rest);
                cursor.position = cursor.start + count + got;
                cursor.known = got == rest;  // after a short read the host may stand anywhere
            }
            std::memset(to + count + rest, 0, load - count - rest);
            if (in_room ? ID3V2Parse(&reader->core, to) == ID3_OK : parse_v2_in_place(&reader->core, to)) {
                if (!in_room) (void)block.take();
                note_v2_header(reader, header, load);  // load equals the declared total here
                return true;
            }
        }
    }
    // Too large to load, yet inside the file: the engine still skips it.
    if (declared > ID3V2_MAX_BODY && declared < file_size) note_v2_header(reader, header, declared);
    return false;
}

// The ID3v1 record, when the file has no usable ID3v2 tag: the two tags are
// never merged.
bool load_v1(ID3Parser *reader, const uint8_t *record) {
    return record != nullptr && ID3V1Parse(&reader->core, record) == ID3_OK;
}

// Loads the tag into the core; true when one was loaded. Also sets the
// number of leading tag bytes the engine skips.
bool load_tag(ID3Parser *reader, int64_t start_offset) {
    const ID3Parser &file = *reader;
    // Bytes read from a position the host could not reach are no tag.
    if (file_seek(file, start_offset, SEEK_FROM_START) != 0) return false;
    WorkBuffer buffer(reader->mem_ops);
    if (!buffer.reset(WORK_BUFFER_SIZE)) return false;
    const uint32_t first = min_u32(capped_size(*reader), ID3V2_HEADER_SIZE);
    // Fewer than 10 bytes hold neither kind of tag; a short first read means
    // the file cannot be trusted for the tail either.
    if (first < ID3V2_HEADER_SIZE || file_read(file, buffer.data(), first) != int32_t(first)) return false;
    FileCursor cursor{uint64_t(start_offset), uint64_t(start_offset) + first, true};
    if (load_v2(reader, buffer.data(), first, cursor, buffer.data(), WORK_BUFFER_SIZE)) return true;
    if (file_seek(file, ID3V1_FROM_END, SEEK_FROM_END) != 0) return false;
    read_or_zero(file, buffer.data(), ID3V1_SIZE);
    reader->has_id3v1 = std::memcmp(buffer.data(), "TAG", 3) == 0;
    return load_v1(reader, buffer.data());
}

void store_text_values(ID3Parser *reader, const TagFrames &frames) {
    for (uint32_t k = 0; k < TEXT_KEY_COUNT; ++k) {
        if (frames.text[k].data == nullptr) continue;
        FrameIterator it = iterator_on(&reader->core, frames.text[k]);
        char *value = nullptr;
        if (!reader->readable || !readable_value(reader, TEXT_KEYS[k].slot, it, value))
            FetchFrameVal(&it, &value, FETCH_WHOLE_VALUE);
        // The length runs to the first NUL: a second 2.4 value ends there.
        if (value) set_meta(reader, TEXT_KEYS[k].slot, value, uint32_t(std::strlen(value)), META_KIND_TEXT);
    }
}

struct PictureKind {
    const char *mime;
    uint32_t kind;
};
constexpr PictureKind PICTURE_KINDS[] = {
    {"image/jpeg", META_KIND_JPEG},
    {"image/jpg", META_KIND_JPEG},  // a common misspelling, written by several taggers
    {"image/png", META_KIND_PNG},
    {"image/bmp", META_KIND_BMP},
    {"image/gif", META_KIND_GIF},
};

// Whether the frame's picture was stored.
bool store_picture(ID3Parser *reader, const FoundFrame &frame) {
    if (frame.data == nullptr) return false;
    uint32_t size = 0;
    const char *mime = nullptr;
    uint8_t *picture = picture_of(iterator_on(&reader->core, frame), size, mime);
    if (!picture) return false;
    // Exact names only: a link ("text/plain") or an unknown type is not
    // something the host can show.
    for (const PictureKind &p : PICTURE_KINDS) {
        if (std::strcmp(p.mime, mime) != 0) continue;
        set_meta(reader, META_SLOT_ARTWORK, picture, size, p.kind);  // points into the tag bytes
        return true;
    }
    return false;
}

// The first picture; read for people, the front cover when the tag has one
// the host can show.
void store_artwork(ID3Parser *reader, const TagFrames &frames) {
    if (reader->readable && store_picture(reader, frames.front_cover)) return;
    (void)store_picture(reader, frames.picture);
}

// A reader record with an empty table over the host's file, or null.
ID3Parser *new_reader(const FileOps *file_ops, const MemOps *mem_ops, void *file_handle, void *context,
                      uint32_t convert, bool readable) {
    auto *reader = static_cast<ID3Parser *>(alloc_zeroed(*mem_ops, 1, sizeof(ID3Parser)));
    if (!reader) return nullptr;
    reader->file_handle = file_handle;
    reader->context = context;
    reader->file_ops = *file_ops;
    reader->mem_ops = *mem_ops;
    reader->readable = readable;
    ID3CoreInit(&reader->core, &reader->mem_ops, convert);
    return reader;
}

// Every value a host may ask for, from the tag the core holds.
void prepare_values(ID3Parser *reader) {
    const TagFrames frames = find_tag_frames(&reader->core);
    store_text_values(reader, frames);
    store_time_stamp_year(reader, frames);
    if (frames.smpb.data) store_gapless(reader, iterator_on(&reader->core, frames.smpb));
    store_artwork(reader, frames);
}

}  // namespace

int32_t mp3p::id3::create_reader(const FileOps *file_ops, const MemOps *mem_ops, void *file_handle, void *context,
                                 ID3Parser **result, const ReaderOptions &options) {
    if (!file_ops || !mem_ops || !result) return RESULT_INVALID_PARAM;
    ID3Parser *reader = new_reader(file_ops, mem_ops, file_handle, context, options.convert, options.readable);
    if (!reader) return RESULT_NO_MEMORY;
    reader->file_size = uint64_t(file_size(*reader));

    const int64_t saved_position = file_tell(*reader);
    if (load_tag(reader, options.start_offset)) prepare_values(reader);
    file_seek(*reader, saved_position, SEEK_FROM_START);
    *result = reader;
    return RESULT_OK;
}

MP3_EXPORT int32_t ID3ParserCreate2(const FileOps *file_ops, const MemOps *mem_ops, void *file_handle,
                                    void *context, ID3Parser **result, uint32_t convert, int64_t start_offset) {
    return create_reader(file_ops, mem_ops, file_handle, context, result, {convert, false, start_offset});
}

MP3_INTERNAL int32_t mp3p::id3::create_from_head(const FileOps *file_ops, const MemOps *mem_ops, void *file_handle,
                                                 void *context, uint64_t file_size, ID3Parser **result,
                                                 uint32_t convert, bool readable, const uint8_t *head,
                                                 uint32_t count, FileCursor &cursor) {
    ID3Parser *reader = new_reader(file_ops, mem_ops, file_handle, context, convert, readable);
    if (!reader) return RESULT_NO_MEMORY;
    reader->file_size = file_size;
    // Fewer than 10 bytes hold neither kind of tag; a first read that came
    // back short means the file cannot be trusted for the tail either.
    const uint32_t first = min_u32(capped_size(*reader), ID3V2_HEADER_SIZE);
    if (first < ID3V2_HEADER_SIZE || count < first) {
        reader->tail_state = TAIL_IGNORED;
    } else if (load_v2(reader, head, count, cursor)) {
        reader->tail_state = TAIL_FOR_FLAG;
    } else {
        reader->tail_state = TAIL_FOR_TAG;
    }
    *result = reader;
    return RESULT_OK;
}

MP3_INTERNAL void mp3p::id3::finish_with_tail(ID3Parser *reader, const uint8_t *tail) {
    if (reader->tail_state == TAIL_IGNORED) return;
    reader->has_id3v1 = tail != nullptr && std::memcmp(tail, "TAG", 3) == 0;
    if (reader->tail_state == TAIL_FOR_FLAG || load_v1(reader, tail)) prepare_values(reader);
    reader->tail_state = TAIL_IGNORED;
}

MP3_EXPORT int32_t ID3ParserCreate(const FileOps *file_ops, const MemOps *mem_ops, void *file_handle,
                                   void *context, ID3Parser **result, uint32_t convert) {
    return ID3ParserCreate2(file_ops, mem_ops, file_handle, context, result, convert, 0);
}

MP3_EXPORT int32_t ID3ParserGetID3V2Size(ID3Parser *reader, uint32_t *size) {
    if (!reader || !size) return RESULT_INVALID_PARAM;
    *size = reader->id3v2_size;
    return RESULT_OK;
}

MP3_EXPORT int32_t ID3ParserDelete(ID3Parser *reader) {
    if (!reader) return RESULT_INVALID_PARAM;
    ID3CoreExit(&reader->core);
    release_meta(reader);
    const MemOps mem = reader->mem_ops;  // the record goes with its own copy
    release(mem, reader);
    return RESULT_OK;
}

MP3_INTERNAL bool mp3p::id3::wants_tail(const ID3Parser *reader) { return reader->tail_state != TAIL_IGNORED; }
