#pragma once
// Downloading one file over the network.
#include <cstdint>
#include <string_view>

namespace zarvo::os {

// Downloads `url` into the file `path`, replacing a file of that name, and answers the
// HRESULT of the download: 0 (S_OK) when the whole file arrived. A failed download may
// leave part of the file behind; the caller deletes it. Windows: URLDownloadToFileW
// without a caller object or status callback. The twin never touches the network: it
// answers from the simulated one of its sim root (os/posix/sim_services.hpp).
std::int32_t download_to_file(std::string_view url, std::string_view path);

}  // namespace zarvo::os
