// Property and metadata queries, shared by info and scan.
#include <cstring>

#include "probe.h"

namespace probe {

Properties read_properties(Session &session) {
    const Api &api = session.api();
    ParserHandle h = session.handle();
    Properties p;
    const char *version = api.version_info();
    p.version = version ? version : "";
    p.sample_rate.rc = api.sample_rate(h, 0, &p.sample_rate.value);
    p.channels.rc = api.num_channels(h, 0, &p.channels.value);
    p.bit_rate.rc = api.bit_rate(h, 0, &p.bit_rate.value);
    p.bits_per_sample.rc = api.bits_per_sample(h, 0, &p.bits_per_sample.value);
    p.seekable.rc = api.is_seekable(h, &p.seekable.value);
    p.tracks.rc = api.num_tracks(h, &p.tracks.value);
    uint32_t reserved = 0;
    p.track_type.rc = p.codec.rc = api.track_type(h, 0, &p.track_type.value, &p.codec.value, &reserved);
    p.movie_duration.rc = api.movie_duration(h, &p.movie_duration.value);
    p.track_duration.rc = api.track_duration(h, 0, &p.track_duration.value);
    return p;
}

std::vector<MetaValue> read_metadata(Session &session) {
    size_t count = 0;
    const MetaField *fields = meta_fields(count);
    std::vector<MetaValue> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) out.push_back({&fields[i], session.meta(fields[i].id)});
    return out;
}

namespace {

bool is_picture(uint32_t kind) { return *kind_extension(kind) != '\0'; }

uint32_t as_u32(const MetaValue &v) {
    uint32_t x = 0;
    std::memcpy(&x, v.answer.data, sizeof x);
    return x;
}

}  // namespace

std::string meta_text(const MetaValue &v) {
    if (v.answer.result != RESULT_OK) return std::string("unavailable (") + result_name(v.answer.result) + ")";
    if (!v.present()) return "-";
    const uint32_t kind = v.answer.kind;
    if (kind == META_KIND_UINT32 && v.answer.size == 4) return std::to_string(as_u32(v));
    if (is_picture(kind)) return std::string(kind_name(kind)) + ", " + std::to_string(v.answer.size) + " bytes";
    if (kind == META_KIND_TEXT) return printable(v.bytes());
    return "kind " + std::to_string(kind) + ", " + std::to_string(v.answer.size) + " bytes";
}

std::string meta_json(const MetaValue &v) {
    if (!v.present()) return "null";
    const uint32_t kind = v.answer.kind;
    if (kind == META_KIND_UINT32 && v.answer.size == 4) return std::to_string(as_u32(v));
    if (kind == META_KIND_TEXT) {
        if (is_utf8(v.bytes())) return json_string(v.bytes());
        // Unconverted ISO-8859-1 (--no-convert): the characters, and the bytes as they are.
        JsonObject o;
        o.str("text", v.bytes()).boolean("utf8", false).str("hex", hex(v.answer.data, v.answer.size));
        return o.done();
    }
    JsonObject o;
    o.str("kind", kind_name(kind)).unum("kind_code", kind).unum("size", v.answer.size);
    return o.done();
}

std::string meta_csv(const MetaValue &v) {
    if (!v.present()) return "";
    const uint32_t kind = v.answer.kind;
    if (kind == META_KIND_UINT32 && v.answer.size == 4) return std::to_string(as_u32(v));
    if (kind == META_KIND_TEXT) return csv_field(printable(v.bytes()));
    return std::string(kind_name(kind)) + ":" + std::to_string(v.answer.size);
}

std::string u32_text(const U32Answer &a, const char *unit) {
    if (a.rc != RESULT_OK) return std::string("unavailable (") + result_name(a.rc) + ")";
    return std::to_string(a.value) + unit;
}

std::string duration_text(const U64Answer &a) {
    if (a.rc != RESULT_OK) return std::string("unavailable (") + result_name(a.rc) + ")";
    return seconds_text(a.value) + " s (" + clock_text(a.value) + ", " + std::to_string(a.value) + " us)";
}

}  // namespace probe
