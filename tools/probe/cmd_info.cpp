// mp3probe info FILE: properties and metadata.
#include <cstdio>

#include "probe.h"

namespace probe {

namespace {

std::string host_text(const HostStats &s) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%llu reads (%llu bytes), %llu seeks, served by %llu preads (%llu bytes)",
                  (unsigned long long)s.reads, (unsigned long long)s.bytes_served, (unsigned long long)s.seeks,
                  (unsigned long long)s.preads, (unsigned long long)s.bytes_fetched);
    return buf;
}

std::string host_json(const HostStats &s) {
    JsonObject o;
    o.unum("reads", s.reads).unum("bytes_read", s.bytes_served).unum("seeks", s.seeks).unum("tells", s.tells);
    o.unum("preads", s.preads).unum("bytes_fetched", s.bytes_fetched);
    return o.done();
}

void u32_member(JsonObject &o, const char *key, const U32Answer &a) {
    if (a.rc == RESULT_OK) o.unum(key, a.value);
    else o.null(key);
}

void u64_member(JsonObject &o, const char *key, const U64Answer &a) {
    if (a.rc == RESULT_OK) o.unum(key, a.value);
    else o.null(key);
}

}  // namespace

int run_info(const Args &args, const std::string &library) {
    if (args.positional.size() != 1)
        return fail(EXIT_USAGE, "info needs exactly one FILE; see mp3probe info --help");
    const bool json = args.has("json");
    uint32_t flags = 0;
    if (args.has("no-convert")) flags |= CREATE_FLAG_NO_TEXT_CONVERSION;
    if (args.has("live")) flags |= CREATE_FLAGS_LIVE;

    int rc = 0;
    auto plugin = load_plugin(library, rc);
    if (!plugin) return rc;
    Session session(*plugin, args.positional[0]);
    if ((rc = open_session(session, flags, json)) != EXIT_OK) return rc;

    const Properties p = read_properties(session);
    const std::vector<MetaValue> meta = read_metadata(session);
    const HostStats &host = session.stream().stats();
    const int64_t size = session.stream().size();

    if (json) {
        JsonObject o;
        o.str("file", session.stream().path()).num("size", size).str("library", plugin->path());
        o.str("version", p.version).num("result", RESULT_OK).str("result_name", result_name(RESULT_OK));
        o.boolean("live", (flags & CREATE_FLAGS_LIVE) == CREATE_FLAGS_LIVE);
        o.boolean("text_conversion", !(flags & CREATE_FLAG_NO_TEXT_CONVERSION));
        u32_member(o, "sample_rate", p.sample_rate);
        u32_member(o, "channels", p.channels);
        u32_member(o, "bit_rate", p.bit_rate);
        u32_member(o, "bits_per_sample", p.bits_per_sample);
        u64_member(o, "movie_duration_us", p.movie_duration);
        u64_member(o, "track_duration_us", p.track_duration);
        if (p.seekable.rc == RESULT_OK) o.boolean("seekable", p.seekable.value != 0);
        else o.null("seekable");
        u32_member(o, "tracks", p.tracks);
        u32_member(o, "track_type", p.track_type);
        u32_member(o, "codec", p.codec);
        JsonObject m;
        for (const MetaValue &v : meta) m.raw(v.field->key, meta_json(v));
        o.raw("metadata", m.done());
        if (!meta.empty() && meta[0].answer.result != RESULT_OK)
            o.str("metadata_result", result_name(meta[0].answer.result));
        o.raw("host", host_json(host));
        std::printf("%s\n", o.done().c_str());
        return EXIT_OK;
    }

    std::printf("File             %s (%lld bytes)\n", session.stream().path().c_str(), (long long)size);
    std::printf("Library          %s\n", plugin->path().c_str());
    std::printf("Version          %s\n", p.version.c_str());
    if (flags) {
        std::printf("Created          %s%s\n", (flags & CREATE_FLAGS_LIVE) == CREATE_FLAGS_LIVE ? "live " : "",
                    flags & CREATE_FLAG_NO_TEXT_CONVERSION ? "without text conversion" : "");
    }
    std::printf("Sample rate      %s\n", u32_text(p.sample_rate, " Hz").c_str());
    std::printf("Channels         %s\n", u32_text(p.channels).c_str());
    std::printf("Bit rate         %s\n", u32_text(p.bit_rate, " bit/s").c_str());
    std::printf("Bits per sample  %s\n", u32_text(p.bits_per_sample).c_str());
    std::printf("Movie duration   %s\n", duration_text(p.movie_duration).c_str());
    std::printf("Track duration   %s\n", duration_text(p.track_duration).c_str());
    std::printf("Seekable         %s\n",
                p.seekable.rc == RESULT_OK ? (p.seekable.value ? "yes" : "no") : u32_text(p.seekable).c_str());
    std::printf("Tracks           %s (type %s, codec %s)\n", u32_text(p.tracks).c_str(),
                u32_text(p.track_type).c_str(), u32_text(p.codec).c_str());
    std::printf("Metadata\n");
    for (const MetaValue &v : meta) {
        const std::string label = std::string(v.field->label) + " (" + std::to_string(v.field->id) + ")";
        std::printf("  %-20s %s\n", label.c_str(), meta_text(v).c_str());
    }
    std::printf("Host             %s\n", host_text(host).c_str());
    if (size == 0)
        std::printf("Note             the file is empty; a length of 0 means \"unknown\" to the library, "
                    "which then takes the stream as live\n");
    return EXIT_OK;
}

}  // namespace probe
