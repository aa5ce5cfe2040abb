// mp3probe index FILE --export OUT | --import IN: the seek index image.
//
// Image layout, native byte order:
//   0 u32 reserved | 4 u32 kind (8 table, 1 table of contents) | 8 u32 interval_ms
//   12 u32 count | 16 u64 duration_us | 24 8 bytes reserved | 32 payload
// Table payload: u32 hour, minute, second of the last entry, 24 zero bytes,
// then minute blocks of 60 u64 file positions (480 bytes) in entry order.
// Table-of-contents payload: the 100 bytes of the first frame's tag.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "probe.h"

namespace probe {

namespace {

constexpr uint32_t IMAGE_HEADER_SIZE = 32;
constexpr uint32_t TABLE_HEADER_SIZE = 36;
constexpr uint32_t MINUTE_BLOCK_SIZE = 60 * 8;

// Reads a native-order 32-bit field and gives 0 when fewer than four bytes are left at the offset,
// so a truncated image never causes a read past its end.
uint32_t u32_at(const std::vector<uint8_t> &b, size_t off) {
    uint32_t v = 0;
    if (off + 4 <= b.size()) std::memcpy(&v, b.data() + off, 4);
    return v;
}

// The 64-bit counterpart of u32_at, with the same zero for a short buffer. The copy through memcpy
// matters here: table entries start at byte 32 + 36 = 68, which is not a multiple of 8, so a cast
// pointer would be misaligned.
uint64_t u64_at(const std::vector<uint8_t> &b, size_t off) {
    uint64_t v = 0;
    if (off + 8 <= b.size()) std::memcpy(&v, b.data() + off, 8);
    return v;
}

// A decoded copy of the image for printing only; the library is always handed the raw bytes. The
// fields keep their zero defaults when the image is too short to hold them.
struct ImageView {
    uint32_t kind = 0, interval_ms = 0, count = 0;
    uint64_t duration_us = 0;
    // Bytes after the 32-byte header. It is 0 both for an image that is just the header and for
    // one shorter than that.
    size_t payload = 0;
    // Table payload.
    bool table = false;
    // Valid only when the table flag is set, as are the entries.
    uint32_t hour = 0, minute = 0, second = 0, blocks = 0;
    std::vector<uint64_t> entries;  // the entries that exist, in order
};

// Decodes without failing: an image shorter than its header yields the all-zero view, and one
// whose table header is cut off yields the common fields alone. Import can therefore still
// describe an image that the library then refuses.
ImageView view_image(const std::vector<uint8_t> &b) {
    ImageView v;
    if (b.size() < IMAGE_HEADER_SIZE) return v;
    v.kind = u32_at(b, 4);
    v.interval_ms = u32_at(b, 8);
    v.count = u32_at(b, 12);
    v.duration_us = u64_at(b, 16);
    v.payload = b.size() - IMAGE_HEADER_SIZE;
    if (v.kind == INDEX_KIND_TABLE && v.payload >= TABLE_HEADER_SIZE) {
        v.table = true;
        v.hour = u32_at(b, IMAGE_HEADER_SIZE);
        v.minute = u32_at(b, IMAGE_HEADER_SIZE + 4);
        v.second = u32_at(b, IMAGE_HEADER_SIZE + 8);
        // Integer division drops a partial block at the end. A payload of 996 bytes gives (996 -
        // 36) / 480 = 2.
        v.blocks = uint32_t((v.payload - TABLE_HEADER_SIZE) / MINUTE_BLOCK_SIZE);
        // The time of the last entry doubles as its index, as the table has one entry per second:
        // 0:01:05 gives 65, which means 66 entries counting the one at 0. The arithmetic is
        // widened first so that large fields do not wrap in 32 bits.
        const uint64_t last = (uint64_t(v.hour) * 60 + v.minute) * 60 + v.second;
        const size_t base = IMAGE_HEADER_SIZE + TABLE_HEADER_SIZE;
        // Stops at the last entry or at the end of the image, whichever comes first. With last =
        // 65 and two blocks, 66 of the 120 slots are taken and the unused tail is left out; with a
        // single block only 60 fit. The size test also keeps a huge hour field from growing the
        // vector beyond what the image holds.
        for (uint64_t k = 0; k <= last && base + (k + 1) * 8 <= b.size(); ++k) v.entries.push_back(u64_at(b, base + k * 8));
    }
    return v;
}

const char *kind_text(uint32_t kind) {
    if (kind == INDEX_KIND_TABLE) return "table";
    if (kind == INDEX_KIND_TOC) return "table of contents";
    return "unknown";
}

// Shared by the text and JSON output, so that both explain a header-only image in the same words.
const char *const NO_PAYLOAD =
    "no payload: the library treats this stream as constant bit rate and seeks in it by arithmetic, so it "
    "keeps no index; the image carries only the duration, and an import refuses an image without a payload";

// Prints the common header line, then at most one detail line. A table image whose payload is
// shorter than the table header matches none of the branches and gets the header line alone.
void print_image(const std::vector<uint8_t> &b, const ImageView &v) {
    std::printf("image: %zu bytes: kind %u (%s), interval %u ms, count %u, duration %s s\n", b.size(), v.kind,
                kind_text(v.kind), v.interval_ms, v.count, seconds_text(v.duration_us).c_str());
    if (v.payload == 0) {
        std::printf("  %s\n", NO_PAYLOAD);
    } else if (v.table) {
        std::printf("  table: last entry %u:%02u:%02u, %u minute block(s), %zu entries", v.hour, v.minute, v.second,
                    v.blocks, v.entries.size());
        // Shows the first four entries, and the next statement adds the last one if there are
        // more. An entry's index is printed as its second, so five entries read 0 s to 3 s, then
        // "... 4 s".
        for (size_t k = 0; k < v.entries.size() && k < 4; ++k)
            std::printf("%s %zu s @ %llu", k ? "," : ":", k, (unsigned long long)v.entries[k]);
        if (v.entries.size() > 4)
            std::printf(", ... %zu s @ %llu", v.entries.size() - 1, (unsigned long long)v.entries.back());
        std::printf("\n");
    } else if (v.kind == INDEX_KIND_TOC) {
        std::printf("  table of contents (%zu bytes):", v.payload);
        // The index stays inside the buffer because the payload size was computed as the buffer
        // size less the header.
        for (size_t i = 0; i < v.payload && i < 10; ++i) std::printf(" %u", b[IMAGE_HEADER_SIZE + i]);
        std::printf("%s\n", v.payload > 10 ? " ..." : "");
    }
}

Json image_json(const std::vector<uint8_t> &b, const ImageView &v) {
    Json o{{"bytes", b.size()},           {"kind", v.kind},   {"kind_name", kind_text(v.kind)},
           {"interval_ms", v.interval_ms}, {"count", v.count}, {"duration_us", v.duration_us},
           {"payload", v.payload}};
    // The note and the table keys are added only where they apply, so a reader of the JSON has to
    // test for them.
    if (v.payload == 0) o["note"] = NO_PAYLOAD;
    if (v.table) {
        o["hour"] = v.hour;
        o["minute"] = v.minute;
        o["second"] = v.second;
        o["minute_blocks"] = v.blocks;
        // The JSON carries the whole table, unlike the text output, which abridges it.
        o["entries"] = v.entries;
    }
    return o;
}

// A few seeks across the file and the sample each one leads to.
Json seeks(Session &session, uint64_t duration, bool json) {
    // Filled in JSON mode only. In text mode each seek is printed as it happens and the array is
    // returned empty.
    Json out = Json::array();
    // Dividing before multiplying keeps the last request from overflowing for any duration, at the
    // cost of a few microseconds: 10 / 4 * 3 gives 6. If the duration is 0, all four requests are
    // seeks to the start.
    for (const uint64_t request : {uint64_t(0), duration / 4, duration / 2, duration / 4 * 3}) {
        // The seek takes the time by address and may change it, so it works on a copy. The JSON
        // reports both the request and the value left in the copy.
        uint64_t t = request;
        const int32_t r = session.api().seek(session.handle(), 0, &t, 0);
        Sample s;
        // The sample starts out with the seek's own result. When the seek fails no sample is read,
        // and the output below shows that failure as the next sample's result.
        s.result = r;
        if (r == RESULT_OK) s = session.next_sample();
        if (json) {
            Json o{{"request_us", request}, {"result", r}, {"target_us", t}};
            if (s.result == RESULT_OK) o["next"] = sample_json(s);
            else o["next_result"] = s.result;
            out.push_back(o);
        } else {
            std::printf("seek %s s: %s, next sample: %s\n", seconds_text(request).c_str(), result_name(r),
                        s.result == RESULT_OK ? sample_text(s).c_str() : result_name(s.result));
        }
    }
    return out;
}

}  // namespace

// Checks the arguments and reads an image to import before it loads the library, so those failures
// cost nothing. Then it opens the session, exports or imports, and ends both ways with the same
// trial seeks.
int run_index(const IndexOptions &opts, const std::string &library) {
    const bool exporting = !opts.export_path.empty(), importing = !opts.import_path.empty();
    // The equality rejects both wrong cases at once: neither option given, and both given.
    if (opts.files.size() != 1 || exporting == importing)
        return fail(EXIT_USAGE, "index needs one FILE and either --export OUT or --import IN; "
                                "see mp3probe index --help");
    std::string why;
    if (!stdin_usable(opts.files, why)) return fail(EXIT_USAGE, why);
    const bool json = opts.json;
    std::vector<uint8_t> image;
    const std::string image_path = exporting ? opts.export_path : opts.import_path;
    if (importing) {
        std::ifstream in(image_path, std::ios::binary);
        if (!in) return fail(EXIT_UNREADABLE, image_path + ": cannot open: " + std::strerror(errno));
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The library takes the image size as a 32-bit number; a larger file would be cut short by
        // the cast in the import call.
        if (image.size() > UINT32_MAX) return fail(EXIT_FAIL, image_path + ": too large for an index image");
    }

    int rc = 0;
    auto plugin = load_plugin(library, rc);
    if (!plugin) return rc;
    Session session(*plugin, opts.files[0]);
    if ((rc = open_session(session, 0, json)) != EXIT_OK) return rc;
    const Api &api = session.api();
    ParserHandle h = session.handle();
    HostStream &stream = session.stream();
    Json o{{"file", utf8_text(stream.path())}, {"action", exporting ? "export" : "import"},
           {"image_file", utf8_text(image_path)}};

    uint64_t duration = 0;
    if (exporting) {
        // Clears the counters so that the reads reported are those of the duration query, not
        // those made while opening. The count is taken before the export calls for the same
        // reason.
        stream.reset_stats();
        const int32_t dr = api.track_duration(h, 0, &duration);
        const uint64_t scan_reads = stream.stats().reads;
        uint32_t size = 0;
        // The export runs in two steps: a call with a null buffer obtains the size, then a second
        // one fills a buffer of that size. The check below covers a failure of either.
        int32_t er = api.export_index(h, nullptr, &size);
        if (er == RESULT_OK) {
            image.assign(size, 0);
            er = api.export_index(h, image.data(), &size);
        }
        if (er != RESULT_OK)
            return fail(EXIT_FAIL, stream.name() + ": the library did not export its index (" +
                                       std::string(result_name(er)) + ")");
        std::ofstream out(image_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
        // Closing flushes the buffered bytes, so a write that fails only at that point still shows
        // in the stream state tested next.
        out.close();
        if (!out) return fail(EXIT_FAIL, image_path + ": cannot write: " + std::strerror(errno));
        const ImageView v = view_image(image);
        if (json) {
            o["duration_result"] = dr;
            o["duration_us"] = duration;
            o["duration_reads"] = scan_reads;
            o["image"] = image_json(image, v);
        } else {
            std::printf("%s: track duration %s s (the query took %llu host reads)\n", stream.name().c_str(),
                        seconds_text(duration).c_str(), (unsigned long long)scan_reads);
            std::printf("wrote %s\n", image_path.c_str());
            print_image(image, v);
        }
    } else {
        const ImageView v = view_image(image);
        stream.reset_stats();
        const int32_t ir = api.import_index(h, image.data(), uint32_t(image.size()));
        const uint64_t import_reads = stream.stats().reads;
        // Asked even if the import was refused, so the output shows the duration and its cost in
        // either case.
        const int32_t dr = api.track_duration(h, 0, &duration);
        // The counter runs on from the import, whose share is subtracted: 3 reads after the import
        // and 10 after this query give 7.
        const uint64_t duration_reads = stream.stats().reads - import_reads;
        if (json) {
            o["image"] = image_json(image, v);
            o["import_result"] = ir;
            o["import_result_name"] = result_name(ir);
            o["import_reads"] = import_reads;
            o["duration_result"] = dr;
            o["duration_us"] = duration;
            o["duration_reads"] = duration_reads;
        } else {
            std::printf("read %s\n", image_path.c_str());
            print_image(image, v);
            std::printf("import: %s, %llu host reads\n", result_name(ir), (unsigned long long)import_reads);
            std::printf("track duration after the import: %s s, %llu host reads\n", seconds_text(duration).c_str(),
                        (unsigned long long)duration_reads);
        }
        // In JSON mode the object is printed before the error return, so a refused import still
        // leaves a complete line on standard output, without the seeks key.
        if (ir != RESULT_OK) {
            if (json) std::printf("%s\n", json_line(o).c_str());
            std::string message = image_path + ": the library refused the image (" + result_name(ir) + ")";
            // Exactly 32 bytes means no payload, the one refusal whose reason is known here, so
            // the message explains it.
            if (image.size() == IMAGE_HEADER_SIZE)
                message += ": it is the header alone, which a constant-bit-rate stream exports; such a stream "
                           "seeks by arithmetic and has no index to import";
            return fail(EXIT_FAIL, message);
        }
    }
    // Uses the duration that the branch taken above obtained, so an export and an import of the
    // same file can be compared seek by seek.
    const Json s = seeks(session, duration, json);
    if (json) {
        o["seeks"] = s;
        std::printf("%s\n", json_line(o).c_str());
    }
    return EXIT_OK;
}

}  // namespace probe
