#pragma once
// One move-only owner for every kind of Win32 handle: a type names its invalid value
// and how it is closed, and the handle is closed on every path out of its scope.
#include <windows.h>

#include <utility>

namespace zarvo::os::win32 {

template <class Traits>
class UniqueHandle {
public:
    using Raw = typename Traits::Raw;

    UniqueHandle() = default;
    explicit UniqueHandle(Raw raw) : m_raw(raw) {}
    UniqueHandle(UniqueHandle&& other) noexcept : m_raw(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    Raw get() const { return m_raw; }
    explicit operator bool() const { return m_raw != Traits::invalid(); }
    Raw release() { return std::exchange(m_raw, Traits::invalid()); }
    void reset(Raw raw = Traits::invalid()) {
        if (m_raw != Traits::invalid()) Traits::close(m_raw);
        m_raw = raw;
    }

private:
    Raw m_raw = Traits::invalid();
};

struct FileHandleTraits {
    using Raw = HANDLE;
    static Raw invalid() { return INVALID_HANDLE_VALUE; }
    static void close(Raw h) { ::CloseHandle(h); }
};
struct FindHandleTraits {
    using Raw = HANDLE;
    static Raw invalid() { return INVALID_HANDLE_VALUE; }
    static void close(Raw h) { ::FindClose(h); }
};
// Handles that are null when absent: processes, threads, events, mutexes.
struct KernelHandleTraits {
    using Raw = HANDLE;
    static Raw invalid() { return nullptr; }
    static void close(Raw h) { ::CloseHandle(h); }
};
struct LocalMemTraits {
    using Raw = HLOCAL;
    static Raw invalid() { return nullptr; }
    static void close(Raw h) { ::LocalFree(h); }
};

// CreateFileW's handles (INVALID_HANDLE_VALUE when absent).
using FileHandle = UniqueHandle<FileHandleTraits>;
using FindHandle = UniqueHandle<FindHandleTraits>;
using LocalMem = UniqueHandle<LocalMemTraits>;
using KernelHandle = UniqueHandle<KernelHandleTraits>;

}  // namespace zarvo::os::win32
