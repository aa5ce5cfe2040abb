// The embedded picture: located in the loaded tag, never copied.
#include <cstring>

#include "id3/id3_reader.h"

namespace {

using namespace mp3p;
using namespace mp3p::id3;

// ID3v2.2 "PIC" image formats. "-->" means the data is a link, not a picture.
struct PicFormat {
    char format[4];
    const char *mime;
};
constexpr PicFormat PIC_FORMATS[] = {
    {"PNG", "image/png"},
    {"JPG", "image/jpeg"},
    {"-->", "text/plain"},
};

const char *mime_of_pic_format(const uint8_t *format) {
    for (const PicFormat &f : PIC_FORMATS)
        if (std::memcmp(f.format, format, 3) == 0) return f.mime;
    return nullptr;
}

constexpr uint8_t PICTURE_TYPE_FRONT_COVER = 3;

// Where the picture type stands in data[0..n): behind the MIME string's NUL
// or the 2.2 format; 0 when the frame ends before it.
//   APIC  encoding(1) MIME, NUL  picture type(1)  description, terminator  picture
//   PIC   encoding(1) format(3)  picture type(1)  description, terminator  picture
uint32_t picture_type_at(const uint8_t *data, uint32_t n, bool v22) {
    if (n < 2) return 0;
    uint32_t at = 4;
    if (!v22) {
        const auto *nul = static_cast<const uint8_t *>(std::memchr(data + 1, 0, n - 1));
        if (!nul) return 0;
        at = uint32_t(nul - data) + 1;
    }
    return at < n ? at : 0;
}

// Where the picture bytes start inside data[0..n), and the MIME string (in
// the frame, or for ID3v2.2 one of ours) into mime; 0 when the fields do not
// fit the frame.
uint32_t picture_start(const uint8_t *data, uint32_t n, bool v22, const char *&mime) {
    if (n == 0) return 0;
    const uint8_t encoding = data[0];
    uint32_t description_at = 0;
    if (v22) {
        if (n < 5) return 0;
        mime = mime_of_pic_format(data + 1);
        if (!mime) return 0;
        description_at = 5;
    } else {
        const auto *nul = static_cast<const uint8_t *>(std::memchr(data + 1, 0, n - 1));
        if (!nul) return 0;
        mime = reinterpret_cast<const char *>(data + 1);  // NUL-terminated inside the frame
        description_at = uint32_t(nul - data) + 2;  // past the NUL and the picture type
    }
    if (description_at >= n) return 0;
    const uint32_t d = TextFieldSize(data + description_at, encoding, n - description_at);
    if (d == 0) return 0;
    return description_at + d;
}

}  // namespace

MP3_INTERNAL uint32_t TextFieldSize(const uint8_t *text, uint32_t encoding, uint32_t available) {
    if (!text) return 0;
    if (encoding == 0 || encoding == 3) {
        const auto *nul = static_cast<const uint8_t *>(std::memchr(text, 0, available));
        return nul ? uint32_t(nul - text) + 1 : 0;
    }
    // Two-byte units from the start: only a whole zero unit ends the text, so
    // a character with one zero byte (most of Latin-1 in UTF-16) does not.
    for (uint32_t i = 0; available >= 2 && i <= available - 2; i += 2)
        if (text[i] == 0 && text[i + 1] == 0) return i + 2;
    return 0;
}

namespace mp3p::id3 {

bool is_front_cover(const FrameIterator &frame) {
    const uint32_t version = ID3Ver(frame.core);
    if (Miss(&frame) || (version != ID3_V2_2 && version != ID3_V2_3 && version != ID3_V2_4)) return false;
    const uint32_t n = frame.frame_size - GetHeadSize(&frame);
    const uint32_t at = picture_type_at(frame.frame_data, n, version == ID3_V2_2);
    return at != 0 && frame.frame_data[at] == PICTURE_TYPE_FRONT_COVER;
}

uint8_t *picture_of(const FrameIterator &frame, uint32_t &size, const char *&mime) {
    size = 0;
    mime = nullptr;
    const uint32_t version = ID3Ver(frame.core);
    if (Miss(&frame) || (version != ID3_V2_2 && version != ID3_V2_3 && version != ID3_V2_4)) return nullptr;
    const uint32_t n = frame.frame_size - GetHeadSize(&frame);
    const uint32_t start = picture_start(frame.frame_data, n, version == ID3_V2_2, mime);
    if (start == 0 || start >= n) return nullptr;  // mime stays when the frame names one
    size = n - start;
    return frame.frame_data + start;
}

}  // namespace mp3p::id3

MP3_EXPORT uint8_t *GetArtWork(ID3Parser *reader, uint32_t *size, char **mime) {
    if (size) *size = 0;
    if (mime) *mime = nullptr;
    if (!reader || !size || !mime) return nullptr;
    ID3Core *core = &reader->core;
    // Only the first picture counts, whatever its type.
    FrameIterator it;
    IteratorInit(&it, core, ID3Ver(core) == ID3_V2_2 ? "PIC" : "APIC");
    const char *name = nullptr;
    uint8_t *picture = picture_of(it, *size, name);
    IteratorExit(&it);
    // The caller gets a MIME string of its own whenever the frame names one,
    // also without a picture; a copy that cannot be had means no picture.
    if (name && CopyString(core, mime, name) != ID3_OK) {
        *size = 0;
        return nullptr;
    }
    return picture;
}

MP3_EXPORT uint8_t *FetchArtWorkFrame(FrameIterator *it, uint32_t *size) {
    if (size) *size = 0;
    if (!it || !it->frame_data || !size) return nullptr;
    const uint32_t head = GetHeadSize(it);
    if (it->frame_size < head) return nullptr;
    *size = it->frame_size - head;
    return it->frame_data;
}
