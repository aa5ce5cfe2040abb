// Frame values in the four text encodings, the after-description mode used
// for comments, and the UTF-16 converters, as one table of byte cases.
#include <cstring>
#include <random>
#include <sstream>

#include "host/fixtures.h"
#include "id3_support.h"

namespace {

using namespace id3test;

class Text : public Id3Test {};

// Means no value at all, as opposed to "", a value of length zero. Hex output has no parentheses,
// so the two cannot be confused.
constexpr const char *NONE = "(none)";

// Shared by two tests. The after-description table leaves raw null, because only the converted
// column is read there.
struct Case {
    const char *name;
    Bytes data;            // frame data: encoding byte and text
    const char *converted; // hex with the convert flag set, or NONE
    const char *raw;       // hex with it clear, or NONE
};

std::string show(const std::optional<std::string> &v) { return v ? hex(*v) : NONE; }

Bytes u16le(std::u16string s, bool mark = true) { return utf16(s, false, mark); }
Bytes u16be(std::u16string s, bool mark = true) { return utf16(s, true, mark); }

TEST_F(Text, FetchFrameVal_EncodingTable_DecodesToNulTerminatedText) {
    // In encoding 1 the convert flag matters only if every unit is at most 0xFF, since the text is
    // then held as ISO-8859-1. One wider unit anywhere turns the whole text into UTF-8, flag or
    // not. The pair D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in UTF-8.
    // Empty ISO-8859-1 text gives no value when converted but an empty one when copied.
    const Case cases[] = {
        // ISO-8859-1: converted only on request; ASCII is copied either way.
        {"latin1 41 E9", text_data(0, {0x41, 0xE9}), "41 C3 A9", "41 E9"},
        {"latin1 A9 and FF", text_data(0, {0xA9, 0xFF}), "C2 A9 C3 BF", "A9 FF"},
        {"latin1 ascii", text_data(0, bytes_of("Rock")), "52 6F 63 6B", "52 6F 63 6B"},
        {"latin1 second value ends at NUL", text_data(0, {'A', 0, 'B'}), "41", "41"},
        {"latin1 leading NUL", text_data(0, {0, 'B'}), NONE, ""},
        {"latin1 no text", text_data(0, {}), NONE, ""},
        // UTF-16 with a mark: units that all fit a byte come out as ISO-8859-1
        // bytes, converted like encoding 0 when asked.
        {"utf16 FF FE Cafe", text_data(1, u16le(u"Caf\u00e9")), "43 61 66 C3 A9", "43 61 66 E9"},
        {"utf16 FE FF Cafe", text_data(1, u16be(u"Caf\u00e9")), "43 61 66 C3 A9", "43 61 66 E9"},
        {"utf16 with euro", text_data(1, u16le(u"Caf\u00e9\u20ac")), "43 61 66 C3 A9 E2 82 AC",
         "43 61 66 C3 A9 E2 82 AC"},
        {"utf16 big-endian euro", text_data(1, u16be(u"\u20ac")), "E2 82 AC", "E2 82 AC"},
        {"utf16 no mark is little-endian", text_data(1, u16le(u"AB", false)), "41 42", "41 42"},
        {"utf16 0xFF is the limit, not 0x7F", text_data(1, u16le(u"\u00ff")), "C3 BF", "FF"},
        {"utf16 0x100 is wide", text_data(1, u16le(u"\u0100")), "C4 80", "C4 80"},
        {"utf16 pair", text_data(1, u16le(u"\xD83D\xDE00")), "F0 9F 98 80", "F0 9F 98 80"},
        {"utf16 lone high then A", text_data(1, u16le(u"\xD83D" u"A")), "41", "41"},
        {"utf16 lone low", text_data(1, u16le(u"\xDE00")), "", ""},
        {"utf16 high at the end", text_data(1, u16le(u"\x20ac\xD83D")), "E2 82 AC", "E2 82 AC"},
        {"utf16 odd length drops last byte", text_data(1, cat({u16le(u"A"), Bytes{'B'}})), "41", "41"},
        {"utf16 mark only", text_data(1, u16le(u"")), "", ""},
        {"utf16 one byte", text_data(1, {0xFF}), NONE, NONE},
        {"utf16 NUL-separated values", text_data(1, cat({u16le(u"\u00e9"), Bytes{0, 0}, u16le(u"x", false)})),
         "C3 A9", "E9"},
        // A second value's own mark is a unit above 0xFF: the whole text is wide.
        {"utf16 second value with its mark", text_data(1, cat({u16le(u"\u00e9"), Bytes{0, 0}, u16le(u"x")})),
         "C3 A9", "C3 A9"},
        {"encoding 7 is read as 1", text_data(7, u16le(u"\u00e9")), "C3 A9", "E9"},
        {"encoding 255 is read as 1", text_data(255, u16le(u"\u20ac")), "E2 82 AC", "E2 82 AC"},
        // UTF-16 big-endian without mark: a leading FE FF is a character.
        {"utf16be", text_data(2, u16be(u"Caf\u00e9", false)), "43 61 66 C3 A9", "43 61 66 C3 A9"},
        {"utf16be keeps U+FEFF", text_data(2, u16be(u"A")), "EF BB BF 41", "EF BB BF 41"},
        {"utf16be one byte", text_data(2, {0x41}), NONE, NONE},
        // UTF-8 is copied as it is.
        {"utf8", text_data(3, {0xC3, 0xA9, 0xE2, 0x82, 0xAC}), "C3 A9 E2 82 AC", "C3 A9 E2 82 AC"},
        {"utf8 invalid bytes kept", text_data(3, {0xE9, 0x41}), "E9 41", "E9 41"},
        {"utf8 empty", text_data(3, {}), "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t convert : {1u, 0u}) {
            // The tag is 2.3 in every row although encodings 2 and 3 belong to 2.4: decoding goes
            // by the encoding byte, not by the tag version.
            Core core(tag(3, 0, frame(3, "TIT2", c.data)), convert);
            ASSERT_EQ(core.loaded, ID3_OK);
            EXPECT_EQ(show(core.value("TIT2")), convert ? c.converted : c.raw) << "convert " << convert;
        }
    }
}

TEST_F(Text, FetchFrameVal_EmptyFrame_NoValue) {
    // Version 2.2 is used because a zero-size frame ends the walk in 2.3 and would not be reached.
    Core core(tag(2, 0, frame(2, "TT2", {})));
    EXPECT_EQ(core.value("TT2"), std::nullopt);
    EXPECT_EQ(core.value("TT2", FETCH_AFTER_DESCRIPTION), std::nullopt);
}

TEST_F(Text, FetchFrameVal_AfterDescription_TextAfterFirstZeroFromByteFive) {
    // The description starts at offset 4, after the encoding byte and three language bytes, but
    // the search for a zero starts at 5. An empty description's own terminator is therefore passed
    // over: in the third row the zero at 7 is found and the value is "cd". The encoding byte is
    // not consulted, so E9 becomes C3 A9 even under encoding 1. A zero with nothing behind it
    // gives no value.
    const Case cases[] = {
        {"iTunSMPB comment", comment_data(0, "eng", "iTunSMPB", " 00000000 00000210"),
         "20 30 30 30 30 30 30 30 30 20 30 30 30 30 30 32 31 30", nullptr},
        {"text is taken as ISO-8859-1", comment_data(1, "eng", "dd", "\xE9"), "C3 A9", nullptr},
        {"empty description: next zero", cat({Bytes{0, 'e', 'n', 'g', 0, 'a', 'b', 0, 'c', 'd'}}), "63 64", nullptr},
        {"empty description, no other zero", comment_data(0, "eng", "", "abc"), NONE, nullptr},
        {"zero only in the last byte", Bytes{0, 'e', 'n', 'g', 'd', 'x', 0}, NONE, nullptr},
        {"shorter than 7 bytes", Bytes{0, 'e', 'n', 'g', 'd', 0}, NONE, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Core core(tag(3, 0, frame(3, "COMM", c.data)));
        ASSERT_EQ(core.loaded, ID3_OK);
        EXPECT_EQ(show(core.value("COMM", FETCH_AFTER_DESCRIPTION)), c.converted);
    }
    // Whole-value mode on a comment: language and description, to the terminator.
    Core core(tag(3, 0, frame(3, "COMM", comment_data(0, "eng", "iTunSMPB", "x"))));
    EXPECT_EQ(core.value("COMM"), "engiTunSMPB");
}

TEST_F(Text, FetchFrameVal_AllocationFails_NoValueNoLeak) {
    // Wide UTF-16 needs a temporary and the result; a converted Latin-1 value
    // only the result.
    const Bytes wide = tag(3, 0, frame(3, "TIT2", text_data(1, u16le(u"\u20ac\u20ac"))));
    const Bytes latin = tag(3, 0, frame(3, "TIT2", text_data(0, {0xE9})));
    for (const Bytes *t : {&wide, &latin}) {
        // Runs to 3, one more than the two allocations the wide text needs, so each tag is also
        // fetched with no failure.
        for (int n = 1; n <= 3; ++n) {
            Core core(*t);
            ASSERT_EQ(core.loaded, ID3_OK);
            FrameIterator it;
            IteratorInit(&it, &core.core, "TIT2");
            // Armed only after loading and IteratorInit, so the count covers the fetch alone.
            testhost::Memory::fail_at(n);
            char *v = nullptr;
            FetchFrameVal(&it, &v, FETCH_WHOLE_VALUE);
            testhost::Memory::fail_at(0);
            // A value that did come back belongs to the caller and is released here.
            if (v) testhost::Memory::ops().Free(v);
            IteratorExit(&it);
        }
    }
}

// The two converters against Python's UTF-16 decoder, which drops a lone
// surrogate as the converters do ("ignore"), over random units biased
// towards the interesting ranges: ASCII, two-byte, surrogates.
TEST_F(Text, Utf16ToUtf8_LengthAndConversion_AgreeWithPythonOnRandomUnits) {
    EXPECT_EQ(UTF16ToUTF8Len(nullptr, 3), -1);
    const uint16_t one = 0x41;
    EXPECT_EQ(UTF16ToUTF8Len(&one, 0), -1);
    char untouched = 'z';
    UTF16ToUTF8(&one, 0, &untouched);
    EXPECT_EQ(untouched, 'z');

    SKIP_WITHOUT("python3");
    std::mt19937 rng(7);
    const uint16_t edges[] = {0x0000, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFF};
    std::vector<std::vector<uint16_t>> rounds(2000);
    std::string listing;
    for (std::vector<uint16_t> &units : rounds) {
        units.resize(1 + rng() % 12);
        for (uint16_t &u : units) {
            const uint32_t pick = rng() % 4;
            u = pick == 0 ? edges[rng() % 12] : pick == 1 ? uint16_t(0xD800 + rng() % 0x800) : uint16_t(rng());
            char word[6];
            std::snprintf(word, sizeof word, "%04x", u);
            listing += word;
        }
        listing += '\n';
    }
    const std::string python = fixtures::run(
        "printf '%s' '" + listing + "' | /usr/bin/python3 -c 'import sys\n"
        "for line in sys.stdin:\n"
        "    units = bytes.fromhex(line.strip())\n"
        "    le = bytes(b for i in range(0, len(units), 2) for b in (units[i + 1], units[i]))\n"
        "    print(le.decode(\"utf-16-le\", \"ignore\").encode(\"utf-8\").hex())'");
    std::istringstream expected(python);
    for (const std::vector<uint16_t> &units : rounds) {
        std::string want;
        ASSERT_TRUE(std::getline(expected, want)) << "python gave fewer lines";
        const int32_t len = UTF16ToUTF8Len(units.data(), uint32_t(units.size()));
        ASSERT_GE(len, 0);
        std::vector<char> out(size_t(len) + 2, char(0xA5));
        UTF16ToUTF8(units.data(), uint32_t(units.size()), out.data());
        EXPECT_EQ(out[size_t(len)], 0);
        EXPECT_EQ(out[size_t(len) + 1], char(0xA5)) << "wrote past its own length";
        std::string ours;
        for (int32_t i = 0; i < len; ++i) {
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02x", uint8_t(out[size_t(i)]));
            ours += byte;
        }
        EXPECT_EQ(ours, want);
    }
}

}  // namespace
