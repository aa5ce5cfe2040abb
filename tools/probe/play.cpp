/*
 * Pulls samples from a session one at a time and notes where the stream did not run on evenly:
 * gaps between frames, a frame cut short, early end-of-stream answers and bytes after the last
 * frame. The constructor works out where the audio should start and end, next() checks each sample
 * against that, and the reports read what it gathered. Trailing bytes show up only once next() has
 * returned something other than RESULT_OK.
 */
#include "play.h"

namespace probe {

Playthrough::Playthrough(Session &session, const MpegLayer &mpeg, const StreamDescription &d)
    : session_(session), mpeg_(mpeg) {
    HostStream &stream = session.stream();
    if (d.known) {
        expected_ = d.first_frame_offset();
        end_ = d.audio_end();
        // An ID3v1 record ends the file, and the audio before it.
        constexpr int64_t ID3V1_BYTES = 128;
        // The record is taken off only when end_ is the file size, so an end that already stops
        // before it is not shortened twice: 10000 of 10000 becomes 9872.
        if (d.info.has_id3v1 && end_ >= ID3V1_BYTES && stream.size_known() && end_ == stream.size()) end_ -= ID3V1_BYTES;
    }
    if (end_ < 0 && stream.size_known() && stream.size() > 0) end_ = stream.size();
}

Sample Playthrough::next() {
    // Once ended, the final result is repeated and the session is not asked again.
    if (ended_) {
        Sample s;
        s.result = end_result_;
        return s;
    }
    HostStream &stream = session_.stream();
    for (;;) {
        const int64_t before = stream.position();
        Sample s = session_.next_sample();
        if (s.result == RESULT_OK) {
            header_ = decode_header(mpeg_, s.header);
            // With expected_ 1000, a sample at 1400 and 7 delivered, the entry is {1000, 400, 7}.
            // delivered_ is read before it is raised, so it is the zero-based index of the sample
            // after the gap.
            if (expected_ >= 0 && s.offset > expected_)
                skips_.push_back({expected_, s.offset - expected_, delivered_});
            // Only the end of the file cuts a frame short; a later frame would mean the host's Size lied.
            if (header_.valid && s.size < header_.length) cut_ = {true, s.offset, s.size, header_.length};
            expected_ = last_end_ = s.offset + int64_t(s.size);
            ++delivered_;
            return s;
        }
        // Damage longer than one resynchronisation searches ends the call,
        // not the stream: the position tells. A call that did not move it
        // would only answer the same again.
        const int64_t at = stream.position();
        // expected_ stays as it was over a retry, so the next sample, if one comes, records the
        // damaged stretch as a skip.
        if (s.result == RESULT_END_OF_STREAM && end_ >= 0 && at < end_ && at > before) {
            ++resumed_;
            continue;
        }
        ended_ = true;
        end_result_ = s.result;
        return s;
    }
}

uint64_t Playthrough::skipped_bytes() const {
    uint64_t n = 0;
    // next() records only gaps longer than zero, so the cast can't wrap. Trailing bytes are not
    // part of this sum.
    for (const Skip &s : skips_) n += uint64_t(s.length);
    return n;
}

Skip Playthrough::trailing() const {
    // A last sample ending at 9000 with end_ at 9872 gives offset 9000 and length 872.
    if (!ended_ || end_ < 0 || last_end_ < 0 || last_end_ >= end_) return Skip{};
    return {last_end_, end_ - last_end_, delivered_};
}

Json Playthrough::json() const {
    Json skipped = Json::array();
    for (const Skip &s : skips_)
        skipped.push_back(Json{{"offset", s.offset}, {"length", s.length}, {"before_sample", s.before_sample}});
    const Skip tail = trailing();
    return Json{{"skipped", skipped},
                {"skipped_bytes", skipped_bytes()},
                {"resumed", resumed_},
                {"cut_last_frame", cut_.present ? Json{{"offset", cut_.offset}, {"size", cut_.size},
                                                       {"length", cut_.length}}
                                                : Json(nullptr)},
                {"trailing", tail.length ? Json{{"offset", tail.offset}, {"length", tail.length}} : Json(nullptr)},
                {"damaged", damaged()}};
}

std::vector<std::string> Playthrough::text() const {
    // The list stays empty when there is nothing to report.
    std::vector<std::string> out;
    for (const Skip &s : skips_)
        out.push_back("skipped " + std::to_string(s.length) + " bytes at offset " + std::to_string(s.offset) +
                      " (before sample " + std::to_string(s.before_sample) + ")");
    if (resumed_)
        out.push_back("played on after " + std::to_string(resumed_) + " end-of-stream answer" +
                      (resumed_ == 1 ? "" : "s") + " short of the end of the audio");
    if (cut_.present)
        out.push_back("the last frame, at offset " + std::to_string(cut_.offset) + ", is cut short: " +
                      std::to_string(cut_.size) + " of its " + std::to_string(cut_.length) + " bytes");
    const Skip tail = trailing();
    if (tail.length)
        out.push_back(std::to_string(tail.length) + " bytes after the last frame, at offset " +
                      std::to_string(tail.offset) + ", hold no frame");
    return out;
}

}  // namespace probe
