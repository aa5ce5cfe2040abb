// Property and metadata queries, shared by info and scan.
#include <cstdio>
#include <cstring>

#include "probe.h"

namespace probe {

namespace {

// A duration query, and how the library knows the answer right after it.
U64Answer ask_duration(Session &session, bool movie, uint32_t &source) {
    U64Answer a;
    a.rc = movie ? session.api().movie_duration(session.handle(), &a.value)
                 : session.api().track_duration(session.handle(), 0, &a.value);
    Mp3StreamInfo info;
    // Asked at once because a later duration query can change the source. If the description
    // fails, the source is unknown, but the duration in `a` stands on its own result.
    source = session.stream_info(info) == RESULT_OK ? info.duration_source : DURATION_UNKNOWN;
    return a;
}

}  // namespace

// Needs a session whose parser has been created. Each answer keeps its own result code, so one
// refused property does not stop the others from being read.
Properties read_properties(Session &session, bool durations) {
    const Api &api = session.api();
    ParserHandle h = session.handle();
    Properties p;
    const char *version = api.version_info();
    // Building a std::string from a null pointer is undefined, so a null version becomes empty
    // text.
    p.version = version ? version : "";
    p.sample_rate.rc = api.sample_rate(h, 0, &p.sample_rate.value);
    p.channels.rc = api.num_channels(h, 0, &p.channels.value);
    p.bit_rate.rc = api.bit_rate(h, 0, &p.bit_rate.value);
    p.bits_per_sample.rc = api.bits_per_sample(h, 0, &p.bits_per_sample.value);
    p.seekable.rc = api.is_seekable(h, &p.seekable.value);
    p.tracks.rc = api.num_tracks(h, &p.tracks.value);
    uint32_t reserved = 0;
    // One call answers both the track type and the codec, so the two share its result code.
    p.track_type.rc = p.codec.rc = api.track_type(h, 0, &p.track_type.value, &p.codec.value, &reserved);
    // The duration answers keep their default RESULT_INVALID_PARAM, so duration_text reports them
    // as unavailable and u64_json gives null instead of a false zero.
    if (!durations) return p;
    p.movie_duration = ask_duration(session, true, p.movie_source);
    p.track_duration = ask_duration(session, false, p.track_source);
    return p;
}

std::string duration_source_text(uint32_t source, const StreamDescription &d) {
    switch (source) {
    case DURATION_FROM_BIT_RATE: return "estimated (from the bit rate)";
    case DURATION_FROM_INFO_FRAME: return "from the " + d.info_frame() + " frame count";
    case DURATION_FROM_SCAN: return "exact (scanned)";
    case DURATION_FROM_INDEX: return "exact (from the imported index)";
    default: return "unknown";
    }
}

// Covers the same values as duration_source_text; a new DURATION_ value has to be added to both,
// or it reads as unknown.
const char *duration_source_key(uint32_t source) {
    switch (source) {
    case DURATION_FROM_BIT_RATE: return "estimated";
    case DURATION_FROM_INFO_FRAME: return "frame_count";
    case DURATION_FROM_SCAN: return "scanned";
    case DURATION_FROM_INDEX: return "index";
    default: return "unknown";
    }
}

// Gives one entry per field in table order, including fields that failed or are empty; callers
// tell these apart with present(). The entries point into the field table and at the library's
// data, and copy neither.
std::vector<MetaValue> read_metadata(Session &session) {
    size_t count = 0;
    const MetaField *fields = meta_fields(count);
    std::vector<MetaValue> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) out.push_back({&fields[i], session.meta(fields[i].id)});
    return out;
}

namespace {

// A kind counts as a picture when it has a file extension, so no separate list of picture kinds is
// needed here.
bool is_picture(uint32_t kind) { return *kind_extension(kind) != '\0'; }

// Callers must first check that data is present and exactly 4 bytes long. memcpy is used because
// the bytes need not be aligned for a uint32_t; they are taken in the host's byte order.
uint32_t as_u32(const MetaValue &v) {
    uint32_t x = 0;
    std::memcpy(&x, v.answer.data, sizeof x);
    return x;
}

}  // namespace

