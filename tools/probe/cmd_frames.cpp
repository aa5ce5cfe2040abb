// mp3probe frames FILE: every sample the library delivers.
#include <cstdio>

#include "probe.h"

namespace probe {

int run_frames(const Args &args, const std::string &library) {
    if (args.positional.size() != 1)
        return fail(EXIT_USAGE, "frames needs exactly one FILE; see mp3probe frames --help");
    const bool json = args.has("json");
    uint64_t limit = UINT64_MAX;
    if (args.has("limit") && !parse_count(args.value("limit"), limit))
        return fail(EXIT_USAGE, "--limit needs a whole number, not \"" + args.value("limit") + "\"");
    const uint32_t flags = args.has("live") ? CREATE_FLAGS_LIVE : 0;

    int rc = 0;
    auto plugin = load_plugin(library, rc);
    if (!plugin) return rc;
    Session session(*plugin, args.positional[0]);
    if ((rc = open_session(session, flags, json)) != EXIT_OK) return rc;
    session.stream().reset_stats();  // count what delivery needs, not the open

    if (json) std::printf("{\"file\":%s,\"samples\":[", json_string(session.stream().path()).c_str());
    else std::printf("%8s %12s %6s %14s %12s  %s\n", "sample", "offset", "size", "time_us", "seconds", "flags");
    uint64_t count = 0, bytes = 0;
    int32_t end = RESULT_OK;
    while (count < limit) {
        const Sample s = session.next_sample();
        if (s.result != RESULT_OK) {
            end = s.result;
            break;
        }
        if (json) std::printf("%s%s", count ? "," : "", sample_json(s).c_str());
        else
            std::printf("%8llu %12lld %6u %14llu %12s  %u (%s)\n", (unsigned long long)count, (long long)s.offset,
                        s.size, (unsigned long long)s.time_us, seconds_text(s.time_us).c_str(), s.flags,
                        flags_text(s.flags).c_str());
        ++count;
        bytes += s.size;
    }
    const HostStats &h = session.stream().stats();
    const bool limited = end == RESULT_OK;
    if (json) {
        JsonObject o;
        o.unum("count", count).unum("bytes", bytes);
        if (limited) o.null("end_result").boolean("limited", true);
        else o.num("end_result", end).str("end_result_name", result_name(end));
        o.unum("host_reads", h.reads).unum("host_preads", h.preads);
        o.unum("buffers_requested", h.buffers_requested).unum("buffers_released", h.buffers_released);
        std::printf("],%s}\n", o.members().c_str());
    } else {
        if (limited) std::printf("stopped after %llu samples (--limit)\n", (unsigned long long)count);
        else std::printf("end: %s (%d) after %llu samples, %llu bytes\n", result_name(end), end,
                         (unsigned long long)count, (unsigned long long)bytes);
        std::printf("host: %llu reads served by %llu preads; %llu buffers requested, %llu given back by the "
                    "library\n",
                    (unsigned long long)h.reads, (unsigned long long)h.preads,
                    (unsigned long long)h.buffers_requested, (unsigned long long)h.buffers_released);
    }
    // A stream that ends for want of memory is a failure of the run, not of the file.
    return end == RESULT_NO_MEMORY ? EXIT_FAIL : EXIT_OK;
}

}  // namespace probe
