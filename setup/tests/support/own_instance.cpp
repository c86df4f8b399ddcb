#include "support/own_instance.hpp"

#include <gtest/gtest.h>

#include "app/instance.hpp"
#include "os/env.hpp"

#ifdef _WIN32
#include <windows.h>

#include "os/win32/wide.hpp"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "os/posix/sim.hpp"
#endif

namespace zarvo::test {
namespace {

// What the setup takes as a plain name: gtest's names may hold '/' (parameterised
// tests), and a long test name is cut so that the process id always fits.
std::string plain_test_name() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "no-test";
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        if (!plain) c = '_';
    }
    const std::string pid = "-" + std::to_string(os::current_process_id());
    constexpr std::size_t kLimit = 100;
    if (name.size() + pid.size() > kLimit) name.resize(kLimit - pid.size());
    return name + pid;
}

}  // namespace

HeldMutex::HeldMutex(std::string_view name) {
#ifdef _WIN32
    HANDLE h = CreateMutexW(nullptr, FALSE, os::win32::to_wide(name).c_str());
    m_held = h != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
    m_handle = h;
#else
    // The twin's form of a named mutex: a file below the sim root's objects, held with flock.
    const std::optional<std::filesystem::path> file = os::sim::object_path(name);
    if (!file) return;
    std::error_code ec;
    std::filesystem::create_directories(file->parent_path(), ec);
    m_fd = ::open(file->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    m_held = m_fd >= 0 && flock(m_fd, LOCK_EX | LOCK_NB) == 0;
#endif
}

void HeldMutex::release() {
#ifdef _WIN32
    if (m_handle != nullptr) CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
#else
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
#endif
    m_held = false;
}

OwnInstance::OwnInstance() : m_name(plain_test_name()), m_holder(std::string(kTestInstanceHolderPrefix) + m_name) {
    EXPECT_TRUE(m_holder.held()) << "the holder of " << m_name << " exists already";
}

EnvChange OwnInstance::env() const { return {std::string(kTestInstanceVariable), m_name}; }

std::string OwnInstance::lock_name() const { return instance_mutex_name(SetupContext{}, m_name); }

}  // namespace zarvo::test
