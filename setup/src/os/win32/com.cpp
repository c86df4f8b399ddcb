// COM initialisation and the errors of failed COM calls.
#include "os/win32/com.hpp"

#include <oleauto.h>
#include <objbase.h>

#include <string>

#include "os/text.hpp"

namespace zarvo::os::win32 {

IoResult<bool> com_init_result() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (hr == RPC_E_CHANGED_MODE) return false;
    if (FAILED(hr)) return io_fail(hresult_to_error(hr));
    return true;
}

IoError hresult_to_error(HRESULT hr) {
    std::string description;
    IErrorInfo* info = nullptr;
    // GetErrorInfo hands over the thread's error object and clears it, which is why the Release
    // below is owed; S_FALSE means none was set.
    if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
        BSTR desc = nullptr;
        if (SUCCEEDED(info->GetDescription(&desc)) && desc != nullptr) {
            // SysStringLen bounds the text by the BSTR's length prefix, not by a terminating zero.
            description = text::from_utf16_lossy(
                std::u16string_view(reinterpret_cast<const char16_t*>(desc), SysStringLen(desc)));
            SysFreeString(desc);
        }
        info->Release();
    }
    auto code = static_cast<std::int32_t>(hr);
    std::string message = os::system_message(code);
    if (message.empty()) {
        char hex[16];
        // "0x" and eight hex digits plus the terminator fit easily in 16 chars.
        wsprintfA(hex, "0x%08lX", static_cast<unsigned long>(hr));
        message = std::string("HRESULT ") + hex;
    }
    description = std::string(text::trim_white_space(description));
    // The description is added only when it says something beyond the system message, giving
    // "message: description".
    if (!description.empty() && description != message) message += ": " + description;
    return IoError{kind_of_os_code(code), code, std::move(message)};
}

IoResult<> check_hresult(HRESULT hr) {
    if (FAILED(hr)) return io_fail(hresult_to_error(hr));
    return {};
}

}  // namespace zarvo::os::win32
