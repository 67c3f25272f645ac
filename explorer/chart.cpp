/*
 * Draws a Summary as one SVG string by appending finished elements in painting order, so later
 * ones lie over earlier ones. chart_svg sorts the summary's groups into rows by axis and fault,
 * then gives each row two Panels: outcome_bars on the left and latency_lines on the right. Both
 * draw their axes first, and all the drawing functions divide the panel width by the number of
 * groups, which keeps a group's label, bar and points in one column. The helpers only return text
 * and share nothing but the constants.
 */
#include "explorer/chart.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace explorer {

namespace {

// The right panel ends at 560 + 360 = 920, inside the document. The 130 between the panels hold
// the right one's tick labels and its turned y label, which stands 42 left of its axis.
constexpr double kWidth = 960;
// A row's plot starts 36 below the row's top, so it covers 36 to 236 and its axis label stands at
// 266. A taller plot needs a taller row.
constexpr double kRowHeight = 300;
constexpr double kTop = 90;  // below the title and the two rows of the legend
constexpr double kPlotHeight = 200;
constexpr double kLeftPlotX = 70;
constexpr double kRightPlotX = 560;
constexpr double kPlotWidth = 360;

// The order of the entries below is both the stacking order of a bar, from the bottom up, and the
// order of the legend. An outcome without an entry would be missing from both.
struct Series {
    Outcome outcome;
    std::string_view label;
    std::string_view colour;
};

// Colours that stay apart for the colour-blind.
constexpr std::array<Series, 5> kOutcomeSeries{{
    {Outcome::Stream, "by stream", "#4477aa"},
    {Outcome::Hook, "by hook", "#ee7733"},
    {Outcome::Both, "both (violation)", "#cc3311"},
    {Outcome::Neither, "neither (violation)", "#222222"},
    {Outcome::Error, "error", "#aaaaaa"},
}};
// The same values as the Stream and Hook entries above, so that a road keeps its colour in both
// panels; change them together.
constexpr std::string_view kStreamColour = "#4477aa";
constexpr std::string_view kHookColour = "#ee7733";

// `text` as it may stand in an attribute or an element of the SVG document. The chart's texts are
// its own labels, numbers and the faults' names: escaping the markup characters is enough.
std::string xml_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

// `y` is the baseline of the text, not its top. The text is escaped here, so callers pass it raw;
// escaping it beforehand would show the entities.
std::string text_at(double x, double y, std::string_view text, std::string_view anchor = "start",
                    int size = 12) {
    return fmt::format(
        "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"{}\" text-anchor=\"{}\">{}</text>\n", x, y,
        size, anchor, xml_escaped(text));
}

// `extra` goes in unescaped, as whole attributes such as a dash pattern.
std::string line(double x1, double y1, double x2, double y2, std::string_view colour,
                 std::string_view extra = "") {
    return fmt::format(
        "<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\" {}/>\n", x1,
        y1, x2, y2, colour, extra);
}

// A round upper bound for an axis: 1, 2 or 5 times a power of ten.
double nice_ceiling(double value) {
    // The logarithm has no finite result here, and callers divide by the bound, so it must not be
    // 0.
    if (value <= 0) {
        return 1;
    }
    // The power of ten at or below the value. 37 has a log10 of about 1.57, so the power is 10;
    // the steps 10 and 20 are too small and the result is 50.
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double step : {1.0, 2.0, 5.0, 10.0}) {
        if (value <= step * power) {
            return step * power;
        }
    }
    // For a finite value, reached only if rounding in log10 or pow left the power too small.
    return 10 * power;
}

struct Panel {
    double x;
    double y;  // top
    double width;
    double height;
};

// Every axis but HookDelay is taken as the listener's resume, here and in the row titles.
std::string_view axis_label(Axis axis) {
    return axis == Axis::HookDelay ? "hook delay (ms)"
                                   : "listener resumes, after the hook check starts (ms)";
}

