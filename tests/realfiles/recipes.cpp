// The real files of the suite: each recipe encodes (or derives) one file
// into the build tree on first use.
#include "realfiles/realfiles.h"

namespace realfiles {

namespace {

std::string lame_cbr128() { return fixtures::lame("rf_lame_cbr128.mp3", "-b 128"); }
std::string lame_cbr128_notag() { return fixtures::lame("rf_lame_cbr128_notag.mp3", "-b 128 -t"); }
std::string lame_v2() { return fixtures::lame("rf_lame_v2.mp3", "-V 2"); }
std::string lame_v2_notag() { return fixtures::lame("rf_lame_v2_notag.mp3", "-V 2 -t"); }
// Past one minute: the index needs a second minute block.
std::string lame_v2_notag_70s() { return fixtures::lame("rf_lame_v2_notag_70s.mp3", "-V 2 -t", 70); }
// The two channel modes lame writes only when asked: stereo coded as two
// channels, and two independent mono channels (dual channel, mode bits 10).
std::string lame_stereo() { return fixtures::lame("rf_lame_stereo.mp3", "-m s -b 128"); }
std::string lame_dual_channel() { return fixtures::lame("rf_lame_dual_channel.mp3", "-m d -b 128"); }
std::string lame_mpeg2_22k() { return fixtures::lame("rf_lame_mpeg2_22k.mp3", "--resample 22.05 -b 64"); }
// At 16 kbit/s an 8 kHz frame is 144 bytes: too small for lame's Info tag.
std::string lame_mpeg25_8k() { return fixtures::lame("rf_lame_mpeg25_8k_mono.mp3", "-m m -b 16", 10, 8000, 1); }
std::string lame_mpeg25_11k() { return fixtures::lame("rf_lame_mpeg25_11k_mono.mp3", "-m m -b 32", 10, 11025, 1); }
// lame -p writes its Info frame with the protection bit set but the tag at the unprotected offset.
std::string lame_crc_cbr() { return fixtures::lame("rf_lame_crc_cbr.mp3", "-p -b 128"); }
std::string lame_crc_vbr_notag() { return fixtures::lame("rf_lame_crc_vbr_notag.mp3", "-p -V 2 -t"); }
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
    if (base.empty()) return "";
    return fixtures::make(name, "{ seq 1 1000000 | head -c " + std::to_string(bytes) + "; cat '" + base +
                                    "'; } > \"$OUT\"");
}
std::string junk4k_cbr_notag() { return with_junk("rf_junk4k_cbr_notag.mp3", lame_cbr128_notag(), 4000); }
// The first header occupies bytes 16382..16385: it straddles the first chunk boundary.
std::string junk16k_cbr_notag() { return with_junk("rf_junk16k_cbr_notag.mp3", lame_cbr128_notag(), 16382); }
// The Xing frame starts 84 bytes before the chunk boundary; its tag lies beyond it.
std::string junk16k_v2() { return with_junk("rf_junk16k_v2.mp3", lame_v2(), 16300); }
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
    return fixtures::make(name, "/usr/bin/python3 -c 'import sys\n"
                                "b = bytearray(open(sys.argv[1], \"rb\").read())\n"
                                "t = b.find(b\"Xing\")\n"
                                "end = 417\n" +
                                    edit + "sys.stdout.buffer.write(b)' '" + base + "' > \"$OUT\"");
}
std::string xing_no_toc() {
    return xing_variant("rf_xing_no_toc_vbr.mp3",
                        "b[t + 7] = 0x0B\n"
                        "rest = b[t + 116:end]\n"
                        "b[t + 16:end] = rest + bytes(end - t - 16 - len(rest))\n");
}
std::string xing_toc1_zero() { return xing_variant("rf_xing_toc1_zero_vbr.mp3", "b[t + 16 + 1] = 0\n"); }

// Seventeen copies of the 70 s file back to back, cut to an exact size around
// the 6 MiB (6291456 bytes) up to which the movie-duration query scans.
std::string long_vbr(const std::string &name, uint64_t size) {
    const std::string base = lame_v2_notag_70s();
    if (base.empty()) return "";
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
std::string long_vbr_mpeg1() { return fixtures::lame_signal("rf_long_vbr_mpeg1_30m.mp3", "-V 2 -t", kHalfHour, 44100); }
std::string long_vbr_mpeg2() { return fixtures::lame_signal("rf_long_vbr_mpeg2_30m.mp3", "-V 2 -t", kHalfHour, 22050); }
std::string long_cbr_mpeg1() { return fixtures::lame_signal("rf_long_cbr_mpeg1_30m.mp3", "-b 128 -t", kHalfHour, 44100); }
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

const std::vector<Recipe> kRecipes = {
    {"lame_cbr128", "lame", lame_cbr128},
    {"lame_cbr128_notag", "lame", lame_cbr128_notag},
    {"lame_vbr_v2", "lame", lame_v2},
    {"lame_vbr_v2_notag", "lame", lame_v2_notag},
    {"lame_vbr_v2_notag_70s", "lame", lame_v2_notag_70s},
    {"lame_stereo", "lame", lame_stereo},
    {"lame_dual_channel", "lame", lame_dual_channel},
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

}  // namespace

const std::vector<Recipe> &recipes() { return kRecipes; }

const Recipe &recipe(const std::string &name) {
    for (const Recipe &r : kRecipes)
        if (r.name == name) return r;
    for (const Recipe &r : kLongRecipes)
        if (r.name == name) return r;
    std::abort();
}

std::vector<Recipe> recipes_named(const std::vector<std::string> &names) {
    std::vector<Recipe> out;
    for (const std::string &n : names) out.push_back(recipe(n));
    return out;
}

std::string recipe_name(const ::testing::TestParamInfo<Recipe> &info) { return info.param.name; }

}  // namespace realfiles
