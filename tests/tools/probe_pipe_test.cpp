// mp3probe's host stream over a pipe, driven here through its FileOps the
// way the library drives it. The library itself never seeks where a pipe
// cannot serve, so the refusals are reached directly.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "tools/probe_support.h"

// The tool's own host stream, compiled into this test.
#include "../../tools/probe/host_stream.cpp"

namespace {

// A named pipe that a thread fills with `bytes` and then closes.
class Fifo {
public:
    Fifo(const std::string &name, std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
        path_ = probetest::scratch("pipe_" + name) + "/fifo";
        // The reader may stop before the writer: a write then fails instead of killing the test.
        std::signal(SIGPIPE, SIG_IGN);
        if (::mkfifo(path_.c_str(), 0600) != 0) return;
        writer_ = std::thread([this] {
            const int fd = ::open(path_.c_str(), O_WRONLY);
            for (size_t done = 0; fd >= 0 && done < bytes_.size();) {
                const ssize_t n = ::write(fd, bytes_.data() + done, bytes_.size() - done);
                if (n <= 0) break;
                done += size_t(n);
            }
            if (fd >= 0) ::close(fd);
        });
    }
    ~Fifo() {
        if (writer_.joinable()) writer_.join();
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    std::vector<uint8_t> bytes_;
    std::thread writer_;
};

std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

struct Door {
    probe::HostStream &stream;
    const FileOps &ops = probe::HostStream::file_ops();
    void *handle = nullptr;
    bool open() { return (handle = ops.Open(nullptr, "rb", &stream)) != nullptr; }
    int32_t read(std::vector<uint8_t> &into, uint32_t n) {
        into.resize(n);
        const int32_t got = ops.Read(handle, into.data(), n, &stream);
        into.resize(got > 0 ? size_t(got) : 0);
        return got;
    }
    int32_t seek(int64_t offset, int32_t origin) { return ops.Seek(handle, offset, origin, &stream); }
    int64_t size() { return ops.Size(handle, &stream); }
    int64_t tell() { return ops.Tell(handle, &stream); }
    ~Door() {
        if (handle) ops.Close(handle, &stream);
    }
};

}  // namespace

TEST(ProbePipe, AnOrdinaryInstanceLearnsTheLengthAndSeeksAnywhere) {
    const auto bytes = counting(300000);
    Fifo fifo("ordinary", bytes);
    probe::HostStream stream(fifo.path());
    Door door{stream};
    ASSERT_TRUE(door.open());
    EXPECT_TRUE(stream.is_pipe());
    EXPECT_EQ(door.size(), 300000);  // read to the end: the only way to know a pipe's length
    std::vector<uint8_t> got;
    ASSERT_EQ(door.seek(-128, 2), 0);
    ASSERT_EQ(door.read(got, 200), 128);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.end() - 128));
    ASSERT_EQ(door.seek(1000, 0), 0);
    ASSERT_EQ(door.read(got, 16), 16);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 1000));
    EXPECT_EQ(door.tell(), 1016);
    EXPECT_EQ(stream.stats().bytes_fetched, 300000u);
    EXPECT_EQ(stream.peek(299990, 100).size(), 10u);
}

TEST(ProbePipe, ALiveInstanceSeeksBackWithinItsWindowAndSaysWhatItCannotServe) {
    const auto bytes = counting(6 << 20);
    Fifo fifo("live", bytes);
    probe::HostStream stream(fifo.path());
    stream.set_live(true);
    Door door{stream};
    ASSERT_TRUE(door.open());
    EXPECT_EQ(door.size(), 0);  // unknown: a live instance does not wait for the end
    EXPECT_FALSE(stream.size_known());

    // The library's resynchronisation: read ahead, then seek back a little.
    std::vector<uint8_t> got;
    ASSERT_EQ(door.read(got, 4096), 4096);
    ASSERT_EQ(door.seek(100, 0), 0);
    ASSERT_EQ(door.read(got, 8), 8);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 100));
    // A seek forward is served by reading on.
    ASSERT_EQ(door.seek(5 << 20, 0), 0);
    ASSERT_EQ(door.read(got, 8), 8);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + (5 << 20)));

    testing::internal::CaptureStderr();
    EXPECT_EQ(door.seek(0, 0), -1);  // long dropped from the window
    EXPECT_EQ(door.seek(-128, 2), -1);  // no end to count from
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(fifo.path() + ": the library asked for a seek back to byte 0, but a live pipe keeps only the "
                                      "last 1024 KiB read"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("a seek from the end, which a pipe of unknown length cannot serve"), std::string::npos)
        << said;
    // The position is unchanged and reading goes on.
    EXPECT_EQ(door.tell(), (5 << 20) + 8);
    ASSERT_EQ(door.read(got, 8), 8);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + (5 << 20) + 8));
}
