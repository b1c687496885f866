#include "platform/message_box.hpp"

#include "platform/log.hpp"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace korvane {
namespace {

bool displayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

// The GTK entry points the dialog needs, with GTK's own values for the few enums. GTK is
// opened at run time so that the launcher does not depend on it: this dialog is the only
// thing it would be needed for, and only when the engine module (which brings its own
// toolkit) is missing.
using GtkInitCheck = int (*)(int*, char***);
using GtkMessageDialogNew = void* (*)(void*, int, int, int, const char*, ...);
using GtkWindowSetTitle = void (*)(void*, const char*);
using GtkDialogRun = int (*)(void*);
using GtkWidgetDestroy = void (*)(void*);
using GtkEventsPending = int (*)();
using GtkMainIteration = int (*)();

constexpr int gtkDialogModal = 1;
constexpr int gtkMessageError = 3;
constexpr int gtkButtonsOk = 1;

template <typename Function> Function symbol(void* library, const char* name) {
    return reinterpret_cast<Function>(::dlsym(library, name));
}

void showGtkDialog(const std::string& title, const std::string& message) {
    void* gtk = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (gtk == nullptr)
        return;
    auto initCheck = symbol<GtkInitCheck>(gtk, "gtk_init_check");
    auto dialogNew = symbol<GtkMessageDialogNew>(gtk, "gtk_message_dialog_new");
    auto setTitle = symbol<GtkWindowSetTitle>(gtk, "gtk_window_set_title");
    auto run = symbol<GtkDialogRun>(gtk, "gtk_dialog_run");
    auto destroy = symbol<GtkWidgetDestroy>(gtk, "gtk_widget_destroy");
    auto eventsPending = symbol<GtkEventsPending>(gtk, "gtk_events_pending");
    auto mainIteration = symbol<GtkMainIteration>(gtk, "gtk_main_iteration");
    if (initCheck == nullptr || dialogNew == nullptr || setTitle == nullptr || run == nullptr ||
        destroy == nullptr || eventsPending == nullptr || mainIteration == nullptr)
        return;
    if (!initCheck(nullptr, nullptr))
        return;
    // The message goes in through "%s": it is text, not a format.
    void* dialog =
        dialogNew(nullptr, gtkDialogModal, gtkMessageError, gtkButtonsOk, "%s", message.c_str());
    if (dialog == nullptr)
        return;
    setTitle(dialog, title.c_str());
    run(dialog);
    destroy(dialog);
    // Lets the window really go away before the process ends under it.
    while (eventsPending())
        mainIteration();
    // GTK stays loaded: it cannot be unloaded safely once initialised.
}

} // namespace

void showErrorBox(std::string_view title, std::string_view message) {
    writeToStandardError(std::string(message) + "\n");
    if (displayAvailable())
        showGtkDialog(std::string(title), std::string(message));
}

} // namespace korvane
