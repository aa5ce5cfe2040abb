/*
 * Builds audio files with external encoders and small scripts, works out from their bytes and
 * ffprobe's packet list what a parser should report, and drives the parser over them. A recipe
 * yields the path of its file, or an empty string when a tool or a base file is lacking, and
 * recipes built on others pass that empty string on. The path then goes two ways: derive() turns
 * it into an Expect, and a Session opens it in the parser and collects samples, durations and seek
 * results to hold against that Expect. Header decoding and tag reading underlie the expectations
 * and use nothing of the parser.
 */
#include "realfiles/realfiles.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace realfiles {

namespace {

// ---------------------------------------------------------------- recipes

std::string lame_cbr128() { return fixtures::lame("rf_lame_cbr128.mp3", "-b 128"); }
// With -t lame writes no Xing or Info frame, so the first frame is already audio and the duration
// has to come from the bit rate or from a scan.
std::string lame_cbr128_notag() { return fixtures::lame("rf_lame_cbr128_notag.mp3", "-b 128 -t"); }
std::string lame_v2() { return fixtures::lame("rf_lame_v2.mp3", "-V 2"); }
std::string lame_v2_notag() { return fixtures::lame("rf_lame_v2_notag.mp3", "-V 2 -t"); }
// Past one minute: the index needs a second minute block.
std::string lame_v2_notag_70s() { return fixtures::lame("rf_lame_v2_notag_70s.mp3", "-V 2 -t", 70); }
// 22.05 kHz is MPEG-2, where a Layer III frame holds 576 samples instead of 1152 and the second
// half of the bit rate table applies.
std::string lame_mpeg2_22k() { return fixtures::lame("rf_lame_mpeg2_22k.mp3", "--resample 22.05 -b 64"); }
// At 16 kbit/s an 8 kHz frame is 144 bytes: too small for lame's Info tag.
std::string lame_mpeg25_8k() { return fixtures::lame("rf_lame_mpeg25_8k_mono.mp3", "-m m -b 16", 10, 8000, 1); }
// At 32 kbit/s and 11025 Hz a frame is 72 * 32000 / 11025 = 208 bytes long.
std::string lame_mpeg25_11k() { return fixtures::lame("rf_lame_mpeg25_11k_mono.mp3", "-m m -b 32", 10, 11025, 1); }
// lame -p writes its Info frame with the protection bit set but the tag at the unprotected offset.
std::string lame_crc_cbr() { return fixtures::lame("rf_lame_crc_cbr.mp3", "-p -b 128"); }
std::string lame_crc_vbr_notag() { return fixtures::lame("rf_lame_crc_vbr_notag.mp3", "-p -V 2 -t"); }
// Layer II has no information tag here: read_info_tag returns an empty one for any layer but III,
// so a constant-rate file gets its duration from its size.
std::string twolame_l2() { return fixtures::twolame("rf_twolame_l2.mp2", "-b 192"); }
std::string ffmpeg_l2_48k() {
    // The mp3 muxer takes only Layer III; Layer II goes out through the raw mp2 muxer.
    if (!fixtures::have_tool("ffmpeg")) return "";
    const std::string wav = fixtures::sine_wav(10, 48000, 2);
    if (wav.empty()) return "";
    return fixtures::make("rf_ffmpeg_l2_48k.mp2",
                          "ffmpeg -nostdin -v error -i '" + wav + "' -c:a mp2 -b:a 128k -f mp2 \"$OUT\"");
}

// Junk without any 0xFF byte (decimal digits and newlines) in front of a file.
std::string with_junk(const std::string &name, const std::string &base, int bytes) {
    // An empty base means that its encoder could not run; passing it on keeps the shell command
    // from running cat on an empty name.
    if (base.empty()) return "";
    return fixtures::make(name, "{ seq 1 1000000 | head -c " + std::to_string(bytes) + "; cat '" + base +
                                    "'; } > \"$OUT\"");
}
// The 4000 bytes of junk leave the first header well inside the first 16384-byte chunk.
std::string junk4k_cbr_notag() { return with_junk("rf_junk4k_cbr_notag.mp3", lame_cbr128_notag(), 4000); }
// The first header occupies bytes 16382..16385: it straddles the first chunk boundary.
std::string junk16k_cbr_notag() { return with_junk("rf_junk16k_cbr_notag.mp3", lame_cbr128_notag(), 16382); }
// The Xing frame starts 84 bytes before the chunk boundary; its tag lies beyond it.
std::string junk16k_v2() { return with_junk("rf_junk16k_v2.mp3", lame_v2(), 16300); }
// The 128 bytes at the end still count in the constant-rate estimate, which takes everything up to
// the end of the file: at 128 kbit/s they add 128 * 8000000 / 128000 = 8000 us.
std::string id3v1_cbr_notag() {
    const std::string base = lame_cbr128_notag();
    if (base.empty()) return "";
    // "TAG", title, artist, album (30 each), year (4), comment (30), genre (1): 128 bytes.
    return fixtures::make("rf_id3v1_cbr_notag.mp3",
                          "{ cat '" + base + "'; printf 'TAG%-30s%-30s%-30s%-4s%-30s\\014' Title Artist Album 2024 "
                          "Comment; } > \"$OUT\"");
}

// ffmpeg's own muxer: an ID3v2 tag, then a Xing/Info frame with a "Lavc" encoder tag.
std::string ffmpeg_mux(const std::string &name, const std::string &codec_args) {
    if (!fixtures::have_tool("ffmpeg")) return "";
    const std::string wav = fixtures::sine_wav(10, 44100, 2);
    if (wav.empty()) return "";
    return fixtures::make(name, "ffmpeg -nostdin -v error -i '" + wav + "' " + codec_args + " -f mp3 \"$OUT\"");
}
std::string ffmpeg_lame_vbr() { return ffmpeg_mux("rf_ffmpeg_lame_vbr.mp3", "-c:a libmp3lame -q:a 2"); }
std::string ffmpeg_shine_cbr() { return ffmpeg_mux("rf_ffmpeg_shine_cbr.mp3", "-c:a libshine -b:a 128k"); }

// An ID3v2.4 tag of some 20 KB (a picture) in front: the first frame lies
// beyond the first chunk, and the tag's bytes are never searched for frames.
std::string id3v2_picture_cbr() {
    const std::string base = lame_cbr128_notag();
    if (base.empty() || !fixtures::have_tool("mutagen")) return "";
    // The picture has 256 * 80 = 20480 bytes, more than a 16384-byte chunk. It contains 0xFF
    // bytes, but each is followed by 0x00, which does not complete a sync.
    return fixtures::make("rf_id3v2_picture_cbr.mp3",
                          "cp '" + base + "' \"$OUT\" && /usr/bin/python3 -c 'import sys\n"
                          "from mutagen.id3 import ID3, APIC, TIT2\n"
                          "t = ID3(); t.add(TIT2(encoding=3, text=\"Title\"))\n"
                          "t.add(APIC(encoding=0, mime=\"image/jpeg\", type=3, desc=\"\", data=bytes(range(256)) * 80))\n"
                          "t.save(sys.argv[1])' \"$OUT\"");
}
// An ID3v2.4 tag with a footer: 10 more bytes to skip than its size field says.
std::string id3v24_footer_vbr() {
    const std::string base = lame_v2();
    if (base.empty()) return "";
    // The text is 6 bytes and its frame 4 + 4 + 2 + 6 = 16, so the size field says 16 while the
    // whole tag takes 10 + 16 + 10 = 36 bytes. Flag 0x10 announces the footer. Sizes below 128
    // read the same in plain and in synchsafe form.
    return fixtures::make("rf_id3v24_footer_vbr.mp3",
                          "/usr/bin/python3 -c 'import sys\n"
                          "text = b\"\\x03Title\"\n"
                          "frame = b\"TIT2\" + bytes([0, 0, 0, len(text)]) + b\"\\0\\0\" + text\n"
                          "size = bytes([0, 0, 0, len(frame)])\n"
                          "tag = b\"ID3\\x04\\x00\\x10\" + size + frame + b\"3DI\\x04\\x00\\x10\" + size\n"
                          "sys.stdout.buffer.write(tag + open(sys.argv[1], \"rb\").read())' '" + base + "' > \"$OUT\"");
}

// lame -V 2 with its Xing frame rewritten in place (the frame keeps its
// length): without the table of contents (flags 0x0B, the fields after it
// moved up, zeros at the end), or with a table whose byte 1 is 0.
std::string xing_variant(const std::string &name, const std::string &edit) {
    const std::string base = lame_v2();
    if (base.empty()) return "";
    // The end offset 417 counts from the start of the file. It fits a tag frame that starts at
    // byte 0 and has 128 kbit/s at 44.1 kHz without padding: 144 * 128000 / 44100 = 417. Other
    // encoder settings in lame_v2 would need another value.
    return fixtures::make(name, "/usr/bin/python3 -c 'import sys\n"
                                "b = bytearray(open(sys.argv[1], \"rb\").read())\n"
                                "t = b.find(b\"Xing\")\n"
                                "end = 417\n" +
                                    edit + "sys.stdout.buffer.write(b)' '" + base + "' > \"$OUT\"");
}
std::string xing_no_toc() {
    // Flags 0x0B keep the frame count, byte count and quality and drop the table. With the tag at
    // byte 36, the 265 bytes from 152 to 417 move down to 52 and 100 zeros fill the gap, so both
    // sides of the slice are 365 bytes and no later frame moves.
    return xing_variant("rf_xing_no_toc_vbr.mp3",
                        "b[t + 7] = 0x0B\n"
                        "rest = b[t + 116:end]\n"
                        "b[t + 16:end] = rest + bytes(end - t - 16 - len(rest))\n");
}
// Byte 1 of the table is 17 bytes into the tag, after name, flags, frame count and byte count.
// Setting it to 0 clears toc_seeking while the frame count stays, so the duration at opening and
// the later one follow different rules.
std::string xing_toc1_zero() { return xing_variant("rf_xing_toc1_zero_vbr.mp3", "b[t + 16 + 1] = 0\n"); }

// Seventeen copies of the 70 s file back to back, cut to an exact size around
// the 6 MiB (6291456 bytes) up to which the movie-duration query scans.
std::string long_vbr(const std::string &name, uint64_t size) {
    const std::string base = lame_v2_notag_70s();
    if (base.empty()) return "";
    // The head command can only shorten, so the exact size depends on the copies being long
    // enough: 6291457 bytes need at least 370086 from each of the seventeen.
    return fixtures::make(name, "for i in $(seq 17); do cat '" + base + "'; done | head -c " + std::to_string(size) +
                                    " > \"$OUT\"");
}
std::string long_vbr_6mib() { return long_vbr("rf_long_vbr_6mib.mp3", 6291456); }
std::string long_vbr_6mib_plus1() { return long_vbr("rf_long_vbr_6mib_plus1.mp3", 6291457); }

// Half an hour of a signal with wandering noise, without an information-tag
// frame: tens of thousands of frames fall on chunk boundaries every way, and
// their bodies hold false syncs. MPEG-1 at 44.1 kHz and MPEG-2 at 22.05 and
// 24 kHz; variable and constant bit rate.
constexpr double kHalfHour = 1800;
// Half an hour at 44.1 kHz is about 1800 * 44100 / 1152 = 68906 frames.
std::string long_vbr_mpeg1() { return fixtures::lame_signal("rf_long_vbr_mpeg1_30m.mp3", "-V 2 -t", kHalfHour, 44100); }
std::string long_vbr_mpeg2() { return fixtures::lame_signal("rf_long_vbr_mpeg2_30m.mp3", "-V 2 -t", kHalfHour, 22050); }
std::string long_cbr_mpeg1() { return fixtures::lame_signal("rf_long_cbr_mpeg1_30m.mp3", "-b 128 -t", kHalfHour, 44100); }
// At 64 kbit/s and 24 kHz a frame is exactly 72 * 64000 / 24000 = 192 bytes, so no padding is
// needed, unlike at 44.1 kHz.
std::string long_cbr_mpeg2() { return fixtures::lame_signal("rf_long_cbr_mpeg2_30m.mp3", "-b 64 -t", kHalfHour, 24000); }

// Long files, used only where their length matters.
const std::vector<Recipe> kLongRecipes = {
    {"long_vbr_6mib", "lame", long_vbr_6mib},
    {"long_vbr_6mib_plus1", "lame", long_vbr_6mib_plus1},
    {"long_vbr_mpeg1_30m", "lame", long_vbr_mpeg1},
    {"long_vbr_mpeg2_30m", "lame", long_vbr_mpeg2},
    {"long_cbr_mpeg1_30m", "lame", long_cbr_mpeg1},
    {"long_cbr_mpeg2_30m", "lame", long_cbr_mpeg2},
};

// The list that recipes() hands out. The long files are kept out of it and can be reached only by
// name, so a suite over all recipes does not build them. Each entry's name also becomes a test
// name.
const std::vector<Recipe> kRecipes = {
    {"lame_cbr128", "lame", lame_cbr128},
    {"lame_cbr128_notag", "lame", lame_cbr128_notag},
    {"lame_vbr_v2", "lame", lame_v2},
    {"lame_vbr_v2_notag", "lame", lame_v2_notag},
    {"lame_vbr_v2_notag_70s", "lame", lame_v2_notag_70s},
    {"lame_mpeg2_22k", "lame", lame_mpeg2_22k},
    {"lame_mpeg25_8k_mono", "lame", lame_mpeg25_8k},
    {"lame_mpeg25_11k_mono", "lame", lame_mpeg25_11k},
    {"lame_crc_cbr", "lame", lame_crc_cbr},
    {"lame_crc_vbr_notag", "lame", lame_crc_vbr_notag},
    {"twolame_layer2", "twolame", twolame_l2},
    {"ffmpeg_layer2_48k", "ffmpeg", ffmpeg_l2_48k},
    {"junk4k_cbr_notag", "lame", junk4k_cbr_notag},
    {"junk16k_cbr_notag", "lame", junk16k_cbr_notag},
    {"junk16k_vbr_v2", "lame", junk16k_v2},
    {"id3v1_cbr_notag", "lame", id3v1_cbr_notag},
    {"ffmpeg_lame_vbr", "ffmpeg", ffmpeg_lame_vbr},
    {"ffmpeg_shine_cbr", "ffmpeg", ffmpeg_shine_cbr},
    {"id3v2_picture_cbr", "lame", id3v2_picture_cbr},
    {"id3v24_footer_vbr", "lame", id3v24_footer_vbr},
    {"xing_no_toc_vbr", "lame", xing_no_toc},
    {"xing_toc1_zero_vbr", "lame", xing_toc1_zero},
};

// ---------------------------------------------------------------- headers

// ISO/IEC 11172-3 and 13818-3 bit rates, kbit/s: [version 1 or 2/2.5][layer - 1][index].
constexpr uint16_t kBitRates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
constexpr uint32_t kRates[3] = {44100, 48000, 32000};

// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a first byte of 0x80
// or more would overflow when shifted by 24.
uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

const std::vector<Recipe> &recipes() { return kRecipes; }

const Recipe &recipe(const std::string &name) {
    for (const Recipe &r : kRecipes)
        if (r.name == name) return r;
    for (const Recipe &r : kLongRecipes)
        if (r.name == name) return r;
    // An unknown name is a mistake in the test code itself, so the program stops at once instead
    // of returning a reference to nothing.
    std::abort();
}

// Keeps the order of the names, and a name given twice appears twice.
std::vector<Recipe> recipes_named(const std::vector<std::string> &names) {
    std::vector<Recipe> out;
    for (const std::string &n : names) out.push_back(recipe(n));
    return out;
}

// GoogleTest accepts only letters, digits and underscores in such a name and needs it to be unique
// within the suite, which binds the names in the recipe tables.
std::string recipe_name(const ::testing::TestParamInfo<Recipe> &info) { return info.param.name; }

// Reads p[0] to p[3], so callers check for four bytes first. On rejection it returns early with
// valid still unset, and the other fields are not to be used. FF F3 40 C0 gives version 1, Layer
// III, 32 kbit/s, 22050 Hz, one channel, 576 samples and a length of 72 * 32000 / 22050 = 104
// bytes.
FrameHeader decode_header(const uint8_t *p) {
    FrameHeader h;
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return h;
    const int version_code = (p[1] >> 3) & 3, layer_code = (p[1] >> 1) & 3;
    const int rate_index = (p[2] >> 2) & 3, bit_index = p[2] >> 4, padding = (p[2] >> 1) & 1;
    if (version_code == 1 || layer_code == 0 || rate_index == 3 || bit_index == 0 || bit_index == 15) return h;
    h.version = version_code == 3 ? 0 : version_code == 2 ? 1 : 2;
    h.layer = 4 - layer_code;
    h.bit_rate = kBitRates[h.version == 0 ? 0 : 1][h.layer - 1][bit_index];
    h.sample_rate = kRates[rate_index] >> h.version;
    h.samples = h.layer == 1 ? 384 : (h.layer == 3 && h.version != 0) ? 576 : 1152;
    h.channels = (p[3] >> 6) == 3 ? 1 : 2;
    if (h.layer == 1)
        h.length = (h.bit_rate * 12000 / h.sample_rate + padding) * 4;
    else
        h.length = h.samples / 8 * h.bit_rate * 1000 / h.sample_rate + padding;
    h.valid = true;
    return h;
}

// Layer III side information lies between the header and the main data, and its size moves the
// tag: 4 + 32 = 36 bytes into an MPEG-1 stereo frame, 4 + 17 = 21 into a mono one. A checksum
// after the header is not counted.
uint32_t side_info_size(const FrameHeader &h) {
    if (h.channels == 1) return h.version == 0 ? 17 : 9;
    return h.version == 0 ? 32 : 17;
}

// Reads a Xing, Info or VBRI tag from the Layer III frame at frame_pos. Each read is bounded by
// the end of the file, not of the frame, and a field that does not fit keeps its default, so a
// file cut inside the tag gives a partly filled result.
InfoTag read_info_tag(const std::vector<uint8_t> &bytes, uint64_t frame_pos) {
    InfoTag t;
    if (frame_pos + 4 > bytes.size()) return t;
    const FrameHeader h = decode_header(&bytes[frame_pos]);
    if (!h.valid || h.layer != 3) return t;
    const uint64_t at = frame_pos + 4 + side_info_size(h);
    auto has = [&](uint64_t off, uint64_t n) { return off + n <= bytes.size(); };
    if (!has(at, 4)) return t;
    const uint8_t *p = &bytes[at];
    if (!std::memcmp(p, "Xing", 4) || !std::memcmp(p, "Info", 4)) {
        if (!has(at, 8)) return t;
        t.xing = true;
        const uint8_t flags = p[7];
        uint64_t c = at + 8;
        if ((flags & 1) && has(c, 4)) t.frames = be32(&bytes[c]), c += 4;
        if ((flags & 2) && has(c, 4)) t.bytes = be32(&bytes[c]), c += 4;
        if ((flags & 4) && has(c, 100)) std::memcpy(t.toc, &bytes[c], 100), t.has_toc = true, c += 100;
        c += 4;  // quality field, skipped whether or not it is flagged
        // The check for 24 bytes covers the name at the start and the delay and padding at offsets
        // 21 to 23.
        if (has(c, 24) && (!std::memcmp(&bytes[c], "LAME", 4) || !std::memcmp(&bytes[c], "Lavf", 4) ||
                           !std::memcmp(&bytes[c], "Lavc", 4))) {
            t.encoder_tag = true;
            const uint32_t v = uint32_t(bytes[c + 21]) << 16 | uint32_t(bytes[c + 22]) << 8 | bytes[c + 23];
            t.delay = int32_t(v >> 12);
            t.padding = int32_t(v & 0xFFF);
            // The 12 bits can hold up to 4095; values above 3000 are replaced by -1, each of the
            // two on its own.
            if (t.delay > 3000) t.delay = -1;
            if (t.padding > 3000) t.padding = -1;
        }
    } else if (!std::memcmp(p, "VBRI", 4) && has(at, 18)) {
        t.vbri = true;
        t.bytes = be32(p + 10);
        t.frames = be32(p + 14);
    }
    return t;
}

// Finds the next delivery position through a buffer of at most 4096 bytes, refilled as the search
// goes, so the result also depends on where the refills fall and when the byte limit is reached. A
// valid header at pos is returned at once; otherwise three chained headers are needed.
int64_t delivery_from(const std::vector<uint8_t> &bytes, uint64_t pos) {
    if (pos + 4 > bytes.size()) return -1;
    if (decode_header(&bytes[pos]).valid) return int64_t(pos);
    const uint64_t start = pos + 4;  // the rejected header is consumed
    uint64_t file = start, total = 0;
    std::vector<uint8_t> buf;
    bool need_data = true;
    // The limit is tested only when new data is wanted, so bytes already buffered are searched to
    // the end. A read that starts at or below 131072 may still carry the total past it by up to
    // 4096 bytes.
    while (!need_data || total <= 131072) {
        if (need_data) {
            const uint64_t n = std::min<uint64_t>(4096 - buf.size(), bytes.size() - file);
            // Nothing can be added at the end of the file, or when an unfinished run already fills
            // all 4096 bytes of the buffer.
            if (n == 0) return -1;
            buf.insert(buf.end(), bytes.begin() + file, bytes.begin() + file + n);
            file += n;
            total += n;
        }
        need_data = true;
        size_t i = 0;
        while (i + 3 < buf.size() && !decode_header(&buf[i]).valid) ++i;
        if (i + 3 >= buf.size()) {
            // The last three bytes are kept, because a header may begin in them and end in the
            // next read. After a full buffer without a header the next read therefore brings 4093
            // bytes.
            buf.erase(buf.begin(), buf.end() - std::min<size_t>(3, buf.size()));
        } else {
            size_t current = i;
            for (int run = 1;; ) {
                const uint32_t length = decode_header(&buf[current]).length;
                // The candidate moves to the front and the run is counted again from it after the
                // refill. The break leaves only the inner loop, with need_data still true.
                if (buf.size() - current < length + 4) {  // the next header is not in yet
                    buf.erase(buf.begin(), buf.begin() + i);
                    break;
                }
                if (!decode_header(&buf[current + length]).valid) {  // dropped: search the rest first
                    // Only the first byte of the failed candidate is discarded, since a true
                    // header may begin anywhere behind it, even inside the frame it claimed.
                    buf.erase(buf.begin(), buf.begin() + i + 1);
                    need_data = false;
                    break;
                }
                current += length;
                // The buffer's first byte sits at start + total - buf.size() in the file. With
                // start 4, 4096 bytes read, all still buffered, and i = 100, the result is 104.
                if (++run == 3) return int64_t(start + total - buf.size() + i);
            }
        }
    }
    return -1;
}

// ---------------------------------------------------------------- expectations

DurationRule Expect::duration_rule() const {
    // The order decides: a usable table makes the tag's frame count authoritative even at a
    // variable rate. Without one, a variable-rate file is scanned although its tag may hold a
    // count, and a constant-rate file uses the count if it is not 0 and its size otherwise.
    if (toc_seeking) return DurationRule::TagFrameCount;
    if (!constant_rate) return DurationRule::ScanCount;
    return tag.frames != 0 ? DurationRule::TagFrameCount : DurationRule::CbrEstimate;
}

uint64_t Expect::scan_duration_us() const {
    // The scan locates a Layer III frame with 4 + side information + 116
    // bytes of data from its header on, or whole, so only a final frame cut
    // shorter than that is not counted.
    uint64_t total = 0;
    for (const Packet &p : packets) {
        // An MPEG-1 stereo frame of 417 bytes needs min(417, 4 + 32 + 116) = 152 of them: cut to
        // 200 bytes it still counts, cut to 100 it does not.
        const uint64_t needs = std::min<uint64_t>(p.header.length, 4 + side_info_size(p.header) + 116);
        if (p.header.layer == 3 && uint64_t(p.pos) + needs > bytes.size()) continue;
        total += p.header.samples;
    }
    return total / sample_rate * 1000000u + total % sample_rate * 1000000u / sample_rate;
}

uint64_t Expect::duration_us() const {
    switch (duration_rule()) {
    case DurationRule::TagFrameCount:
        return uint64_t(tag.frames) * first_header.samples * 1000000u / first_header.sample_rate;
    case DurationRule::CbrEstimate:
        return (bytes.size() - data_begin) * 8000000u / (packets.front().header.bit_rate * 1000u);
    case DurationRule::ScanCount:
        return scan_duration_us();
    }
    return 0;
}

// Differs from duration_us() in trying the tag's frame count first, whatever the bit rate and
// table. A variable-rate file with a count but no table thus has this value at opening and the
// scanned one afterwards.
uint64_t Expect::open_duration_us() const {
    if (tag.frames != 0) return uint64_t(tag.frames) * first_header.samples * 1000000u / first_header.sample_rate;
    if (constant_rate) return (bytes.size() - data_begin) * 8000000u / (packets.front().header.bit_rate * 1000u);
    return 0;  // an estimate from the probe's average bit rate
}

uint32_t Expect::toc_bit_rate() const { return uint32_t(uint64_t(tag.bytes) * 8000000u / duration_us()); }

// Gives the start of packet k in samples; a k beyond the last packet gives the total.
uint64_t Expect::samples_before(size_t k) const {
    uint64_t n = 0;
    for (size_t i = 0; i < k && i < packets.size(); ++i) n += packets[i].header.samples;
    return n;
}

int Expect::packet_at(int64_t pos) const {
    const auto it = std::lower_bound(packets.begin(), packets.end(), pos,
                                     [](const Packet &p, int64_t v) { return p.pos < v; });
    return it != packets.end() && it->pos == pos ? int(it - packets.begin()) : -1;
}

static Expect derive_uncached(const std::string &path);

// Returns a copy, file bytes included, so a caller may change it without touching the cache. The
// path is the only key: a file rewritten during the run keeps its first result.
Expect derive(const std::string &path) {
    // ffprobe is the slow part; every file is asked once per run.
    static std::map<std::string, Expect> cache;
    auto it = cache.find(path);
    if (it == cache.end()) {
        Expect e = derive_uncached(path);
        if (e.packets.empty()) return e;
        it = cache.emplace(path, std::move(e)).first;
    }
    return it->second;
}

static Expect derive_uncached(const std::string &path) {
    Expect e;
    e.path = path;
    e.bytes = testhost::read_file(path);
    const auto &b = e.bytes;
    // A leading ID3v2 tag: header, body (synchsafe size) and an optional footer.
    uint64_t tag_end = 0;
    // Each size byte carries seven bits: 00 00 01 7F means 128 + 127 = 255, so the tag ends at
    // 265, or at 275 with a footer. An end beyond the file leaves the frame search nothing to
    // visit.
    if (b.size() >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3')
        tag_end = 10 + (uint64_t(b[6] & 0x7F) << 21 | uint64_t(b[7] & 0x7F) << 14 | uint64_t(b[8] & 0x7F) << 7 |
                        uint64_t(b[9] & 0x7F)) + ((b[5] & 0x10) ? 10 : 0);
    e.id3v2_size = tag_end;
    // The first frame: tagged, or followed by a header of the same stream.
    bool found = false;
    for (uint64_t i = tag_end; i + 4 <= b.size() && !found; ++i) {
        const FrameHeader h = decode_header(&b[i]);
        if (!h.valid) continue;
        const InfoTag tag = read_info_tag(b, i);
        bool ok = tag.present();
        if (!ok && i + h.length + 4 <= b.size()) {
            const FrameHeader n = decode_header(&b[i + h.length]);
            ok = n.valid && n.version == h.version && n.layer == h.layer && n.sample_rate == h.sample_rate;
        }
        if (!ok) continue;
        found = true;
        e.first_frame = i;
        e.first_header = h;
        e.tag = tag;
        e.tag_frame_length = tag.present() ? h.length : 0;
    }
    if (!found) {
        ADD_FAILURE() << path << ": no frame";
        return e;
    }
    e.data_begin = e.first_frame + e.tag_frame_length;
    for (const fixtures::Packet &p : fixtures::ffprobe_packets(path)) {
        if (e.tag.present() && uint64_t(p.pos) == e.first_frame) e.ffprobe_saw_tag = false;
        // Four bytes must be left at the packet's position, because decode_header reads them right
        // after.
        if (uint64_t(p.pos) < e.data_begin || uint64_t(p.pos) + 4 > b.size()) continue;
        e.packets.push_back({p.pos, p.size, p.pts_time, decode_header(&b[p.pos])});
    }
    if (e.packets.empty()) {
        ADD_FAILURE() << path << ": ffprobe lists no packet";
        return e;
    }
    e.constant_rate = std::all_of(e.packets.begin(), e.packets.end(), [&](const Packet &p) {
        return p.header.bit_rate == e.packets.front().header.bit_rate;
    });
    // The table counts as usable only together with a byte count, as its entries are fractions of
    // that size, and only if its second entry is not 0.
    e.toc_seeking = e.tag.xing && e.tag.bytes != 0 && e.tag.toc[1] != 0;
    e.sample_rate = e.packets.front().header.sample_rate;
    e.channels = e.packets.front().header.channels;
    e.probe = fixtures::ffprobe_stream(path);
    return e;
}

// ---------------------------------------------------------------- session

Session::Session(const std::string &path, const testhost::FileFaults &faults, uint32_t flags)
    : host_(std::make_unique<testhost::Host>(testhost::Host::file(path))) {
    // The faults are installed before the parser is built, so that they already apply to anything
    // it reads while opening.
    host_->faults = faults;
    parser_ = std::make_unique<testhost::Parser>(*host_, flags);
}

Session::Session(std::vector<uint8_t> bytes, const testhost::FileFaults &faults, uint32_t flags)
    : host_(std::make_unique<testhost::Host>(testhost::Host::memory(std::move(bytes)))) {
    host_->faults = faults;
    parser_ = std::make_unique<testhost::Parser>(*host_, flags);
}

// The parser was given a reference to the host, so it has to go first, whatever the order of the
// members.
Session::~Session() { parser_.reset(); }

// Deletes the parser ahead of the destructor to expose the result code. The handle is cleared
// because it no longer refers to a live parser; no other call of the session may follow.
int32_t Session::destroy() {
    const int32_t r = MP3DeleteParser(parser_->handle);
    parser_->handle = nullptr;
    return r;
}

// On any result but RESULT_OK only the result and flags are filled in. The position is worked back
// from the host's: if it stands at 835 after a 418-byte sample, that sample began at 417.
Delivered Session::next() {
    Delivered d;
    const testhost::Sample s = testhost::next_sample(*host_, handle());
    d.result = s.result;
    d.flags = s.flags;
    if (s.result != RESULT_OK) return d;
    d.size = s.size;
    d.time_us = s.time_us;
    d.data = s.data;
    // A delivered frame was the last thing read, whether resynchronised or cut short.
    d.pos = host_->position() - int64_t(s.size);
    return d;
}

// Stops at the limit or at the first result that is not RESULT_OK, which is not added to the
// samples. An end_result of RESULT_OK therefore means that the limit ended the loop, not the
// stream.
std::vector<Delivered> Session::play(size_t limit, int32_t *end_result) {
    std::vector<Delivered> out;
    int32_t r = RESULT_OK;
    while (out.size() < limit) {
        Delivered d = next();
        r = d.result;
        if (r != RESULT_OK) break;
        out.push_back(std::move(d));
    }
    if (end_result) *end_result = r;
    return out;
}

uint64_t Session::track_duration() {
    // Starts from a value no real duration has, so a call that reports success without writing one
    // shows up in the comparison.
    uint64_t d = ~uint64_t(0);
    EXPECT_EQ(MP3ParserGetTrackDuration(handle(), 0, &d), RESULT_OK);
    return d;
}

uint64_t Session::movie_duration() {
    uint64_t d = ~uint64_t(0);
    EXPECT_EQ(MP3ParserGetMovieDuration(handle(), &d), RESULT_OK);
    return d;
}

uint32_t Session::bit_rate() {
    uint32_t v = 0;
    EXPECT_EQ(MP3ParserGetBitRate(handle(), 0, &v), RESULT_OK);
    return v;
}

uint32_t Session::sample_rate() {
    uint32_t v = 0;
    EXPECT_EQ(MP3ParserGetAudioSampleRate(handle(), 0, &v), RESULT_OK);
    return v;
}

uint32_t Session::channels() {
    uint32_t v = 0;
    EXPECT_EQ(MP3ParserGetAudioNumChannels(handle(), 0, &v), RESULT_OK);
    return v;
}

// The time goes in and out: the parser may replace it with the time it actually went to, so
// callers compare the variable afterwards.
int32_t Session::seek(uint64_t &time_us, uint32_t mode) { return MP3ParserSeek(handle(), 0, &time_us, mode); }

// Asks for the size with a null buffer, then fills a buffer of that size. The bytes start as 0xA5
// so that places the export leaves unwritten do not pass for zeros. An index of size 0 skips the
// second call.
std::vector<uint8_t> Session::export_index() {
    uint32_t size = 0;
    EXPECT_EQ(MP3ParserExportIndex(handle(), nullptr, &size), RESULT_OK);
    std::vector<uint8_t> image(size, 0xA5);
    if (size == 0) return image;
    EXPECT_EQ(MP3ParserExportIndex(handle(), image.data(), &size), RESULT_OK);
    return image;
}

::testing::AssertionResult is_file_bytes(const Delivered &d, const std::vector<uint8_t> &bytes) {
    // The sign is tested first, since a negative position would turn into a huge number in the
    // cast. Passing this check is what keeps the comparison below inside the file's bytes.
    if (d.pos < 0 || uint64_t(d.pos) + d.size > bytes.size())
        return ::testing::AssertionFailure() << "sample at " << d.pos << " of " << d.size << " bytes is outside the file";
    if (d.data.size() != d.size || !std::equal(d.data.begin(), d.data.end(), bytes.begin() + d.pos))
        return ::testing::AssertionFailure() << "sample at " << d.pos << " differs from the file's bytes";
    return ::testing::AssertionSuccess();
}

}  // namespace realfiles
