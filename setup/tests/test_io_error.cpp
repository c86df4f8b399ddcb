/*
 * Checks how an OS error code becomes an IoError. kind_of_os_code sorts each code into an IoKind
 * group, and os::system_message gives text that is neither empty nor padded with white space.
 * IoError::from_os joins that text and the code in the form "message (os error N)", keeping the
 * code and kind as fields. Off Windows, the twin's messages are also compared word for word with
 * fixed English text, including the text for an unknown code.
 */
#include <gtest/gtest.h>

#include "os/io_error.hpp"
#include "os/registry.hpp"
#include "os/text.hpp"

namespace zarvo {
namespace {

TEST(IoError, KindOfOsCode) {
    struct Case {
        std::int32_t code;
        IoKind kind;
    };
    // The wrapped HRESULT in the last entry falls to other, although code 5 on its own is
    // permission_denied: kinds are not unwrapped, while the messages compared below are.
    const Case cases[] = {
        {2, IoKind::not_found},           {3, IoKind::not_found},
        {5, IoKind::permission_denied},   {10013, IoKind::permission_denied},
        {80, IoKind::already_exists},     {183, IoKind::already_exists},
        {13, IoKind::invalid_data},       {1113, IoKind::invalid_data},
        {87, IoKind::invalid_input},      {32, IoKind::other},
        {112, IoKind::other},             {hresult_from_win32(5), IoKind::other},
    };
    for (const Case& c : cases) EXPECT_EQ(kind_of_os_code(c.code), c.kind) << c.code;
}

TEST(IoError, TextIsTheSystemMessageWithTheCode) {
    for (std::int32_t code : {2, 3, 5, 17, 32, 33, 39, 112, 145, 183, 206, 1113, hresult_from_win32(2)}) {
        const std::string message = os::system_message(code);
        EXPECT_FALSE(message.empty()) << code;
        // Trimming must change nothing, so no trailing line break or space from a system message
        // reaches the composed text.
        EXPECT_EQ(text::trim_white_space(message), message) << code;
        const IoError e = IoError::from_os(code);
        EXPECT_EQ(e.os_code, code);
        EXPECT_EQ(e.kind, kind_of_os_code(code)) << code;
        EXPECT_EQ(e.text, message + " (os error " + std::to_string(code) + ")");
    }
    // An HRESULT is written as a signed number, and one that wraps a Win32 code reads
    // like that code.
    EXPECT_TRUE(IoError::from_os(hresult_from_win32(5)).text.ends_with(" (os error -2147024891)"));
    EXPECT_EQ(os::system_message(hresult_from_win32(5)), os::system_message(5));
    EXPECT_NE(os::system_message(2), os::system_message(3));
}

#ifndef _WIN32
// The twin speaks Windows' English messages.
TEST(IoError, TwinMessagesAreWindowsEnglish) {
    EXPECT_EQ(IoError::from_os(3).text, "The system cannot find the path specified. (os error 3)");
    EXPECT_EQ(os::system_message(32), "The process cannot access the file because it is being used by another process.");
    EXPECT_EQ(os::system_message(static_cast<std::int32_t>(0x80004005u)), "Unspecified error");
    // A code with no known message still yields this fixed text rather than an empty string.
    EXPECT_EQ(os::system_message(987654), "Unknown error");
}
#endif

}  // namespace
}  // namespace zarvo
