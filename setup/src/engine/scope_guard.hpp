#pragma once
// Runs a callable when the scope ends, unless released: undo-unless-committed.
#include <utility>

namespace zarvo {

template <class F>
class ScopeGuard {
public:
    explicit ScopeGuard(F f) : m_f(std::move(f)) {}
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ~ScopeGuard() {
        if (m_armed) m_f();
    }
    void release() { m_armed = false; }

private:
    F m_f;
    bool m_armed = true;
};

}  // namespace zarvo
