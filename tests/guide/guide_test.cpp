// docs/integrators-guide.md: every C snippet compiles as C99 and does what
// the guide says on real files, and the guide's claims about the interface
// hold.
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "build/builder.h"
#include "host/test_host.h"
#include "tools/probe_support.h"  // its shell helpers only (quote, scratch, tagged): no mp3probe here

using probetest::quote;
using testhost::Host;
using testhost::Parser;

namespace {

// The guide's C blocks, by the name in their first line: "/* snippet: NAME */".
std::map<std::string, std::string> guide_snippets() {
    // The guide is read from the source tree on each call, so an edited guide takes effect without
    // a rebuild. The result is a fresh map that the caller owns.
    const std::string guide = probetest::read_text(std::string(MP3P_SOURCE_DIR) + "/docs/integrators-guide.md");
    std::map<std::string, std::string> out;
    // The fence has to be exactly three backticks, a c and a newline. Blocks with another language
    // tag, or with none, are passed over.
    for (size_t at = 0; (at = guide.find("```c\n", at)) != std::string::npos;) {
        // The fence line is 5 characters long, so the code starts right after its newline, at the
        // naming comment.
        const size_t begin = at + 5, end = guide.find("```", begin);
        const std::string code = guide.substr(begin, end - begin);
        const std::string mark = "/* snippet: ";
        const std::string name =
            code.rfind(mark, 0) == 0 ? code.substr(mark.size(), code.find(" */") - mark.size()) : "(unnamed)";
        // Names have to be unique, because a later block replaces an earlier one of the same name.
        // Blocks without the mark all share the entry "(unnamed)", which is not in
        // TESTED_SNIPPETS, so EverySnippetIsTestedHere fails for them.
        out[name] = code;
        // Steps over the closing fence, so that the next search cannot start on its backticks.
        at = end + 3;
    }
    return out;
}

// A snippet compiled as C99 with every warning an error, into a shared object.
class Snippet {
public:
    // Nothing is thrown when a step fails. The reason goes into error_ and dl_ stays null, so a
    // test asserts that error() is empty before it asks for a function.
    explicit Snippet(const std::string &name) {
        const auto all = guide_snippets();
        const auto it = all.find(name);
        if (it == all.end()) {
            error_ = "the guide has no snippet " + name;
            return;
        }
        const std::string dir = probetest::scratch("guide_" + name);
        // The stream is a temporary that is destroyed at the end of this statement. The file is
        // therefore flushed and closed before the compiler opens it.
        std::ofstream(dir + "/snippet.c") << it->second;
        int status = 0;
        const std::string so = dir + "/snippet.so";
        // The snippet is built for the target the tests run on.
        error_ = fixtures::run(quote(MP3P_TARGET_CC) + " -std=c99 -Wall -Wextra -pedantic -Werror -fPIC -shared -I" +
                                   quote(std::string(MP3P_SOURCE_DIR) + "/include") + " " + quote(dir + "/snippet.c") +
                                   " -o " + quote(so) + " 2>&1",
                               &status);
        // On failure error_ keeps what the compiler printed, with stderr folded in by 2>&1, so the
        // test's failure message shows the diagnostics.
        if (status != 0) return;
        // A shared object links even when it calls functions that nothing defines. RTLD_NOW
        // resolves them at load time, so such a snippet fails here with a message and not in the
        // middle of a test. The snippets get the parser's functions as pointer arguments and need
        // no library on the command line.
        dl_ = ::dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
        error_ = dl_ ? "" : ::dlerror();
    }
    // Unloading invalidates the pointers that function() gave out, so the Snippet has to outlive
    // every use of them. The tests hold it as a local declared before the pointer.
    ~Snippet() {
        if (dl_) ::dlclose(dl_);
    }
    const std::string &error() const { return error_; }
    template <typename Fn>
    Fn function(const char *name) const {
        // Gives null when the object was not loaded or has no such symbol, and callers assert on
        // that. Fn has to match the C signature by hand, since dlsym carries no type information.
        Fn fn = nullptr;
        void *sym = dl_ ? ::dlsym(dl_, name) : nullptr;
        // dlsym returns an object pointer. Copying the bytes turns it into a function pointer
        // without a cast between the two kinds, which C++ supports only conditionally.
        std::memcpy(&fn, &sym, sizeof fn);
        return fn;
    }

private:
    void *dl_ = nullptr;
    std::string error_;
};

// Has to agree with the guide in both directions. A snippet added to or dropped from the guide
// needs the same change here, and a new one needs its own test below.
const char *const TESTED_SNIPPETS[] = {"decoder_for", "index_image", "gapless", "open_accurate", "play_past_damage"};

// The rows of a Markdown table whose header line is `header`, cells without
// their backticks.
std::vector<std::vector<std::string>> guide_table(const std::string &header) {
    const std::string guide = probetest::read_text(std::string(MP3P_SOURCE_DIR) + "/docs/integrators-guide.md");
    std::vector<std::vector<std::string>> rows;
    // The header has to match the guide's text to the end of the line, spaces included. Rewording
    // the table's header in the guide means changing the caller's string too.
    size_t at = guide.find(header + "\n");
    // A missing table gives no rows and no error, so the caller has to check the row count.
    if (at == std::string::npos) return rows;
    at = guide.find('\n', guide.find('\n', at) + 1) + 1;  // past the header and the |---| line
    // The table ends at the first line that does not begin with a bar, or at the end of the text.
    for (size_t end; at < guide.size() && guide[at] == '|'; at = end + 1) {
        end = guide.find('\n', at);
        const std::string line = guide.substr(at, end - at);
        std::vector<std::string> cells;
        // Starting at 1 skips the leading bar, and each cell runs up to the next one. Text after
        // the last bar is dropped, so a row with five bars gives four cells. A cell cannot itself
        // contain a bar.
        for (size_t from = 1, bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1) {
            std::string cell = line.substr(from, bar - from);
            cell.erase(std::remove(cell.begin(), cell.end(), '`'), cell.end());
            // Trims the blanks left and right. In an all-blank cell the first search gives npos
            // and the cell is emptied. The second then also gives npos, which plus 1 wraps to 0, a
            // valid position in an empty string.
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            cells.push_back(cell);
        }
        rows.push_back(cells);
    }
    return rows;
}

}  // namespace