// `groups` must not be empty: its size is a divisor and its first entry names the axis. chart_svg
// keeps to this, since a row exists only once a group was found for it.
std::string axes(const Panel& panel, const std::vector<const GroupSummary*>& groups, double y_max,
                 std::string_view y_label, bool percent) {
    std::string svg;
    const double bottom = panel.y + panel.height;
    svg += line(panel.x, bottom, panel.x + panel.width, bottom, "#000");
    svg += line(panel.x, panel.y, panel.x, bottom, "#000");
    for (int tick = 0; tick <= 4; ++tick) {
        const double value = y_max * tick / 4;
        // SVG's y grows downwards, so values are subtracted from the bottom. With y_max 50 and a
        // height of 200, tick 1 stands for 12.5 and lies 50 above the bottom.
        const double y = bottom - panel.height * tick / 4;
        svg += line(panel.x - 4, y, panel.x, y, "#000");
        // No grid line at 0: it would paint grey over the x axis drawn before.
        if (tick > 0) {
            svg += line(panel.x, y, panel.x + panel.width, y, "#ddd");
        }
        svg +=
            text_at(panel.x - 6, y + 4,
                    percent ? fmt::format("{:g}%", value) : fmt::format("{:g}", value), "end", 10);
    }
    const double slot = panel.width / static_cast<double>(groups.size());
    // From 24 groups on the labels are thinned: 30 / 12 = 2 labels every second group. Below 12
    // groups the division gives 0, and the maximum keeps the loop advancing.
    const std::size_t label_every = std::max<std::size_t>(1, groups.size() / 12);
    for (std::size_t i = 0; i < groups.size(); i += label_every) {
        svg += text_at(panel.x + slot * (static_cast<double>(i) + 0.5), bottom + 14,
                       fmt::format("{:g}", groups[i]->point_ms), "middle", 10);
    }
    svg += text_at(panel.x + panel.width / 2, bottom + 30, axis_label(groups.front()->axis),
                   "middle", 11);
    // Written out because text_at takes no transform. The rotation turns about the text's own
    // anchor point, so the label stays centred along the axis.
    svg += fmt::format(
        "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"11\" text-anchor=\"middle\" "
        "transform=\"rotate(-90 {:.1f} {:.1f})\">{}</text>\n",
        panel.x - 42, panel.y + panel.height / 2, panel.x - 42, panel.y + panel.height / 2,
        xml_escaped(y_label));
    return svg;
}

// How many runs each point took, above its bar: where the exploration spent its runs.
std::string run_counts(const Panel& panel, const std::vector<const GroupSummary*>& groups) {
    std::string svg;
    const double slot = panel.width / static_cast<double>(groups.size());
    // The same thinning as in axes, so that each count stands over a labelled point.
    const std::size_t label_every = std::max<std::size_t>(1, groups.size() / 12);
    for (std::size_t i = 0; i < groups.size(); i += label_every) {
        svg += text_at(panel.x + slot * (static_cast<double>(i) + 0.5), panel.y - 3,
                       fmt::format("{}", groups[i]->runs), "middle", 8);
    }
    return svg;
}

std::string outcome_bars(const Panel& panel, const std::vector<const GroupSummary*>& groups) {
    std::string svg = axes(panel, groups, 100, "share of runs", true) + run_counts(panel, groups);
    const double slot = panel.width / static_cast<double>(groups.size());
    // With 9 groups a slot is 360 / 9 = 40 wide and the bar 28, which leaves 6 free on each side.
    // The minimum of 1 keeps bars visible when there are hundreds of groups.
    const double bar = std::max(1.0, slot * 0.7);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const GroupSummary& group = *groups[i];
        double stacked = 0;
        for (const Series& series : kOutcomeSeries) {
            const auto found = group.outcomes.find(series.outcome);
            // An outcome that did not occur gets no element; the test on runs guards the division
            // below.
            if (found == group.outcomes.end() || group.runs == 0) {
                continue;
            }
            const double height =
                panel.height * static_cast<double>(found->second) / static_cast<double>(group.runs);
            // Added before drawing, since a rect is placed by its top edge. Of 20 runs, 15 by
            // stream give a part 150 high that starts 50 below the panel's top; 5 by hook then
            // fill those 50.
            stacked += height;
            svg += fmt::format(
                "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
                "fill=\"{}\"><title>{:g} ms, {}: {} of {}</title></rect>\n",
                panel.x + slot * static_cast<double>(i) + (slot - bar) / 2,
                panel.y + panel.height - stacked, bar, height, series.colour, group.point_ms,
                series.label, found->second, group.runs);
        }
    }
    return svg;
}

// One road and one statistic: the median as a solid line with larger circles, the p99 as a dashed
// one. `y_max` must be above 0 and no less than the largest value, or points leave the panel.
std::string latency_series(const Panel& panel, const std::vector<const GroupSummary*>& groups,
                           double y_max, bool stream, bool p99) {
    const double slot = panel.width / static_cast<double>(groups.size());
    const std::string_view colour = stream ? kStreamColour : kHookColour;
    std::string points;
    std::string marks;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const Latency& latency = stream ? groups[i]->stream_latency : groups[i]->hook_latency;
        const std::optional<double> value = p99 ? latency.p99_ms : latency.median_ms;
        // A group without this value is left out, and the line joins its neighbours straight
        // across the gap.
        if (!value) {
            continue;
        }
        const double x = panel.x + slot * (static_cast<double>(i) + 0.5);
        const double y = panel.y + panel.height - panel.height * *value / y_max;
        points += fmt::format("{:.1f},{:.1f} ", x, y);
        marks += fmt::format(
            "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{}\" fill=\"{}\"><title>{:g} ms, {} {}: "
            "{:.2f} ms</title></circle>\n",
            x, y, p99 ? 2 : 3, colour, groups[i]->point_ms, stream ? "stream" : "hook",
            p99 ? "p99" : "median", *value);
    }
    if (points.empty()) {
        return {};
    }
    // The circles follow the line so that they lie over it. With a single value the line has no
    // length, and the circle alone shows it.
    return fmt::format("<polyline points=\"{}\" fill=\"none\" stroke=\"{}\" {}/>\n", points, colour,
                       p99 ? "stroke-dasharray=\"4 3\"" : "stroke-width=\"2\"") +
           marks;
}

