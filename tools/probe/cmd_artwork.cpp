// mp3probe artwork FILE -o OUT: the embedded picture, to a file or ("-") to
// standard output.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "probe.h"

namespace probe {

// Copies the picture bytes the library reports for a file to a named file or to standard output.
// Arguments are checked before the library is loaded, so a usage mistake is reported without
// touching the input. After that the path is plugin, session, artwork query, then one of two
// writers, with a failure at any step ending the run with its own exit code. The plugin is
// declared before the session that refers to it and is therefore destroyed after it.
int run_artwork(const ArtworkOptions &o, const std::string &library) {
    std::string out_path = o.out;
    if (o.files.size() != 1 || out_path.empty())
        return fail(EXIT_USAGE, "artwork needs one FILE and -o OUT; see mp3probe artwork --help");
    std::string why;
    if (!stdin_usable(o.files, why)) return fail(EXIT_USAGE, why);
    const bool to_stdout = out_path == "-";
    if (to_stdout && ::isatty(STDOUT_FILENO))
        return fail(EXIT_USAGE, "-o - writes the picture to standard output, which is a terminal here; "
                                "redirect it (-o - > cover.jpg) or name a file");

    int rc = 0;
    auto plugin = load_plugin(library, rc);
    if (!plugin) return rc;
    Session session(*plugin, o.files[0]);
    if ((rc = open_session(session, 0, false)) != EXIT_OK) return rc;

    const Session::Meta m = session.meta(META_ARTWORK);
    if (m.result != RESULT_OK)
        return fail(EXIT_FAIL, session.stream().name() + ": the library answers no metadata (" +
                                   std::string(result_name(m.result)) + ")");
    // An empty extension marks a kind that is not written out as a picture.
    const char *ext = kind_extension(m.kind);
    if (!m.data || m.size == 0 || !*ext) return fail(EXIT_FAIL, session.stream().name() + ": no picture in the tag");

    if (to_stdout) {
        std::fflush(stdout);
        if (std::fwrite(m.data, 1, m.size, stdout) != m.size || std::fflush(stdout) != 0)
            return fail(EXIT_FAIL, std::string("cannot write the picture to standard output: ") + std::strerror(errno));
        // The picture is the output; what it is goes to stderr.
        std::fprintf(stderr, "wrote %s, %u bytes, to standard output\n", kind_name(m.kind), m.size);
        return EXIT_OK;
    }
    // An extension given by the user stays, even if the picture is of another kind; "cover" with a
    // png becomes "cover.png".
    if (!std::filesystem::path(out_path).has_extension()) out_path += std::string(".") + ext;
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(m.data), std::streamsize(m.size));
    out.close();
    // One check covers opening, writing and closing, since a failed stream keeps its error state.
    if (!out) return fail(EXIT_FAIL, out_path + ": cannot write: " + std::strerror(errno));
    std::printf("wrote %s (%s, %u bytes)\n", out_path.c_str(), kind_name(m.kind), m.size);
    return EXIT_OK;
}

}  // namespace probe