TEST(Guide, EverySnippetIsTestedHere) {
    SKIP_WITHOUT("cc");
    for (const auto &[name, code] : guide_snippets())
        EXPECT_NE(std::find(std::begin(TESTED_SNIPPETS), std::end(TESTED_SNIPPETS), name), std::end(TESTED_SNIPPETS))
            << "snippet " << name << " has no test";
    // The loop shows that each name in the guide is in the list. Map keys are unique, so equal
    // sizes also rule out a listed name that has gone from the guide.
    EXPECT_EQ(guide_snippets().size(), std::size(TESTED_SNIPPETS));
}

TEST(Guide, DecoderForNamesTheLayerAndVersionOfTheFirstSample) {
    SKIP_WITHOUT("cc");
    SKIP_WITHOUT("ffprobe");
    const Snippet snippet("decoder_for");
    ASSERT_EQ(snippet.error(), "");
    using DecoderFor = int (*)(const uint8_t *, uint32_t, int *);
    const auto decoder_for = snippet.function<DecoderFor>("decoder_for");
    ASSERT_NE(decoder_for, nullptr);

    struct Case {
        std::string file;
        int layer, version;
    };
    // The version is the MPEG version times ten. The sample rate selects it: 44100 Hz belongs to
    // MPEG-1 (10), 22050 and 24000 Hz to MPEG-2 (20), and 11025 Hz to MPEG-2.5 (25).
    const Case cases[] = {
        {fixtures::lame("probe_desc_cbr.mp3", "-b 128", 4), 3, 10},
        {fixtures::lame("probe_desc_m2.mp3", "-b 64", 4, 22050, 1), 3, 20},
        {fixtures::lame("probe_desc_m25.mp3", "-V5", 4, 11025, 2), 3, 25},
        {fixtures::twolame("probe_desc_tl.mp2", "-b 192", 4), 2, 10},
        {fixtures::twolame("guide_l2_24k.mp2", "-b 64", 4, 24000, 2), 2, 20},
    };
    for (const Case &c : cases) {
        SKIP_IF_EMPTY(c.file, "an encoded file");
        // Every layer answers the same track type and codec.
        Host host = Host::file(c.file);
        Parser parser(host);
        ASSERT_TRUE(parser) << c.file;
        uint32_t type = 0, codec = 0, reserved = 0;
        ASSERT_EQ(MP3ParserGetTrackType(parser.handle, 0, &type, &codec, &reserved), RESULT_OK);
        EXPECT_EQ(type, 2u);
        EXPECT_EQ(codec, 5u);
        const auto sample = testhost::next_sample(host, parser.handle);
        ASSERT_EQ(sample.result, RESULT_OK);
        // Reset for each file, so that the value from the previous case cannot satisfy the check.
        int version = 0;
        EXPECT_EQ(decoder_for(sample.data.data(), sample.size, &version), c.layer) << c.file;
        EXPECT_EQ(version, c.version) << c.file;
        // A second opinion from outside the parser. The output options drop the wrapper and the
        // key and leave the bare value, so Layer III prints "mp3" and a newline, Layer II "mp2".
        const std::string codec_name = fixtures::run("ffprobe -v error -select_streams a:0 -show_entries "
                                                     "stream=codec_name -of default=nw=1:nk=1 " + quote(c.file));
        EXPECT_EQ(codec_name, "mp" + std::to_string(c.layer) + "\n") << c.file;
    }
    // Layer I, which no encoder here writes, and headers that are no frame.
    const uint8_t layer1[] = {0xFF, 0xFF, 0x90, 0x00}, mpeg25_l1[] = {0xFF, 0xE7, 0x90, 0x00};
    // 0xEB is 111 01 01 1, whose version 01 is reserved. 0xF9 is 111 11 00 1, whose layer 00 is
    // reserved. The other field is valid in both, so each header is refused for one reason only.
    const uint8_t reserved_version[] = {0xFF, 0xEB, 0x90, 0x00}, reserved_layer[] = {0xFF, 0xF9, 0x90, 0x00};
    // 0x1B has the version and layer bits of a valid Layer III header, but its top three bits are
    // 0, so only the sync check can refuse it.
    const uint8_t no_sync[] = {0xFF, 0x1B, 0x90, 0x00};
    int version = 0;
    EXPECT_EQ(decoder_for(layer1, 4, &version), 1);
    EXPECT_EQ(version, 10);
    EXPECT_EQ(decoder_for(mpeg25_l1, 4, &version), 1);
    EXPECT_EQ(version, 25);
    EXPECT_EQ(decoder_for(reserved_version, 4, &version), 0);
    EXPECT_EQ(decoder_for(reserved_layer, 4, &version), 0);
    EXPECT_EQ(decoder_for(no_sync, 4, &version), 0);
    // The header that passed above, now with a size of 3: a frame header is four bytes, so the
    // snippet has to check the size before it reads.
    EXPECT_EQ(decoder_for(layer1, 3, &version), 0);
}

