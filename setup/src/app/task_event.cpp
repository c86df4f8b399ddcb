/*
 * Turns a worker's TaskEvent into one compact JSON text and sends it on the channel. float_json
 * takes the float's shortest round-trip digits from to_chars in scientific form, then rearranges
 * them into plain or exponent notation; task_event_json visits the variant and writes "kind" first
 * in every branch, then that branch's members.
 */
#include "app/task_event.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "engine/json_text.hpp"

namespace zarvo {
namespace {

// Plain notation covers a first significant digit from 10^-6 to 10^12.
constexpr int kPlainMinExponent = -6;
constexpr int kPlainMaxExponent = 12;

// Merges the four lambdas into one visitor for std::visit.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

std::string float_json(float value) {
    if (!std::isfinite(value)) return "null";
    // Zero keeps its sign, so -0.0f becomes "-0.0".
    if (value == 0.0f) return std::signbit(value) ? "-0.0" : "0.0";

    // The shortest round-trip digits of the float itself (never widened to double), in
    // scientific form: "[-]d[.ddd]e[+-]xx".
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc()) return "null";
    std::string_view text(buf, static_cast<std::size_t>(end - buf));

    std::string out;
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    // For 1.5e-07: digits "15", and atoi reads "-07" as -7, below the plain range, giving "1.5e-7"
    // with no padded exponent.
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

    if (exponent < kPlainMinExponent || exponent > kPlainMaxExponent) {
        out.push_back(digits.front());
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out += exponent < 0 ? "e-" : "e+";
        out += std::to_string(std::abs(exponent));
        return out;
    }
    // For 0.0025 (2.5e-03): "0." then two zeros then "25" gives "0.0025".
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    // whole counts the digits before the point: 1e+02 pads "1" to "100.0", while 1.25e+01 splits
    // "125" into "12.5".
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, whole);
        out.push_back('.');
        out.append(digits, whole);
    }
    return out;
}

std::string task_event_json(const TaskEvent& event) {
    CompactJsonObject json;
    std::visit(Overloaded{
                   [&](const TaskEvent::Progress& p) {
                       json.string("kind", "progress");
                       json.string("stage", stage_name(p.stage));
                       json.raw("overall", float_json(p.overall));
                   },
                   [&](const TaskEvent::Installed& i) {
                       json.string("kind", "done");
                       json.string("dir", i.dir);
                   },
                   [&](const TaskEvent::Uninstalled& u) {
                       json.string("kind", "done");
                       json.boolean("dataDeleted", u.data_deleted);
                       json.strings("dataErrors", u.data_errors);
                   },
                   [&](const TaskEvent::Failed& f) {
                       json.string("kind", "failed");
                       json.raw("error", f.error.to_json());
                       json.string("key", f.error.key());
                   },
               },
               event.value);
    // finish consumes the builder, so json is not used after this.
    return std::move(json).finish();
}

shell::ShellResult send_task_event(shell::Channel& channel, const TaskEvent& event) {
    return channel.send(task_event_json(event));
}

}  // namespace zarvo
