// mp3probe artwork FILE -o OUT: the embedded picture.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "probe.h"

namespace probe {

int run_artwork(const Args &args, const std::string &library) {
    std::string out_path = args.value("o", args.value("output"));
    if (args.positional.size() != 1 || out_path.empty())
        return fail(EXIT_USAGE, "artwork needs one FILE and -o OUT; see mp3probe artwork --help");

    int rc = 0;
    auto plugin = load_plugin(library, rc);
    if (!plugin) return rc;
    Session session(*plugin, args.positional[0]);
    if ((rc = open_session(session, 0, false)) != EXIT_OK) return rc;

    const Session::Meta m = session.meta(META_ARTWORK);
    if (m.result != RESULT_OK)
        return fail(EXIT_FAIL, session.stream().path() + ": the library answers no metadata (" +
                                   std::string(result_name(m.result)) + ")");
    const char *ext = kind_extension(m.kind);
    if (!m.data || m.size == 0 || !*ext) return fail(EXIT_FAIL, session.stream().path() + ": no picture in the tag");

    if (!std::filesystem::path(out_path).has_extension()) out_path += std::string(".") + ext;
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(m.data), std::streamsize(m.size));
    out.close();
    if (!out) return fail(EXIT_FAIL, out_path + ": cannot write: " + std::strerror(errno));
    std::printf("wrote %s (%s, %u bytes)\n", out_path.c_str(), kind_name(m.kind), m.size);
    return EXIT_OK;
}

}  // namespace probe