TEST(Guide, IndexImageIsTheExportWorthStoring) {
    SKIP_WITHOUT("cc");
    const Snippet snippet("index_image");
    ASSERT_EQ(snippet.error(), "");
    using IndexImage = uint8_t *(*)(MP3ParserExportIndexFn, ParserHandle, uint32_t *);
    const auto index_image = snippet.function<IndexImage>("index_image");
    ASSERT_NE(index_image, nullptr);

    // The -t option keeps lame from writing its info tag, so the file has no table of contents and
    // the duration query has to scan it.
    const std::string vbr = fixtures::lame("probe_dur_scan.mp3", "-V2 -t", 4);
    const std::string cbr = fixtures::lame("probe_cbr128_notag.mp3", "-b 128 -t");
    SKIP_IF_EMPTY(vbr, "a VBR file");
    SKIP_IF_EMPTY(cbr, "a CBR file");
    Host host = Host::file(vbr);
    Parser parser(host);
    ASSERT_TRUE(parser);
    uint64_t duration = 0;
    // Has to come before the export, because this query is what builds the index.
    ASSERT_EQ(MP3ParserGetTrackDuration(parser.handle, 0, &duration), RESULT_OK);
    uint32_t size = 0;
    uint8_t *image = index_image(MP3ParserExportIndex, parser.handle, &size);
    ASSERT_NE(image, nullptr);
    // 32 bytes is the size exported when no scan has added anything, so a larger image is one that
    // carries scan results.
    EXPECT_GT(size, 32u);
    // A later instance of the same file takes it without reading.
    Host again = Host::file(vbr);
    Parser later(again);
    ASSERT_TRUE(later);
    // Taken after the parser is created, because opening the file reads too. What follows may not
    // add to it.
    const int reads = again.reads;
    EXPECT_EQ(MP3ParserImportIndex(later.handle, image, size), RESULT_OK);
    uint64_t imported = 0;
    EXPECT_EQ(MP3ParserGetTrackDuration(later.handle, 0, &imported), RESULT_OK);
    EXPECT_EQ(imported, duration);
    EXPECT_EQ(again.reads, reads);
    // The snippet allocates the image and hands it over, so the caller frees it with the C
    // allocator's free.
    std::free(image);

    Host cbr_host = Host::file(cbr);
    Parser constant(cbr_host);
    ASSERT_TRUE(constant);
    ASSERT_EQ(MP3ParserGetTrackDuration(constant.handle, 0, &duration), RESULT_OK);
    // At a constant bit rate the export stays at 32 bytes even after the duration query. The
    // snippet returns null, so there is nothing to free here, but it still reports the size it
    // saw.
    EXPECT_EQ(index_image(MP3ParserExportIndex, constant.handle, &size), nullptr);
    EXPECT_EQ(size, 32u);
}

TEST(Guide, GaplessReadsTheEncoderDelayAndPadding) {
    SKIP_WITHOUT("cc");
    const Snippet snippet("gapless");
    ASSERT_EQ(snippet.error(), "");
    using Gapless = int (*)(MP3ParserGetMetaDataFn, ParserHandle, uint32_t *, uint32_t *);
    const auto gapless = snippet.function<Gapless>("gapless");
    ASSERT_NE(gapless, nullptr);
    const std::string lame = fixtures::lame("probe_dur_xing.mp3", "-V2", 4);
    const std::string two = fixtures::twolame("probe_desc_tl.mp2", "-b 192", 4);
    SKIP_IF_EMPTY(lame, "a lame file");
    SKIP_IF_EMPTY(two, "a twolame file");
    Host host = Host::file(lame);
    Parser parser(host);
    ASSERT_TRUE(parser);
    uint32_t delay = 1, padding = 1;
    EXPECT_EQ(gapless(MP3ParserGetMetaData, parser.handle, &delay, &padding), 1);
    EXPECT_EQ(delay, 576u);
    // lame pads the 176400 samples of 4 s, after its delay, to whole frames of 1152.
    EXPECT_EQ((delay + padding + 176400) % 1152, 0u);
    EXPECT_LT(padding, 1152u + 1152u);

    Host other = Host::file(two);
    Parser none(other);
    ASSERT_TRUE(none);
    // delay and padding still hold the first file's values here, so the zeros below show that the
    // snippet clears both when there is nothing to report.
    EXPECT_EQ(gapless(MP3ParserGetMetaData, none.handle, &delay, &padding), 0);
    EXPECT_EQ(delay, 0u);
    EXPECT_EQ(padding, 0u);
}

