#pragma once
// COM for the shell-link routines: each routine initialises COM on its own thread and
// balances that, and every failed call becomes an IoError carrying its HRESULT.
#include <windows.h>
#include <objbase.h>

#include "os/io_error.hpp"

namespace zarvo::os::win32 {

// Initialises COM on the calling thread as a single-threaded apartment without OLE1 DDE.
// The answer says whether the caller must balance it with CoUninitialize: true for
// S_OK and S_FALSE, false when the thread already runs in another apartment mode
// (RPC_E_CHANGED_MODE), in which case the routine goes on in that apartment. Any other
// failure is returned.
IoResult<bool> com_init_result();

// The error of a failed COM call: its HRESULT, the system's message for it and, when the
// failing object left one, the description from the thread's COM error information.
// Call it right after the failing call, before any other COM call replaces that
// information.
IoError hresult_to_error(HRESULT hr);

// Success for a non-negative HRESULT, else hresult_to_error.
IoResult<> check_hresult(HRESULT hr);

// Balances a successful com_init_result when the routine ends, on every path.
class ComScope {
public:
    explicit ComScope(bool balance) : m_balance(balance) {}
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() {
        if (m_balance) CoUninitialize();
    }

private:
    bool m_balance;
};

}  // namespace zarvo::os::win32
