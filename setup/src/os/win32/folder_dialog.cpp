#include "os/folder_dialog.hpp"

#include <windows.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include "os/text.hpp"

namespace zarvo::os {
namespace {

using Microsoft::WRL::ComPtr;

// Balances the apartment this thread entered for the dialog.
struct Apartment {
    bool entered = false;
    ~Apartment() {
        if (entered) CoUninitialize();
    }
};

// A string the shell allocated with the COM allocator.
struct CoString {
    PWSTR text = nullptr;
    ~CoString() { CoTaskMemFree(text); }
};

std::wstring to_wide(std::string_view s) {
    const std::u16string w = text::to_utf16(s);
    return std::wstring(w.begin(), w.end());
}

}  // namespace

std::optional<std::string> pick_folder(void* owner, std::string_view title, std::optional<std::string_view> initial) {
    Apartment apartment;
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // A thread in another apartment mode (RPC_E_CHANGED_MODE) cannot own the dialog.
    if (FAILED(init)) return std::nullopt;
    apartment.entered = true;

    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog))))
        return std::nullopt;
    // The folder mode and nothing else.
    if (FAILED(dialog->SetOptions(FOS_PICKFOLDERS))) return std::nullopt;
    if (FAILED(dialog->SetTitle(to_wide(title).c_str()))) return std::nullopt;
    if (initial) {
        ComPtr<IShellItem> folder;
        if (SUCCEEDED(SHCreateItemFromParsingName(to_wide(*initial).c_str(), nullptr, IID_PPV_ARGS(&folder)))) {
            if (FAILED(dialog->SetFolder(folder.Get()))) return std::nullopt;
        }
    }
    // Cancelling answers HRESULT_FROM_WIN32(ERROR_CANCELLED), a failure like any other.
    if (FAILED(dialog->Show(static_cast<HWND>(owner)))) return std::nullopt;
    ComPtr<IShellItem> chosen;
    if (FAILED(dialog->GetResult(&chosen))) return std::nullopt;
    CoString path;
    if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path.text)) || path.text == nullptr) return std::nullopt;
    return text::from_utf16(reinterpret_cast<const char16_t*>(path.text));
}

}  // namespace zarvo::os