// The claims of "Reading samples".
TEST(Guide, SampleSlotsAreWrittenAsTheGuideSays) {
    const std::string file = fixtures::lame("probe_desc_cbr.mp3", "-b 128", 4);
    SKIP_IF_EMPTY(file, "a CBR file");
    std::vector<uint8_t> bytes = testhost::read_file(file);
    bytes.resize(bytes.size() - 100);  // the last frame cut short
    Host host = Host::memory(bytes);
    Parser parser(host);
    ASSERT_TRUE(parser);
    // track starts at 7, a value the parser does not give, so that a slot left unwritten would
    // show. The loop resets track and following before each further call for the same reason.
    uint32_t track = 7, size = 0, flags = 0, count = 0, last_size = 0, last_flags = 0;
    uint64_t time_us = 0, following = 0;
    uint8_t *buffer = nullptr;
    void *context = nullptr;
    int32_t rc;
    while ((rc = MP3ParserGetFileNextSample(parser.handle, &track, &buffer, &context, &size, &time_us, &following,
                                            &flags)) == RESULT_OK) {
        EXPECT_EQ(track, 0u);
        EXPECT_EQ(following, 1u) << count;
        // Only the first sample after opening carries the discontinuity flag. Later ones follow on
        // directly.
        EXPECT_EQ(flags, count == 0 ? SAMPLE_FLAG_WHOLE | SAMPLE_FLAG_DISCONTINUITY : SAMPLE_FLAG_WHOLE) << count;
        last_size = size;
        last_flags = flags;
        // A delivered buffer belongs to the caller, who has to give it back to the host after each
        // sample.
        host.free_buffer(buffer);
        ++count;
        track = 7;
        following = 0;
    }
    EXPECT_EQ(rc, RESULT_END_OF_STREAM);
    // A 128 kbit/s frame at 44100 Hz is 144 * 128000 / 44100 = 417.96 bytes, so 417 or 418
    // depending on its padding bit. Anything below 417 is the shortened frame.
    EXPECT_LT(last_size, 417u);               // cut short...
    EXPECT_EQ(last_flags, SAMPLE_FLAG_WHOLE);  // ...and still whole
    // Written on every call: track 0, flags 0; the slot after the time stamp is not.
    track = 7;
    flags = 99;
    following = 42;
    EXPECT_EQ(MP3ParserGetFileNextSample(parser.handle, &track, &buffer, &context, &size, &time_us, &following,
                                         &flags),
              RESULT_END_OF_STREAM);
    EXPECT_EQ(track, 0u);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(following, 42u);

    // No sample: the buffer slot is null, a buffer the body could not fill went back.
    Host failing = Host::memory(bytes);
    Parser other(failing);
    ASSERT_TRUE(other);
    failing.fail_next_buffer = true;
    // Any non-null address will do: it is not dereferenced and only shows that the call overwrites
    // the slot with null.
    buffer = reinterpret_cast<uint8_t *>(&track);
    flags = 99;
    EXPECT_EQ(MP3ParserGetFileNextSample(other.handle, &track, &buffer, &context, &size, &time_us, &following,
                                         &flags),
              RESULT_NO_MEMORY);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(flags, 0u);
    Host cut = Host::memory(bytes);
    Parser third(cut);
    ASSERT_TRUE(third);
    cut.faults.fail_reads_from = cut.reads + 2;  // the first frame's header read passes, its body fails
    buffer = reinterpret_cast<uint8_t *>(&track);
    flags = 99;
    EXPECT_EQ(MP3ParserGetFileNextSample(third.handle, &track, &buffer, &context, &size, &time_us, &following,
                                         &flags),
              RESULT_END_OF_STREAM);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(flags, 0u);
    // The buffer was already taken from the host when the body read failed. The parser has to
    // return it itself, since the caller only gets null.
    EXPECT_EQ(cut.buffers_released, 1);
}

TEST(Guide, EndOfStreamAfterLongDamageIsNotFinal) {
    const std::string file = fixtures::lame("probe_desc_cbr.mp3", "-b 128", 4);
    SKIP_IF_EMPTY(file, "a CBR file");
    const std::vector<uint8_t> clean = testhost::read_file(file);
    Host reference = Host::memory(clean);
    Parser whole(reference);
    ASSERT_TRUE(whole);
    size_t frames = 0;
    while (testhost::next_sample(reference, whole.handle).result == RESULT_OK) ++frames;

    // 300 KiB of zeros in the middle, far more than one resynchronisation searches.
    std::vector<uint8_t> damaged(clean.begin(), clean.begin() + 417 * 40);
    damaged.insert(damaged.end(), 300 * 1024, 0);
    damaged.insert(damaged.end(), clean.begin() + 417 * 40, clean.end());
    Host host = Host::memory(damaged);
    Parser parser(host);
    ASSERT_TRUE(parser);
    size_t delivered = 0, ends = 0;
    // Going by the position and not by the result is what carries the loop past the zeros. The cap
    // of 10 ends the test if the parser stops advancing.
    while (host.position() < int64_t(damaged.size()) && ends < 10) {
        const auto s = testhost::next_sample(host, parser.handle);
        if (s.result == RESULT_OK) ++delivered;
        else ++ends;
    }
    EXPECT_GE(ends, 2u);  // the damage ended the stream more than once...
    // ...and the calls after it delivered every frame after the damage too
    // (the frame cut by the splice excepted).
    EXPECT_GE(delivered + 1, frames);
}