std::string latency_lines(const Panel& panel, const std::vector<const GroupSummary*>& groups) {
    // Both roads share one scale, taken from the p99 values alone. Without any, this stays 0 and
    // nice_ceiling turns it into 1.
    double highest = 0;
    for (const GroupSummary* group : groups) {
        for (const Latency& latency : {group->stream_latency, group->hook_latency}) {
            highest = std::max(highest, latency.p99_ms.value_or(0));
        }
    }
    const double y_max = nice_ceiling(highest);
    std::string svg = axes(panel, groups, y_max, "delivery latency (ms)", false);
    for (const bool stream : {true, false}) {
        for (const bool p99 : {false, true}) {
            svg += latency_series(panel, groups, y_max, stream, p99);
        }
    }
    return svg;
}

std::string legend() {
    std::string svg;
    double x = kLeftPlotX;
    for (const Series& series : kOutcomeSeries) {
        svg += fmt::format("<rect x=\"{:.1f}\" y=\"36\" width=\"12\" height=\"12\" fill=\"{}\"/>\n",
                           x, series.colour);
        svg += text_at(x + 16, 46, series.label, "start", 11);
        // The text's width is not known here, so 7 per character is an estimate: "by stream" has 9
        // characters and moves x on by 93. The row does not wrap.
        x += 30 + 7.0 * static_cast<double>(series.label.size());
    }
    // The second row samples the lines; its dash pattern and width repeat those of latency_series
    // and must change with them.
    x = kLeftPlotX;
    for (const auto& [label, colour, dashed] : {std::tuple{"stream median", kStreamColour, false},
                                                std::tuple{"stream p99", kStreamColour, true},
                                                std::tuple{"hook median", kHookColour, false},
                                                std::tuple{"hook p99", kHookColour, true}}) {
        svg += line(x, 62, x + 18, 62, colour,
                    dashed ? "stroke-dasharray=\"4 3\"" : "stroke-width=\"2\"");
        svg += text_at(x + 22, 66, label, "start", 11);
        x += 40 + 7.0 * std::string_view(label).size();
    }
    return svg;
}

}  // namespace

std::string chart_svg(const Summary& summary) {
    // One row for each sweep and fault, in the summary's order.
    using Row = std::pair<Axis, std::string>;
    // Keeps the order in which the groups first name a row; the map alone would sort by axis and
    // fault.
    std::vector<Row> rows;
    std::map<Row, std::vector<const GroupSummary*>> by_row;
    for (const GroupSummary& group : summary.groups) {
        const Row row{group.axis, group.fault};
        if (std::find(rows.begin(), rows.end(), row) == rows.end()) {
            rows.push_back(row);
        }
        // Points into summary.groups, which stays unchanged during the call.
        by_row[row].push_back(&group);
    }
    // A summary without groups still gets the height of one row, 90 + 300 = 390; two rows give
    // 690.
    const double height =
        kTop + kRowHeight * static_cast<double>(std::max<std::size_t>(1, rows.size()));
    std::string svg = fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0:g}\" height=\"{1:g}\" "
        "viewBox=\"0 0 {0:g} {1:g}\" font-family=\"sans-serif\">\n"
        "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n",
        kWidth, height);
    svg += text_at(kLeftPlotX, 22,
                   fmt::format("Stream and hook race: {} runs, {} violations", summary.runs,
                               summary.violation_count()),
                   "start", 15);
    svg += legend();
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const double top = kTop + kRowHeight * static_cast<double>(index);
        const auto& [axis, fault] = rows[index];
        const auto& groups = by_row[rows[index]];
        // The runs of this row alone; the document's title shows the summary's total.
        std::size_t runs = 0;
        for (const GroupSummary* group : groups) {
            runs += group->runs;
        }
        svg +=
            text_at(kLeftPlotX, top + 24,
                    fmt::format("fault {}: outcome by {} ({} runs)", fault,
                                axis == Axis::HookDelay ? "hook delay" : "listener resume", runs),
                    "start", 13);
        svg += text_at(kRightPlotX, top + 24,
                       fmt::format("fault {}: delivery latency from the start of send", fault),
                       "start", 13);
        svg += outcome_bars(Panel{kLeftPlotX, top + 36, kPlotWidth, kPlotHeight}, groups);
        svg += latency_lines(Panel{kRightPlotX, top + 36, kPlotWidth, kPlotHeight}, groups);
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace explorer
