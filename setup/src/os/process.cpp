// The parts of the process service that are the same on both builds: moving a Process
// and ending its life; only closing its handle differs.
#include "os/process.hpp"

#include <utility>

namespace zarvo::os {

Process::Process(Process&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)),
      m_pid(std::exchange(other.m_pid, 0)),
      m_ended(std::exchange(other.m_ended, false)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, -1);
        m_pid = std::exchange(other.m_pid, 0);
        m_ended = std::exchange(other.m_ended, false);
    }
    return *this;
}

Process::~Process() { close(); }

}  // namespace zarvo::os