TEST(Guide, SeekModesOtherThanThreeClampAndThreeRefuses) {
    // Half a second after the last whole second: frames enough to resynchronise on.
    const std::string file = fixtures::lame("guide_cbr_4_5s.mp3", "-b 128 -t", 4.5);
    SKIP_IF_EMPTY(file, "a CBR file");
    Host host = Host::file(file);
    Parser parser(host);
    ASSERT_TRUE(parser);
    uint64_t duration = 0;
    ASSERT_EQ(MP3ParserGetTrackDuration(parser.handle, 0, &duration), RESULT_OK);
    // Integer division rounds down to a whole second: a duration of 4540000 gives 4000000. Taking
    // 10 off first makes a duration of exactly 4000000 give 3000000, a second that still lies
    // before the end.
    const uint64_t last_second = (duration - 10) / 1000000 * 1000000;
    for (const uint32_t mode : {0u, 1u, 2u, 4u, 1000u}) {
        // Set again for each mode, because the seek writes the time it landed on into t.
        uint64_t t = duration + 5000000;
        EXPECT_EQ(MP3ParserSeek(parser.handle, 0, &t, mode), RESULT_OK) << mode;
        EXPECT_EQ(t, last_second) << mode;
        // The time the seek reported has to be the stamp of the next sample, and that sample has
        // to be marked as a discontinuity.
        const auto s = testhost::next_sample(host, parser.handle);
        EXPECT_EQ(s.time_us, last_second) << mode;
        EXPECT_EQ(s.flags, SAMPLE_FLAG_WHOLE | SAMPLE_FLAG_DISCONTINUITY) << mode;
    }
    // One microsecond past the end is enough to be refused, and the refused seek leaves t as it
    // was.
    uint64_t t = duration + 1;
    EXPECT_EQ(MP3ParserSeek(parser.handle, 0, &t, SEEK_MODE_REFUSE_BEYOND_END), RESULT_END_OF_STREAM);
    EXPECT_EQ(t, duration + 1);
    t = duration;  // the duration itself is not beyond it
    EXPECT_EQ(MP3ParserSeek(parser.handle, 0, &t, SEEK_MODE_REFUSE_BEYOND_END), RESULT_OK);
}

