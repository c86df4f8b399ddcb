#pragma once
// Our standard handles, handed on to a child process: a child of a console or pipe
// writes where we write.
#include <windows.h>

#include "os/win32/handle.hpp"

namespace zarvo::os::win32 {

class InheritedStdHandles {
public:
    InheritedStdHandles()
        : m_in(inheritable(STD_INPUT_HANDLE)), m_out(inheritable(STD_OUTPUT_HANDLE)), m_err(inheritable(STD_ERROR_HANDLE)) {}

    // Puts the handles into `si`; true when the child must inherit handles for them,
    // false when we have none to hand on.
    bool apply(STARTUPINFOW& si) const {
        if (!m_in.get() && !m_out.get() && !m_err.get()) return false;
        si.dwFlags |= STARTF_USESTDHANDLES;
        si.hStdInput = m_in.get();
        si.hStdOutput = m_out.get();
        si.hStdError = m_err.get();
        return true;
    }

private:
    // An inheritable duplicate of one of our standard handles, or null when there is none.
    static HANDLE inheritable(DWORD which) {
        HANDLE h = GetStdHandle(which);
        if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
        HANDLE dup = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
            return nullptr;
        return dup;
    }

    KernelHandle m_in, m_out, m_err;
};

}  // namespace zarvo::os::win32
