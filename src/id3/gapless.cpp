// The gapless values iTunes keeps in a comment described "iTunSMPB":
//   " 00000000 00000210 00000A1C 00000000000A1B2C ..."
//     (unused)  delay    padding  sample count
// Taggers and converters write that comment in every text encoding and with
// any language code ("eng", "XXX", three zero bytes), so its fields are read
// here in the comment's own encoding, and the language code is skipped
// unread.
#include <cstdio>

#include "id3/id3_reader.h"

namespace {

using namespace mp3p;
using namespace mp3p::id3;

constexpr char SMPB_DESCRIPTION[] = "iTunSMPB";

// Comment data:  encoding(1) language(3) description, terminator, text
constexpr uint32_t DESCRIPTION_AT = 4;

// One string field of the comment, walked character by character. Encodings
// 0 and 3 are bytes; 2 is UTF-16 big-endian; 1 (and anything above 3, as for
// every other text) is UTF-16 after a byte order mark, little-endian without
// one. A mark is skipped wherever it stands at the start.
class EncodedString {
public:
    EncodedString(const uint8_t *p, uint32_t n, uint8_t encoding) : p_(p), n_(n) {
        if (encoding == 0 || encoding == 3) return;
        wide_ = true;
        big_endian_ = encoding == 2;
        if (n_ >= 2 && ((p_[0] == 0xFE && p_[1] == 0xFF) || (p_[0] == 0xFF && p_[1] == 0xFE && !big_endian_))) {
            big_endian_ = p_[0] == 0xFE;
            p_ += 2;
            n_ -= 2;
        }
    }
    // Characters up to the terminator or the end of the field.
    uint32_t length() const {
        uint32_t i = 0;
        while (i < units() && unit(i) != 0) ++i;
        return i;
    }
    // The character as one byte: '?' for anything beyond ASCII, which
    // neither matches the description nor scans as a digit or a blank.
    char narrow(uint32_t i) const {
        const uint32_t u = unit(i);
        return u < 0x80 ? char(u) : '?';
    }
    bool equals(const char *ascii) const {
        const uint32_t n = length();
        uint32_t i = 0;
        for (; i < n && ascii[i]; ++i)
            if (narrow(i) != ascii[i]) return false;
        return i == n && ascii[i] == '\0';
    }

private:
    uint32_t units() const { return wide_ ? n_ / 2 : n_; }  // an odd last byte is not a unit
    uint32_t unit(uint32_t i) const {
        if (!wide_) return p_[i];
        const uint8_t a = p_[2 * i], b = p_[2 * i + 1];
        return big_endian_ ? uint32_t(a << 8 | b) : uint32_t(b << 8 | a);
    }

    const uint8_t *p_;
    uint32_t n_;
    bool wide_ = false;
    bool big_endian_ = false;
};

// Where the comment's text lies, when its description is "iTunSMPB". A
// comment with no text at all does not count: the search goes on past it.
// Nor, when ISO-8859-1 text is converted, does an 8-bit comment whose text
// starts with its terminator: converted, that text is no string at all,
// where copied as it is it is an empty one, which decides (without values).
bool smpb_text(const FrameIterator &it, const uint8_t *&text, uint32_t &length) {
    const uint32_t head = GetHeadSize(&it);
    if (head == 0 || it.frame_size < head) return false;
    const uint32_t n = it.frame_size - head;
    if (n <= DESCRIPTION_AT) return false;
    const uint8_t *data = it.frame_data;
    const uint8_t encoding = data[0];
    const uint32_t field = TextFieldSize(data + DESCRIPTION_AT, encoding, n - DESCRIPTION_AT);
    if (field == 0) return false;  // unterminated: no text follows
    const uint32_t terminator = (encoding == 0 || encoding == 3) ? 1 : 2;
    if (!EncodedString(data + DESCRIPTION_AT, field - terminator, encoding).equals(SMPB_DESCRIPTION)) return false;
    const uint32_t text_at = DESCRIPTION_AT + field;
    if (text_at >= n) return false;
    if (terminator == 1 && it.core->convert && data[text_at] == 0) return false;
    text = data + text_at;
    length = n - text_at;
    return true;
}

// Scans the text (at most 3 MiB, so length + 1 cannot wrap) for delay and
// padding; false when it does not hold them.
bool scan_smpb(const MemOps &mem, const EncodedString &text, unsigned &delay, unsigned &padding) {
    const uint32_t n = text.length();
    HostBlock narrow(mem, n + 1);
    if (!narrow) return false;
    char *s = narrow.as<char>();
    for (uint32_t i = 0; i < n; ++i) s[i] = text.narrow(i);
    s[n] = '\0';
    return std::sscanf(s, " %*x %x %x %*x", &delay, &padding) == 2;
}

// The text of an ID3v2 comment described "iTunSMPB". An ID3v1 record has a
// comment field too, but never these values.
bool smpb_comment_text(const FrameIterator &comment, const uint8_t *&text, uint32_t &length) {
    const uint32_t version = ID3Ver(comment.core);
    if (Miss(&comment) || (version != ID3_V2_2 && version != ID3_V2_3 && version != ID3_V2_4)) return false;
    return smpb_text(comment, text, length);
}

}  // namespace

namespace mp3p::id3 {

bool is_smpb_comment(const FrameIterator &comment) {
    const uint8_t *text = nullptr;
    uint32_t length = 0;
    return smpb_comment_text(comment, text, length);
}

// The first such comment decides, readable or not (find_tag_frames).
void store_gapless(ID3Parser *reader, const FrameIterator &comment) {
    const uint8_t *text = nullptr;
    uint32_t length = 0;
    if (!smpb_comment_text(comment, text, length)) return;
    unsigned delay = 0, padding = 0;
    if (!scan_smpb(reader->mem_ops, EncodedString(text, length, comment.frame_data[0]), delay, padding)) return;
    reader->encoder_delay = delay;
    reader->encoder_padding = padding;
    set_meta(reader, META_SLOT_ENCODER_DELAY, &reader->encoder_delay, sizeof reader->encoder_delay, META_KIND_UINT32);
    set_meta(reader, META_SLOT_ENCODER_PADDING, &reader->encoder_padding, sizeof reader->encoder_padding,
             META_KIND_UINT32);
}

}  // namespace mp3p::id3
