#include "support/process_env.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <winternl.h>

#include "os/text.hpp"
#else
#include <fstream>
#include <iterator>
#endif

namespace zarvo::test {
namespace {

#ifdef _WIN32
// Reads the environment block out of the process's memory: the process parameters that
// its PEB points to hold the block's address. Read a page at a time until the block's
// end (an empty entry), since its size field is not kept everywhere.
std::optional<std::string> read_environment_block(std::uint32_t pid) {
    using QueryFn = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    if (!query) return std::nullopt;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!process) return std::nullopt;
    std::optional<std::string> out;
    PROCESS_BASIC_INFORMATION basic{};
    PEB peb{};
    // The environment's address follows the fields that winternl.h declares.
    constexpr std::size_t kEnvironmentOffset = 0x80;
    void* environment = nullptr;
    SIZE_T got = 0;
    if (query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) >= 0 && basic.PebBaseAddress &&
        ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, &got) && peb.ProcessParameters &&
        ReadProcessMemory(process, reinterpret_cast<const char*>(peb.ProcessParameters) + kEnvironmentOffset,
                          &environment, sizeof environment, &got) &&
        environment) {
        std::u16string block;
        const auto* at = static_cast<const char*>(environment);
        for (;;) {
            const std::size_t page = 4096 - reinterpret_cast<std::uintptr_t>(at) % 4096;
            std::u16string chunk(page / 2, u'\0');
            if (!ReadProcessMemory(process, at, chunk.data(), page, &got) || got != page) break;
            block += chunk;
            at += page;
            if (const auto end = block.find(std::u16string_view(u"\0\0", 2)); end != std::u16string::npos) {
                block.resize(end + 1);
                out = text::from_utf16(block);
                break;
            }
        }
    }
    CloseHandle(process);
    return out;
}
#else
std::optional<std::string> read_environment_block(std::uint32_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
#endif

std::vector<std::string> split_entries(std::string_view block) {
    std::vector<std::string> entries;
    for (std::size_t from = 0; from < block.size();) {
        const std::size_t end = block.find('\0', from);
        const std::size_t stop = end == std::string_view::npos ? block.size() : end;
        if (stop > from) entries.emplace_back(block.substr(from, stop - from));
        from = stop + 1;
    }
    return entries;
}

}  // namespace

std::optional<std::vector<std::string>> process_environment(std::uint32_t pid) {
    // A process is listed as soon as its image is mapped; its environment appears a
    // moment later, when its start-up has laid it out.
    for (int i = 0; i < 1000; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::optional<std::string> block = read_environment_block(pid);
        if (block && !block->empty()) return split_entries(*block);
    }
    return std::nullopt;
}

}  // namespace zarvo::test
