#include "os/dialog.hpp"

#include "os/console.hpp"

namespace zarvo::os {
namespace {
constexpr std::uint32_t kButtonMask = 0x0F;
constexpr std::uint32_t kYesNo = 0x04;
constexpr int kIdOk = 1;
constexpr int kIdNo = 7;
}  // namespace

int message_box(std::string_view title, std::string_view text, std::uint32_t flags) {
    write_line(StdStream::err, title);
    write_line(StdStream::err, text);
    return (flags & kButtonMask) == kYesNo ? kIdNo : kIdOk;
}

}  // namespace zarvo::os
