// mp3probe seek FILE T [T ...]: where seeks land.
#include <cstdio>

#include "probe.h"

namespace probe {

int run_seek(const Args &args, const std::string &library) {
    if (args.positional.size() < 2)
        return fail(EXIT_USAGE, "seek needs a FILE and at least one time; see mp3probe seek --help");
    std::vector<uint64_t> times;
    for (size_t i = 1; i < args.positional.size(); ++i) {
        uint64_t t = 0;
        if (!parse_time(args.positional[i], t))
            return fail(EXIT_USAGE, "\"" + args.positional[i] +
                                        "\" is not a time: give seconds (12.5) or microseconds (12500000us)");
        times.push_back(t);
    }
    uint64_t mode = 0;
    if (args.has("mode") && (!parse_count(args.value("mode"), mode) || mode > UINT32_MAX))
        return fail(EXIT_USAGE, "--mode needs a whole number, not \"" + args.value("mode") + "\"");
    const bool json = args.has("json");

    int rc = 0;
    auto plugin = load_plugin(library, rc);
    if (!plugin) return rc;
    Session session(*plugin, args.positional[0]);
    if ((rc = open_session(session, 0, json)) != EXIT_OK) return rc;
    const Api &api = session.api();

    U64Answer duration;
    if (!args.has("no-index")) duration.rc = api.track_duration(session.handle(), 0, &duration.value);
    else duration.rc = api.movie_duration(session.handle(), &duration.value);

    if (json) std::printf("{\"file\":%s,\"mode\":%llu,", json_string(session.stream().path()).c_str(),
                          (unsigned long long)mode);
    else std::printf("%s: duration %s%s\n", session.stream().path().c_str(), duration_text(duration).c_str(),
                     args.has("no-index") ? " (movie duration; no track-duration query)" : "");
    if (json) {
        JsonObject d;
        if (duration.rc == RESULT_OK) d.unum("duration_us", duration.value);
        else d.null("duration_us");
        d.boolean("index_query", !args.has("no-index"));
        std::printf("%s,\"seeks\":[", d.members().c_str());
    }

    for (size_t i = 0; i < times.size(); ++i) {
        uint64_t t = times[i];
        const int32_t r = api.seek(session.handle(), 0, &t, uint32_t(mode));
        Sample next;
        next.result = RESULT_END_OF_STREAM;
        if (r == RESULT_OK) next = session.next_sample();
        if (json) {
            JsonObject o;
            o.unum("request_us", times[i]).num("result", r).str("result_name", result_name(r));
            o.unum("target_us", t);
            if (r == RESULT_OK && next.result == RESULT_OK) o.raw("next", sample_json(next));
            else if (r == RESULT_OK) o.num("next_result", next.result).str("next_result_name", result_name(next.result));
            std::printf("%s%s", i ? "," : "", o.done().c_str());
            continue;
        }
        std::printf("seek %s s (%llu us), mode %llu: %s, target %llu us (%s s)\n", seconds_text(times[i]).c_str(),
                    (unsigned long long)times[i], (unsigned long long)mode, result_name(r), (unsigned long long)t,
                    seconds_text(t).c_str());
        if (r != RESULT_OK) {
            if (r == RESULT_END_OF_STREAM) std::printf("  refused: the target lies beyond the duration\n");
            continue;
        }
        if (next.result == RESULT_OK) std::printf("  next sample: %s\n", sample_text(next).c_str());
        else std::printf("  next sample: %s (%d)\n", result_name(next.result), next.result);
    }
    if (json) std::printf("]}\n");
    return EXIT_OK;
}

}  // namespace probe
