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
    // runScript from here on wait until pageReady. The web process starts on the first
    // load and gets to work at once, before the UI loop runs.
    void load(const std::string& html, const std::string& userScript);
    // The page has parsed and its own script has run: waiting scripts go in, in order.
    void pageReady();
    // Runs script in the page, now if the page is ready, else once it is.
    void runScript(std::string script);
    // Runs script in the page now, ready or not (what makes it ready).
    void runScriptNow(const std::string& script);

    void setIcon(GdkPixbuf* icon);
    // Shows the window, but only once the page has painted (pagePainted): until then it is
    // mapped with an empty shape. WebKit renders only for a mapped view, and the player
    // sees no blank or see-through frame meanwhile.
    void show();
    // The page has painted a frame with its content: a window waiting in show() comes on
    // the screen. Later calls (pictures, frames that came after) take the shape anew.
    void pagePainted();
    // Called once, when the window first comes on the screen with its page.
    void onRevealed(std::function<void()> handler) { revealedHandler_ = std::move(handler); }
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
    static void compositingChanged(GdkScreen*, gpointer self);
    static void snapshotTaken(GObject* view, GAsyncResult* result, gpointer self);

    // Puts the page's pixels on the screen: the whole window where a compositing manager
    // blends its see-through parts with what lies behind; without one, see-through pixels
    // would come out black, so the window takes the shape of the page's painted part.
    void reveal();
    void revealed();

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    GMainLoop* loop_ = nullptr;
    bool ready_ = false;
    bool showWanted_ = false; // show() was called
    bool painted_ = false;    // the page has painted a frame
    bool revealed_ = false;   // the window is on the screen with its page
    gulong compositingHandler_ = 0;
    std::string waitingScript_;
    GdkEvent* press_ = nullptr; // the last primary press on the page, while it is held
    std::function<void(JSCValue*)> messageHandler_;
    std::function<void()> destroyedHandler_;
    std::function<void()> revealedHandler_;
};

} // namespace korvane::engine
