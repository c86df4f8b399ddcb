// The parts of the named-object service that are the same on both builds: moving a
// NamedEvent and ending its life; only closing the event differs.
#include "os/sync.hpp"

#include <utility>

namespace zarvo::os {

NamedEvent::NamedEvent(NamedEvent&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_path(std::move(other.m_path)) {}

NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept {
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

NamedEvent::~NamedEvent() { close(); }

}  // namespace zarvo::os
