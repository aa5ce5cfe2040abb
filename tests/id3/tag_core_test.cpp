// ID3v2 header checks, unsynchronisation, extended headers, 2.4 frame header
// normalisation and the frame iterator, on tags built byte by byte.
#include <cstring>

#include "build/builder.h"
#include "id3_support.h"

namespace {

using namespace id3test;

// The data is an encoding byte of 0 plus the text, with no terminator: "a" in version 2.3 makes a
// frame of 10 + 1 + 1 = 12 bytes. In 2.3 and 2.4 the flags land in the second flag byte of the
// frame header.
Bytes latin1_frame(int version, const std::string &id, const std::string &text, uint8_t flags = 0) {
    return frame(version, id, text_data(0, bytes_of(text)), flags);
}

// Unsynchronisation as a writer applies it: a zero after every FF that is
// followed by 111xxxxx or 00, and after a final FF.
Bytes unsync_encode(const Bytes &in) {
    Bytes out;
    for (size_t i = 0; i < in.size(); ++i) {
        out.push_back(in[i]);
        // The choice looks at the input, not at zeros already inserted: FF 00 43 becomes FF 00 00
        // 43. The end-of-input test comes first because the last byte has no in[i + 1].
        if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] >= 0xE0 || in[i + 1] == 0)) out.push_back(0);
    }
    return out;
}

class TagCore : public Id3Test {};

TEST_F(TagCore, Header_Variants_AcceptedOrRejectedByVersionFlagsAndSize) {
    const Bytes f3 = latin1_frame(3, "TIT2", "x");
    const Bytes f4 = latin1_frame(4, "TIT2", "x");
    const Bytes f2 = latin1_frame(2, "TT2", "x");
    // Takes the tag by value, so the patch lands on a copy. Offset 3 is the major version, 4 the
    // revision, 5 the flags, and 6 to 9 the synchsafe size, whose bytes must keep bit 7 clear.
    auto with = [](Bytes t, size_t at, uint8_t value) {
        t[at] = value;
        return t;
    };
    // A flag bit changes meaning with the version: 0x40 rejects a 2.2 tag but announces an
    // extended header in 2.3 and 2.4, and 0x10 is refused in 2.3 but marks a footer in 2.4. The
    // size limit is inclusive.
    struct Case {
        const char *name;
        Bytes tag;
        bool accepted;
    } cases[] = {
        {"2.2", tag(2, 0, f2), true},
        {"2.3", tag(3, 0, f3), true},
        {"2.4", tag(4, 0, f4), true},
        {"major 5", tag(5, 0, f4), false},
        {"major 1", tag(1, 0, f4), false},
        {"major FF", tag(0xFF, 0, f4), false},
        {"revision FF", with(tag(3, 0, f3), 4, 0xFF), false},
        {"revision 7", with(tag(3, 0, f3), 4, 7), true},
        {"size byte bit 7", with(tag(3, 0, f3), 8, 0x80), false},
        {"no magic", with(tag(3, 0, f3), 0, 'X'), false},
        {"2.2 compression bit 0x40", tag(2, 0x40, f2), false},
        {"2.2 unsync bit 0x80", tag(2, 0x80, f2), true},
        {"2.3 flag 0x10", tag(3, 0x10, f3), false},
        {"2.3 experimental 0x20", tag(3, 0x20, f3), true},
        {"2.4 footer 0x10", tag(4, 0x10, f4), true},
        {"2.4 flag 0x08", tag(4, 0x08, f4), false},
        {"2.4 flag 0x01", tag(4, 0x01, f4), false},
        {"empty body", tag(3, 0, {}), true},
        {"body of exactly 3 MiB", tag(3, 0, cat({f3, Bytes(0x300000 - f3.size(), 0)})), true},
        {"body of 3 MiB + 1", tag(3, 0, cat({f3, Bytes(0x300001 - f3.size(), 0)})), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Core core(c.tag);
        EXPECT_EQ(core.loaded, c.accepted ? ID3_OK : ID3_FAIL);
        EXPECT_EQ(core.core.tag_bytes != nullptr, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(ID3Ver(&core.core), uint32_t(c.tag[3] + 1));  // 2 -> ID3_V2_2 ...
        } else {
            EXPECT_EQ(ID3Ver(&core.core), ID3_NONE);
        }
    }
}

// A zero goes when the byte before it in the input is FF. In FF 00 00 only the first zero goes:
// the second follows a zero in the input, even though FF precedes it once the first is gone.
TEST_F(TagCore, UnsyncRemove_ByteTable_DropsZeroAfterFFJudgedOnOriginalBytes) {
    struct Case {
        Bytes in, out;
    } cases[] = {
        {{0xFF, 0x00, 0x00}, {0xFF, 0x00}},
        {{0xFF, 0x44}, {0xFF, 0x44}},
        {{0xFF, 0xFF, 0x00}, {0xFF, 0xFF}},
        {{0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}},
        {{0xFF, 0x00, 0xFF, 0x00}, {0xFF, 0xFF}},
        {{0x00, 0xFF}, {0x00, 0xFF}},
        {{0xFF, 0x00, 0xE0, 0xFF, 0x00}, {0xFF, 0xE0, 0xFF}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hex(c.in.data(), c.in.size()));
        ID3Core core;
        // The core is set up by hand, without parsing, so that UnsyncRemove sees precisely these
        // bytes. The buffer comes from the same memory operations the core was given.
        ID3CoreInit(&core, &testhost::Memory::ops(), 1);
        core.tag_bytes = static_cast<uint8_t *>(testhost::Memory::ops().Malloc(uint32_t(c.in.size())));
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!c.in.empty()) std::memcpy(core.tag_bytes, c.in.data(), c.in.size());
        core.tag_size = uint32_t(c.in.size());
        UnsyncRemove(&core);
        EXPECT_EQ(hex(core.tag_bytes, core.tag_size), hex(c.out.data(), c.out.size()));
        ID3CoreExit(&core);
    }
}

