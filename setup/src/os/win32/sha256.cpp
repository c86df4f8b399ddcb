// SHA-256 on Windows: CNG (BCrypt), which uses the processor's SHA extensions when it
// has them.
#include "os/sha256.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

namespace zarvo::os {

namespace {

struct Provider {
    BCRYPT_ALG_HANDLE alg = nullptr;
    ULONG object_size = 0;
};

// One algorithm provider for the whole process, opened on first use. It is shared by
// every digest on every thread (CNG allows that) and deliberately never closed: it
// lives as long as the process.
const Provider& provider() {
    static const Provider p = [] {
        Provider result;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&result.alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
            result.alg = nullptr;
            return result;
        }
        ULONG got = 0;
        if (!BCRYPT_SUCCESS(BCryptGetProperty(result.alg, BCRYPT_OBJECT_LENGTH,
                                              reinterpret_cast<PUCHAR>(&result.object_size),
                                              sizeof result.object_size, &got, 0))) {
            result.object_size = 0;
        }
        return result;
    }();
    if (p.alg == nullptr || p.object_size == 0) throw std::bad_alloc();
    return p;
}

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::vector<UCHAR> object;

    State() : object(provider().object_size) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { destroy(); }

    void destroy() {
        if (hash != nullptr) BCryptDestroyHash(hash);
        hash = nullptr;
    }
    // A CNG hash cannot be reused after it is finished on every Windows version, so a
    // new digest gets a new hash object (in the same storage).
    void start() {
        destroy();
        if (!BCRYPT_SUCCESS(BCryptCreateHash(provider().alg, &hash, object.data(),
                                             static_cast<ULONG>(object.size()), nullptr, 0, 0))) {
            hash = nullptr;
            throw std::bad_alloc();
        }
    }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) { m_state->start(); }

Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::byte> data) {
    // BCryptHashData takes a 32-bit length.
    while (!data.empty()) {
        const std::size_t n = std::min<std::size_t>(data.size(), std::numeric_limits<ULONG>::max());
        auto* bytes = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(data.data()));
        if (!BCRYPT_SUCCESS(BCryptHashData(m_state->hash, bytes, static_cast<ULONG>(n), 0))) throw std::bad_alloc();
        data = data.subspan(n);
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    if (!BCRYPT_SUCCESS(BCryptFinishHash(m_state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
        throw std::bad_alloc();
    }
    m_state->start();
    return digest;
}

}  // namespace zarvo::os
