// Held programs and Authenticode on Windows: the file is opened shared for reading only,
// so that while it is held nobody can write, rename or delete it, and the signature
// check and the start both find exactly the bytes that were downloaded.
#include "os/trusted_run.hpp"

#include <windows.h>
// After windows.h, which they need.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <utility>

#include "os/text.hpp"
#include "os/win32/command_line.hpp"
#include "os/win32/handle.hpp"
#include "os/win32/std_handles.hpp"
#include "os/win32/wide.hpp"

namespace zarvo::os {
namespace {

using File = win32::UniqueHandle<win32::FileHandleTraits>;
using Kernel = win32::UniqueHandle<win32::KernelHandleTraits>;

// Reads the thread's last error at the moment of the call, so it must come straight after the
// failing call, before any other call can overwrite it.
IoError last_error() { return IoError::from_os(static_cast<std::int32_t>(GetLastError())); }

// WINTRUST_DATA as current systems define it, ending with the signature settings
// pointer that MinGW's header lacks; that pointer stays null.
struct WintrustData {
    WINTRUST_DATA data;
    void* signature_settings;
};
// The build fails if a header lays these structures out differently; WintrustData's cbStruct is
// set from its own size, so the verifier also reads the trailing pointer, which
// value-initialisation leaves null.
static_assert(sizeof(WINTRUST_FILE_INFO) == 32);
static_assert(sizeof(WintrustData) == 88);
static_assert(sizeof(CERT_CHAIN_POLICY_PARA) == 16);
static_assert(sizeof(CERT_CHAIN_POLICY_STATUS) == 24);

}  // namespace

// OPEN_EXISTING makes a missing file fail rather than be created. The share mode admits only
// readers, so the open also fails while another handle already has the file open for writing.
IoResult<HeldProgram> HeldProgram::hold(std::string_view path) {
    const std::wstring wide = win32::to_wide(path);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return io_fail(last_error());
    return HeldProgram(reinterpret_cast<std::intptr_t>(h), std::string(path));
}

// Safe to call twice: -1 marks the handle as already closed.
void HeldProgram::close() {
    if (m_handle != -1) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
}

// Naming the application explicitly means the file is not searched for on the path. The kernel
// guards close the process and thread handles on every return. The exit code keeps its bits, so a
// child that exits with -1 reports 4294967295.
IoResult<std::uint32_t> HeldProgram::run_and_wait(std::span<const std::string> args) {
    const std::wstring app = win32::to_wide(m_path);
    std::wstring line = win32::build_command_line(app, args);

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    const win32::InheritedStdHandles std_handles;
    const BOOL inherit = std_handles.apply(si) ? TRUE : FALSE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr, &si, &pi))
        return io_fail(last_error());
    const Kernel process(pi.hProcess);
    const Kernel thread(pi.hThread);
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return io_fail(last_error());
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return io_fail(last_error());
    return static_cast<std::uint32_t>(code);
}

// Kept in one heap object because trust.data.pFile points at file, and file.pcwszFilePath points
// into path; moving these members would leave those pointers dangling.
struct AuthenticodeCheck::State {
    std::wstring path;
    WINTRUST_FILE_INFO file{};
    WintrustData trust{};
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG status = 0;
    CRYPT_PROVIDER_SGNR* signer = nullptr;
    CRYPT_PROVIDER_CERT* certificate = nullptr;
};

// Verification runs here and leaves its state open in hWVTStateData for find_signer; the
// destructor closes it. INVALID_HANDLE_VALUE as the window, together with WTD_UI_NONE, keeps the
// check from showing any interface.
AuthenticodeCheck::AuthenticodeCheck(const HeldProgram& program) : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    // The check opens the file by its name; the held handle keeps that name on the
    // bytes that were downloaded.
    s.path = win32::to_wide(program.path());
    s.file.cbStruct = sizeof(WINTRUST_FILE_INFO);
    s.file.pcwszFilePath = s.path.c_str();
    s.trust.data.cbStruct = sizeof(WintrustData);
    s.trust.data.dwUIChoice = WTD_UI_NONE;
    s.trust.data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    s.trust.data.dwUnionChoice = WTD_CHOICE_FILE;
    s.trust.data.pFile = &s.file;
    s.trust.data.dwStateAction = WTD_STATEACTION_VERIFY;
    s.status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &s.action, &s.trust.data);
}

AuthenticodeCheck::~AuthenticodeCheck() {
    // Releases the state that the verification left, whatever it found.
    m_state->trust.data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &m_state->action, &m_state->trust.data);
}

// Zero means the signature verified; failure codes are passed through bit for bit.
std::uint32_t AuthenticodeCheck::status() const { return static_cast<std::uint32_t>(m_state->status); }

// Must follow the constructor's verification. It stores the first signer and the certificate at
// index 0 of that signer's chain; until it finds them, signer_name returns empty and
// chains_to_microsoft_root returns false.
AuthenticodeCheck::SignerLookup AuthenticodeCheck::find_signer() {
    State& s = *m_state;
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(s.trust.data.hWVTStateData);
    if (provider == nullptr) return SignerLookup::no_provider_data;
    s.signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (s.signer == nullptr) return SignerLookup::no_signer;
    s.certificate = WTHelperGetProvCertFromChain(s.signer, 0);
    if (s.certificate == nullptr) return SignerLookup::no_certificate;
    return SignerLookup::found;
}

// The count includes the terminating NUL, hence count - 1. A name longer than the buffer comes
// back cut short.
std::string AuthenticodeCheck::signer_name() const {
    if (m_state->certificate == nullptr || m_state->certificate->pCert == nullptr) return {};
    wchar_t buf[256] = {};
    const DWORD count =
        CertGetNameStringW(m_state->certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buf, 256);
    if (count == 0) return {};
    return win32::from_wide_lossy(std::wstring_view(buf, count - 1));
}

// The call's return only says whether the policy could be checked at all; whether the chain passed
// is in dwError, where 0 means it ends at an accepted Microsoft root, with the application root
// also accepted because of the flag.
bool AuthenticodeCheck::chains_to_microsoft_root() const {
    if (m_state->signer == nullptr || m_state->signer->pChainContext == nullptr) return false;
    CERT_CHAIN_POLICY_PARA para{};
    para.cbSize = sizeof(para);
    para.dwFlags = MICROSOFT_ROOT_CERT_CHAIN_POLICY_CHECK_APPLICATION_ROOT_FLAG;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof(status);
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_MICROSOFT_ROOT, m_state->signer->pChainContext, &para,
                                          &status))
        return false;
    return status.dwError == 0;
}

}  // namespace zarvo::os