TEST_F(TagCore, WholeTagUnsync_EveryVersion_RestoresFrameBytes) {
    // Holds both pairs that need stuffing, FF E0 and FF 00. Encoded it is 41 FF 00 E0 42 FF 00 00
    // 43, two bytes longer.
    const Bytes payload = {'A', 0xFF, 0xE0, 'B', 0xFF, 0x00, 'C'};
    for (int version : {2, 3, 4}) {
        SCOPED_TRACE(version);
        const char *id = version == 2 ? "TT2" : "TIT2";
        // The frame sizes count the bytes before stuffing, so the inserted zeros must be out
        // before the walk. Otherwise the first frame would seem to end two bytes early and the
        // second would not be found.
        const Bytes body = cat({frame(version, id, text_data(0, payload)), latin1_frame(version, version == 2 ? "TP1" : "TPE1", "after")});
        // The 0 turns conversion off, so FF and E0 come back as stored and not as UTF-8.
        Core core(tag(version, 0x80, unsync_encode(body)), 0);
        ASSERT_EQ(core.loaded, ID3_OK);
        EXPECT_EQ(core.core.tag_size, body.size());
        EXPECT_EQ(hex(*core.value(id)), "41 FF E0 42 FF");  // the value ends at the zero after FF
        EXPECT_EQ(core.value(version == 2 ? "TP1" : "TPE1"), "after");
    }
}

