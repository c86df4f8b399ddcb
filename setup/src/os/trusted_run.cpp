// What the held program's two forms share: moving and letting go of the handle.
#include "os/trusted_run.hpp"

#include <utility>

namespace zarvo::os {

HeldProgram::HeldProgram(HeldProgram&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_path(std::move(other.m_path)) {}

HeldProgram& HeldProgram::operator=(HeldProgram&& other) noexcept {
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

HeldProgram::~HeldProgram() { close(); }

}  // namespace zarvo::os
