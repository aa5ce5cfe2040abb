// The host side of the suite: a parser over a real file through the test host, one sample at a time.
#include "realfiles/realfiles.h"

#include <algorithm>

namespace realfiles {

// The host is built first and gets its faults before the parser opens on it, so a planned read
// failure can already strike during the open. After that each call goes through the parser handle,
// and the host's read position tells where a delivered sample came from.
Session::Session(const std::string &path, const testhost::FileFaults &faults, uint32_t flags)
    : host_(std::make_unique<testhost::Host>(testhost::Host::file(path))) {
    host_->faults = faults;
    parser_ = std::make_unique<testhost::Parser>(*host_, flags);
}

Session::Session(std::vector<uint8_t> bytes, const testhost::FileFaults &faults, uint32_t flags)
    : host_(std::make_unique<testhost::Host>(testhost::Host::memory(std::move(bytes)))) {
    host_->faults = faults;
    parser_ = std::make_unique<testhost::Parser>(*host_, flags);
}

// The parser goes first, while the host it was built on still exists.
Session::~Session() { parser_.reset(); }

int32_t Session::destroy() {
    const int32_t r = MP3DeleteParser(parser_->handle);
    // Cleared so that the deleted instance is not reached again through this session.
    parser_->handle = nullptr;
    return r;
}

Delivered Session::next() {
    Delivered d;
    const testhost::Sample s = testhost::next_sample(*host_, handle());
    d.result = s.result;
    d.flags = s.flags;
    // On failure only result and flags are filled in; the other fields keep their initial values.
    if (s.result != RESULT_OK) return d;
    d.size = s.size;
    d.time_us = s.time_us;
    d.data = s.data;
    // A delivered frame was the last thing read, whether resynchronised or cut short.
    d.pos = host_->position() - int64_t(s.size);
    return d;
}

// The failing result ends the run and adds no entry. When the limit is reached first, end_result
// is RESULT_OK, so a caller that wants to see the end of the stream passes a limit above the frame
// count.
std::vector<Delivered> Session::play(size_t limit, int32_t *end_result) {
    std::vector<Delivered> out;
    int32_t r = RESULT_OK;
    while (out.size() < limit) {
        Delivered d = next();
        r = d.result;
        if (r != RESULT_OK) break;
        out.push_back(std::move(d));
    }
    if (end_result) *end_result = r;
    return out;
}

uint64_t Session::track_duration() {
    // Starts at the largest value, so a call that succeeds without writing does not pass for a
    // duration of 0.
    uint64_t d = ~uint64_t(0);
    EXPECT_EQ(MP3ParserGetTrackDuration(handle(), 0, &d), RESULT_OK);
    return d;
}

uint64_t Session::movie_duration() {
    uint64_t d = ~uint64_t(0);
    EXPECT_EQ(MP3ParserGetMovieDuration(handle(), &d), RESULT_OK);
    return d;
}

uint32_t Session::bit_rate() {
    uint32_t v = 0;
    EXPECT_EQ(MP3ParserGetBitRate(handle(), 0, &v), RESULT_OK);
    return v;
}

uint32_t Session::sample_rate() {
    uint32_t v = 0;
    EXPECT_EQ(MP3ParserGetAudioSampleRate(handle(), 0, &v), RESULT_OK);
    return v;
}

uint32_t Session::channels() {
    uint32_t v = 0;
    EXPECT_EQ(MP3ParserGetAudioNumChannels(handle(), 0, &v), RESULT_OK);
    return v;
}

// time_us goes in as the target and may come back changed; tests compare the next sample's stamp
// with the value left here.
int32_t Session::seek(uint64_t &time_us, uint32_t mode) { return MP3ParserSeek(handle(), 0, &time_us, mode); }

std::vector<uint8_t> Session::export_index() {
    // The first call, without a buffer, only asks for the size; the second fills an image of that
    // size.
    uint32_t size = 0;
    EXPECT_EQ(MP3ParserExportIndex(handle(), nullptr, &size), RESULT_OK);
    std::vector<uint8_t> image(size, 0xA5);
    if (size == 0) return image;
    EXPECT_EQ(MP3ParserExportIndex(handle(), image.data(), &size), RESULT_OK);
    return image;
}

::testing::AssertionResult is_file_bytes(const Delivered &d, const std::vector<uint8_t> &bytes) {
    // The sign is tested before the cast, and the range before any iterator is formed from pos.
    if (d.pos < 0 || uint64_t(d.pos) + d.size > bytes.size())
        return ::testing::AssertionFailure() << "sample at " << d.pos << " of " << d.size << " bytes is outside the file";
    if (d.data.size() != d.size || !std::equal(d.data.begin(), d.data.end(), bytes.begin() + d.pos))
        return ::testing::AssertionFailure() << "sample at " << d.pos << " differs from the file's bytes";
    return ::testing::AssertionSuccess();
}

}  // namespace realfiles