TEST_F(TagCore, V24FrameFlags_UnsyncAndDataLength_NormalisedAndNextFrameFound) {
    const Bytes text = text_data(0, {'x', 0xFF, 0xE0, 0xFF, 0x00, 'y'});
    const Bytes stored = unsync_encode(text);
    // The indicator gives the length before stuffing, here 7, in four synchsafe bytes. It stands
    // in front of the stuffed data and is not stuffed itself.
    const Bytes dli = {0, 0, 0, uint8_t(text.size())};
    // The first three frames shrink by different amounts: TIT2 from 13 data bytes to 7, TALB from
    // 11 to 7, TPE1 from 4 to 3. Each later frame moves down by the sum so far, and the untouched
    // TCON is found only if the shifts add up to 11.
    const Bytes body = cat({
        frame(4, "TIT2", cat({dli, stored}), 0x03),  // unsynchronised, with a data length indicator
        frame(4, "TALB", cat({dli, text}), 0x01),    // only the indicator
        frame(4, "TPE1", unsync_encode(text_data(0, {0xFF, 0x00})), 0x02),
        latin1_frame(4, "TCON", "next"),
    });
    Core core(tag(4, 0, body), 0);
    ASSERT_EQ(core.loaded, ID3_OK);
    EXPECT_EQ(hex(*core.value("TIT2")), "78 FF E0 FF");
    EXPECT_EQ(hex(*core.value("TALB")), "78 FF E0 FF");
    EXPECT_EQ(hex(*core.value("TPE1")), "FF");
    EXPECT_EQ(core.value("TCON"), "next");
    EXPECT_EQ(core.ids(), (std::vector<std::string>{"TIT2", "TALB", "TPE1", "TCON"}));
    // Every header now says: synchsafe size of the data as it is, no flags.
    const uint8_t *h = core.core.tag_bytes;
    // tag_bytes starts at the first frame, without the ten-byte tag header, so offset 4 is the
    // size of TIT2 and offset 8 its flags. The size is now 7, not the stored 13.
    EXPECT_EQ(hex(h + 4, 6), "00 00 00 " + hex(std::string(1, char(text.size()))) + " 00 00");
    // The bytes freed at the end of the body are zero.
    EXPECT_LT(core.core.tag_size, body.size());
    for (size_t i = core.core.tag_size; i < body.size(); ++i) EXPECT_EQ(core.core.tag_bytes[i], 0) << i;
}

TEST_F(TagCore, V24FrameFlags_Malformed_RejectTagOrKeepFlag) {
    // A data length indicator in a frame of fewer than 4 bytes cannot be.
    Core short_dli(tag(4, 0, frame(4, "TIT2", {0, 0, 1}, 0x01)));
    // Damage in one frame rejects the whole tag here; the frame is not just left out.
    EXPECT_EQ(short_dli.loaded, ID3_FAIL);
    // One byte cannot hold an FF 00 pair: the flag stays, nothing moves.
    Core one_byte(tag(4, 0, frame(4, "TIT2", {3}, 0x02)));
    ASSERT_EQ(one_byte.loaded, ID3_OK);
    EXPECT_EQ(one_byte.core.tag_bytes[9], 0x02);
}

TEST_F(TagCore, V24BigEndianSizes_SynchsafePassFails_LoadedBySecondPass) {
    Bytes data = text_data(0, Bytes(199, 'a'));  // 200 bytes: 00 00 00 C8 is not synchsafe
    const Bytes body = cat({frame(4, "TIT2", data, 0, true), frame(4, "TPE1", text_data(0, bytes_of("b")), 0, true)});
    Core core(tag(4, 0, body));
    ASSERT_EQ(core.loaded, ID3_OK);
    // The accepted size is rewritten as synchsafe: 200 = 1 * 128 + 72, so 00 00 00 C8 becomes 00
    // 00 01 48.
    EXPECT_EQ(hex(core.core.tag_bytes + 4, 4), "00 00 01 48");
    EXPECT_EQ(core.value("TIT2")->size(), 199u);
    EXPECT_EQ(core.value("TPE1"), "b");
    // Sizes that are neither: rejected.
    Bytes broken = frame(4, "TIT2", data, 0, true);
    // A first byte of 0x80 is not synchsafe, and read as a plain number the size is 0x800000C8,
    // far past the tag.
    broken[4] = 0x80;
    Core rejected(tag(4, 0, broken));
    EXPECT_EQ(rejected.loaded, ID3_FAIL);
}

