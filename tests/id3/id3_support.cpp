/*
 * Builds ID3v2 tags in memory, runs the ID3 reader over them or over real files, and compares its
 * answers with mutagen's. Byte builders make frames and whole tags. Reader then drives the
 * callback interface over a test host, while Core hands a tag straight to the parser and walks its
 * frames. Both allocate through the process-wide counting allocator, which Id3Test resets and
 * checks for leaks around each test. The mutagen comparison runs a Python script and matches each
 * line it prints against the same id asked of a Reader.
 */
#include "id3_support.h"

#include <cctype>
#include <cstring>

#include "build/builder.h"

namespace id3test {

Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Bytes 0A and FF give "0A FF". With n 0 nothing is read, so p may then be null.
std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}
std::string hex(const std::string &s) { return hex(reinterpret_cast<const uint8_t *>(s.data()), s.size()); }

Bytes frame(int version, const std::string &id, const Bytes &data, uint8_t format_flags, bool big_endian_size) {
    return build::id3v2_frame(version, id, data, format_flags, big_endian_size);
}

// The size field counts the body without the 10-byte header, seven bits to a byte with the most
// significant first: 300 bytes give 00 00 02 2C, since 300 = 2 * 128 + 44. It holds 28 bits, so a
// body has to stay below 256 MiB. The flags are written as given; nothing is added to the body to
// match them.
Bytes tag(int version, uint8_t flags, const Bytes &body) {
    const uint32_t n = uint32_t(body.size());
    Bytes t = {'I', 'D', '3', uint8_t(version), 0, flags, uint8_t((n >> 21) & 0x7F), uint8_t((n >> 14) & 0x7F),
               uint8_t((n >> 7) & 0x7F), uint8_t(n & 0x7F)};
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Puts the encoding byte before the payload. The payload must already be in that encoding, and no
// terminator is added.
Bytes text_data(uint8_t encoding, const Bytes &payload) {
    Bytes d{encoding};
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// Works on code units, so a surrogate pair goes out as its two units in order. No terminator is
// added.
Bytes utf16(const std::u16string &s, bool big_endian, bool mark) {
    Bytes out;
    auto put = [&](char16_t u) {
        if (big_endian) {
            out.push_back(uint8_t(u >> 8));
            out.push_back(uint8_t(u));
        } else {
            out.push_back(uint8_t(u));
            out.push_back(uint8_t(u >> 8));
        }
    };
    // The mark takes the same path as the text, so it comes out as FF FE in little-endian and FE
    // FF in big-endian order.
    if (mark) put(0xFEFF);
    for (char16_t u : s) put(u);
    return out;
}

// The description ends with a single zero byte, which suits the one-byte encodings and UTF-8 but
// not UTF-16. The language is copied unpadded, so pass the three characters the format expects.
Bytes comment_data(uint8_t encoding, const std::string &lang, const std::string &description,
                   const std::string &text) {
    Bytes d{encoding};
    d.insert(d.end(), lang.begin(), lang.end());
    d.insert(d.end(), description.begin(), description.end());
    d.push_back(0);
    d.insert(d.end(), text.begin(), text.end());
    return d;
}

void Id3Test::SetUp() {
    // Allocator faults and counters are process-wide, so an earlier test's settings would
    // otherwise carry over into this one.
    testhost::Memory::reset();
    live_at_start_ = testhost::Memory::live_blocks();
}

void Id3Test::TearDown() {
    testhost::Memory::reset();
    EXPECT_EQ(testhost::Memory::live_blocks(), live_at_start_) << "blocks leaked by this test";
}

Reader::Reader(Bytes file, uint32_t convert, int64_t start_offset) : host(testhost::Host::memory(std::move(file))) {
    create(convert, start_offset);
}

Reader::Reader(const std::string &path, uint32_t convert) : host(testhost::Host::file(path)) { create(convert, 0); }

Reader::Reader(Readable, Bytes file, uint32_t convert) : host(testhost::Host::memory(std::move(file))) {
    create(convert, 0, true);
}

Reader::Reader(Readable, const std::string &path, uint32_t convert) : host(testhost::Host::file(path)) {
    create(convert, 0, true);
}

// Every constructor ends here. The host must already hold its data, because the file is opened and
// positioned through its callbacks before the reader is created. A failed creation shows in
// result, and tests check that themselves.
void Reader::create(uint32_t convert, int64_t start_offset, bool readable) {
    void *handle = host.file_ops.Open(nullptr, "rb", host.context());
    // Start somewhere else than 0 so that restoring the position is visible.
    host.file_ops.Seek(handle, 3, 0, host.context());
    position_before = host.position();
    if (readable) {
        // ID3ParserCreate2 is given no readable choice, so readable readers are created one level
        // below it, with the options passed directly.
        result = mp3p::id3::create_reader(&host.file_ops, &testhost::Memory::ops(), handle, host.context(), &reader,
                                          {convert, true, start_offset});
    } else {
        result = ID3ParserCreate2(&host.file_ops, &testhost::Memory::ops(), handle, host.context(), &reader, convert,
                                  start_offset);
    }
}

Reader::~Reader() {
    if (reader) ID3ParserDelete(reader);
}

Value Reader::get(uint32_t id) const {
    Value v;
    EXPECT_EQ(ID3ParserGetMetaData(reader, id, &v.kind, &v.data, &v.size), RESULT_OK);
    // A value is either absent with size 0 or present with at least one byte. The accessors below
    // depend on this when they test only the pointer.
    EXPECT_EQ(v.data == nullptr, v.size == 0) << "null pointer and size 0 go together (id " << id << ")";
    return v;
}

// No value gives nullopt. The check at v.data[v.size] reads one byte past the reported size, which
// the terminator must occupy. The strlen check rules out an embedded NUL: "A", NUL, "B" with size
// 3 would measure 1.
std::optional<std::string> Reader::text(uint32_t id) const {
    const Value v = get(id);
    if (!v.data) return std::nullopt;
    EXPECT_EQ(v.kind, META_KIND_TEXT);
    EXPECT_EQ(v.data[v.size], 0) << "text is NUL-terminated at its size";
    EXPECT_EQ(std::strlen(reinterpret_cast<const char *>(v.data)), v.size);
    return std::string(reinterpret_cast<const char *>(v.data), v.size);
}

std::optional<uint32_t> Reader::number(uint32_t id) const {
    const Value v = get(id);
    if (!v.data) return std::nullopt;
    EXPECT_EQ(v.kind, META_KIND_UINT32);
    EXPECT_EQ(v.size, 4u);
    uint32_t n = 0;
    // Copied because a byte pointer promises no alignment for a uint32_t. The value is read in the
    // machine's own byte order.
    std::memcpy(&n, v.data, 4);
    return n;
}

Bytes Reader::artwork() const {
    const Value v = get(META_ARTWORK);
    return v.data ? Bytes(v.data, v.data + v.size) : Bytes{};
}

uint32_t Reader::id3v2_size() const {
    // Starts nonzero, so a call that reports success without writing the size cannot pass for an
    // answer of 0.
    uint32_t size = 12345;
    EXPECT_EQ(ID3ParserGetID3V2Size(reader, &size), RESULT_OK);
    return size;
}

Core::Core(Bytes t, uint32_t convert) {
    ID3CoreInit(&core, &testhost::Memory::ops(), convert);
    // The parser relies on the buffer holding the whole declared body.
    if (t.size() >= 10) {
        const uint32_t body = uint32_t(t[6] & 0x7F) << 21 | uint32_t(t[7] & 0x7F) << 14 | uint32_t(t[8] & 0x7F) << 7 |
                              uint32_t(t[9] & 0x7F);  // four 7-bit bytes, most significant first
        // A tag declaring 300 body bytes but given as 20 bytes in all grows to 310, with zeros at
        // the end. Longer input is left alone.
        if (t.size() < size_t(body) + 10) t.resize(size_t(body) + 10, 0);
    }
    // Input shorter than a header is filled up too, so the parser can read ten bytes even from an
    // empty vector.
    if (t.size() < 10) t.resize(10, 0);
    loaded = ID3V2Parse(&core, t.data());
}

Core::~Core() { ID3CoreExit(&core); }

std::optional<std::string> Core::value(const char *id, uint32_t mode) {
    FrameIterator it;
    IteratorInit(&it, &core, id);
    char *v = nullptr;
    FetchFrameVal(&it, &v, mode);
    IteratorExit(&it);
    if (!v) return std::nullopt;
    std::string out(v);
    // The value came from the counting allocator and must go back to it, or the leak check in
    // TearDown fails.
    testhost::Memory::ops().Free(v);
    return out;
}

std::vector<std::string> Core::ids() {
    std::vector<std::string> out;
    FrameIterator it;
    IteratorInit(&it, &core, nullptr);
    // The guard turns an iterator that never reaches its end into a wrong list instead of a
    // hanging test.
    for (int guard = 0; !Miss(&it) && guard < 100000; ++guard) {
        char *id = nullptr;
        FetchFrameID(&it, &id);
        out.push_back(id ? id : "?");
        testhost::Memory::ops().Free(id);
        IteratorNext(&it);
    }
    IteratorExit(&it);
    return out;
}

}  // namespace id3test

#include <algorithm>
#include <sstream>

#include "host/fixtures.h"

namespace id3test {

namespace {

// Takes two digits per byte and drops an odd last digit: "414" gives the single byte 41.
Bytes from_hex(const std::string &h) {
    Bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::string rstrip_blanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

// Returns the tag version the script reports, -2 when mutagen cannot read the file, or -1 when the
// script fails or no reader is created. Each further line holds an id and a mark, then a kind and
// payload if there is a value to compare. The payload is decimal for numbers and hex for the rest.
int expect_matches_mutagen(const std::string &path, uint32_t convert, const OracleOptions &options) {
    int status = 0;
    const std::string script = std::string(MP3P_SOURCE_DIR) + "/tests/id3/mutagen_oracle.py";
    const std::string text =
        fixtures::run("/usr/bin/python3 '" + script + "' '" + path + "' " + std::to_string(convert) +
                          (options.readable ? " readable" : "") + " 2>&1",
                      &status);
    if (status != 0) {
        ADD_FAILURE() << "oracle failed on " << path << ":\n" << text;
        return -1;
    }
    if (text.rfind("unreadable", 0) == 0) {
        if (!options.mutagen_may_fail) ADD_FAILURE() << "mutagen cannot read " << path << ": " << text;
        return -2;
    }
    const Reader r = options.readable ? Reader(Reader::Readable{}, path, convert) : Reader(path, convert);
    EXPECT_EQ(r.result, RESULT_OK);
    if (!r.reader) return -1;
    std::istringstream in(text);
    std::string line;
    int version = -1;
    int checked = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first, mark;
        words >> first >> mark;
        if (first == "version") {
            version = std::stoi(mark);
            continue;
        }
        const uint32_t id = uint32_t(std::stoul(first));
        // Asked before the mark is looked at, so the checks inside get() also run for ids whose
        // value is not compared.
        const Value v = r.get(id);
        SCOPED_TRACE(path + " convert=" + std::to_string(convert) + (options.readable ? " readable" : "") + " id " +
                     first);
        ++checked;
        if (mark == "?") continue;
        if (std::find(options.differ.begin(), options.differ.end(), id) != options.differ.end()) continue;
        if (mark == "-") {
            EXPECT_EQ(v.data, nullptr) << "mutagen sees no value; we answer "
                                       << hex(v.data, v.data ? std::min<uint32_t>(v.size, 64) : 0);
            continue;
        }
        uint32_t kind = 0;
        std::string payload;
        words >> kind >> payload;
        EXPECT_EQ(v.kind, kind);
        if (!v.data) {
            ADD_FAILURE() << "mutagen expects a value, we have none";
            continue;
        }
        if (kind == META_KIND_UINT32) {
            uint32_t n = 0;
            std::memcpy(&n, v.data, 4);
            EXPECT_EQ(v.size, 4u);
            EXPECT_EQ(n, uint32_t(std::stoul(payload)));
            continue;
        }
        const Bytes expected = from_hex(payload);
        const Bytes ours(v.data, v.data + v.size);
        if (mark == "~") {
            // Only our trailing blanks are dropped: "Rock" followed by two blanks matches an
            // expected "Rock".
            EXPECT_EQ(rstrip_blanks(std::string(ours.begin(), ours.end())),
                      std::string(expected.begin(), expected.end()));
        } else if (kind == META_KIND_TEXT) {
            // Compared as hex so that a mismatch shows the exact bytes, blanks and invalid UTF-8
            // included.
            EXPECT_EQ(hex(ours.data(), ours.size()), hex(expected.data(), expected.size()));
        } else {
            EXPECT_EQ(ours.size(), expected.size());
            // A plain true or false keeps a whole picture from being printed on failure.
            EXPECT_TRUE(ours == expected) << "picture bytes differ";
        }
    }
    // Skipped ids count as well, so cut-off script output fails here instead of passing with fewer
    // comparisons.
    EXPECT_EQ(checked, 13) << text;
    EXPECT_EQ(r.host.position(), r.position_before);
    return version;
}

// Counts the frames as the file stores them. Without translate=False mutagen would convert an
// older tag to 2.4 frames, and TYER would turn into TDRC. load_v1=False keeps ID3v1 values from
// standing in for frames.
bool mutagen_has_frame(const std::string &path, const std::string &id) {
    const std::string answer =
        fixtures::run("/usr/bin/python3 -c 'import sys; from mutagen.id3 import ID3; "
                      "print(len(ID3(sys.argv[1], translate=False, load_v1=False).getall(sys.argv[2])))' '" +
                      path + "' '" + id + "' 2>&1");
    EXPECT_FALSE(answer.empty() || !std::isdigit(static_cast<unsigned char>(answer[0]))) << answer;
    // The first digit is enough, since a printed count starts with 0 only when it is 0.
    return !answer.empty() && answer[0] != '0';
}

}  // namespace id3test