std::string meta_text(const MetaValue &v) {
    // Failure is tested before emptiness because present() is false for both, and only a failure
    // should show its result name.
    if (v.answer.result != RESULT_OK) return std::string("unavailable (") + result_name(v.answer.result) + ")";
    if (!v.present()) return "-";
    const uint32_t kind = v.answer.kind;
    // A number of any other size is not read as one; it falls through to the last line, which
    // prints its kind and size.
    if (kind == META_KIND_UINT32 && v.answer.size == 4) return std::to_string(as_u32(v));
    if (is_picture(kind)) return std::string(kind_name(kind)) + ", " + std::to_string(v.answer.size) + " bytes";
    if (kind == META_KIND_TEXT) return printable(v.bytes());
    return "kind " + std::to_string(kind) + ", " + std::to_string(v.answer.size) + " bytes";
}

Json meta_json(const MetaValue &v) {
    // A failed query and an empty value both become null, unlike in meta_text, where they differ.
    if (!v.present()) return nullptr;
    const uint32_t kind = v.answer.kind;
    if (kind == META_KIND_UINT32 && v.answer.size == 4) return as_u32(v);
    if (kind == META_KIND_TEXT) {
        // Text therefore has two shapes in the output: a plain string when the bytes are valid
        // UTF-8, otherwise an object. A lone byte 0xE9, for example, takes the second form.
        if (is_utf8(v.bytes())) return std::string(v.bytes());
        // Unconverted ISO-8859-1 (--no-convert): the characters, and the bytes as they are.
        return Json{{"text", utf8_text(v.bytes())}, {"utf8", false}, {"hex", hex(v.answer.data, v.answer.size)}};
    }
    // Pictures and other kinds are described only by kind and size; their bytes stay out of the
    // JSON.
    return Json{{"kind", kind_name(kind)}, {"kind_code", kind}, {"size", v.answer.size}};
}

std::string meta_csv(const MetaValue &v) {
    if (!v.present()) return "";
    const uint32_t kind = v.answer.kind;
    if (kind == META_KIND_UINT32 && v.answer.size == 4) return std::to_string(as_u32(v));
    // Only free text can hold separators or quotes, so only this branch goes through csv_field.
    if (kind == META_KIND_TEXT) return csv_field(printable(v.bytes()));
    return std::string(kind_name(kind)) + ":" + std::to_string(v.answer.size);
}

std::string u32_text(const U32Answer &a, const char *unit) {
    if (a.rc != RESULT_OK) return std::string("unavailable (") + result_name(a.rc) + ")";
    // The unit is appended as it stands, so the caller supplies the space: 44100 with " Hz" gives
    // "44100 Hz".
    return std::to_string(a.value) + unit;
}

std::string duration_text(const U64Answer &a) {
    if (a.rc != RESULT_OK) return std::string("unavailable (") + result_name(a.rc) + ")";
    return seconds_text(a.value) + " s (" + clock_text(a.value) + ", " + std::to_string(a.value) + " us)";
}

// Both branches are spelled as Json to give the conditional a single type. An answered 0 stays 0
// and is distinct from null.
Json u32_json(const U32Answer &a) { return a.rc == RESULT_OK ? Json(a.value) : Json(nullptr); }
Json u64_json(const U64Answer &a) { return a.rc == RESULT_OK ? Json(a.value) : Json(nullptr); }

std::string host_text(const HostStats &s, bool pipe) {
    const char *what = pipe ? (s.system_reads == 1 ? "pipe read" : "pipe reads")
                            : (s.system_reads == 1 ? "pread" : "preads");
    // Six counts of at most 20 digits take 120 characters and the wording takes fewer than 100, so
    // the line fits without being cut.
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "%llu reads asked for %llu bytes and were given %llu; %llu seeks; %llu %s fetched %llu bytes "
                  "from the %s",
                  (unsigned long long)s.reads, (unsigned long long)s.bytes_requested,
                  (unsigned long long)s.bytes_served, (unsigned long long)s.seeks,
                  (unsigned long long)s.system_reads, what,
                  (unsigned long long)s.bytes_fetched, pipe ? "pipe" : "file");
    return buf;
}

Json host_json(const HostStats &s) {
    // bytes_served appears under the key "bytes_read". The tells are reported here but not in
    // host_text.
    return Json{{"reads", s.reads},           {"bytes_requested", s.bytes_requested},
                {"bytes_read", s.bytes_served}, {"seeks", s.seeks},
                {"tells", s.tells},           {"system_reads", s.system_reads},
                {"bytes_fetched", s.bytes_fetched}};
}

}  // namespace probe
