#pragma once
// Running a program that came from the network only after its signature was checked:
// the file is held from before the check until the program has started, so that what
// runs is what was checked, and the Authenticode check itself with its signer queries.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "os/io_error.hpp"

namespace zarvo::os {

// A program file opened once and held: on Windows open for reading and shared for
// reading only, so that nobody can write, rename or delete it while it is held; on the
// twin its bytes are taken into a sealed in-memory copy that the check reads and the
// start runs. Move-only; closing it releases the file.
class HeldProgram {
public:
    static IoResult<HeldProgram> hold(std::string_view path);

    HeldProgram(HeldProgram&& other) noexcept;
    HeldProgram& operator=(HeldProgram&& other) noexcept;
    HeldProgram(const HeldProgram&) = delete;
    HeldProgram& operator=(const HeldProgram&) = delete;
    ~HeldProgram();

    const std::string& path() const { return m_path; }

    // Starts the held program with `args` (each one argument; it inherits the
    // environment, the current folder and the standard handles), waits for it to end
    // without a time limit and answers its exit code. Failing to start it, to wait for
    // it or to read its exit code is the error.
    IoResult<std::uint32_t> run_and_wait(std::span<const std::string> args);

private:
    friend class AuthenticodeCheck;
    HeldProgram(std::intptr_t handle, std::string path) : m_handle(handle), m_path(std::move(path)) {}
    void close();

    std::intptr_t m_handle = -1;
    std::string m_path;
};

// The Authenticode verification of a held program (WinVerifyTrust with the generic
// verify action, no user interface and revocation checks of the whole chain) and the
// queries about its first signer. The verification state is released when the object
// goes, whatever was found.
class AuthenticodeCheck {
public:
    explicit AuthenticodeCheck(const HeldProgram& program);
    ~AuthenticodeCheck();
    AuthenticodeCheck(const AuthenticodeCheck&) = delete;
    AuthenticodeCheck& operator=(const AuthenticodeCheck&) = delete;

    // The verification's result: 0 when the signature is valid and trusted.
    std::uint32_t status() const;

    // The first signer's certificate, looked up in the verification state: the provider
    // data, then signer 0 (not a counter-signer), then its certificate 0.
    enum class SignerLookup { found, no_provider_data, no_signer, no_certificate };
    SignerLookup find_signer();
    // After `found`: the certificate's simple display name (at most 255 UTF-16 units,
    // unpaired surrogates as U+FFFD), and whether the signer's chain ends in a Microsoft
    // application root.
    std::string signer_name() const;
    bool chains_to_microsoft_root() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace zarvo::os
