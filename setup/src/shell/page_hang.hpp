#pragma once
// When a page that does not answer counts as gone. The web engine reports a page that
// does not answer again and again, every few seconds, for as long as it stays so; a
// busy machine can cause a report too. One report, or a few spread over minutes, is a
// page that hesitated: the run goes on. Only reports that keep coming, each soon after
// the one before, for a long stretch with no message from the page, end it.
#include <chrono>
#include <optional>

namespace zarvo::shell {

class PageHangWatch {
public:
    using Clock = std::chrono::steady_clock;
    // A report later than this after the one before starts a new stretch.
    static constexpr std::chrono::seconds kMaxGap{10};
    // A stretch of reports this long ends the page.
    static constexpr std::chrono::seconds kHangFor{30};

    // Notes a report that the page does not answer, made at `at` (reports come in order
    // of time). True when the page is to be taken as gone: this report ends a stretch of
    // at least `kHangFor`, each report within `kMaxGap` of the one before, with no
    // message from the page since the first.
    bool report_unresponsive(Clock::time_point at);

    // The page posted a message: it answers, and the next report starts over.
    void page_answered() { m_stretch.reset(); }

private:
    struct Stretch {
        Clock::time_point first;
        Clock::time_point last;
    };
    std::optional<Stretch> m_stretch;
};

}  // namespace zarvo::shell
