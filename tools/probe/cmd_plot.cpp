// mp3probe plot FILE -o OUT.svg: the bit rate of every frame over time and a
// histogram of the frames' bit rates, as one standalone SVG file.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "probe.h"

namespace probe {

namespace {

// One delivered frame: its start time and the bit rate from its own header.
struct Point {
    double seconds;
    uint32_t kbps;
};

// Where delivery passed over bytes: the time of the frame after them.
struct Gap {
    double seconds;
    // Both in bytes of the input; they end up in the red line's title and data attributes.
    int64_t offset, length;
};

// The page: two charts one above the other, each with room for its axes.
constexpr double WIDTH = 960, HEIGHT = 760;
// LEFT holds the vertical axis labels and the rotated title, and with RIGHT leaves 960 - 80 - 30 =
// 850 units for the plot.
constexpr double LEFT = 80, RIGHT = 30;
constexpr double LINE_TOP = 90, LINE_HEIGHT = 300;
// The upper chart ends at 90 + 300 = 390. The 90 units from there to 480 hold its tick labels, its
// axis title and the heading of this chart, so moving one chart means checking the other.
constexpr double HIST_TOP = 480, HIST_HEIGHT = 200;
constexpr double PLOT_WIDTH = WIDTH - LEFT - RIGHT;

// Works byte by byte, so an ampersand it writes is not escaped again and multi-byte UTF-8 passes
// through unchanged. Apostrophes are left alone, which is fine in element text and in
// double-quoted attributes.
std::string xml_escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// A step of 1, 2 or 5 times a power of ten that cuts `range` into about `parts`.
double nice_step(double range, int parts) {
    // No range to cut up: 1 keeps log10 away from zero and gives the callers a step they can
    // divide by and count with.
    if (range <= 0) return 1;
    const double raw = range / parts;
    // The power of ten at or below the raw step. For a range of 320 in 5 parts raw is 64 and power
    // 10, so 10, 20 and 50 are too small and the step becomes 100.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * power) return m * power;
    // Normally not reached, because raw lies below ten times power; it covers rounding in log10.
    return 10 * power;
}

// Whole values lose their decimal: 50 prints as "50" and 0.5 as "0.5".
std::string tick_label(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, v == std::floor(v) ? "%.0f" : "%.1f", v);
    return buf;
}

// Collects elements in call order, and SVG paints later elements over earlier ones, so the order
// of calls decides what lies on top. The drawing methods return the object for chaining; the
// document's opening and closing tags are up to the caller, through raw().
class Svg {
public:
    // s is escaped here, but extra goes into the tag as it is, so it must be finished markup that
    // begins with a space.
    Svg &text(double x, double y, const std::string &s, const char *anchor = "start", int size = 12,
              const char *extra = "") {
        out_ << "<text x=\"" << num(x) << "\" y=\"" << num(y) << "\" font-size=\"" << size << "\" text-anchor=\""
             << anchor << "\"" << extra << ">" << xml_escape(s) << "</text>\n";
        return *this;
    }
    Svg &line(double x1, double y1, double x2, double y2, const char *stroke = "#444") {
        out_ << "<line x1=\"" << num(x1) << "\" y1=\"" << num(y1) << "\" x2=\"" << num(x2) << "\" y2=\"" << num(y2)
             << "\" stroke=\"" << stroke << "\"/>\n";
        return *this;
    }
    // For elements that need more attributes than text() and line() offer. Nothing written this
    // way is escaped.
    std::ostringstream &raw() { return out_; }
    std::string str() const { return out_.str(); }

private:
    std::ostringstream out_;
};

// A vertical axis from 0 to `top` over a chart at `y0` of `height`.
void y_axis(Svg &svg, double y0, double height, double top, const std::string &title) {
    svg.line(LEFT, y0, LEFT, y0 + height);
    const double step = nice_step(top, 5);
    // top must be above zero, since v is divided by it. The extra thousandth of a step keeps the
    // last tick when repeated adding leaves v slightly above top.
    for (double v = 0; v <= top + step / 1000; v += step) {
        // SVG's y grows downwards, so values are subtracted from the bottom edge: in a chart at 90
        // of height 300 with top 150, the value 50 lands at 390 - 100 = 290.
        const double y = y0 + height - v / top * height;
        svg.line(LEFT - 5, y, LEFT, y).line(LEFT, y, LEFT + PLOT_WIDTH, y, "#e4e4e4");
        svg.text(LEFT - 8, y + 4, tick_label(v), "end", 11);
    }
    // Turned about the same point the text is anchored to, so the title stays centred on the axis.
    const std::string rotate = " transform=\"rotate(-90 " + num(22) + " " + num(y0 + height / 2) + ")\"";
    svg.text(22, y0 + height / 2, title, "middle", 13, rotate.c_str());
}

void bit_rate_chart(Svg &svg, const std::vector<Point> &points, const std::vector<Gap> &gaps, double duration,
                    double top) {
    // Drawn first so that the grid lines lie beneath the skip marks and the curve.
    y_axis(svg, LINE_TOP, LINE_HEIGHT, top, "bit rate (kbit/s)");
    // A red line where bytes were skipped, with the offset and length as its title.
    for (const Gap &g : gaps) {
        // Time maps linearly to the plot width: 50 s of 200 s is 80 + 0.25 * 850 = 292.5. Duration
        // must not be zero, which render sees to.
        const double x = LEFT + g.seconds / duration * PLOT_WIDTH;
        svg.raw() << "<line class=\"skip\" data-offset=\"" << g.offset << "\" data-length=\"" << g.length
                  << "\" x1=\"" << num(x) << "\" y1=\"" << num(LINE_TOP) << "\" x2=\"" << num(x) << "\" y2=\""
                  << num(LINE_TOP + LINE_HEIGHT) << "\" stroke=\"#d62728\" stroke-width=\"2\"><title>skipped "
                  << g.length << " bytes at offset " << g.offset << "</title></line>\n";
    }
    const double bottom = LINE_TOP + LINE_HEIGHT;
    svg.line(LEFT, bottom, LEFT + PLOT_WIDTH, bottom);
    const double step = nice_step(duration, 10);
    for (double t = 0; t <= duration + step / 1000; t += step) {
        const double x = LEFT + t / duration * PLOT_WIDTH;
        svg.line(x, bottom, x, bottom + 5).text(x, bottom + 18, tick_label(t), "middle", 11);
    }
    svg.text(LEFT + PLOT_WIDTH / 2, bottom + 38, "time (s)", "middle", 13);
    // One point per frame, in delivery order.
    std::ostringstream &o = svg.raw();
    o << "<polyline id=\"bitrate\" fill=\"none\" stroke=\"#1f6fb4\" stroke-width=\"1\" points=\"";
    for (size_t i = 0; i < points.size(); ++i) {
        const double x = LEFT + points[i].seconds / duration * PLOT_WIDTH;
        // With top 150, a frame of 128 kbit/s lies 256 units above the bottom, at y = 134.
        const double y = bottom - points[i].kbps / top * LINE_HEIGHT;
        o << (i ? " " : "") << num(x) << "," << num(y);
    }
    o << "\"/>\n";
}

void histogram(Svg &svg, const std::map<uint32_t, uint64_t> &counts) {
    uint64_t most = 0;
    for (const auto &[kbps, n] : counts) most = std::max(most, n);
    // Rounded up to a whole number of steps so the highest bar fits: 900 frames give a step of 200
    // and a top of 1000.
    const double top = nice_step(double(most), 5) * std::ceil(double(most) / nice_step(double(most), 5));
    y_axis(svg, HIST_TOP, HIST_HEIGHT, top > 0 ? top : 1, "frames");
    const double bottom = HIST_TOP + HIST_HEIGHT;
    svg.line(LEFT, bottom, LEFT + PLOT_WIDTH, bottom);
    // Bars get equal slots in ascending order of bit rate, not places in proportion to it. Five
    // rates give slots of 170 with bars 119 wide. counts must not be empty, which run_plot ensures
    // by returning early when no frame was delivered.
    const double slot = PLOT_WIDTH / double(counts.size());
    size_t i = 0;
    for (const auto &[kbps, n] : counts) {
        const double h = double(n) / (top > 0 ? top : 1) * HIST_HEIGHT;
        const double x = LEFT + slot * double(i) + slot * 0.15;
        svg.raw() << "<rect class=\"bar\" data-kbps=\"" << kbps << "\" data-frames=\"" << n << "\" x=\"" << num(x)
                  << "\" y=\"" << num(bottom - h) << "\" width=\"" << num(slot * 0.7) << "\" height=\"" << num(h)
                  << "\" fill=\"#e08a2c\"><title>" << kbps << " kbit/s: " << n << " frames</title></rect>\n";
        svg.text(LEFT + slot * (double(i) + 0.5), bottom - h - 4, std::to_string(n), "middle", 11);
        svg.text(LEFT + slot * (double(i) + 0.5), bottom + 18, std::to_string(kbps), "middle", 11);
        ++i;
    }
    svg.text(LEFT + PLOT_WIDTH / 2, bottom + 38, "frame bit rate (kbit/s)", "middle", 13);
}

std::string render(const std::string &name, const std::vector<Point> &points, const std::vector<Gap> &gaps,
                   double duration) {
    std::map<uint32_t, uint64_t> counts;
    uint64_t kbits = 0;
    uint32_t highest = 0;
    for (const Point &p : points) {
        ++counts[p.kbps];
        kbits += p.kbps;
        highest = std::max(highest, p.kbps);
    }
    // The duration stays 0 if no header carried a sample rate; 1 keeps the divisions in the chart
    // valid.
    if (duration <= 0) duration = 1;
    const double step = nice_step(highest, 5);
    // A highest rate of 320 gives a step of 100 and a top of 400, and 128 gives 50 and 150.
    const double top = step * std::ceil(highest / step);

    Svg svg;
    svg.raw() << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << WIDTH << "\" height=\"" << HEIGHT
              << "\" viewBox=\"0 0 " << WIDTH << " " << HEIGHT << "\" font-family=\"sans-serif\">\n"
              << "<title>" << xml_escape(name) << ": bit rate</title>\n"
              << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg.text(LEFT, 32, name, "start", 18, " font-weight=\"bold\"");
    char summary[200];
    // The mean gives each frame equal weight, whatever its length in time. The temporary strings
    // behind the c_str() calls last until snprintf returns, so they may be used only within this
    // call.
    std::snprintf(summary, sizeof summary, "%zu frames, %s s, mean frame bit rate %.1f kbit/s, %zu distinct bit rates%s",
                  points.size(), seconds_text(uint64_t(duration * 1e6)).c_str(),
                  points.empty() ? 0.0 : double(kbits) / double(points.size()), counts.size(),
                  gaps.empty() ? "" : (", bytes skipped at " + std::to_string(gaps.size()) + " places (red)").c_str());
    svg.text(LEFT, 54, summary, "start", 13);
    svg.text(LEFT, LINE_TOP - 12, "Bit rate of each frame over time", "start", 14, " font-weight=\"bold\"");
    // If all rates are 0, top is 0 as well, and 1 takes its place as the divisor.
    bit_rate_chart(svg, points, gaps, duration, top > 0 ? top : 1);
    svg.text(LEFT, HIST_TOP - 12, "Frames by bit rate", "start", 14, " font-weight=\"bold\"");
    histogram(svg, counts);
    svg.raw() << "</svg>\n";
    return svg.str();
}

}  // namespace

