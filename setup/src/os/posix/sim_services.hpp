#pragma once
// The twin's stand-ins for the network, for code signatures and for the user in front
// of a message box, which tests script. The network and the signatures live in the sim
// root, so every program started on the same simulated machine sees them:
//   <sim root>/network/<url as a file name>          what a download of the URL gives
//   <sim root>/network/<url as a file name>.result   the HRESULT it then answers (hex)
//   <sim root>/trust/<SHA-256 of a file, hex>        the signature that file carries
// A URL that is not there fails with INET_E_RESOURCE_NOT_FOUND; a file without a
// signature record fails its check with TRUST_E_NOSIGNATURE.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zarvo::os::sim {

inline constexpr std::int32_t kResourceNotFound = static_cast<std::int32_t>(0x800C0005u);
inline constexpr std::uint32_t kTrustNoSignature = 0x800B0100u;

// A download of `url` writes `body` and then answers `hresult`; with a failing result
// the body stays behind as the partial file.
void network_serve(std::string_view url, std::string_view body, std::int32_t hresult = 0);
// The host file that holds what a download of `url` gives.
std::filesystem::path network_file(std::string_view url);

// What the signature check of a file finds, check by check.
struct Signature {
    std::uint32_t status = 0;  // the verification's result
    enum class Missing { nothing, provider_data, signer, certificate } missing = Missing::nothing;
    std::string signer = "Microsoft Corporation";
    bool microsoft_root = true;
};
// Records the signature that a file with exactly these bytes carries.
void trust_file(std::string_view content, const Signature& signature);
// The recorded signature of these bytes; the default record for bytes without one.
Signature signature_of(std::string_view content);

// Runs in this process between the checks of a held program and its start, with the
// program's Windows path: lets a test change the file at that moment. Empty to clear.
void set_before_start_hook(std::function<void(std::string_view path)> hook);
void run_before_start_hook(std::string_view path);

// Answers every message box of this process instead of showing it or writing it to
// standard error: called with the title, the text and the flags, it answers the button
// id. Empty to clear. For tests.
using DialogHandler = std::function<int(std::string_view title, std::string_view text, std::uint32_t flags)>;
void set_dialog_handler(DialogHandler handler);
DialogHandler current_dialog_handler();

}  // namespace zarvo::os::sim
