#pragma once
// How a registry value is stored: its Windows type number and raw bytes, and the
// conversions between that stored form and `RegValue`. Every registry backend reads and
// writes through these, so that a value planted with odd bytes reads back the same way
// on Windows, on the twin and in memory.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "os/io_error.hpp"
#include "os/registry.hpp"

namespace zarvo::os {

// The Windows registry type numbers (REG_*).
namespace reg_type {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t sz = 1;
inline constexpr std::uint32_t expand_sz = 2;
inline constexpr std::uint32_t binary = 3;
inline constexpr std::uint32_t dword = 4;
inline constexpr std::uint32_t dword_big_endian = 5;
inline constexpr std::uint32_t link = 6;
inline constexpr std::uint32_t multi_sz = 7;
inline constexpr std::uint32_t qword = 11;
}  // namespace reg_type

// One stored value: its name (WTF-8), type number and bytes exactly as stored.
struct RawRegValue {
    std::string name;
    std::uint32_t type = reg_type::none;
    std::vector<std::uint8_t> data;
    bool operator==(const RawRegValue&) const = default;
};

// The error of a failed registry operation: the HRESULT_FROM_WIN32 form of the Win32
// code, with the system's message.
IoError registry_error(std::int32_t win32_code);

// Win32 codes that the registry backends report without a failing system call.
namespace reg_error {
inline constexpr std::int32_t invalid_data = 13;        // malformed or oversized data
inline constexpr std::int32_t bad_pathname = 161;       // empty component inside a key path
inline constexpr std::int32_t more_data = 234;          // REG_DWORD longer than 8 bytes
inline constexpr std::int32_t baddb = 1009;            // unreadable stored values (twin)
inline constexpr std::int32_t no_unicode_translation = 1113;
}  // namespace reg_error

// Turns stored bytes into the value the engine sees:
//   REG_SZ / REG_EXPAND_SZ -> String: UTF-16LE, an odd last byte ignored, every trailing
//     NUL removed, environment references left unexpanded; an unpaired surrogate is
//     ERROR_NO_UNICODE_TRANSLATION;
//   REG_DWORD -> Dword when exactly 4 bytes; ERROR_INVALID_DATA for other lengths up to
//     8 bytes and ERROR_MORE_DATA beyond (what Windows answers for an 8-byte buffer);
//   any other type -> Binary with the bytes unchanged.
IoResult<RegValue> decode_reg_data(std::uint32_t type, std::span<const std::uint8_t> data);

// The stored form of a value: String as REG_SZ (UTF-16LE plus one NUL, so an empty text
// is 2 bytes), Dword as 4 little-endian bytes, Binary as REG_BINARY. Data of 4 GiB or
// more cannot be stored and gives ERROR_INVALID_DATA.
struct EncodedRegValue {
    std::uint32_t type = reg_type::none;
    std::vector<std::uint8_t> data;
};
IoResult<EncodedRegValue> encode_reg_value(const RegValue& value);

}  // namespace zarvo::os
