// Real files for the tests, encoded on first use with lame, twolame or ffmpeg
// into the build tree, and the peers' view of them (ffprobe, mutagen).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fixtures {

bool have_tool(const std::string &tool);  // on PATH (mutagen: python module for /usr/bin/python3)

// Runs a shell command that writes "$OUT"; the file is made once, atomically,
// and cached under the build tree. Returns the path, or "" when it failed.
std::string make(const std::string &name, const std::string &command);

// A sine wave WAV of the given length and format (made with ffmpeg).
std::string sine_wav(double seconds, int rate, int channels);
// lame over a sine WAV, e.g. lame("cbr128.mp3", "-b 128").
std::string lame(const std::string &name, const std::string &args, double seconds = 10, int rate = 44100,
                 int channels = 2);
std::string twolame(const std::string &name, const std::string &args, double seconds = 10, int rate = 44100,
                    int channels = 2);
// lame over a stereo signal whose tones glide and whose noise level wanders,
// so that a variable-bit-rate encoding really varies and frame bodies hold
// the false syncs real music does. Encoded straight from ffmpeg's signal
// generator, without a WAV in between (a long file would need a huge one).
std::string lame_signal(const std::string &name, const std::string &args, double seconds, int rate = 44100);
// ffmpeg with a sine source, e.g. ffmpeg("l2.mp3", "-c:a mp2 -b:a 192k").
std::string ffmpeg(const std::string &name, const std::string &args, double seconds = 10, int rate = 44100,
                   int channels = 2);

// A sparse file of `size` bytes in the build tree: `head` at its start,
// `tail` at its end, zeros (a hole) between; made once. "" when it could not
// be made, or when the file system stores the hole as real zeros.
std::string sparse_file(const std::string &name, uint64_t size, const std::vector<uint8_t> &head,
                        const std::vector<uint8_t> &tail);

// A constant-bit-rate stream of about 4.5 GiB for the hosts' 64-bit file
// offsets: 2000 frames of 384 bytes (128 kbit/s at 48000 Hz, 24 ms each) at
// its start and 2000 at its end, a hole of zeros between. Frame k of the
// stream's time line starts at byte k * 384. path is "" when it cannot be made.
struct SparseStream {
    std::string path;
    uint64_t size = 0;
    uint64_t tail_at = 0;  // the first frame of the end part
    std::vector<uint8_t> frame;
};
SparseStream sparse_stream_past_4gib();

struct Packet {
    int64_t pos;
    uint32_t size;
    double pts_time;
};
std::vector<Packet> ffprobe_packets(const std::string &path);

struct StreamInfo {
    int sample_rate = 0;
    int channels = 0;
    double duration = 0;
    int64_t bit_rate = 0;
};
StreamInfo ffprobe_stream(const std::string &path);

// Runs a command and returns its standard output.
std::string run(const std::string &command, int *status = nullptr);

// The peer corpus, or "" when absent: $MP3P_PEER_CORPUS, else the folder
// configure named (-DMP3P_PEER_CORPUS; ../shared/peer-corpus seen from the
// source tree by default), read when the tests run.
std::string peer_corpus();
std::vector<std::string> peer_corpus_files();  // every .mp3/.bit/.id3 file below it

}  // namespace fixtures

#define SKIP_WITHOUT(tool) \
    do { \
        if (!fixtures::have_tool(tool)) GTEST_SKIP() << tool << " is not installed; this test needs it"; \
    } while (0)

#define SKIP_IF_EMPTY(path, what) \
    do { \
        if ((path).empty()) GTEST_SKIP() << "could not make " << what; \
    } while (0)