// Sizes from 0x80 up, where a synchsafe and a plain reading of the same four
// bytes differ, in pictures of two kinds: lower-case letters, where a wrong
// reading lands on no frame identifier, and zeros, where it lands on what
// looks like the padding (0x141 bytes of frame data read synchsafe are 193,
// and the frame after the picture would be lost). A picture of zeros at the
// end of a tag can be read both ways, so it is only built with a frame after
// it.
TEST_F(TagCore, V24SizeKinds_ReadingsDiffer_EveryTagReadAsWritten) {
    // Different sizes can share their bytes: 0x3FFF synchsafe and 0x7F7F plain are both 00 00 7F
    // 7F, and 0x80 synchsafe and 0x100 plain are both 00 00 01 00. Only what surrounds the size
    // can tell them apart.
    const uint32_t sizes[] = {0x80, 0xC8, 0xFF, 0x100, 0x134, 0x141, 0x3FFF, 0x4000, 0x4001, 0x7F7F, 0x10000, 0x20304,
                              0x100000};
    enum Ending { NextFrame, Padding, EndOfTag };
    const char *const ending_names[] = {"a frame follows", "padding follows", "end of the tag"};
    // Encoding, MIME type with its zero, picture type 3 and an empty description take 13 bytes.
    // The sizes above count the whole frame data, so the picture gets size - 13 bytes.
    const Bytes apic_head = cat({Bytes{0}, bytes_of("image/png"), Bytes{0, 3, 0}});
    for (const uint32_t size : sizes) {
        const Bytes letters = [&] {
            Bytes b(size - apic_head.size());
            for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t('a' + i % 26);
            return b;
        }();
        const Bytes zeros(size - apic_head.size(), 0);
        for (const bool plain : {false, true}) {
            for (const Ending ending : {NextFrame, Padding, EndOfTag}) {
                for (const Bytes *picture : {&letters, &zeros}) {
                    // Zeros in front of padding are left out as well: no byte marks where the
                    // picture stops.
                    if (picture == &zeros && ending != NextFrame) continue;
                    SCOPED_TRACE(testing::Message() << "size 0x" << std::hex << size << (plain ? " plain" : " synchsafe")
                                                    << ", " << ending_names[ending] << (picture == &zeros ? ", zeros" : ""));
                    std::vector<Bytes> frames = {build::id3v2_frame(4, "APIC", cat({apic_head, *picture}), 0, plain)};
                    // The title's own size of 2 has the same bytes in both kinds, so the APIC size
                    // alone decides whether this frame is found.
                    if (ending == NextFrame)
                        frames.push_back(build::id3v2_frame(4, "TIT2", text_data(0, {'b'}), 0, plain));
                    Reader r(build::id3v2_tag(4, frames, ending == Padding ? 64 : 0));
                    EXPECT_EQ(r.artwork().size(), picture->size());
                    EXPECT_TRUE(r.artwork() == *picture);
                    // Without a title frame there must be no title, so picture bytes may not be
                    // taken for one.
                    EXPECT_EQ(r.text(META_TITLE), ending == NextFrame ? std::optional<std::string>("b") : std::nullopt);
                }
            }
        }
    }
}

TEST_F(TagCore, V24SizeKinds_ReadingsAgree_LoadedAsBefore) {
    // Every size below 0x80: nothing to decide. A frame identifier outside
    // A-Z and 0-9 is still walked as a frame, and a tag whose sizes run into
    // junk still fails both ways.
    const Bytes odd = cat({latin1_frame(4, "TIT2", "title"), frame(4, "Xyz1", text_data(0, bytes_of("odd"))),
                           latin1_frame(4, "TPE1", "artist")});
    Core loaded(tag(4, 0, odd));
    ASSERT_EQ(loaded.loaded, ID3_OK);
    EXPECT_EQ(loaded.ids(), (std::vector<std::string>{"TIT2", "Xyz1", "TPE1"}));
    EXPECT_EQ(loaded.value("TPE1"), "artist");
    // Twelve bytes are enough for a frame header, and 0x71 is below 0x80, so the size 71 71 71 71
    // is well-formed synchsafe. It fails by its value, over 238 million, and the plain reading is
    // larger still.
    Core junk(tag(4, 0, cat({latin1_frame(4, "TIT2", "title"), Bytes(12, 'q')})));
    EXPECT_EQ(junk.loaded, ID3_FAIL);
}

