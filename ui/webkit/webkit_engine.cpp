// The WebKitGTK engine module: the launcher's real window. The mirror document answers the
// launcher's reads at once; every change goes to the mirror and, as a small script, to
// the rendered page. What the page's script does comes back through one message handler.
#include "ui/module/bridge_engine.hpp"
#include "ui/webkit/web_window.hpp"
#include "ui/webkit/window_icon.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace korvane::engine {
namespace {

class WebKitEngine final : public BridgeEngine<WebWindow> {
  public:
    WebKitEngine() : BridgeEngine(kWebKitChannel) {}

  private:
    int windowError() override {
        // No display to show a window on.
        return gtk_init_check(nullptr, nullptr) ? 0 : 1;
    }

    std::unique_ptr<EngineWindow> newWindow(unsigned flags, int left, int top, int right,
                                            int bottom) override {
        auto window = windowFor(std::make_unique<WebWindow>(left, top, right - left, bottom - top,
                                                            (flags & KV_WINDOW_ENABLE_DEBUG) != 0));
        Window* made = window.get();
        made->web->onMessage([this, made](JSCValue* message) { receivedFromPage(*made, message); });
        return window;
    }

    void loadPage(EngineWindow& engineWindow, std::string_view html) override {
        Window& window = own(engineWindow);
        if (const std::string* icon = pageIcon(window)) {
            if (GdkPixbuf* pixbuf = iconFromDataUri(*icon)) {
                window.web->setIcon(pixbuf);
                g_object_unref(pixbuf);
            }
        }
        BridgeEngine::loadPage(window, html);
    }

    // The bridge's messages come as JavaScript values: read as the JSON they are.
    void receivedFromPage(Window& window, JSCValue* message) {
        if (!jsc_value_is_object(message))
            return;
        char* json = jsc_value_to_json(message, 0);
        if (json == nullptr)
            return;
        std::optional<JsonValue> parsed = parseJson(json);
        g_free(json);
        if (parsed)
            received(window, *parsed);
    }

    void wake() override {
        // Sticky and safe from any thread: the idle source stays until the loop runs it.
        // Above GTK's drawing in priority, so that a busy window does not hold it back.
        g_idle_add_full(G_PRIORITY_DEFAULT, &WebKitEngine::drainFromLoop, this, nullptr);
    }

    static gboolean drainFromLoop(gpointer self) {
        static_cast<WebKitEngine*>(self)->drainOnFrame();
        return G_SOURCE_REMOVE;
    }

    static gboolean frameDue(gpointer self) {
        auto* engine = static_cast<WebKitEngine*>(self);
        engine->frameTimer_ = 0;
        engine->drainOnFrame();
        return G_SOURCE_REMOVE;
    }

    // Applies what is posted once a frame has passed since the last changes went out;
    // otherwise a timer comes back for it when the frame is due. Whatever was posted last
    // goes out then: the queue keeps the newest value, so none is lost or held back longer
    // than a frame.
    void drainOnFrame() {
        if (frameTimer_ != 0)
            return;
        Clock::duration wait = untilFrame();
        if (wait == Clock::duration::zero()) {
            applyPosted();
            return;
        }
        auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        frameTimer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(milliseconds),
                                         &WebKitEngine::frameDue, this, nullptr);
    }

    guint frameTimer_ = 0; // the drain waiting for its frame
};

} // namespace
} // namespace korvane::engine

KORVANE_EXPORT_ENGINE(korvane::engine::WebKitEngine)
