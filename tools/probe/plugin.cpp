/*
 * Opens the parser library, asks it for its entry points by interface ID, and then drives one
 * parser instance per Session through the collected table. Plugin::load either returns a Plugin
 * with every required member of its Api set or fails as a whole, so Session calls those members
 * without testing them. A Session keeps a reference to the Plugin's Api rather than a copy, so the
 * Plugin must outlive it. Within a Session, create must succeed before samples, metadata or the
 * stream description are asked for, because those calls pass on the handle it stores.
 */
#include "plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <type_traits>

namespace probe {

namespace {

using QueryFn = int32_t (*)(uint32_t, ParserEntryPoint *);

// Ties an interface ID to the name printed when the library does not answer it and to the function
// that stores the answer in the right Api member.
struct Slot {
    uint32_t id;
    const char *name;
    void (*assign)(Api &, ParserEntryPoint);
};

// The query hands out every entry point as ParserEntryPoint; each member gets
// it back as its own function type.
template <auto Member>
void assign(Api &api, ParserEntryPoint entry) {
    using Fn = std::remove_reference_t<decltype(api.*Member)>;
    // The call made later goes through the member's own type, so the generic pointer has to be
    // converted back here and not at the call.
    api.*Member = reinterpret_cast<Fn>(entry);
}

// Lists only the entry points load insists on. QID_STREAM_INFO is left out because a row here
// makes the library unusable without it.
const Slot *slots(size_t &count) {
    static const Slot table[] = {
        {QID_VERSION_INFO, "QID_VERSION_INFO", assign<&Api::version_info>},
        {QID_CREATE_PARSER, "QID_CREATE_PARSER", assign<&Api::create_parser>},
        {QID_DELETE_PARSER, "QID_DELETE_PARSER", assign<&Api::delete_parser>},
        {QID_CREATE_PARSER2, "QID_CREATE_PARSER2", assign<&Api::create_parser2>},
        {QID_INITIALIZE_INDEX, "QID_INITIALIZE_INDEX", assign<&Api::initialize_index>},
        {QID_IMPORT_INDEX, "QID_IMPORT_INDEX", assign<&Api::import_index>},
        {QID_EXPORT_INDEX, "QID_EXPORT_INDEX", assign<&Api::export_index>},
        {QID_IS_SEEKABLE, "QID_IS_SEEKABLE", assign<&Api::is_seekable>},
        {QID_MOVIE_DURATION, "QID_MOVIE_DURATION", assign<&Api::movie_duration>},
        {QID_META_DATA, "QID_META_DATA", assign<&Api::meta_data>},
        {QID_NUM_TRACKS, "QID_NUM_TRACKS", assign<&Api::num_tracks>},
        {QID_TRACK_TYPE, "QID_TRACK_TYPE", assign<&Api::track_type>},
        {QID_TRACK_DURATION, "QID_TRACK_DURATION", assign<&Api::track_duration>},
        {QID_BIT_RATE, "QID_BIT_RATE", assign<&Api::bit_rate>},
        {QID_CODEC_SPECIFIC_INFO, "QID_CODEC_SPECIFIC_INFO", assign<&Api::codec_specific_info>},
        {QID_AUDIO_NUM_CHANNELS, "QID_AUDIO_NUM_CHANNELS", assign<&Api::num_channels>},
        {QID_AUDIO_SAMPLE_RATE, "QID_AUDIO_SAMPLE_RATE", assign<&Api::sample_rate>},
        {QID_AUDIO_BITS_PER_SAMPLE, "QID_AUDIO_BITS_PER_SAMPLE", assign<&Api::bits_per_sample>},
        {QID_GET_READ_MODE, "QID_GET_READ_MODE", assign<&Api::get_read_mode>},
        {QID_SET_READ_MODE, "QID_SET_READ_MODE", assign<&Api::set_read_mode>},
        {QID_ENABLE_TRACK, "QID_ENABLE_TRACK", assign<&Api::enable_track>},
        {QID_FILE_NEXT_SAMPLE, "QID_FILE_NEXT_SAMPLE", assign<&Api::file_next_sample>},
        {QID_SEEK, "QID_SEEK", assign<&Api::seek>},
    };
    count = sizeof table / sizeof table[0];
    return table;
}

}  // namespace

std::string default_library_path() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without the link there is no folder to start from. Plugin::load turns this bare name into
    // ./libmp3parser.so, so the working directory decides.
    if (ec) return "libmp3parser.so";
    // Built, the library sits beside the tool; installed, in the library
    // folder seen from the tool's own (the build says where).
    const std::filesystem::path beside = exe.parent_path() / "libmp3parser.so";
#ifdef MP3PROBE_INSTALLED_LIBRARY
    const std::filesystem::path installed = exe.parent_path() / MP3PROBE_INSTALLED_LIBRARY;
    // The copy beside the tool wins when both exist. When neither does, the path beside the tool
    // is still returned, and the load error then names it.
    if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(installed, ec))
        return installed.lexically_normal().string();
#endif
    return beside.string();
}

