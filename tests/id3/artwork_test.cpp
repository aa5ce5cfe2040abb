// The embedded picture: which frame, where its bytes start, which kind the
// host is told, and that the bytes are the tag's own, not a copy.
#include "build/builder.h"
#include "id3_support.h"

namespace {

using namespace id3test;

class Artwork : public Id3Test {};

// With seed 1 the bytes run 1, 8, 15 and so on, modulo 256. Neighbours always differ, so a picture
// that starts one byte early or late cannot compare equal.
Bytes picture_bytes(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
    return b;
}

// APIC data: encoding, MIME, NUL, picture type, description (with its terminator), picture.
Bytes apic(uint8_t encoding, const std::string &mime, uint8_t type, const Bytes &description, const Bytes &picture) {
    // Braces make this a vector of one element holding the encoding; parentheses would make one of
    // that many zeros.
    Bytes d{encoding};
    d.insert(d.end(), mime.begin(), mime.end());
    d.push_back(0);
    d.push_back(type);
    return cat({d, description, picture});
}
// PIC data: encoding, format (3), picture type, description, picture.
Bytes pic(uint8_t encoding, const std::string &format, const Bytes &description, const Bytes &picture) {
    Bytes d{encoding};
    d.insert(d.end(), format.begin(), format.end());
    // The picture type is fixed, as no PIC case here depends on it. The format has a fixed width,
    // so unlike the MIME string in apic it gets no NUL.
    d.push_back(3);
    return cat({d, description, picture});
}

// Each case is a tag with a single frame, and the cases differ in where the description ends. In
// the one with zero bytes inside units, FF FE 41 00 00 01 00 00, the zeros at 3 and 4 belong to
// two different units; only the pair at 6 and 7 ends the text, so the picture starts 8 bytes after
// the type. A search by bytes would start it 3 bytes too early.
TEST_F(Artwork, Apic_Cases_KindSizeAndBytesInPlace) {
    const Bytes png = picture_bytes(1000);
    struct Case {
        const char *name;
        int version;
        Bytes data;
        uint32_t kind;  // 0: nothing stored
        Bytes expected;
    } cases[] = {
        {"latin1, empty description", 3, apic(0, "image/png", 3, {0}, png), META_KIND_PNG, png},
        {"utf16, empty description", 3, apic(1, "image/png", 3, {0, 0}, png), META_KIND_PNG, png},
        {"utf16 description with zero bytes inside units", 4,
         apic(1, "image/jpeg", 3, {0xFF, 0xFE, 'A', 0, 0, 1, 0, 0}, png), META_KIND_JPEG, png},
        {"utf16be description, odd picture start", 4, apic(2, "image/gif", 0, {0, 'x', 0, 0}, png), META_KIND_GIF,
         png},
        {"utf8 description", 4, apic(3, "image/bmp", 0, {'d', 0}, png), META_KIND_BMP, png},
        {"upper-case MIME", 3, apic(0, "IMAGE/JPEG", 3, {0}, png), 0, {}},
        {"image/jpg, as several taggers write it", 3, apic(0, "image/jpg", 3, {0}, png), META_KIND_JPEG, png},
        {"image/jpg in 2.4, utf-16 description", 4, apic(1, "image/jpg", 3, {0xFF, 0xFE, 'A', 0, 0, 0}, png),
         META_KIND_JPEG, png},
        {"IMAGE/JPG", 3, apic(0, "IMAGE/JPG", 3, {0}, png), 0, {}},
        {"image/jpg with a blank", 3, apic(0, "image/jpg ", 3, {0}, png), 0, {}},
        {"image/pjpeg", 3, apic(0, "image/pjpeg", 3, {0}, png), 0, {}},
        {"jpg", 3, apic(0, "jpg", 3, {0}, png), 0, {}},
        {"linked picture", 3, apic(0, "-->", 3, {0}, bytes_of("http://x")), 0, {}},
        {"unterminated MIME", 3, Bytes{0, 'i', 'm', 'a', 'g', 'e'}, 0, {}},
        {"unterminated description", 3, apic(0, "image/png", 3, {'a', 'b'}, {}), 0, {}},
        {"unterminated utf16 description", 3, apic(1, "image/png", 3, {'a', 0, 'b'}, {}), 0, {}},
        {"no bytes after the description", 3, apic(0, "image/png", 3, {0}, {}), 0, {}},
        {"no picture type", 3, Bytes{0, 'i', 0}, 0, {}},
        {"one picture byte", 3, apic(0, "image/png", 3, {0}, {0x42}), META_KIND_PNG, {0x42}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(tag(c.version, 0, frame(c.version, "APIC", c.data)));
        const Value v = r.get(META_ARTWORK);
        EXPECT_EQ(v.kind, c.kind);
        // For a refused case the expected bytes are empty, so the size must be 0 as well as the
        // kind.
        EXPECT_EQ(Bytes(v.data, v.data + v.size), c.expected);
        if (v.data) {
            // Not copied: the bytes lie inside the loaded tag.
            const uint8_t *tag_bytes = r.reader->core.tag_bytes;
            EXPECT_GE(v.data, tag_bytes);
            // The upper bound is inclusive because v.data + v.size points one past the last
            // picture byte, and the picture is the last thing in its frame.
            EXPECT_LE(v.data + v.size, tag_bytes + r.reader->core.tag_size);
        }
    }
}

// The format is matched exactly: JPG is taken and jpg is not. BMP is refused here although
// image/bmp is accepted in an APIC frame, so the two lists of kinds must not be merged.
TEST_F(Artwork, Pic_V22Formats_MappedOrRefused) {
    const Bytes jpg = picture_bytes(300);
    struct Case {
        const char *format;
        uint8_t encoding;
        Bytes description;
        uint32_t kind;
    } cases[] = {
        {"JPG", 0, {0}, META_KIND_JPEG}, {"PNG", 1, {0xFF, 0xFE, 'p', 0, 0, 0}, META_KIND_PNG},
        {"-->", 0, {0}, 0},              {"BMP", 0, {0}, 0},
        {"jpg", 0, {0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        Reader r(tag(2, 0, frame(2, "PIC", pic(c.encoding, c.format, c.description, jpg))));
        const Value v = r.get(META_ARTWORK);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(Bytes(v.data, v.data + v.size), c.kind ? jpg : Bytes{});
    }
    // Too short for format and type.
    Reader short_pic(tag(2, 0, frame(2, "PIC", {0, 'J', 'P'})));
    // The frame holds three bytes, while encoding, format and picture type alone need five.
    EXPECT_EQ(short_pic.get(META_ARTWORK).data, nullptr);
}

// The second picture has type 3 and the first type 0, so a reader that preferred some type over
// the order in the tag would fail. Size, seed and MIME differ too, which tells which of the two
// came back.
TEST_F(Artwork, TwoPictures_FirstReturnedWhateverItsType) {
    const Bytes first = picture_bytes(50, 1), second = picture_bytes(60, 2);
    Reader r(tag(3, 0, cat({frame(3, "APIC", apic(0, "image/png", 0, {0}, first)),
                            frame(3, "APIC", apic(0, "image/jpeg", 3, {0}, second))})));
    EXPECT_EQ(r.get(META_ARTWORK).kind, META_KIND_PNG);
    EXPECT_EQ(r.artwork(), first);
    // A first picture the host cannot use hides the second.
    Reader hidden(tag(3, 0, cat({frame(3, "APIC", apic(0, "image/webp", 0, {0}, first)),
                                 frame(3, "APIC", apic(0, "image/jpeg", 3, {0}, second))})));
    EXPECT_EQ(hidden.get(META_ARTWORK).data, nullptr);
}

TEST_F(Artwork, GetArtWork_MimeHandedOverAlsoWithoutPicture) {
    Reader r(tag(3, 0, frame(3, "APIC", apic(0, "image/png", 3, {0}, {}))));
    // Starts at a value the call must overwrite, so the check for 0 proves that size is written
    // even when there is no picture.
    uint32_t size = 99;
    char *mime = nullptr;
    EXPECT_EQ(GetArtWork(r.reader, &size, &mime), nullptr);
    EXPECT_EQ(size, 0u);
    ASSERT_NE(mime, nullptr);
    EXPECT_STREQ(mime, "image/png");
    // The caller owns the MIME string. It has to go back through the same table: std::free would
    // leave it in the ledger as a live block.
    testhost::Memory::ops().Free(mime);

    Reader v1(cat({build::junk(200), build::id3v1("t", "a", "b", "2000", "c")}));
    // mime still holds the address just freed, so the null check after this call proves that it is
    // reset for a tag that has no picture frames.
    EXPECT_EQ(GetArtWork(v1.reader, &size, &mime), nullptr);
    EXPECT_EQ(mime, nullptr);
    EXPECT_EQ(v1.get(META_ARTWORK).data, nullptr);
}

// The result is the whole field with its terminator, or 0 when no terminator fits. Thus a, b, 0
// gives 3 in a one-byte encoding, and encodings 1 and 2 need two zero bytes that start at an even
// offset. Callers can add the result to a position to reach what follows the text.
TEST_F(Artwork, TextFieldSize_ByEncoding_CountsTerminatorWithinAvailable) {
    struct Case {
        Bytes text;
        uint32_t encoding, available, expected;
    } cases[] = {
        {{0}, 0, 1, 1},
        {{'a', 'b', 0, 'c'}, 0, 4, 3},
        {{'a', 'b', 0}, 3, 3, 3},
        {{'a', 'b', 0}, 0, 2, 0},           // terminator beyond what is available
        {{0, 0}, 1, 2, 2},
        {{'a', 0, 0, 'b', 0, 0}, 1, 6, 6},  // the pair at 2..3 is not unit-aligned
        {{'a', 0, 'b', 0, 0, 0}, 2, 6, 6},
        {{'a', 0, 0}, 1, 3, 0},             // no whole zero unit
        {{0}, 1, 1, 0},
        {{}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hex(c.text.data(), c.text.size()) + " enc " + std::to_string(c.encoding));
        // For the empty row data() may be null, so with 0 bytes available the function must not
        // read at all.
        EXPECT_EQ(TextFieldSize(c.text.data(), c.encoding, c.available), c.expected);
    }
}

}  // namespace
