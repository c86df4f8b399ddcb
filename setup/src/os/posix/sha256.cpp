// SHA-256 on the twin: OpenSSL's EVP interface, which picks the processor's SHA
// extensions when they are there.
#include "os/sha256.hpp"

#include <openssl/evp.h>

#include <new>

namespace zarvo::os {

namespace {

// Lets unique_ptr release the OpenSSL digest context with EVP_MD_CTX_free instead of delete.
struct CtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

struct Sha256::State {
    std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx;

    // Resets the context to a fresh SHA-256 computation, and any OpenSSL failure surfaces as
    // std::bad_alloc.
    void start() {
        if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    m_state->ctx.reset(EVP_MD_CTX_new());
    if (!m_state->ctx) throw std::bad_alloc();
    // Starting here means update can be called on a new object straight away.
    m_state->start();
}

Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::byte> data) {
    // An empty span returns without touching OpenSSL.
    if (data.empty()) return;
    if (EVP_DigestUpdate(m_state->ctx.get(), data.data(), data.size()) != 1) throw std::bad_alloc();
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int len = 0;
    // Checking len confirms OpenSSL wrote exactly the size of Sha256Digest.
    if (EVP_DigestFinal_ex(m_state->ctx.get(), digest.data(), &len) != 1 || len != digest.size()) {
        throw std::bad_alloc();
    }
    // Restarting after the final step lets the same object hash a new message without being
    // rebuilt.
    m_state->start();
    return digest;
}

}  // namespace zarvo::os