TEST_F(TagCore, ExtendedHeader_V23WithPadding_FramesAfterItPaddingCut) {
    const Bytes frames = cat({latin1_frame(3, "TIT2", "title"), latin1_frame(3, "TPE1", "artist")});
    // size(4) = 6, flags(2), padding size(4) = 100
    const Bytes ext = {0, 0, 0, 6, 0, 0, 0, 0, 0, 100};
    Core core(tag(3, 0x40, cat({ext, frames, Bytes(100, 0)})));
    ASSERT_EQ(core.loaded, ID3_OK);
    // The 2.3 length leaves out its own four bytes, so 6 puts the first frame at 4 + 6 = 10. The
    // declared 100 bytes of padding come off the end, which leaves 10 + 33 = 43.
    EXPECT_EQ(core.core.frame_start, 10u);
    EXPECT_EQ(core.core.tag_size, 10 + frames.size());
    EXPECT_EQ(core.value("TPE1"), "artist");

    // The frames take 33 bytes, so a padding of 0x100 or a length of 0x1000 cannot fit. FF FF FF
    // FF plus the four length bytes is 3 in 32 bits, which would pass a check made on the wrapped
    // sum. A length of 2 covers the flags alone, without the optional padding size.
    struct Case {
        const char *name;
        Bytes ext_and_rest;
        int32_t loaded;
    } cases[] = {
        {"padding beyond the body", cat({Bytes{0, 0, 0, 6, 0, 0, 0, 0, 1, 0}, frames}), ID3_FAIL},
        {"length beyond the body", cat({Bytes{0, 0, 0x10, 0}, frames}), ID3_FAIL},
        {"length wraps", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, ID3_FAIL},
        {"fewer than 4 bytes", Bytes{0, 0, 0}, ID3_FAIL},
        {"no padding field", cat({Bytes{0, 0, 0, 2, 0, 0}, frames}), ID3_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Core t(tag(3, 0x40, c.ext_and_rest));
        EXPECT_EQ(t.loaded, c.loaded);
    }
}

TEST_F(TagCore, ExtendedHeader_V24_SizeIncludesItselfAndIsChecked) {
    const Bytes frames = latin1_frame(4, "TIT2", "title");
    // The 2.4 length counts its own four bytes, so 6 is the minimum and puts the frames at offset
    // 6, where the same number in 2.3 puts them at 10. 00 00 7F 7F is a proper synchsafe 16383 and
    // fails only because the body is shorter.
    struct Case {
        Bytes ext;
        int32_t loaded;
    } cases[] = {
        {{0, 0, 0, 6, 1, 0}, ID3_OK},
        {{0, 0, 0, 5, 1}, ID3_FAIL},           // below 6
        {{0, 0, 0, 0x80, 1, 0}, ID3_FAIL},     // not synchsafe
        {{0, 0, 0x7F, 0x7F, 1, 0}, ID3_FAIL},  // past the body
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hex(c.ext.data(), c.ext.size()));
        Core t(tag(4, 0x40, cat({c.ext, frames})));
        EXPECT_EQ(t.loaded, c.loaded);
        if (c.loaded == ID3_OK) EXPECT_EQ(t.value("TIT2"), "title");
    }
}

TEST_F(TagCore, Search_CompressedOrEncryptedFrames_SkippedForLaterFrameOfSameId) {
    // Compression and encryption use different bits in the two versions: 0x80 and 0x40 in 2.3,
    // 0x08 and 0x04 in 2.4.
    struct Case {
        int version;
        uint8_t flag;
    } cases[] = {{3, 0x80}, {3, 0x40}, {4, 0x08}, {4, 0x04}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "2." << c.version << " flag " << int(c.flag));
        Core core(tag(c.version, 0, cat({latin1_frame(c.version, "TIT2", "hidden", c.flag),
                                         latin1_frame(c.version, "TIT2", "plain")})));
        ASSERT_EQ(core.loaded, ID3_OK);
        EXPECT_EQ(core.value("TIT2"), "plain");
        EXPECT_EQ(core.ids(), std::vector<std::string>{"TIT2"});
    }
}

