#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

// The launcher's window on GTK and WebKit: a frameless, see-through toplevel with one web
// view in it. It knows nothing of the launcher's page; the engine tells it what to load
// and what to run, and hears the page's messages through onMessage.
namespace korvane::engine {

class WebWindow {
  public:
    // Needs gtk_init done. The size is fixed; the window is not shown yet.
    WebWindow(int left, int top, int width, int height, bool debug);
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    // Each message the page posts to the "korvane" handler, on the UI thread.
    void onMessage(std::function<void(JSCValue* message)> handler) {
        messageHandler_ = std::move(handler);
    }

    // Loads html with userScript run in it once the document is parsed. Scripts given to
    // runScript from here on wait until pageReady.
    void load(const std::string& html, const std::string& userScript);
    // The page has parsed and its own script has run: waiting scripts go in, in order.
    void pageReady();
    // Runs script in the page, now if the page is ready, else once it is.
    void runScript(std::string script);

    void setIcon(GdkPixbuf* icon);
    void show();
    void iconify();
    void close();
    // Lets the window manager move the window with the pointer, from the press that is
    // still held on the page.
    void beginMoveFromPress();

    // Runs the main loop until the window is destroyed (at once when it already is).
    void runUntilClosed();
    bool destroyed() const { return window_ == nullptr; }
    // Called once, when the window goes away.
    void onDestroyed(std::function<void()> handler) { destroyedHandler_ = std::move(handler); }

  private:
    static void messageReceived(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
    static gboolean buttonPressed(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean buttonReleased(GtkWidget*, GdkEventButton* event, gpointer self);
    static void windowDestroyed(GtkWidget*, gpointer self);
    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    GMainLoop* loop_ = nullptr;
    bool ready_ = false;
    std::string waitingScript_;
    GdkEvent* press_ = nullptr; // the last primary press on the page, while it is held
    std::function<void(JSCValue*)> messageHandler_;
    std::function<void()> destroyedHandler_;
};

} // namespace korvane::engine
