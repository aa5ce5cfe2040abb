// mp3probe info FILE...: what the library reports of each file, and what kind
// of stream it holds.
#include <cstdio>
#include <cstring>

#include "probe.h"

namespace probe {

namespace {

// Frames in the stream, when something counted them.
struct FrameCount {
    // While this is false the other two fields carry no information, and the output says that the
    // frames were not counted.
    bool known = false;
    uint64_t frames = 0;
    std::string source;
};

// Prefers the count written in the information frame, then derives one from a duration the library
// got by scanning. A duration from any other source may be an estimate, so it gives no count.
FrameCount frame_count(const StreamDescription &d, const Properties &p, DurationSource track) {
    FrameCount c;
    // Zero stands for a missing count as well as for a missing information frame.
    if (d.info_frames != 0) {
        c = {true, d.info_frames, "from the " + d.info_frame + " frame"};
    } else if (track == DurationSource::Scanned && d.known && d.header.samples_per_frame) {
        // The scanned duration is the sample count over the rate, truncated
        // to the microsecond: far finer than one sample.
        const uint64_t samples = (p.track_duration.value * d.header.sample_rate + 500000) / 1000000;
        // For 1000 frames of 1152 samples at 44100 Hz the duration is truncated to 26122448 us.
        // Times the rate that is 1151999956800; adding 500000 before the division rounds it to
        // 1152000 samples, and so to 1000 frames. Plain truncation would give 1151999 samples and
        // lose a frame.
        c = {true, samples / d.header.samples_per_frame, "counted by the library's duration scan"};
    }
    return c;
}

// Encoder delay and padding as the library answers them, and what trimming
// them leaves of the stream.
struct Gapless {
    // These are set in stages: present once either value was found, in_range once both are usable,
    // exact if the sample total comes from a frame count and not from the duration.
    bool present = false, in_range = false, exact = false;
    // The values as answered. One that the stream lacks stays 0.
    uint32_t delay = 0, padding = 0;
    // The total before trimming, the total after it, and the latter in microseconds. All stay 0
    // unless the values are in range.
    uint64_t samples = 0, trimmed = 0, trimmed_us = 0;
    std::string source;
};

// Finds the first usable 32-bit answer for a field. On failure the value is left as it was, so the
// caller's default of 0 stands.
bool meta_u32(const std::vector<MetaValue> &meta, uint32_t id, uint32_t &value) {
    for (const MetaValue &v : meta) {
        // Kind and size are both checked before the copy of four bytes. An answer of another shape
        // is passed over and the search goes on.
        if (v.field->id != id || !v.present() || v.answer.kind != META_KIND_UINT32 || v.answer.size != 4) continue;
        std::memcpy(&value, v.answer.data, 4);
        return true;
    }
    return false;
}

// Combines the two metadata answers with the stream's sample total. It needs the result of
// frame_count, so it has to run after it.
Gapless gapless(const std::vector<MetaValue> &meta, const StreamDescription &d, const FrameCount &c,
                const Properties &p) {
    Gapless g;
    // The two lookups are separate statements so that both always run; joined by a
    // short-circuiting "or", the second would be skipped when the first succeeds.
    const bool has_delay = meta_u32(meta, META_ENCODER_DELAY, g.delay);
    const bool has_padding = meta_u32(meta, META_ENCODER_PADDING, g.padding);
    g.present = has_delay || has_padding;
    // The sample rate is a divisor below, and without a known stream there is no header to take it
    // from.
    if (!g.present || !d.known || d.header.sample_rate == 0) return g;
    // The source is inferred from whether the stream has an encoder tag; the metadata answers
    // themselves do not tell it here.
    g.source = d.encoder_tag ? "the encoder tag" : "the ID3 tag's iTunSMPB comment";
    // The library answers a value its encoder tag holds out of range as -1.
    g.in_range = g.delay != UINT32_MAX && g.padding != UINT32_MAX;
    if (!g.in_range) return g;
    g.exact = c.known;
    // A known count gives the exact total: 1000 frames of 1152 samples are 1152000. Otherwise the
    // total is estimated from the track duration, and the text output marks it as "about".
    g.samples = c.known ? c.frames * d.header.samples_per_frame
                        : p.track_duration.value * d.header.sample_rate / 1000000;
    // Widened first so that the sum of two 32-bit values cannot wrap. With a delay of 576 and
    // padding of 1000 the cut is 1576, which leaves 1150424 of 1152000 samples, or 26086712 us at
    // 44100 Hz.
    const uint64_t cut = uint64_t(g.delay) + g.padding;
    // The totals are unsigned, so a cut longer than the stream has to be clamped to 0; a plain
    // subtraction would wrap to a huge number.
    g.trimmed = g.samples > cut ? g.samples - cut : 0;
    g.trimmed_us = g.trimmed * 1000000 / d.header.sample_rate;
    return g;
}

// Gives one line for each of three cases: nothing present, values out of range, or the full sum.
// The formatted text is limited to the buffer, and snprintf truncates anything longer.
std::string gapless_text(const Gapless &g, const FrameCount &c) {
    if (!g.present) return "no encoder delay or padding in the stream";
    char buf[256];
    if (!g.in_range) {
        std::snprintf(buf, sizeof buf, "delay %u, padding %u from %s: out of range (the library answers "
                      "4294967295 for a value above 3000)", g.delay, g.padding, g.source.c_str());
        return buf;
    }
    const std::string in = g.exact ? " in " + std::to_string(c.frames) + " frames" : " (about)";
    std::snprintf(buf, sizeof buf, "delay %u + padding %u samples (%s): %llu samples%s, %llu after trimming, %s s",
                  g.delay, g.padding, g.source.c_str(), (unsigned long long)g.samples, in.c_str(),
                  (unsigned long long)g.trimmed, seconds_text(g.trimmed_us).c_str());
    return buf;
}

// Null means that the stream has neither value. Out-of-range values are still reported as
// answered, but without the sample totals, which were not computed.
Json gapless_json(const Gapless &g) {
    if (!g.present) return nullptr;
    Json j{{"encoder_delay", g.delay}, {"encoder_padding", g.padding}, {"source", g.source},
           {"in_range", g.in_range}};
    if (g.in_range) {
        j["samples"] = g.samples;
        j["exact"] = g.exact;
        j["trimmed_samples"] = g.trimmed;
        j["trimmed_duration_us"] = g.trimmed_us;
    }
    return j;
}

// The tag stores only the major and revision numbers, so the leading 2 is added here: major 3,
// revision 0 reads "2.3.0".
std::string id3v2_version(const StreamDescription &d) {
    return "2." + std::to_string(d.id3v2_major) + "." + std::to_string(d.id3v2_revision);
}

// A size of 0 stands for no ID3v2 tag. The ID3v1 field has three states: 1 for present, 0 for
// absent, anything else for unknown.
std::string tags_text(const StreamDescription &d) {
    std::string out = d.id3v2_size ? "ID3v" + id3v2_version(d) + ", " + std::to_string(d.id3v2_size) + " bytes"
                                   : "no ID3v2 tag";
    out += d.id3v1 == 1 ? "; ID3v1 tag" : d.id3v1 == 0 ? "; no ID3v1 tag" : "; ID3v1 not known (length unknown)";
    return out;
}

Json stream_json(const StreamDescription &d, const BitRateMode &mode) {
    // Built first because both forms of the result carry it. The explicit Json wrappers give the
    // two arms of each conditional a common type, and a negative ID3v1 state becomes null instead
    // of false.
    Json tags{{"id3v2", d.id3v2_size ? Json{{"version", id3v2_version(d)}, {"size", d.id3v2_size}} : Json(nullptr)},
              {"id3v1", d.id3v1 < 0 ? Json(nullptr) : Json(d.id3v1 == 1)}};
    // A stream that could not be described yields only the reason and the tags, so readers must
    // look for "error" before they use the other keys.
    if (!d.known) return Json{{"error", d.why_unknown}, {"tags", tags}};
    Json j;
    j["version"] = version_name(d.version);
    j["version_index"] = d.version;
    j["layer"] = d.layer;
    j["channel_mode"] = channel_mode_name(d.header.channel_mode());
    j["channel_mode_code"] = d.header.channel_mode();
    j["first_frame_bit_rate"] = d.header.bit_rate;
    j["bit_rate_mode"] = mode.mode;
    j["bit_rate_mode_source"] = mode.source;
    // An empty name is the mark of a stream without an information frame; the key is still
    // written, as null.
    if (d.info_frame.empty()) {
        j["information_frame"] = nullptr;
    } else {
        j["information_frame"] = Json{{"kind", d.info_frame},      {"offset", d.stream_start},
                                      {"length", d.info_frame_length}, {"frames", d.info_frames},
                                      {"bytes", d.info_bytes},         {"table_of_contents", d.info_toc},
                                      {"delivered", d.info_delivered}};
    }
    j["encoder"] = d.encoder.empty() ? Json(nullptr) : Json(d.encoder);
    // A negative method means unknown. Zero is kept as a value of its own.
    j["lame_method"] = d.lame_method < 0 ? Json(nullptr) : Json(d.lame_method);
    j["audio_start"] = d.stream_start;
    j["first_frame_offset"] = d.first_frame_offset;
    j["tags"] = tags;
    return j;
}

// The text counterpart of stream_json, plus the frame count. An unknown stream stops after the
// reason and the tags, since the header fields would mean nothing.
void print_stream(const StreamDescription &d, const BitRateMode &mode, const FrameCount &c) {
    if (!d.known) {
        std::printf("Stream           unknown: %s\n", d.why_unknown.c_str());
        std::printf("Tags             %s\n", tags_text(d).c_str());
        return;
    }
    std::printf("Stream           %s %s, %s, %u Hz, %u kbit/s in the first frame\n", version_name(d.version),
                layer_name(d.layer), channel_mode_name(d.header.channel_mode()), d.header.sample_rate,
                d.header.bit_rate);
    const std::string source = mode.source.empty() ? "" : " (" + mode.source + ")";
    std::printf("Bit-rate mode    %s%s\n", mode.mode.c_str(), source.c_str());
    if (d.info_frame.empty()) {
        std::printf("Info frame       none\n");
    } else {
        // A zero frame or byte count is reported as absent, matching how frame_count treats it.
        std::string counts = d.info_frames ? std::to_string(d.info_frames) + " frames" : "no frame count";
        counts += d.info_bytes ? ", " + std::to_string(d.info_bytes) + " bytes" : ", no byte count";
        counts += d.info_toc ? ", table of contents" : ", no table of contents";
        std::printf("Info frame       %s at offset %lld, %u bytes: %s%s\n", d.info_frame.c_str(),
                    (long long)d.stream_start, d.info_frame_length, counts.c_str(),
                    d.info_delivered ? "; delivered as the first sample (a live stream does not skip it)" : "");
    }
    // Separates three cases: an encoder that is named, an encoder tag whose string could not be
    // read, and no encoder tag at all.
    std::printf("Encoder          %s\n", d.encoder.empty() ? (d.encoder_tag ? "an encoder tag without a readable "
                                                                               "encoder string"
                                                                             : "not named (no encoder tag)")
                                                         : d.encoder.c_str());
    if (c.known) std::printf("Frames           %llu (%s)\n", (unsigned long long)c.frames, c.source.c_str());
    else std::printf("Frames           not counted without reading every frame (mp3probe frames counts them)\n");
    // Without an information frame, or with one delivered as a sample, the first delivered frame
    // is where the audio starts. Otherwise the stream begins with a frame that the library skips,
    // and both offsets are worth showing.
    if (d.info_frame.empty() || d.info_delivered)
        std::printf("Audio starts     offset %lld (the first frame)\n", (long long)d.first_frame_offset);
    else
        std::printf("Audio starts     offset %lld (the %s frame); the first audio frame is at %lld\n",
                    (long long)d.stream_start, d.info_frame.c_str(), (long long)d.first_frame_offset);
    std::printf("Tags             %s\n", tags_text(d).c_str());
}

const char *const EMPTY_NOTE = "the file is empty: the library opens it as a live stream with no data yet, "
                               "so what follows are a live stream's defaults";

// Gathers everything about one file before it prints anything, in an order that matters: the
// queries, the host counters, the first sample, then the values derived from them.
int info_one(const Plugin &plugin, const std::string &path, uint32_t flags, bool json) {
    Session session(plugin, path);
    if (const int rc = open_session(session, flags, json); rc != EXIT_OK) return rc;
    HostStream &stream = session.stream();
    const Properties p = read_properties(session);
    const std::vector<MetaValue> meta = read_metadata(session);
    // A copy, taken before the first sample is read, so that the reads made for that sample and
    // for the stream description stay out of the reported cost.
    const HostStats host = stream.stats();  // what the open and the queries took
    const Sample first = session.next_sample();
    // Needs the first delivered sample, which is why one is read even though this command does not
    // list samples.
    const StreamDescription d = describe_stream(plugin.mpeg(), stream, first);
    const BitRateMode mode = bit_rate_mode(d, p.library_vbr);
    // A length that is not known does not count as empty; only a known length of 0 does.
    const bool empty = stream.size_known() && stream.size() == 0;
    // An empty file opens as a live stream: neither knows its duration.
    const bool live = session.live() || empty;
    const DurationSource movie = duration_source(p.movie_duration, false, d, live);
    // The track's source also takes into account whether the movie query scanned the file; the
    // movie's own call passes false there.
    const DurationSource track = duration_source(p.track_duration, p.movie_duration.scanned, d, live);
    // The order is fixed: the count depends on the track's duration source, and the gapless totals
    // depend on the count.
    const FrameCount count = frame_count(d, p, track);
    const Gapless gap = gapless(meta, d, count, p);

    // JSON output is a single line per file, so several files give one object on each line.
    if (json) {
        Json o;
        o["file"] = utf8_text(path);
        o["size"] = stream.size_known() ? Json(stream.size()) : Json(nullptr);
        o["empty"] = empty;
        o["library"] = utf8_text(plugin.path());
        o["version"] = p.version;
        o["result"] = RESULT_OK;
        o["result_name"] = result_name(RESULT_OK);
        o["live"] = session.live();
        // The flag switches conversion off, so it is inverted to report whether conversion is on.
        o["text_conversion"] = !(flags & CREATE_FLAG_NO_TEXT_CONVERSION);
        o["sample_rate"] = u32_json(p.sample_rate);
        o["channels"] = u32_json(p.channels);
        o["bit_rate"] = u32_json(p.bit_rate);
        o["bits_per_sample"] = u32_json(p.bits_per_sample);
        o["movie_duration_us"] = u64_json(p.movie_duration);
        o["movie_duration_source"] = duration_source_key(movie);
        o["track_duration_us"] = u64_json(p.track_duration);
        o["track_duration_source"] = duration_source_key(track);
        // Null means that the query failed, which keeps false for a stream the library really
        // calls not seekable.
        o["seekable"] = p.seekable.rc == RESULT_OK ? Json(p.seekable.value != 0) : Json(nullptr);
        o["tracks"] = u32_json(p.tracks);
        o["track_type"] = u32_json(p.track_type);
        o["codec"] = u32_json(p.codec);
        o["stream"] = stream_json(d, mode);
        o["frame_count"] = count.known ? Json(count.frames) : Json(nullptr);
        o["frame_count_source"] = count.known ? Json(count.source) : Json(nullptr);
        o["gapless"] = gapless_json(gap);
        Json m = Json::object();
        // Keyed by the field's key, so every queried field appears, including those without a
        // value.
        for (const MetaValue &v : meta) m[v.field->key] = meta_json(v);
        o["metadata"] = m;
        // The first field's result stands for the metadata as a whole and is added only when it is
        // an error. The emptiness test has to come first, as it guards the index.
        if (!meta.empty() && meta[0].answer.result != RESULT_OK)
            o["metadata_result"] = result_name(meta[0].answer.result);
        o["host"] = host_json(host);
        std::printf("%s\n", json_line(o).c_str());
        return EXIT_OK;
    }

    if (stream.size_known())
        std::printf("File             %s (%lld bytes)\n", stream.name().c_str(), (long long)stream.size());
    else
        std::printf("File             %s (length unknown)\n", stream.name().c_str());
    if (empty) std::printf("Empty            %s\n", EMPTY_NOTE);
    std::printf("Library          %s\n", plugin.path().c_str());
    std::printf("Version          %s\n", p.version.c_str());
    // The line appears only when a flag was passed, so an ordinary run does not show it.
    if (flags) {
        std::string how = session.live() ? "live" : "";
        // The separator is needed only if "live" is already there, giving "live, without text
        // conversion" or the second part alone.
        if (flags & CREATE_FLAG_NO_TEXT_CONVERSION) how += std::string(how.empty() ? "" : ", ") + "without text conversion";
        std::printf("Created          %s\n", how.c_str());
    }
    print_stream(d, mode, count);
    std::printf("Sample rate      %s\n", u32_text(p.sample_rate, " Hz").c_str());
    std::printf("Channels         %s\n", u32_text(p.channels).c_str());
    std::printf("Bit rate         %s\n", u32_text(p.bit_rate, " bit/s").c_str());
    std::printf("Bits per sample  %s\n", u32_text(p.bits_per_sample).c_str());
    std::printf("Movie duration   %s, %s\n", duration_text(p.movie_duration).c_str(),
                duration_source_text(movie, d).c_str());
    std::printf("Track duration   %s, %s\n", duration_text(p.track_duration).c_str(),
                duration_source_text(track, d).c_str());
    std::printf("Gapless          %s\n", gapless_text(gap, count).c_str());
    // A failed query goes through the common formatter, which has the result code to show, instead
    // of appearing as "no".
    std::printf("Seekable         %s\n",
                p.seekable.rc == RESULT_OK ? (p.seekable.value ? "yes" : "no") : u32_text(p.seekable).c_str());
    std::printf("Tracks           %s (type %s, codec %s)\n", u32_text(p.tracks).c_str(),
                u32_text(p.track_type).c_str(), u32_text(p.codec).c_str());
    std::printf("Metadata\n");
    for (const MetaValue &v : meta) {
        const std::string label = std::string(v.field->label) + " (" + std::to_string(v.field->id) + ")";
        std::printf("  %-20s %s\n", label.c_str(), meta_text(v).c_str());
    }
    std::printf("Host             %s\n", host_text(host, stream.is_pipe()).c_str());
    return EXIT_OK;
}

}  // namespace

// Loads the library once and uses it for all the files, with a new session for each.
int run_info(const InfoOptions &o, const std::string &library) {
    if (o.files.empty()) return fail(EXIT_USAGE, "info needs at least one FILE; see mp3probe info --help");
    std::string why;
    if (!stdin_usable(o.files, why)) return fail(EXIT_USAGE, why);
    // The options combine into one set of creation flags that applies to every file of the run.
    uint32_t flags = 0;
    if (o.no_convert) flags |= CREATE_FLAG_NO_TEXT_CONVERSION;
    if (o.live) flags |= CREATE_FLAGS_LIVE;

    int rc = 0;
    auto plugin = load_plugin(library, rc);
    if (!plugin) return rc;
    int worst = EXIT_OK;
    // A file that fails does not stop the loop. The worst code seen is kept, so a later success
    // cannot hide an earlier failure.
    for (size_t i = 0; i < o.files.size(); ++i) {
        // Blank lines separate the text reports but are left out of JSON output, which stays one
        // object per line.
        if (i && !o.json) std::printf("\n");
        worst = worst_exit_code(worst, info_one(*plugin, o.files[i], flags, o.json));
    }
    return worst;
}

}  // namespace probe
