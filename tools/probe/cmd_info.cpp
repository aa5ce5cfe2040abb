// mp3probe info FILE...: what the library reports of each file, and what kind
// of stream it holds. What a person asks first (how long, what it is, what
// the tags say) comes first; --verbose adds the library's version text and
// what the host's FileOps were asked.
#include <cstdio>
#include <cstring>

#include "probe.h"

namespace probe {

namespace {

// Frames in the stream, when something counted them.
struct FrameCount {
    // frames and source mean something only while this is true; info_one writes both as null in
    // JSON when it is false.
    bool known = false;
    uint64_t frames = 0;
    std::string source;
};

// Both conditions must hold: an exact sample total whose duration came from some other source
// returns false, so it is not turned into a frame count by the callers that divide it.
bool counted(const StreamDescription &d) {
    return d.info.total_samples_exact &&
           (d.info.duration_source == DURATION_FROM_SCAN || d.info.duration_source == DURATION_FROM_INDEX);
}

FrameCount frame_count(const StreamDescription &d) {
    FrameCount c;
    if (!d.known) return c;
    // The information frame's own count wins over a scan or an index, even where check_frame_count
    // finds it wrong. The report then shows the claimed count here and the difference in a
    // separate note.
    if (d.info_frames() != 0) {
        c = {true, d.info_frames(), "from the " + d.info_frame() + " frame"};
    } else if (counted(d)) {
        // An exact total divides into frames: 1152000 samples at 1152 per frame give 1000.
        c = {true, d.info.total_samples / d.info.samples_per_frame,
             d.info.duration_source == DURATION_FROM_SCAN ? "counted by the library's duration scan"
                                                          : "from the imported index"};
    }
    return c;
}

// An information frame's frame count beside what the file holds: a cut or
// joined file keeps the count of the file it was.
struct Disagreement {
    // Independent of played: a playthrough may run and end up agreeing with the claimed count,
    // which leaves found false and played true.
    bool found = false;
    bool played = false;  // the frames were counted by delivery, past damage
    uint64_t file_frames = 0;
    std::string how;  // how the file's frames were counted
};

// The file's audio bytes differ from the information frame's byte count by
// more than a hundredth and two frames: then the frames are worth counting.
bool bytes_disagree(const StreamDescription &d) {
    const Mp3StreamInfo &i = d.info;
    // Zero info_frames would divide by zero below. An audio end before the stream start, which
    // includes a negative end, would wrap to a huge span in the unsigned conversion, so such
    // streams count as not disagreeing.
    if (i.info_bytes == 0 || i.info_frames == 0 || d.audio_end() < d.stream_start()) return false;
    const uint64_t span = uint64_t(d.audio_end() - d.stream_start());
    const uint64_t mean = i.info_bytes / i.info_frames;
    // For 4000000 claimed bytes in 10000 frames the mean is 400 and the slack 40000 + 800 = 40800,
    // so a span from 3959200 to 4040800 bytes passes and anything outside it is reported.
    const uint64_t slack = i.info_bytes / 100 + 2 * mean;
    return span + slack < i.info_bytes || span > i.info_bytes + slack;
}

// Tries the cheap evidence first: a count the library already has, then the byte comparison, and
// only when the bytes differ a read of the whole stream. That last path uses up play, so whatever
// the caller needs from the first frame must be copied out before this call.
Disagreement check_frame_count(const StreamDescription &d, Playthrough &play) {
    Disagreement r;
    if (!d.known || d.info_frames() == 0) return r;
    if (counted(d)) {
        r.file_frames = d.info.total_samples / d.info.samples_per_frame;
        r.how = "counted by the library's duration scan";
    } else if (bytes_disagree(d)) {
        // Drains the rest of the stream and stops at the first result other than RESULT_OK. The
        // total comes from play.delivered() and not from a counter here, because info_one has
        // already taken the first frame.
        while (play.next().result == RESULT_OK) {
        }
        r.played = true;
        r.file_frames = play.delivered();
        r.how = "frames delivered from the open to the end";
    } else {
        // The byte count fits, or cannot be compared, so the claim stands unchecked and the file
        // is not read through.
        return r;
    }
    // lame's count leaves out the information frame; some encoders count it.
    const uint64_t claimed = d.info_frames();
    // One frame either way is accepted: a claim of 1000 passes for 999, 1000 or 1001 frames and is
    // reported for 998 or 1002. Adding on both sides, instead of subtracting, keeps the unsigned
    // values from wrapping at zero.
    r.found = r.file_frames + 1 < claimed || r.file_frames > claimed + 1;
    return r;
}

std::string disagreement_text(const StreamDescription &d, const Disagreement &g) {
    // Used only after found is true, when file_frames and how have been filled in.
    return "the " + d.info_frame() + " frame counts " + std::to_string(d.info_frames()) + " frames; the file holds about " +
           std::to_string(g.file_frames) + " (" + g.how + ")";
}

// Encoder delay and padding as the library answers them, and what trimming
// them leaves of the stream.
struct Gapless {
    // The sample figures below are set only when in_range is true; until then they stay zero, and
    // the text and JSON forms leave them out.
    bool present = false, in_range = false, exact = false;
    uint32_t delay = 0, padding = 0;
    uint64_t samples = 0, trimmed = 0, trimmed_us = 0;
    std::string source;
};

// Gives the first value with this id that is present and is a four-byte unsigned integer. On
// failure value is left untouched, so the caller's default remains.
bool meta_u32(const std::vector<MetaValue> &meta, uint32_t id, uint32_t &value) {
    for (const MetaValue &v : meta) {
        if (v.field->id != id || !v.present() || v.answer.kind != META_KIND_UINT32 || v.answer.size != 4) continue;
        // The size was checked to be 4 just above, so the copy fills value exactly, and memcpy
        // asks nothing of the alignment of the source bytes.
        std::memcpy(&value, v.answer.data, 4);
        return true;
    }
    return false;
}

Gapless gapless(const std::vector<MetaValue> &meta, const StreamDescription &d) {
    Gapless g;
    // Both lookups run before they are combined; written inside one || expression, a delay that
    // was found would skip the padding lookup. If just one of the two exists, the other stays 0.
    const bool has_delay = meta_u32(meta, META_ENCODER_DELAY, g.delay);
    const bool has_padding = meta_u32(meta, META_ENCODER_PADDING, g.padding);
    g.present = has_delay || has_padding;
    if (!g.present || !d.known || d.info.sample_rate == 0) return g;
    g.source = d.info.gapless_present ? "the encoder tag" : "the ID3 tag's iTunSMPB comment";
    // The library answers a value its encoder tag holds out of range as -1.
    g.in_range = g.delay != UINT32_MAX && g.padding != UINT32_MAX;
    // Leave before the arithmetic: 4294967295 taken as a sample count would trim away practically
    // any stream.
    if (!g.in_range) return g;
    g.exact = d.info.total_samples_exact != 0;
    g.samples = d.info.total_samples;
    // Widened to 64 bits before adding, so the sum of two 32-bit values cannot wrap.
    const uint64_t cut = uint64_t(g.delay) + g.padding;
    // Clamped at zero, since a very short or cut stream may hold fewer samples than the tag says
    // to trim.
    g.trimmed = g.samples > cut ? g.samples - cut : 0;
    // With delay 576 and padding 1000, a stream of 1152000 samples keeps 1150424, which at 44100
    // Hz is 26086712 microseconds. Multiplying before dividing keeps the fraction of a second.
    g.trimmed_us = g.trimmed * 1000000 / d.info.sample_rate;
    return g;
}

std::string gapless_text(const Gapless &g, const FrameCount &c) {
    if (!g.present) return "no encoder delay or padding in the stream";
    char buf[256];
    if (!g.in_range) {
        std::snprintf(buf, sizeof buf, "delay %u, padding %u from %s: out of range (the library answers "
                      "4294967295 for a value above 3000)", g.delay, g.padding, g.source.c_str());
        return buf;
    }
    // A frame count is put beside the samples only when the total is exact; an estimated total is
    // marked "(about)" instead, so that the two numbers are not read as matching.
    const std::string in = g.exact ? (c.known ? " in " + std::to_string(c.frames) + " frames" : "") : " (about)";
    std::snprintf(buf, sizeof buf, "delay %u + padding %u samples (%s): %llu samples%s, %llu after trimming, %s s",
                  g.delay, g.padding, g.source.c_str(), (unsigned long long)g.samples, in.c_str(),
                  (unsigned long long)g.trimmed, seconds_text(g.trimmed_us).c_str());
    return buf;
}

Json gapless_json(const Gapless &g) {
    // A null pointer becomes JSON null, which lets a reader tell a stream without values from one
    // whose values are both zero.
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

// Leaves out the "ID3v" prefix: version 3, revision 0 gives "2.3.0", which the JSON uses as it is
// and tags_text completes to "ID3v2.3.0".
std::string id3v2_version(const StreamDescription &d) {
    return "2." + std::to_string(d.info.id3v2_version) + "." + std::to_string(d.info.id3v2_revision);
}

std::string tags_text(const StreamDescription &d) {
    if (!d.known) return "not examined";
    std::string out = d.info.id3v2_size ? "ID3v" + id3v2_version(d) + ", " + std::to_string(d.info.id3v2_size) +
                                              " bytes"
                                        : "no ID3v2 tag";
    return out + (d.info.has_id3v1 ? "; ID3v1 tag" : "; no ID3v1 tag");
}

Json stream_json(const StreamDescription &d, const BitRateMode &mode, const FrameHeader &first) {
    // An undescribed stream gives an object with only error and tags, so a reader has to look for
    // error before using the other keys.
    if (!d.known) return Json{{"error", d.why_unknown}, {"tags", nullptr}};
    const Mp3StreamInfo &i = d.info;
    Json j;
    j["version"] = version_name(i.mpeg_version);
    j["version_index"] = i.mpeg_version;
    j["layer"] = i.layer;
    j["channel_mode"] = channel_mode_name(i.channel_mode);
    j["channel_mode_code"] = i.channel_mode;
    j["samples_per_frame"] = i.samples_per_frame;
    // Without a valid first header the rate is null, not 0, which would read as a measured value.
    j["first_frame_bit_rate"] = first.valid ? Json(first.bit_rate) : Json(nullptr);
    j["bit_rate_mode"] = mode.mode;
    j["bit_rate_mode_source"] = mode.source;
    if (i.info_frame == INFO_FRAME_NONE) {
        j["information_frame"] = nullptr;
    } else {
        j["information_frame"] = Json{{"kind", d.info_frame()},  {"offset", d.stream_start()},
                                      {"length", i.info_frame_length}, {"frames", i.info_frames},
                                      {"bytes", i.info_bytes},          {"table_of_contents", i.info_has_toc != 0}};
    }
    j["encoder"] = d.encoder().empty() ? Json(nullptr) : Json(d.encoder());
    j["lame_method"] = d.encoder_tag() ? Json(i.encoder_method) : Json(nullptr);
    // With an information frame present this is the offset of that frame, while first_frame_offset
    // points at the first frame of actual audio after it.
    j["audio_start"] = d.stream_start();
    j["first_frame_offset"] = d.first_frame_offset();
    // A negative end stands for no known end and is written as null.
    j["audio_end"] = d.audio_end() < 0 ? Json(nullptr) : Json(d.audio_end());
    j["total_samples"] = i.total_samples;
    j["total_samples_exact"] = i.total_samples_exact != 0;
    j["index_end"] = i.index_end;
    j["skipped_bytes"] = i.skipped_bytes;
    j["tags"] = Json{{"id3v2", i.id3v2_size ? Json{{"version", id3v2_version(d)}, {"size", i.id3v2_size}}
                                            : Json(nullptr)},
                     {"id3v1", i.has_id3v1 != 0}};
    return j;
}

void print_stream(const StreamDescription &d, const BitRateMode &mode, const FrameCount &c,
                  const FrameHeader &first) {
    if (!d.known) {
        std::printf("Stream           not described: %s\n", d.why_unknown.c_str());
        return;
    }
    const Mp3StreamInfo &i = d.info;
    // Built with its leading comma, so the line stays well formed when the first frame gave no
    // valid header and the part is empty.
    const std::string rate = first.valid ? ", " + std::to_string(first.bit_rate) + " kbit/s in the first frame" : "";
    std::printf("Stream           %s %s, %s, %u Hz%s\n", version_name(i.mpeg_version), layer_name(i.layer),
                channel_mode_name(i.channel_mode), i.sample_rate, rate.c_str());
    const std::string source = mode.source.empty() ? "" : " (" + mode.source + ")";
    std::printf("Bit-rate mode    %s%s\n", mode.mode.c_str(), source.c_str());
    if (i.info_frame == INFO_FRAME_NONE) {
        std::printf("Info frame       none\n");
    } else {
        std::string counts = i.info_frames ? std::to_string(i.info_frames) + " frames" : "no frame count";
        counts += i.info_bytes ? ", " + std::to_string(i.info_bytes) + " bytes" : ", no byte count";
        counts += i.info_has_toc ? ", table of contents" : ", no table of contents";
        std::printf("Info frame       %s at offset %lld, %u bytes: %s\n", d.info_frame().c_str(),
                    (long long)d.stream_start(), i.info_frame_length, counts.c_str());
    }
    const std::string encoder = d.encoder();
    // Three cases: a named encoder, a tag whose string could not be read, and no tag. The middle
    // one keeps a present but unreadable tag from being reported as missing.
    std::printf("Encoder          %s\n", !encoder.empty() ? encoder.c_str()
                                         : d.encoder_tag() ? "an encoder tag without a readable encoder string"
                                                           : "not named (no encoder tag)");
    if (c.known) std::printf("Frames           %llu (%s)\n", (unsigned long long)c.frames, c.source.c_str());
    else std::printf("Frames           not counted without reading every frame (mp3probe frames counts them)\n");
    if (i.info_frame == INFO_FRAME_NONE)
        std::printf("Audio starts     offset %lld (the first frame)\n", (long long)d.first_frame_offset());
    else
        std::printf("Audio starts     offset %lld (the %s frame); the first audio frame is at %lld\n",
                    (long long)d.stream_start(), d.info_frame().c_str(), (long long)d.first_frame_offset());
    std::printf("Tags             %s\n", tags_text(d).c_str());
}

std::string created_text(uint32_t flags) {
    std::string how;
    auto add = [&](const char *what) { how += (how.empty() ? "" : ", ") + std::string(what); };
    // Compared with the whole mask, not just tested for non-zero, so that a part of its bits does
    // not count as live.
    if ((flags & CREATE_FLAGS_LIVE) == CREATE_FLAGS_LIVE) add("live");
    if (flags & CREATE_FLAG_NO_TEXT_CONVERSION) add("without text conversion");
    // Reported when the bit is clear, unlike the two above. With readable tags and no other option
    // the text is empty and info_one drops the "Created" line.
    if (!(flags & CREATE_FLAG_READABLE_TAGS)) add("raw tag values");
    return how;
}

// Gathers everything before printing anything, because several steps depend on their order. Both
// output forms then draw on the same values, so a new fact should be computed above the JSON
// branch and added to each form.
int info_one(const Plugin &plugin, const std::string &path, uint32_t flags, const InfoOptions &o) {
    Session session(plugin, path);
    if (const int rc = open_session(session, flags, o.json); rc != EXIT_OK) return rc;
    HostStream &stream = session.stream();
    const Properties p = read_properties(session);
    const std::vector<MetaValue> meta = read_metadata(session);
    // Taken before describe_stream and the playthrough, so that whatever those two read is not
    // counted as work of the open and the queries.
    const HostStats host = stream.stats();  // what the open and the queries took
    const StreamDescription d = describe_stream(session);
    const BitRateMode mode = bit_rate_mode(d);
    Playthrough play(session, plugin.mpeg(), d);
    const Sample first = play.next();
    // Copied now, while the first frame is the latest one delivered; check_frame_count may move
    // play on to the end of the stream. If no frame came, an empty header takes its place.
    const FrameHeader first_header = first.result == RESULT_OK ? play.header() : FrameHeader{};
    const FrameCount count = frame_count(d);
    const Disagreement disagreement = check_frame_count(d, play);
    const Gapless gap = gapless(meta, d);

    if (o.json) {
        Json out;
        out["file"] = utf8_text(path);
        out["size"] = stream.size_known() ? Json(stream.size()) : Json(nullptr);
        out["library"] = utf8_text(plugin.path());
        out["version"] = p.version;
        // A constant, because a failed open has already returned above.
        out["result"] = RESULT_OK;
        out["result_name"] = result_name(RESULT_OK);
        out["live"] = session.live();
        out["text_conversion"] = !(flags & CREATE_FLAG_NO_TEXT_CONVERSION);
        out["readable_tags"] = (flags & CREATE_FLAG_READABLE_TAGS) != 0;
        out["sample_rate"] = u32_json(p.sample_rate);
        out["channels"] = u32_json(p.channels);
        out["bit_rate"] = u32_json(p.bit_rate);
        out["bits_per_sample"] = u32_json(p.bits_per_sample);
        out["movie_duration_us"] = u64_json(p.movie_duration);
        out["movie_duration_source"] = duration_source_key(p.movie_source);
        out["track_duration_us"] = u64_json(p.track_duration);
        out["track_duration_source"] = duration_source_key(p.track_source);
        out["seekable"] = p.seekable.rc == RESULT_OK ? Json(p.seekable.value != 0) : Json(nullptr);
        out["tracks"] = u32_json(p.tracks);
        out["track_type"] = u32_json(p.track_type);
        out["codec"] = u32_json(p.codec);
        out["stream"] = stream_json(d, mode, first_header);
        out["frame_count"] = count.known ? Json(count.frames) : Json(nullptr);
        out["frame_count_source"] = count.known ? Json(count.source) : Json(nullptr);
        out["frame_count_disagrees"] =
            disagreement.found ? Json{{"information_frame", d.info_frames()}, {"file_holds_about", disagreement.file_frames},
                                      {"counted", disagreement.how}, {"text", disagreement_text(d, disagreement)}}
                               : Json(nullptr);
        // Where the count's playthrough skipped bytes, when it ran.
        out["playthrough"] = disagreement.played ? play.json() : Json(nullptr);
        out["gapless"] = gapless_json(gap);
        // Starts as an object so that a file with no metadata entries gives {} and not null.
        Json m = Json::object();
        for (const MetaValue &v : meta) m[v.field->key] = meta_json(v);
        out["metadata"] = m;
        // Only the first answer is looked at, and the key is left out entirely when that answer
        // succeeded.
        if (!meta.empty() && meta[0].answer.result != RESULT_OK)
            out["metadata_result"] = result_name(meta[0].answer.result);
        out["host"] = host_json(host);
        std::printf("%s\n", json_line(out).c_str());
        return EXIT_OK;
    }

    if (stream.size_known())
        std::printf("File             %s (%lld bytes)\n", stream.name().c_str(), (long long)stream.size());
    else
        std::printf("File             %s (length unknown)\n", stream.name().c_str());
    if (const std::string how = created_text(flags); !how.empty()) std::printf("Created          %s\n", how.c_str());
    std::printf("Track duration   %s, %s\n", duration_text(p.track_duration).c_str(),
                duration_source_text(p.track_source, d).c_str());
    if (disagreement.found) std::printf("Note             %s\n", disagreement_text(d, disagreement).c_str());
    // Printed whenever the playthrough ran, even if its count agreed, since the skipped bytes are
    // worth knowing by themselves.
    if (disagreement.played)
        for (const std::string &line : play.text()) std::printf("Delivery         %s\n", line.c_str());
    std::printf("Sample rate      %s\n", u32_text(p.sample_rate, " Hz").c_str());
    std::printf("Channels         %s\n", u32_text(p.channels).c_str());
    std::printf("Bit rate         %s\n", u32_text(p.bit_rate, " bit/s").c_str());
    std::printf("Metadata\n");
    for (const MetaValue &v : meta) {
        const std::string label = std::string(v.field->label) + " (" + std::to_string(v.field->id) + ")";
        std::printf("  %-20s %s\n", label.c_str(), meta_text(v).c_str());
    }
    print_stream(d, mode, count, first_header);
    std::printf("Gapless          %s\n", gapless_text(gap, count).c_str());
    std::printf("Movie duration   %s, %s\n", duration_text(p.movie_duration).c_str(),
                duration_source_text(p.movie_source, d).c_str());
    std::printf("Bits per sample  %s\n", u32_text(p.bits_per_sample).c_str());
    // A query that failed is handed to u32_text with its result, so a failure is not shown as
    // "no".
    std::printf("Seekable         %s\n",
                p.seekable.rc == RESULT_OK ? (p.seekable.value ? "yes" : "no") : u32_text(p.seekable).c_str());
    std::printf("Tracks           %s (type %s, codec %s)\n", u32_text(p.tracks).c_str(),
                u32_text(p.track_type).c_str(), u32_text(p.codec).c_str());
    if (o.verbose) {
        std::printf("Library          %s\n", plugin.path().c_str());
        std::printf("Version          %s\n", p.version.c_str());
        std::printf("Host             %s\n", host_text(host, stream.is_pipe()).c_str());
    }
    return EXIT_OK;
}

}  // namespace

int run_info(const InfoOptions &o, const std::string &library) {
    if (o.files.empty()) return fail(EXIT_USAGE, "info needs at least one FILE; see mp3probe info --help");
    std::string why;
    if (!stdin_usable(o.files, why)) return fail(EXIT_USAGE, why);
    uint32_t flags = tag_flags(o.raw_tags);
    // These options add bits to the tag flags, and the one resulting set is used for every file.
    if (o.no_convert) flags |= CREATE_FLAG_NO_TEXT_CONVERSION;
    if (o.live) flags |= CREATE_FLAGS_LIVE;

    int rc = 0;
    // Loaded once and shared by all files. Each Session lives inside info_one and is gone before
    // the plugin is released at the end of this function.
    auto plugin = load_plugin(library, rc);
    if (!plugin) return rc;
    int worst = EXIT_OK;
    for (size_t i = 0; i < o.files.size(); ++i) {
        if (i && !o.json) std::printf("\n");
        // A file that fails does not stop the ones after it; its code is merged into the exit
        // status, and the remaining files are still reported.
        worst = worst_exit_code(worst, info_one(*plugin, o.files[i], flags, o));
    }
    return worst;
}

}  // namespace probe
