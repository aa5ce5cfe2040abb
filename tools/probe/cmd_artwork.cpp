// mp3probe artwork FILE -o OUT: the embedded picture, to a file or ("-") to
// standard output.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "probe.h"

namespace probe {

namespace {

std::string lower(std::string s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The picture kind an extension names, or 0 for one that names none.
uint32_t kind_of_extension(const std::string &extension) {
    const std::string e = lower(extension);
    if (e == ".jpg" || e == ".jpeg" || e == ".jpe" || e == ".jfif") return META_KIND_JPEG;
    if (e == ".png") return META_KIND_PNG;
    if (e == ".bmp" || e == ".dib") return META_KIND_BMP;
    if (e == ".gif") return META_KIND_GIF;
    return 0;
}

std::string picture_name(uint32_t kind) {
    std::string n = kind_name(kind);
    for (char &c : n) c = char(std::toupper(static_cast<unsigned char>(c)));
    return n;
}

// The name to write the picture under: OUT as given when its extension
// names the picture's kind, with the kind's extension added when it has
// none, or with it replaced when it names another picture kind (`note` then
// says so). Any other extension is refused: the file would not open as what
// its name says. Returns false with the reason in `note`.
bool output_name(const std::string &out, uint32_t kind, std::string &name, std::string &note) {
    const std::filesystem::path path(out);
    const std::string ext = std::string(".") + kind_extension(kind);
    if (!path.has_extension()) {
        name = out + ext;
        return true;
    }
    const uint32_t named = kind_of_extension(path.extension().string());
    if (named == kind) {
        name = out;
        return true;
    }
    if (named != 0) {
        name = std::filesystem::path(out).replace_extension(ext).string();
        note = out + " names a " + picture_name(named) + " picture, but the picture is " + picture_name(kind) +
               ": writing " + name + " instead";
        return true;
    }
    note = out + ": the extension " + path.extension().string() + " is not that of a picture, and the picture is " +
           picture_name(kind) + "; name the file " + path.stem().string() + ext +
           ", or give no extension and mp3probe adds it";
    return false;
}

}  // namespace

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
    // Readable tags answer the front cover where the tag has one, as players show it.
    if ((rc = open_session(session, tag_flags(o.raw_tags), false)) != EXIT_OK) return rc;

    const Session::Meta m = session.meta(META_ARTWORK);
    if (m.result != RESULT_OK)
        return fail(EXIT_FAIL, session.stream().name() + ": the library answers no metadata (" +
                                   std::string(result_name(m.result)) + ")");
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
    std::string note;
    if (!output_name(o.out, m.kind, out_path, note)) return fail(EXIT_USAGE, note);
    if (!note.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "mp3probe: %s\n", note.c_str());
    }
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(m.data), std::streamsize(m.size));
    out.close();
    if (!out) return fail(EXIT_FAIL, out_path + ": cannot write: " + std::strerror(errno));
    std::printf("wrote %s (%s, %u bytes)\n", out_path.c_str(), kind_name(m.kind), m.size);
    return EXIT_OK;
}

}  // namespace probe