TEST_F(TagCore, Search_BrokenFrameSizes_EndTheWalkKeepEarlierFrames) {
    struct Case {
        const char *name;
        int version;
        Bytes broken;
    } cases[] = {
        {"2.3 size past the tag", 3, Bytes{'T', 'I', 'T', '2', 0, 0, 0x10, 0, 0, 0, 0}},
        {"2.3 size near 2^32", 3, Bytes{'T', 'I', 'T', '2', 0xFF, 0xFF, 0xFF, 0xF5, 0, 0, 0}},
        {"2.2 size past the tag", 2, Bytes{'T', 'T', '2', 0x10, 0, 0, 0}},
        {"padding", 3, Bytes(20, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const char *first = c.version == 2 ? "TAL" : "TALB";
        const char *last = c.version == 2 ? "TP1" : "TPE1";
        Core core(tag(c.version, 0, cat({latin1_frame(c.version, first, "album"), c.broken,
                                          latin1_frame(c.version, last, "artist")})));
        ASSERT_EQ(core.loaded, ID3_OK);
        EXPECT_EQ(core.value(first), "album");
        EXPECT_EQ(core.value(last), std::nullopt);
        EXPECT_EQ(core.ids(), std::vector<std::string>{first});
    }
}

// A frame of size 0 has no data at all (tinytag's empty_frame.mp3 has a
// title frame like this in front of its artist and album). It is no frame to
// return, but the frame after it starts right behind its header.
TEST_F(TagCore, Search_ZeroSizeFrame_SkippedAndTheWalkGoesOn) {
    for (int version : {3, 4}) {
        for (bool plain : {false, true}) {
            if (version == 3 && plain) continue;
            SCOPED_TRACE(testing::Message() << "2." << version << (plain ? ", plain sizes" : ""));
            // A picture of 0x141 bytes: only its plain size ends it where the title starts.
            const Bytes picture = cat({Bytes{0}, bytes_of("image/png"), Bytes{0, 3, 0}, Bytes(0x141 - 13, 'p')});
            const Bytes body = cat({frame(version, "TIT2", {}, 0, plain), frame(version, "TIT2", text_data(0, bytes_of("second")), 0, plain),
                                    frame(version, "TALB", {}, 0, plain), frame(version, "APIC", picture, 0, plain),
                                    frame(version, "TPE1", text_data(0, bytes_of("artist")), 0, plain)});
            Core core(tag(version, 0, body));
            ASSERT_EQ(core.loaded, ID3_OK);
            EXPECT_EQ(core.ids(), (std::vector<std::string>{"TIT2", "APIC", "TPE1"}));
            EXPECT_EQ(core.value("TIT2"), "second");
            EXPECT_EQ(core.value("TALB"), std::nullopt);
            EXPECT_EQ(core.value("TPE1"), "artist");
        }
    }
    // Nothing but empty frames and padding: a walk over nothing.
    Core empty(tag(3, 0, cat({frame(3, "TIT2", {}), frame(3, "TPE1", {}), Bytes(30, 0)})));
    ASSERT_EQ(empty.loaded, ID3_OK);
    EXPECT_EQ(empty.ids(), std::vector<std::string>{});
}

TEST_F(TagCore, Search_V22ZeroSizeFrame_WalkMovesOn) {
    // In 2.2 a zero size steps over the six-byte header and goes on, while in 2.3 it ends the
    // walk.
    Core core(tag(2, 0, cat({frame(2, "TT2", {}), latin1_frame(2, "TP1", "artist")})));
    ASSERT_EQ(core.loaded, ID3_OK);
    EXPECT_EQ(core.ids(), (std::vector<std::string>{"TT2", "TP1"}));
    EXPECT_EQ(core.value("TT2"), std::nullopt);  // no data: no value
    EXPECT_EQ(core.value("TP1"), "artist");
}

TEST_F(TagCore, Search_IdentifierOfOtherVersion_NeverMatches) {
    Core v22(tag(2, 0, latin1_frame(2, "TAL", "album")));
    Core v23(tag(3, 0, latin1_frame(3, "TALB", "album")));
    // A shared prefix is no match in either direction, and TALBX is not cut down to TALB.
    EXPECT_EQ(v22.value("TALB"), std::nullopt);
    EXPECT_EQ(v22.value("TAL"), "album");
    EXPECT_EQ(v23.value("TAL"), std::nullopt);
    EXPECT_EQ(v23.value("TALB"), "album");
    EXPECT_EQ(v23.value("TALBX"), std::nullopt);
}

TEST_F(TagCore, Iterator_NextAfterMissAndAccessors_StayConsistent) {
    Core core(tag(3, 0, cat({latin1_frame(3, "TIT2", "a"), latin1_frame(3, "TIT2", "b")})));
    FrameIterator it;
    IteratorInit(&it, &core.core, "TIT2");
    ASSERT_EQ(Miss(&it), 0u);
    EXPECT_EQ(GetHeadSize(&it), 10u);
    // frame_size includes the header, so it is also the distance to the next frame, which starts
    // at 12.
    EXPECT_EQ(it.frame_size, 12u);
    char *id = nullptr;
    FetchFrameID(&it, &id);
    EXPECT_STREQ(id, "TIT2");
    // FetchFrameID hands over an allocated copy that the caller releases. The pointer is stale
    // from here, and the call after the miss must overwrite it with null.
    testhost::Memory::ops().Free(id);
    IteratorNext(&it);
    ASSERT_EQ(Miss(&it), 0u);
    EXPECT_EQ(it.position, 12u);
    IteratorNext(&it);
    EXPECT_EQ(Miss(&it), 1u);
    IteratorNext(&it);
    EXPECT_EQ(Miss(&it), 1u);
    FetchFrameID(&it, &id);
    EXPECT_EQ(id, nullptr);
    // Starts non-zero so that the check below shows the call clearing it.
    uint32_t size = 7;
    EXPECT_EQ(FetchArtWorkFrame(&it, &size), nullptr);
    EXPECT_EQ(size, 0u);
    IteratorExit(&it);

    ID3Core empty;
    ID3CoreInit(&empty, &testhost::Memory::ops(), 1);
    // A null search id accepts any frame, yet a core without a tag misses at once and has no
    // header size to report.
    IteratorInit(&it, &empty, nullptr);
    EXPECT_EQ(Miss(&it), 1u);
    EXPECT_EQ(GetHeadSize(&it), 0u);
    IteratorExit(&it);
}

TEST_F(TagCore, Iterator_SearchIdCopyFails_MissesInsteadOfMatchingAll) {
    Core core(tag(3, 0, latin1_frame(3, "TIT2", "a")));
    // Armed after the core has loaded, so allocation 1 is the copy of the search id. Since a null
    // id accepts any frame, a failed copy left as null would find TIT2 here for the wrong reason.
    testhost::Memory::fail_at(1);
    FrameIterator it;
    IteratorInit(&it, &core.core, "TIT2");
    EXPECT_EQ(Miss(&it), 1u);
    SearchFrame(&it);
    EXPECT_EQ(Miss(&it), 1u);
    IteratorExit(&it);
}

TEST_F(TagCore, Parse_AllocationFails_RejectsAndHoldsNothing) {
    // Version 2.4 is needed here because the second allocation is its backup.
    const Bytes t = tag(4, 0, latin1_frame(4, "TIT2", "a"));
    for (int n : {1, 2}) {  // the body, then the 2.4 backup
        SCOPED_TRACE(n);
        testhost::Memory::reset();
        testhost::Memory::fail_at(n);
        Core core(t);
        EXPECT_EQ(core.loaded, ID3_FAIL);
        EXPECT_EQ(core.core.tag_bytes, nullptr);
    }
}

}  // namespace
