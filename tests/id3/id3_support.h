// Shared helpers of the ID3 tests: raw frame and tag bytes, a reader over a
// test host, a loaded core for iterator-level checks, and a leak check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/test_host.h"
#include "id3/id3_core.h"
#include "id3/id3_parser.h"
#include "id3/id3_reader.h"

namespace id3test {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string &s);
std::string hex(const std::string &s);
std::string hex(const uint8_t *p, size_t n);

// One frame with raw data. Sizes follow the version (2.2: 24-bit, 2.3:
// big-endian, 2.4: synchsafe unless big_endian_size).
Bytes frame(int version, const std::string &id, const Bytes &data, uint8_t format_flags = 0,
            bool big_endian_size = false);
// Header (with flags) plus body as given.
Bytes tag(int version, uint8_t flags, const Bytes &body);
Bytes cat(std::initializer_list<Bytes> parts);
// Text frame data: encoding byte, then the bytes.
Bytes text_data(uint8_t encoding, const Bytes &payload);
Bytes utf16(const std::u16string &s, bool big_endian, bool mark);
// Comment data: encoding, language, description, terminator, text.
Bytes comment_data(uint8_t encoding, const std::string &lang, const std::string &description,
                   const std::string &text);

// Fails the test when blocks obtained through testhost::Memory are still
// live at its end; the counting allocator is process-wide.
class Id3Test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    int live_at_start_ = 0;
};

struct Value {
    uint32_t kind = 0;
    const uint8_t *data = nullptr;
    uint32_t size = 0;
};

// A reader created over an in-memory or real-file host, deleted at scope end.
class Reader {
public:
    explicit Reader(Bytes file, uint32_t convert = 1, int64_t start_offset = 0);
    explicit Reader(const std::string &path, uint32_t convert = 1);
    // A reader that prepares values as people read them, as the parser's
    // open makes it with CREATE_FLAG_READABLE_TAGS.
    struct Readable {};
    Reader(Readable, Bytes file, uint32_t convert = 1);
    Reader(Readable, const std::string &path, uint32_t convert = 1);
    ~Reader();
    Reader(const Reader &) = delete;

    Value get(uint32_t id) const;
    std::optional<std::string> text(uint32_t id) const;  // nullopt: absent
    std::optional<uint32_t> number(uint32_t id) const;   // the gapless integers
    Bytes artwork() const;
    uint32_t id3v2_size() const;

    testhost::Host host;
    ID3Parser *reader = nullptr;
    int32_t result = RESULT_ERROR;
    int64_t position_before = 0;

private:
    void create(uint32_t convert, int64_t start_offset, bool readable = false);
};

// A core loaded straight from tag bytes (padded to the declared size).
class Core {
public:
    explicit Core(Bytes tag_bytes, uint32_t convert = 1);
    ~Core();
    Core(const Core &) = delete;
    // The value of the first frame with this identifier; nullopt: no frame
    // or no value.
    std::optional<std::string> value(const char *id, uint32_t mode = FETCH_WHOLE_VALUE);
    std::vector<std::string> ids();  // every frame the iterator walks, in order

    ID3Core core{};
    int32_t loaded = ID3_FAIL;
};

}  // namespace id3test

namespace id3test {

struct OracleOptions {
    bool mutagen_may_fail = false;  // a file mutagen refuses is not an error
    bool readable = false;          // the reader and mutagen's answers as people read them
    std::vector<uint32_t> differ;   // IDs whose answers differ by definition; not compared
};

// Reads FILE with the reader and with mutagen (tests/id3/mutagen_oracle.py)
// and expects every metadata answer to agree. Returns mutagen's tag version
// (0 none, 1 ID3v1, 2..4), -2 when mutagen refused the file, or -1 when the
// oracle could not run.
int expect_matches_mutagen(const std::string &path, uint32_t convert, const OracleOptions &options = {});

// Whether mutagen finds a frame with this identifier in the file's ID3v2
// tag, read as it stands (no version translation).
bool mutagen_has_frame(const std::string &path, const std::string &id);

}  // namespace id3test
