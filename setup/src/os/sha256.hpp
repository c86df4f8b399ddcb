#pragma once
// SHA-256 through the platform's own implementation (CNG on Windows, OpenSSL's
// libcrypto on the twin), both of which use the processor's SHA instructions where it
// has them. Neither provider fails for SHA-256 but when it cannot allocate its state,
// which is reported as std::bad_alloc like any other allocation.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace zarvo::os {

using Sha256Digest = std::array<std::uint8_t, 32>;

// An incremental digest: feed it with `update`, read it once with `finish`.
class Sha256 {
public:
    Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    void update(std::span<const std::byte> data);
    void update(std::string_view data) { update(std::as_bytes(std::span(data.data(), data.size()))); }
    // The digest of everything fed so far; the object then starts a new, empty digest.
    Sha256Digest finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The digest of one buffer.
Sha256Digest sha256(std::span<const std::byte> data);

}  // namespace zarvo::os
