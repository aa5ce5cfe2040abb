// A main for the fuzz targets without libFuzzer: every file named on the
// command line, and every file below every folder named, is fed once to
// LLVMFuzzerTestOneInput, in name order. A target that finds a fault aborts,
// so the exit status is the verdict. `--skip NAME` leaves out files of that
// name (inputs whose fault is known and not mended yet).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char **argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<fs::path> inputs;
    std::vector<std::string> skipped;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--skip") == 0 && i + 1 < argc) {
            skipped.push_back(argv[++i]);
            continue;
        }
        const fs::path arg(argv[i]);
        if (fs::is_directory(arg)) {
            for (const auto &entry : fs::recursive_directory_iterator(arg))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else if (fs::is_regular_file(arg)) {
            inputs.push_back(arg);
        } else {
            std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
            return 2;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    size_t ran = 0;
    for (const fs::path &path : inputs) {
        if (std::find(skipped.begin(), skipped.end(), path.filename().string()) != skipped.end()) {
            std::printf("skipped %s\n", path.c_str());
            continue;
        }
        std::printf("running %s\n", path.c_str());
        std::fflush(stdout);  // the name stays on record if the input aborts
        const std::vector<uint8_t> bytes = read_file(path);
        // An exact-size copy, so that a read past the end is seen.
        auto *copy = new uint8_t[bytes.size()];
        std::copy(bytes.begin(), bytes.end(), copy);
        LLVMFuzzerTestOneInput(copy, bytes.size());
        delete[] copy;
        ++ran;
    }
    std::printf("%zu inputs passed\n", ran);
    return ran == 0 ? 1 : 0;
}