std::unique_ptr<Plugin> Plugin::load(const std::string &path, std::string &error) {
    // A bare name would make dlopen search the system paths; the tool means the file.
    std::string open_path = path;
    if (open_path.find('/') == std::string::npos) open_path = "./" + open_path;
    // RTLD_NOW makes an unresolved function fail here rather than in the middle of a parse;
    // RTLD_LOCAL keeps the library's symbols out of later lookups by others.
    void *dl = ::dlopen(open_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        const char *why = ::dlerror();
        error = "cannot load the parser library " + path + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    ::dlerror();
    void *sym = ::dlsym(dl, "ZelParserQueryInterface");
    if (!sym) {
        ::dlclose(dl);
        error = path + " is not a parser plug-in: it exports no ZelParserQueryInterface";
        return nullptr;
    }
    QueryFn query;
    static_assert(sizeof query == sizeof sym);
    // Copies the pointer's bits because C++ does not promise a cast from an object pointer to a
    // function pointer; the assertion above guarantees equal sizes.
    std::memcpy(&query, &sym, sizeof query);

    // From here on the Plugin owns the library handle, so the early return below closes it through
    // the destructor. The constructor is private, which rules out make_unique.
    std::unique_ptr<Plugin> plugin(new Plugin());
    plugin->dl_ = dl;
    plugin->path_ = path;
    size_t count = 0;
    const Slot *table = slots(count);
    std::string missing;
    for (size_t i = 0; i < count; ++i) {
        ParserEntryPoint entry = nullptr;
        const int32_t rc = query(table[i].id, &entry);
        // RESULT_OK with a null pointer counts as missing too. The loop carries on after a miss so
        // that the error lists all the absent entry points at once.
        if (rc != RESULT_OK || !entry) {
            missing += missing.empty() ? "" : ", ";
            missing += std::string(table[i].name) + " (" + std::to_string(table[i].id) + ")";
            continue;
        }
        table[i].assign(plugin->api_, entry);
    }
    if (!missing.empty()) {
        error = path + " answers no entry point for " + missing;
        return nullptr;
    }
    ParserEntryPoint entry = nullptr;
    // A refusal is no error here: the member stays null from the value-initialised Api, and
    // Session::stream_info tests for that.
    if (query(QID_STREAM_INFO, &entry) == RESULT_OK && entry) assign<&Api::stream_info>(plugin->api_, entry);
    plugin->resolve_mpeg_layer();
    return plugin;
}

namespace {

// dlsym hands out object pointers; POSIX guarantees they convert to functions.
template <typename Fn>
void resolve(void *dl, const char *name, Fn &fn) {
    void *sym = ::dlsym(dl, name);
    static_assert(sizeof fn == sizeof sym);
    // A symbol that is not found leaves `fn` as it was, which is null for the MpegLayer member;
    // decode_header checks it before calling.
    if (sym) std::memcpy(&fn, &sym, sizeof fn);
}

}  // namespace

void Plugin::resolve_mpeg_layer() {
    resolve(dl_, "Mp3GetFrameSize", mpeg_.frame_size);
}

Plugin::~Plugin() {
    // The pointers in api_ and mpeg_ lead into this library and must not be used after the close.
    if (dl_) ::dlclose(dl_);
}

Session::Session(const Plugin &plugin, const std::string &path) : api_(plugin.api()), stream_(path) {}

Session::~Session() {
    // Runs before the members are destroyed, so stream_, whose address the parser was given, still
    // exists while the parser is deleted.
    if (handle_) api_.delete_parser(handle_);
}

int32_t Session::create(uint32_t flags) {
    flags_ = flags;
    // live() reads flags_, so the flags are stored first, and the stream learns its mode before
    // the parser can make its first read.
    stream_.set_live(live());
    ParserHandle h = nullptr;
    const int32_t rc = api_.create_parser2(flags, &HostStream::file_ops(), &host_mem_ops(),
                                           &HostStream::buffer_ops(), &stream_, &h);
    if (rc == RESULT_OK) handle_ = h;
    return rc;
}

Sample Session::next_sample() {
    Sample s;
    uint32_t track = 0, size = 0, flags = 0;
    uint8_t *buffer = nullptr;
    void *buffer_context = nullptr;
    uint64_t time_us = 0, following = 0;
    s.result = api_.file_next_sample(handle_, &track, &buffer, &buffer_context, &size, &time_us, &following, &flags);
    // On any other result the sample keeps its defaults, offset -1 and size 0. On success the
    // offset is worked out backwards: a last read ending at 1817 and a size of 417 give 1400.
    if (s.result == RESULT_OK) {
        s.size = size;
        s.time_us = time_us;
        s.flags = flags;
        // The frame is the last thing read: it ends where the host's last read ended.
        s.offset = stream_.last_read_end() - int64_t(size);
        // Has to come before the free. A sample shorter than 4 bytes leaves the rest of the header
        // zero.
        if (buffer) std::memcpy(s.header, buffer, size < 4 ? size : 4);
        std::free(buffer);  // a delivered buffer belongs to the host
    }
    return s;
}

Session::Meta Session::meta(uint32_t id) {
    Meta m;
    m.result = api_.meta_data(handle_, id, &m.kind, &m.data, &m.size);
    // Drops whatever a failed call may have written, so that only the result code survives.
    if (m.result != RESULT_OK) m = Meta{m.result, 0, nullptr, 0};
    return m;
}

int32_t Session::stream_info(Mp3StreamInfo &info) const {
    info = Mp3StreamInfo{};
    // The record carries its own size into the call, so it is set after the clearing and before
    // the library sees it.
    info.size = sizeof info;
    if (!api_.stream_info) return RESULT_NOT_SUPPORTED;
    return api_.stream_info(handle_, &info);
}

}  // namespace probe
