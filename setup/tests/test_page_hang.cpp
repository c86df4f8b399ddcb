// When reports that the page does not answer end the run: only an unbroken stretch of
// them, with no message from the page, long enough.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shell/page_hang.hpp"

namespace zarvo::shell {
namespace {

using std::chrono::milliseconds;

// One event at a time in milliseconds from the start: a report that the page does not
// answer ('r') or a message from the page ('m').
struct Event {
    char kind;
    long long at_ms;
};

struct Case {
    std::string name;
    std::vector<Event> events;
    std::optional<std::size_t> ends_at;  // the index of the report that ends the page
};

// Reports every `step_ms` from `from_ms` up to and including `to_ms`.
std::vector<Event> reports(long long from_ms, long long to_ms, long long step_ms) {
    std::vector<Event> out;
    for (long long t = from_ms; t <= to_ms; t += step_ms) out.push_back({'r', t});
    return out;
}

std::vector<Event> join(std::initializer_list<std::vector<Event>> parts) {
    std::vector<Event> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(PageHangWatch, EndsOnlyAfterAnUnbrokenStretchOfReports) {
    const std::vector<Case> cases = {
        {"one report", {{'r', 0}}, std::nullopt},
        {"reports every 5 s end at 30 s", reports(0, 30'000, 5'000), 6},
        {"29.999 s of reports is not yet enough", join({reports(0, 25'000, 5'000), {{'r', 29'999}}}), std::nullopt},
        {"gaps of exactly 10 s keep the stretch", reports(0, 30'000, 10'000), 3},
        {"a gap over 10 s starts over",
         join({reports(0, 20'000, 5'000), reports(30'001, 60'001, 5'000)}), 11},
        {"a message starts over",
         join({reports(0, 25'000, 5'000), {{'m', 27'000}}, reports(30'000, 60'000, 5'000)}), 13},
        {"a message between the last two reports",
         join({reports(0, 25'000, 5'000), {{'m', 29'000}}, {{'r', 30'000}}}), std::nullopt},
        {"hesitations minutes apart", join({reports(0, 6'000, 3'000), reports(300'000, 306'000, 3'000)}),
         std::nullopt},
        {"hesitations of 20 s separated by 11 s",
         join({reports(0, 20'000, 5'000), reports(31'000, 51'000, 5'000), reports(62'000, 82'000, 5'000)}),
         std::nullopt},
        {"messages before the first report change nothing",
         join({{{'m', 0}, {'m', 1'000}}, reports(2'000, 32'000, 5'000)}), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageHangWatch watch;
        const PageHangWatch::Clock::time_point start{};
        std::optional<std::size_t> ended;
        for (std::size_t i = 0; i < c.events.size() && !ended; ++i) {
            const Event& e = c.events[i];
            if (e.kind == 'm') {
                watch.page_answered();
            } else if (watch.report_unresponsive(start + milliseconds(e.at_ms))) {
                ended = i;
            }
        }
        EXPECT_EQ(ended, c.ends_at);
    }
}

}  // namespace
}  // namespace zarvo::shell
