// The digest of one buffer, the same on both builds over either provider.
#include "os/sha256.hpp"

namespace zarvo::os {

Sha256Digest sha256(std::span<const std::byte> data) {
    Sha256 hash;
    hash.update(data);
    return hash.finish();
}

}  // namespace zarvo::os
