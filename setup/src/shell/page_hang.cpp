/*
 * Groups unresponsive reports into stretches; a gap over kMaxGap restarts, and a stretch reaching
 * kHangFor ends the page.
 */
#include "shell/page_hang.hpp"

namespace zarvo::shell {

bool PageHangWatch::report_unresponsive(Clock::time_point at) {
    if (!m_stretch || at - m_stretch->last > kMaxGap) {
        m_stretch = Stretch{at, at};
        return false;
    }
    m_stretch->last = at;
    return at - m_stretch->first >= kHangFor;
}

}  // namespace zarvo::shell
