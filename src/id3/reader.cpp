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

// The buffer that receives file bytes; replaced, not grown, for a large tag.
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

// Reads n bytes into dst; what the file does not give stays zero.
void read_or_zero(const ID3Parser &file, uint8_t *dst, uint32_t n) {
    const int32_t got = n ? file_read(file, dst, n) : 0;
    const uint32_t filled = got > 0 ? uint32_t(got) : 0;  // never above n
    std::memset(dst + filled, 0, n - filled);
}

// Loads the tag into the core; true when one was loaded. Also sets the
// number of leading tag bytes the engine skips.
bool load_tag(ID3Parser *reader, int64_t start_offset) {
    const ID3Parser &file = *reader;
    // A tag and its reads are measured in 32 bits; a file past 4 GiB counts
    // as the largest size that fits, never as the low 32 bits of its own.
    const uint32_t file_size = reader->file_size < UINT32_MAX ? uint32_t(reader->file_size) : UINT32_MAX;
    // Bytes read from a position the host could not reach are no tag.
    if (file_seek(file, start_offset, SEEK_FROM_START) != 0) return false;
    WorkBuffer buffer(reader->mem_ops);
    if (!buffer.reset(WORK_BUFFER_SIZE)) return false;
    const uint32_t first = min_u32(file_size, ID3V2_HEADER_SIZE);
    // Fewer than 10 bytes hold neither kind of tag; a short first read means
    // the file cannot be trusted for the tail either.
    if (first < ID3V2_HEADER_SIZE || file_read(file, buffer.data(), first) != int32_t(first)) return false;

    if (std::memcmp(buffer.data(), "ID3", 3) == 0) {
        // The header as it was checked. The body is read on from where the
        // header ended and put behind this copy: reading the tag again from
        // its start would hand the parse a header nobody checked, with a body
        // size of up to 3 MiB against a block of 16 KiB, whenever the seek
        // back failed or the file changed in between.
        uint8_t header[ID3V2_HEADER_SIZE];
        std::memcpy(header, buffer.data(), sizeof header);
        const uint32_t declared = synchsafe_low7(header + 6) + ID3V2_HEADER_SIZE;
        const uint32_t load = min_u32(declared, MAX_LOAD);
        // A header that cannot load is refused before its body costs an
        // allocation and a read of up to 3 MiB.
        uint32_t body = 0;
        if (v2_header_loadable(header, body)) {
            if (load > WORK_BUFFER_SIZE && !buffer.reset(load)) return false;
            std::memcpy(buffer.data(), header, sizeof header);
            // The bytes up to the load size beyond the file stay zero.
            const uint32_t rest = min_u32(load, file_size) - ID3V2_HEADER_SIZE;  // file_size >= 10 here
            read_or_zero(file, buffer.data() + ID3V2_HEADER_SIZE, rest);
            std::memset(buffer.data() + ID3V2_HEADER_SIZE + rest, 0, load - ID3V2_HEADER_SIZE - rest);
            // A tag larger than the first buffer has a block of its own: the
            // core keeps that block and parses the body where it was read.
            const bool own_block = load > WORK_BUFFER_SIZE;
            if (own_block ? parse_v2_in_place(&reader->core, buffer.data())
                          : ID3V2Parse(&reader->core, buffer.data()) == ID3_OK) {
                if (own_block) (void)buffer.take();
                reader->id3v2_size = load;  // equals the declared total here
                reader->id3v2_major = header[3];
                reader->id3v2_revision = header[4];
                reader->id3v2_flags = header[5];
                return true;
            }
        }
        // Too large to load, yet inside the file: the engine still skips it.
        if (declared > ID3V2_MAX_BODY && declared < file_size) {
            reader->id3v2_size = declared;
            reader->id3v2_major = header[3];
            reader->id3v2_revision = header[4];
            reader->id3v2_flags = header[5];
        }
    }

    // Only a file without a usable ID3v2 tag is looked at from the end: the
    // two tags are never merged.
    if (file_seek(file, ID3V1_FROM_END, SEEK_FROM_END) != 0) return false;
    read_or_zero(file, buffer.data(), ID3V1_SIZE);
    return ID3V1Parse(&reader->core, buffer.data()) == ID3_OK;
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

}  // namespace

int32_t mp3p::id3::create_reader(const FileOps *file_ops, const MemOps *mem_ops, void *file_handle, void *context,
                                 ID3Parser **result, const ReaderOptions &options) {
    if (!file_ops || !mem_ops || !result) return RESULT_INVALID_PARAM;
    auto *reader = static_cast<ID3Parser *>(alloc_zeroed(*mem_ops, 1, sizeof(ID3Parser)));  // an empty table
    if (!reader) return RESULT_NO_MEMORY;

    reader->file_handle = file_handle;
    reader->context = context;
    reader->file_ops = *file_ops;
    reader->mem_ops = *mem_ops;
    reader->file_size = uint64_t(file_size(*reader));
    reader->readable = options.readable;
    ID3CoreInit(&reader->core, &reader->mem_ops, options.convert);

    const int64_t saved_position = file_tell(*reader);
    if (load_tag(reader, options.start_offset)) {
        const TagFrames frames = find_tag_frames(&reader->core);
        store_text_values(reader, frames);
        store_time_stamp_year(reader, frames);
        if (frames.smpb.data) store_gapless(reader, iterator_on(&reader->core, frames.smpb));
        store_artwork(reader, frames);
    }
    file_seek(*reader, saved_position, SEEK_FROM_START);
    *result = reader;
    return RESULT_OK;
}

MP3_EXPORT int32_t ID3ParserCreate2(const FileOps *file_ops, const MemOps *mem_ops, void *file_handle,
                                    void *context, ID3Parser **result, uint32_t convert, int64_t start_offset) {
    return create_reader(file_ops, mem_ops, file_handle, context, result, {convert, false, start_offset});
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