int run_plot(const PlotOptions &o, const std::string &library) {
    if (o.files.size() != 1 || o.out.empty())
        return fail(EXIT_USAGE, "plot needs one FILE and -o OUT.svg; see mp3probe plot --help");
    std::string why;
    if (!stdin_usable(o.files, why)) return fail(EXIT_USAGE, why);

    int rc = 0;
    auto plugin = load_plugin(library, rc);
    if (!plugin) return rc;
    // Checked before the file is opened, because without this export no frame's bit rate could be
    // read.
    if (!plugin->mpeg().frame_size)
        return fail(EXIT_FAIL, plugin->path() + " exports no Mp3GetFrameSize, which reads a frame's bit rate");
    Session session(*plugin, o.files[0]);
    if ((rc = open_session(session, 0, false)) != EXIT_OK) return rc;

    Playthrough play(session, plugin->mpeg(), describe_stream(session));
    std::vector<Point> points;
    std::vector<Gap> gaps;
    double duration = 0;
    for (Sample s; (s = play.next()).result == RESULT_OK;) {
        const FrameHeader &h = play.header();
        const double at = double(s.time_us) / 1e6;
        // Matches a skip to the frame just delivered: before_sample counts from zero, so 41 fits
        // when delivered() is 42. Without the test the latest skip would be added again for every
        // later frame.
        if (!play.skips().empty() && play.skips().back().before_sample + 1 == play.delivered())
            gaps.push_back({at, play.skips().back().offset, play.skips().back().length});
        points.push_back({at, h.bit_rate});
        // Ends the axis after the last frame and not at its start: 1152 samples at 44100 Hz add
        // about 0.026 s.
        if (h.sample_rate) duration = at + double(h.samples_per_frame) / h.sample_rate;
    }
    if (points.empty()) return fail(EXIT_FAIL, session.stream().name() + ": the library delivered no frame to plot");

    // Only the last path component goes into the picture, so the title does not show directories.
    const std::string name = std::filesystem::path(session.stream().name()).filename().string();
    const std::string svg = render(utf8_text(name), points, gaps, duration);
    // What delivery passed over goes to stderr: standard output may be the picture.
    std::fflush(stdout);
    for (const std::string &line : play.text()) std::fprintf(stderr, "mp3probe: %s: %s\n", o.files[0].c_str(), line.c_str());
    // With "-" the picture is the only thing written to standard output, so the closing "wrote"
    // message is left out here.
    if (o.out == "-") {
        std::fwrite(svg.data(), 1, svg.size(), stdout);
        return EXIT_OK;
    }
    std::ofstream out(o.out, std::ios::binary | std::ios::trunc);
    out << svg;
    // Closed before the test because buffered data may be written only now, and a full disk would
    // otherwise go unnoticed.
    out.close();
    if (!out) return fail(EXIT_FAIL, o.out + ": cannot write: " + std::strerror(errno));
    std::printf("wrote %s (%zu frames)\n", o.out.c_str(), points.size());
    return EXIT_OK;
}

}  // namespace probe
