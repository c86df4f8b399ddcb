#include "app/console.hpp"

#include <type_traits>

#include "os/console.hpp"

namespace zarvo {

void say(std::string_view language, std::string_view key, std::initializer_list<Placeholder> values) {
    os::write_line(os::StdStream::out, fill_placeholders(tr(language, key), values));
}

std::string error_line(std::string_view language, const SetupError& error) {
    const std::string text = tr(language, error.key());
    return std::visit(
        [&](const auto& p) -> std::string {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, SetupError::InvalidPath>) {
                // The general sentence, then the reason the folder was refused.
                const std::string reason = "path." + std::string(path_problem_name(p.problem));
                return text + " " + tr(language, reason);
            } else if constexpr (std::is_same_v<P, SetupError::InstalledElsewhere> ||
                                 std::is_same_v<P, SetupError::NoWriteAccess> ||
                                 std::is_same_v<P, SetupError::FileLocked>) {
                return fill_placeholders(text, {{"path", p.path}});
            } else if constexpr (std::is_same_v<P, SetupError::NotEnoughDisk>) {
                return fill_placeholders(text, {{"need", size_mb(p.need)}, {"free", size_mb(p.free)}});
            } else if constexpr (std::is_same_v<P, SetupError::Io>) {
                // The step is for the page and the logs of a developer, not for this line.
                return fill_placeholders(text, {{"detail", p.detail}});
            } else {
                // The running copies' process ids are not shown either.
                return text;
            }
        },
        error.payload());
}

int report_error(std::string_view language, const SetupError& error) {
    os::write_line(os::StdStream::err, error_line(language, error));
    return error.exit_code();
}

SetupError internal_error() { return SetupError::io(step::internal, "internal error"); }

}  // namespace zarvo
