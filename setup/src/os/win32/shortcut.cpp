// Shell links through the shell's ShellLink object.
#include "os/shortcut.hpp"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <propkey.h>
#include <propsys.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "os/text.hpp"
#include "os/win32/com.hpp"

namespace zarvo::os {
namespace {

using Microsoft::WRL::ComPtr;
using win32::check_hresult;
using win32::ComScope;
using win32::hresult_to_error;

std::wstring to_wide(std::string_view s) {
    std::u16string w = text::to_utf16(s);
    return std::wstring(w.begin(), w.end());
}

std::string from_wide(const wchar_t* s) {
    return text::from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(s), std::wcslen(s)));
}

// A successful call that hands back no interface counts as E_POINTER.
template <class T>
IoResult<> check_interface(HRESULT hr, const ComPtr<T>& p) {
    if (FAILED(hr)) return io_fail(hresult_to_error(hr));
    if (!p) return io_fail(hresult_to_error(E_POINTER));
    return {};
}

// A PROPVARIANT cleared when it goes out of scope.
struct PropVariant {
    PROPVARIANT v;
    PropVariant() { PropVariantInit(&v); }
    ~PropVariant() { PropVariantClear(&v); }
    PropVariant(const PropVariant&) = delete;
    PropVariant& operator=(const PropVariant&) = delete;
};

// Sets the application user-model id through the link's property store; the value is
// a task-allocator copy that PropVariantClear frees.
IoResult<> set_app_id(const ComPtr<IShellLinkW>& link, std::string_view aumid) {
    ComPtr<IPropertyStore> store;
    HRESULT hr = link.As(&store);
    if (auto r = check_interface(hr, store); !r) return r;
    std::wstring id = to_wide(aumid);
    PropVariant value;
    std::size_t bytes = (id.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (copy == nullptr) return io_fail(hresult_to_error(E_OUTOFMEMORY));
    std::memcpy(copy, id.c_str(), bytes);
    value.v.vt = VT_LPWSTR;
    value.v.pwszVal = copy;
    if (auto r = check_hresult(store->SetValue(PKEY_AppUserModel_ID, value.v)); !r) return r;
    return check_hresult(store->Commit());
}

IoResult<> save_link(std::string_view link, std::string_view target, std::string_view workdir,
                     std::string_view aumid) {
    ComPtr<IShellLinkW> shell_link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&shell_link));
    if (auto r = check_interface(hr, shell_link); !r) return r;
    std::wstring exe = to_wide(target);
    if (auto r = check_hresult(shell_link->SetPath(exe.c_str())); !r) return r;
    if (auto r = check_hresult(shell_link->SetWorkingDirectory(to_wide(workdir).c_str())); !r) return r;
    if (auto r = check_hresult(shell_link->SetIconLocation(exe.c_str(), 0)); !r) return r;
    if (auto r = set_app_id(shell_link, aumid); !r) return r;
    ComPtr<IPersistFile> file;
    hr = shell_link.As(&file);
    if (auto r = check_interface(hr, file); !r) return r;
    return check_hresult(file->Save(to_wide(link).c_str(), TRUE));
}

// The link's application user-model id, or empty when the link keeps none.
std::string read_app_id(const ComPtr<IShellLinkW>& link) {
    ComPtr<IPropertyStore> store;
    if (FAILED(link.As(&store)) || !store) return {};
    PropVariant value;
    if (FAILED(store->GetValue(PKEY_AppUserModel_ID, &value.v)) || value.v.vt != VT_LPWSTR ||
        value.v.pwszVal == nullptr)
        return {};
    return from_wide(value.v.pwszVal);
}

// Whether `path`, as GetPath gave it, can be the stored target. Wine hands the target
// back through the ANSI code page, each letter outside it turned into '?', which no
// Windows file name holds; only the "\\?\" prefix of a long path carries one.
bool is_whole_path(std::wstring_view path) {
    if (path.starts_with(L"\\\\?\\")) path.remove_prefix(4);
    return path.find(L'?') == std::wstring_view::npos;
}

// An item ID list the shell allocated with the COM allocator.
struct IdList {
    PIDLIST_ABSOLUTE items = nullptr;
    IdList() = default;
    IdList(const IdList&) = delete;
    IdList& operator=(const IdList&) = delete;
    ~IdList() { CoTaskMemFree(items); }
};

// The target through the link's item ID list, which keeps it in UTF-16 where Wine's
// GetPath does not; absent when the link has no list or the list names no file.
std::optional<std::string> read_target_from_id_list(const ComPtr<IShellLinkW>& link) {
    IdList list;
    if (FAILED(link->GetIDList(&list.items)) || list.items == nullptr) return std::nullopt;
    wchar_t path[520] = {};
    if (!SHGetPathFromIDListEx(list.items, path, 520, GPFIDL_DEFAULT)) return std::nullopt;
    path[519] = L'\0';
    return from_wide(path);
}

}  // namespace

IoResult<> write_shortcut(std::string_view link, std::string_view target, std::string_view workdir,
                          std::string_view aumid) {
    auto init = win32::com_init_result();
    if (!init) return io_fail(init.error());
    ComScope com(*init);
    // Every interface of the link is released inside save_link, before COM is
    // uninitialised by `com`.
    return save_link(link, target, workdir, aumid);
}

std::optional<ShortcutInfo> read_shortcut(std::string_view link) {
    auto init = win32::com_init_result();
    if (!init) return std::nullopt;
    ComScope com(*init);

    ComPtr<IShellLinkW> shell_link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&shell_link))) ||
        !shell_link)
        return std::nullopt;
    ComPtr<IPersistFile> file;
    if (FAILED(shell_link.As(&file)) || !file) return std::nullopt;
    if (FAILED(file->Load(to_wide(link).c_str(), STGM_READ))) return std::nullopt;

    // The stored target as written, environment references not expanded.
    wchar_t path[520] = {};
    if (FAILED(shell_link->GetPath(path, 520, nullptr, SLGP_RAWPATH))) return std::nullopt;
    path[519] = L'\0';
    ShortcutInfo info;
    info.target = from_wide(path);
    // Where that text cannot be the target, the ID list gives it; a link whose target
    // neither can give keeps the text, which names no file and so no program of ours.
    if (!is_whole_path(path)) {
        if (auto target = read_target_from_id_list(shell_link)) info.target = std::move(*target);
    }

    // The other properties are read as far as the link keeps them.
    wchar_t buf[1024] = {};
    if (SUCCEEDED(shell_link->GetArguments(buf, 1024))) info.arguments = from_wide(buf);
    buf[0] = L'\0';
    if (SUCCEEDED(shell_link->GetWorkingDirectory(buf, 1024))) info.workdir = from_wide(buf);
    buf[0] = L'\0';
    int index = 0;
    if (SUCCEEDED(shell_link->GetIconLocation(buf, 1024, &index))) {
        info.icon = from_wide(buf);
        info.icon_index = index;
    }
    info.app_user_model_id = read_app_id(shell_link);
    return info;
}

}  // namespace zarvo::os
