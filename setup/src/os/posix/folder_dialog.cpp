// The twin's folder picker: GTK's folder chooser over the simulated machine. GTK may be
// used only by the thread that runs its main context, so the dialog runs there and the
// calling thread waits for its answer.
#include "os/folder_dialog.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "os/posix/sim.hpp"

namespace zarvo::os {
namespace {

bool has_display() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

struct Request {
    GtkWindow* owner = nullptr;
    std::string title;
    std::optional<std::string> initial;  // a Windows path

    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<std::string> answer;
};

// On GTK's thread: shows the chooser and waits in a nested main loop.
std::optional<std::string> run_dialog(const Request& request) {
    if (!has_display() || !gtk_init_check(nullptr, nullptr)) return std::nullopt;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.c_str(), request.owner,
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    if (request.initial) {
        if (auto host = sim::to_host(*request.initial)) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), host->c_str());
        }
    }
    std::optional<std::string> answer;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        // With nothing selected, folder mode answers the folder being shown.
        if (chosen == nullptr) chosen = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
        if (chosen != nullptr) {
            answer = sim::to_windows(chosen);
            g_free(chosen);
        }
    }
    gtk_widget_destroy(dialog);
    return answer;
}

gboolean run_on_gtk_thread(gpointer data) {
    auto* request = static_cast<Request*>(data);
    std::optional<std::string> answer = run_dialog(*request);
    // The request lives on the waiting thread's stack, and that thread may return as soon
    // as it sees `done`: the notify comes before the lock is let go, while the request is
    // still sure to be there.
    std::lock_guard lock(request->mutex);
    request->answer = std::move(answer);
    request->done = true;
    request->done_cv.notify_all();
    return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<std::string> pick_folder(void* owner, std::string_view title, std::optional<std::string_view> initial) {
    Request request;
    request.owner = static_cast<GtkWindow*>(owner);
    request.title = std::string(title);
    if (initial) request.initial = std::string(*initial);

    GMainContext* main_context = g_main_context_default();
    // Nobody runs GTK yet (a run without a window): this thread may own it for the dialog.
    if (g_main_context_acquire(main_context)) {
        std::optional<std::string> answer = run_dialog(request);
        g_main_context_release(main_context);
        return answer;
    }
    g_main_context_invoke(main_context, run_on_gtk_thread, &request);
    std::unique_lock lock(request.mutex);
    request.done_cv.wait(lock, [&] { return request.done; });
    return std::move(request.answer);
}

}  // namespace zarvo::os
