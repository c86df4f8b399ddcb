/*
 * Answers a MessageBoxW-style call on the twin with the same numeric ids MessageBoxW returns. A
 * dialog handler from the sim services comes first, then a modal GTK dialog when a display can be
 * opened. Otherwise the title and text go to standard error and the default answer is returned.
 * The flags are read in two parts: the low four bits choose the buttons and the next four the
 * icon.
 */
#include "os/dialog.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "os/console.hpp"
#include "os/posix/sim_services.hpp"

namespace zarvo::os {
namespace {
// Only Yes/No is told apart among the button values; any other value shows a lone OK. For example,
// flags 0x24 give buttons 0x04 (Yes/No) and icon 0x20 (question).
constexpr std::uint32_t kButtonMask = 0x0F;
constexpr std::uint32_t kYesNo = 0x04;
constexpr std::uint32_t kIconMask = 0xF0;
constexpr std::uint32_t kIconError = 0x10;
constexpr std::uint32_t kIconQuestion = 0x20;
constexpr int kIdOk = 1;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// A non-empty DISPLAY or WAYLAND_DISPLAY is enough here. GTK must still initialise before a dialog
// is shown.
bool has_display() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

GtkMessageType message_type(std::uint32_t flags) {
    switch (flags & kIconMask) {
        case kIconError: return GTK_MESSAGE_ERROR;
        case kIconQuestion: return GTK_MESSAGE_QUESTION;
        // No icon, or any icon other than error and question, gives the plain message type.
        default: return GTK_MESSAGE_OTHER;
    }
}

// A modal GTK dialog standing in for MessageBoxW; absent when GTK cannot open the display.
std::optional<int> gtk_message_box(std::string_view title, std::string_view text, std::uint32_t flags) {
    if (!has_display() || !gtk_init_check(nullptr, nullptr)) return std::nullopt;
    const bool yes_no = (flags & kButtonMask) == kYesNo;
    // The text is copied into owned strings for their terminating NUL. The body goes through "%s",
    // so any percent signs in it are shown as they are rather than read as format directives.
    const std::string title_text(title), body(text);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(flags),
                                               yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title_text.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    switch (response) {
        case GTK_RESPONSE_OK: return kIdOk;
        case GTK_RESPONSE_YES: return kIdYes;
        case GTK_RESPONSE_NO: return kIdNo;
        // Closed without a button: MessageBoxW answers the Cancel or No button then.
        default: return yes_no ? kIdNo : kIdOk;
    }
}
}  // namespace

int message_box(std::string_view title, std::string_view text, std::uint32_t flags) {
    if (const auto handler = sim::current_dialog_handler()) return handler(title, text, flags);
    if (auto id = gtk_message_box(title, text, flags)) return *id;
    write_line(StdStream::err, title);
    write_line(StdStream::err, text);
    // The same answer as a dialog closed without a button: No for Yes/No, OK otherwise.
    return (flags & kButtonMask) == kYesNo ? kIdNo : kIdOk;
}

}  // namespace zarvo::os