TEST(Guide, FixedAnswers) {
    const std::string file = fixtures::lame("probe_dur_scan.mp3", "-V2 -t", 4);
    SKIP_IF_EMPTY(file, "a VBR file");
    Host host = Host::file(file);
    Parser parser(host);
    ASSERT_TRUE(parser);
    // The outputs expected to become 0 start at 9, so that a call which writes nothing is noticed.
    uint32_t type = 0, codec = 0, reserved = 0, tracks = 0, size = 9, mode = 9, bits = 9;
    EXPECT_EQ(MP3ParserGetTrackType(parser.handle, 0, &type, &codec, nullptr), RESULT_INVALID_PARAM);
    // Index 11 is refused and 10 is accepted, although the parser reports a single track. The two
    // calls pin that limit from both sides.
    EXPECT_EQ(MP3ParserGetTrackType(parser.handle, 11, &type, &codec, &reserved), RESULT_INVALID_PARAM);
    reserved = 0xABCD;
    EXPECT_EQ(MP3ParserGetTrackType(parser.handle, 10, &type, &codec, &reserved), RESULT_OK);
    EXPECT_EQ(reserved, 0xABCDu);  // never written
    EXPECT_EQ(MP3ParserGetNumTracks(parser.handle, &tracks), RESULT_OK);
    EXPECT_EQ(tracks, 1u);
    const uint8_t *data = nullptr;
    EXPECT_EQ(MP3ParserGetCodecSpecificInfo(parser.handle, 0, &data, &size), RESULT_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(MP3ParserGetReadMode(parser.handle, &mode), RESULT_OK);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(MP3ParserSetReadMode(parser.handle, 1), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(MP3ParserGetAudioBitsPerSample(parser.handle, 0, &bits), RESULT_OK);
    EXPECT_EQ(bits, 0u);
    uint32_t align = 0;
    EXPECT_EQ(MP3ParserGetAudioBlockAlign(parser.handle, 0, &align), RESULT_OK);
    EXPECT_EQ(align, 8u);
    EXPECT_EQ(MP3ParserGetAudioBlockAlign(parser.handle, 0, nullptr), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserGetAudioBlockAlign(nullptr, 0, &align), RESULT_INVALID_PARAM);
    // EnableTrack answers OK to anything, and a disabled track is still delivered.
    EXPECT_EQ(MP3ParserEnableTrack(nullptr, 99, 0), RESULT_OK);
    EXPECT_EQ(MP3ParserEnableTrack(parser.handle, 0, 0), RESULT_OK);
    const auto after_disable = testhost::next_sample(host, parser.handle);
    EXPECT_EQ(after_disable.result, RESULT_OK);

    // MP3ParserInitializeIndex does nothing: the index comes from the duration query.
    uint32_t before = 0, after = 0;
    // Exporting with a null image asks for the size only.
    ASSERT_EQ(MP3ParserExportIndex(parser.handle, nullptr, &before), RESULT_OK);
    const int reads = host.reads;
    EXPECT_EQ(MP3ParserInitializeIndex(parser.handle), RESULT_OK);
    EXPECT_EQ(host.reads, reads);
    ASSERT_EQ(MP3ParserExportIndex(parser.handle, nullptr, &after), RESULT_OK);
    EXPECT_EQ(after, before);
    // 32 bytes is the size before any scan. InitializeIndex leaves it there, while the duration
    // query below makes it grow.
    EXPECT_EQ(before, 32u);
    uint64_t duration = 0;
    ASSERT_EQ(MP3ParserGetTrackDuration(parser.handle, 0, &duration), RESULT_OK);
    ASSERT_EQ(MP3ParserExportIndex(parser.handle, nullptr, &after), RESULT_OK);
    EXPECT_GT(after, 32u);

    // A metadata query that fails leaves size and value cleared.
    Host live_host = Host::file(file);
    Parser live(live_host, CREATE_FLAGS_LIVE);
    ASSERT_TRUE(live);
    uint32_t kind = 77;
    size = 5;
    // size and data get non-empty values, so the checks below show that the failing call clears
    // both.
    data = reinterpret_cast<const uint8_t *>("x");
    EXPECT_EQ(MP3ParserGetMetaData(live.handle, META_TITLE, &kind, &data, &size), RESULT_INVALID_PARAM);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data, nullptr);
}

// The claims of "Live and piped streams".
TEST(Guide, LiveStreamsNeedSeeksBackAndScanWhenTheirSizeIsKnown) {
    SKIP_WITHOUT("mutagen");
    const std::string file = probetest::tagged("probe_stdin_tagged.mp3", fixtures::lame("probe_desc_vbr.mp3", "-V2", 4),
                                               {"TIT2=Piped", "TPE1=Artist"});
    SKIP_IF_EMPTY(file, "a tagged file");
    const std::vector<uint8_t> bytes = testhost::read_file(file);
    // An ID3v2 tag stores its size in bytes 6 to 9 with seven bits in each. Bytes 0, 0, 2, 1 give
    // 2 * 128 + 1 = 257. The size leaves out the tag's own 10-byte header, so the audio would then
    // start at 267.
    const uint32_t tag = uint32_t(bytes[6]) << 21 | uint32_t(bytes[7]) << 14 | uint32_t(bytes[8]) << 7 | bytes[9];

    // A live stream that starts with the tag: the resynchronisation reads on and seeks back.
    Host host = Host::memory(bytes);
    host.faults.zero_size = true;
    Parser live(host, CREATE_FLAGS_LIVE);
    ASSERT_TRUE(live);
    // Counted after the parser is created, so that only seeks made while fetching the first sample
    // are compared.
    const int seeks = host.seeks;
    const auto first = testhost::next_sample(host, live.handle);
    ASSERT_EQ(first.result, RESULT_OK);
    EXPECT_GT(host.seeks, seeks);
    EXPECT_EQ(host.position(), int64_t(tag + 10 + first.size));  // the frame right after the tag
    // The same stream from a host that cannot seek back loses its place.
    Host forward = Host::memory(bytes);
    forward.faults.zero_size = true;
    forward.faults.fail_all_seeks = true;
    Parser stuck(forward, CREATE_FLAGS_LIVE);
    ASSERT_TRUE(stuck);
    const auto lost = testhost::next_sample(forward, stuck.handle);
    // Either outcome is accepted: no sample at all, or one that does not end where the first frame
    // after the tag ends.
    EXPECT_TRUE(lost.result != RESULT_OK || forward.position() != int64_t(tag + 10 + lost.size));

    // Live, with the size known: the track-duration query reads the whole stream.
    Host sized = Host::memory(bytes);
    Parser scanned(sized, CREATE_FLAGS_LIVE);
    ASSERT_TRUE(scanned);
    uint64_t duration = 0;
    int reads = sized.reads;
    ASSERT_EQ(MP3ParserGetMovieDuration(scanned.handle, &duration), RESULT_OK);
    EXPECT_EQ(sized.reads, reads);  // the movie duration never scans a live stream
    EXPECT_EQ(duration, 0u);
    ASSERT_EQ(MP3ParserGetTrackDuration(scanned.handle, 0, &duration), RESULT_OK);
    EXPECT_GT(sized.reads, reads);
    // The encoder rounds 4 s up to whole frames of about 26.12 ms. 154 frames make 4.023 s and 155
    // make 4.049 s, both inside the tolerance.
    EXPECT_NEAR(double(duration), 4.04e6, 0.05e6);
    // With a size of 0 it cannot.
    Host unsized = Host::memory(bytes);
    unsized.faults.zero_size = true;
    Parser unknown(unsized, CREATE_FLAGS_LIVE);
    ASSERT_TRUE(unknown);
    reads = unsized.reads;
    ASSERT_EQ(MP3ParserGetTrackDuration(unknown.handle, 0, &duration), RESULT_OK);
    EXPECT_EQ(duration, 0u);
    EXPECT_EQ(unsized.reads, reads);
}

TEST(Guide, DeliveryTakesEveryValidFrameEvenOfAnotherLayer) {
    build::Header l3, l2;
    l2.layer = 2;
    l2.bit_rate = 192;
    Host host = Host::memory(build::concat({build::frames(l3, 40, 0x11), build::frames(l2, 40, 0x22)}));
    Parser parser(host);
    ASSERT_TRUE(parser);
    int layer3 = 0, layer2 = 0;
    for (auto s = testhost::next_sample(host, parser.handle); s.result == RESULT_OK;
         s = testhost::next_sample(host, parser.handle)) {
        // The header codes the layers backwards: 01 is Layer III, 10 is Layer II and 11 is Layer
        // I. A second byte of 0xFB gives code 1 and 4 - 1 = 3, while 0xFD gives code 2 and 4 - 2 =
        // 2.
        const int layer = 4 - ((s.data[1] >> 1) & 3);
        if (layer == 3) ++layer3;
        if (layer == 2) ++layer2;
    }
    // Exactly 40 of each means that no frame is lost where the stream changes layer.
    EXPECT_EQ(layer3, 40);
    EXPECT_EQ(layer2, 40);
}

TEST(Guide, OpenAccurateScansOnceOrImportsAndSeeksReadHeadersOnly) {
    SKIP_WITHOUT("cc");
    const Snippet snippet("open_accurate");
    ASSERT_EQ(snippet.error(), "");
    using OpenAccurate = int32_t (*)(MP3CreateParser2Fn, MP3ParserImportIndexFn, MP3ParserGetTrackDurationFn,
                                     const FileOps *, const MemOps *, const BufferOps *, void *, const uint8_t *,
                                     uint32_t, ParserHandle *, uint64_t *);
    const auto open_accurate = snippet.function<OpenAccurate>("open_accurate");
    ASSERT_NE(open_accurate, nullptr);
    // With a table of contents: without the flag neither the query nor a seek would scan.
    const std::string file = fixtures::lame("guide_accurate_xing_60s.mp3", "-V2", 60);
    SKIP_IF_EMPTY(file, "a lame file");
    const uint64_t target = 23456789;

    // Opens, then seeks to the target: where the seek landed, and the bytes it read.
    const auto session = [&](const std::vector<uint8_t> &image, uint64_t &opened_bytes, uint64_t &landed,
                             uint64_t &seek_bytes, std::vector<uint8_t> *exported) {
        Host host = Host::file(file);
        ParserHandle parser = nullptr;
        uint64_t duration = 0;
        ASSERT_EQ(open_accurate(MP3CreateParser2, MP3ParserImportIndex, MP3ParserGetTrackDuration, &host.file_ops,
                                &testhost::Memory::ops(), &host.buffer_ops, host.context(),
                                image.empty() ? nullptr : image.data(), uint32_t(image.size()), &parser, &duration),
                  RESULT_OK);
        EXPECT_GT(duration, target);
        // The host is new in each session, so this counts everything the open cost: creating the
        // parser, importing an image if there is one, and the duration query.
        opened_bytes = host.bytes_read;
        // Goes in as the wanted time and comes back as the time the seek reached.
        landed = target;
        ASSERT_EQ(MP3ParserSeek(parser, 0, &landed, 0), RESULT_OK);
        seek_bytes = host.bytes_read - opened_bytes;
        const auto sample = testhost::next_sample(host, parser);
        EXPECT_EQ(sample.result, RESULT_OK);
        EXPECT_EQ(sample.time_us, landed);
        if (exported) {
            // The first call, with a null image, gives the size to allocate and the second fills
            // the buffer. Both come after the duration query inside open_accurate, so the index is
            // already built.
            uint32_t size = 0;
            ASSERT_EQ(MP3ParserExportIndex(parser, nullptr, &size), RESULT_OK);
            exported->resize(size);
            ASSERT_EQ(MP3ParserExportIndex(parser, exported->data(), &size), RESULT_OK);
        }
        // The snippet returned a bare handle, so it is deleted by hand here, while the host whose
        // callbacks it uses is still alive.
        MP3DeleteParser(parser);
    };
    // A frame lasts 1152 / 44100 s, which is 26122 microseconds rounded down.
    const uint64_t size = std::filesystem::file_size(file), frame_us = 1152 * 1000000 / 44100;
    std::vector<uint8_t> image;
    uint64_t opened = 0, landed = 0, seek_bytes = 0;
    session({}, opened, landed, seek_bytes, &image);
    // The slack of 16384 bytes lets the scan leave out a small part of the file.
    EXPECT_GE(opened, size - 16384) << "the query scans the file";
    EXPECT_LE(seek_bytes, 1024u) << "the seek reads headers only";
    EXPECT_LE(landed, target);
    // Together with the check above, the landing has to be the start of the frame that holds the
    // target. Frame 897 starts at 23431836 and passes, while frame 898 starts at 23457959, already
    // past 23456789.
    EXPECT_GT(landed + frame_us, target);
    ASSERT_GT(image.size(), 32u);

    // A later session imports the image: the open reads its probe segments, and no scan.
    uint64_t opened_again = 0, landed_again = 0;
    session(image, opened_again, landed_again, seek_bytes, nullptr);
    EXPECT_LT(opened_again, opened / 2);
    EXPECT_LE(seek_bytes, 1024u);
    // An imported index has to lead to the very same frame as the scan that produced it.
    EXPECT_EQ(landed_again, landed);
}

// "Interface IDs and entry-point types": every row's ID is its QID_ macro,
// the query gives the row's entry point, and the entry point has the row's
// type (assigned in C99 with every warning an error); no ID outside the
// table gives one.
TEST(Guide, InterfaceTableGivesEveryIdItsEntryPointAndType) {
    SKIP_WITHOUT(std::string(MP3P_TARGET_CC));
    const auto rows = guide_table("| ID | name | entry point | type |");
    ASSERT_EQ(rows.size(), 24u) << "the 23 IDs of the interface and QID_STREAM_INFO";
    const std::string lib_path = std::string(MP3P_BINARY_DIR) + "/libmp3parser.so";
    // The library is loaded by path, and both the query and the named entry points are looked up
    // through this handle, so the addresses compared below come from the same lookup scope.
    void *lib = ::dlopen(lib_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    int32_t (*query)(uint32_t, ParserEntryPoint *) = nullptr;
    void *query_symbol = ::dlsym(lib, "ZelParserQueryInterface");
    std::memcpy(&query, &query_symbol, sizeof query);
    ASSERT_NE(query, nullptr);

    // The loop adds two lines of C for each row. They are compiled in one go at the end, so one
    // compiler run checks all names and types.
    std::string c = "#include \"mp3parser.h\"\n";
    std::set<uint32_t> ids;
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 4u);
        // A cell that is not a number makes stoul throw, which fails the test.
        const uint32_t id = uint32_t(std::stoul(row[0]));
        ids.insert(id);
        ParserEntryPoint entry = nullptr;
        ASSERT_EQ(query(id, &entry), RESULT_OK);
        void *named = ::dlsym(lib, row[2].c_str());
        // Checked on its own, because the comparison below would also pass if both pointers were
        // null.
        EXPECT_NE(named, nullptr) << row[2];
        EXPECT_EQ(reinterpret_cast<void *>(entry), named) << "ID " << id << " is not " << row[2];
        // A compile-time check in C99, which has no static assertion. For ID 5 the array gets size
        // 1 if the macro equals 5u. Otherwise it gets size -1, which does not compile.
        c += "typedef char id_" + row[0] + "[" + row[1] + " == " + row[0] + "u ? 1 : -1];\n";
        // Initialising a pointer of the row's type with the function makes the compiler compare
        // the signatures. A mismatch is diagnosed, and -Werror stops the build on it.
        c += row[3] + " entry_" + row[0] + " = " + row[2] + ";\n";
    }
    for (uint32_t id = 0; id <= 1100; ++id) {
        if (ids.count(id)) continue;
        ParserEntryPoint entry = reinterpret_cast<ParserEntryPoint>(&MP3ParserSeek);  // must be cleared
        // An unknown ID still answers RESULT_OK, so the cleared entry is the only sign that it has
        // no entry point.
        ASSERT_EQ(query(id, &entry), RESULT_OK);
        EXPECT_EQ(entry, nullptr) << "ID " << id << " has an entry point the table does not name";
    }
    ::dlclose(lib);

    const std::string dir = probetest::scratch("guide_interface_table");
    std::ofstream(dir + "/table.c") << c;
    int status = 0;
    // Checking the syntax is enough: the file is not linked, so the entry points need only their
    // declarations from the header.
    const std::string log = fixtures::run(quote(MP3P_TARGET_CC) + " -std=c99 -Wall -Wextra -pedantic -Werror -fsyntax-only -I" +
                                              quote(std::string(MP3P_SOURCE_DIR) + "/include") + " " + quote(dir + "/table.c") +
                                              " 2>&1",
                                          &status);
    EXPECT_EQ(status, 0) << log << c;
}

// "Reading samples": calling again after RESULT_END_OF_STREAM plays past
// damage longer than one resynchronisation searches, and stops where a read
// fails for good instead of calling forever.
TEST(Guide, PlayPastDamageDeliversTheFramesAfterLongDamageAndStopsAtAFailedRead) {
    SKIP_WITHOUT(std::string(MP3P_TARGET_CC));
    const Snippet snippet("play_past_damage");
    ASSERT_EQ(snippet.error(), "");
    using Take = void (*)(uint8_t *, void *, uint32_t, uint64_t, void *);
    using PlayPastDamage = int32_t (*)(MP3ParserGetFileNextSampleFn, ParserHandle, const FileOps *, void *, void *,
                                       Take, void *);
    const auto play = snippet.function<PlayPastDamage>("play_past_damage");
    ASSERT_NE(play, nullptr);
    const std::string file = fixtures::lame("probe_desc_cbr.mp3", "-b 128", 4);
    SKIP_IF_EMPTY(file, "a CBR file");
    const std::vector<uint8_t> clean = testhost::read_file(file);

    struct Taken {
        Host *host;
        std::vector<uint64_t> times;
        std::vector<int64_t> ends;  // the file position after each sample: where its frame ends
    };
    // The lambda captures nothing, so it converts to the plain function pointer that the C code
    // calls. Its state comes in through the user pointer.
    const Take take = [](uint8_t *buffer, void *, uint32_t, uint64_t time_us, void *user) {
        Taken &t = *static_cast<Taken *>(user);
        t.times.push_back(time_us);
        t.ends.push_back(t.host->position());
        // The callback owns the buffer it is handed and has to give it back to the host.
        t.host->free_buffer(buffer);
    };
    const auto run = [&](Host &host, Taken &taken, int32_t &rc) {
        Parser parser(host);
        ASSERT_TRUE(parser);
        // Has to be set before play runs, because the callback reads the position and frees the
        // buffer through it.
        taken.host = &host;
        rc = play(MP3ParserGetFileNextSample, parser.handle, &host.file_ops, &host, host.context(), take, &taken);
    };

    Host reference = Host::memory(clean);
    Taken whole;
    int32_t rc = 0;
    run(reference, whole, rc);
    EXPECT_EQ(rc, RESULT_END_OF_STREAM);
    // Also guards the index 39 used below.
    ASSERT_GT(whole.times.size(), 100u);

    // 300 KiB of zeros after frame 40: more than twice what one call searches.
    const size_t cut = size_t(whole.ends[39]);
    std::vector<uint8_t> damaged(clean.begin(), clean.begin() + cut);
    damaged.insert(damaged.end(), 300 * 1024, 0);
    damaged.insert(damaged.end(), clean.begin() + cut, clean.end());
    Host host = Host::memory(damaged);
    Taken past;
    run(host, past, rc);
    EXPECT_EQ(rc, RESULT_END_OF_STREAM);
    EXPECT_EQ(host.position(), int64_t(damaged.size()));
    // Every frame, stamped from the count as if the zeros were not there.
    EXPECT_EQ(past.times, whole.times);

    // Reads that fail from the middle on: the position stops moving, and so does the snippet.
    Host failing = Host::memory(clean);
    // Counted in read calls, not bytes, and the calls made while opening are included.
    failing.faults.fail_reads_from = 60;
    Taken stopped;
    run(failing, stopped, rc);
    // The result is the same as at a real end of the file. Only the smaller number of samples
    // shows that the stream broke off early.
    EXPECT_EQ(rc, RESULT_END_OF_STREAM);
    EXPECT_LT(stopped.times.size(), whole.times.size());
}
