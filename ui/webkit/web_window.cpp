#include "ui/webkit/web_window.hpp"

#include <utility>

namespace korvane::engine {

namespace {

// The name of the launcher's menu entry (korvane-launcher.desktop): docks and task bars
// match a window to its entry by the window's class (StartupWMClass on X11, the app id on
// Wayland, both taken from these), so the running launcher shows the entry's icon once.
constexpr const char* kProgramName = "korvane-launcher";

void nameProgram() {
    if (g_strcmp0(g_get_prgname(), kProgramName) != 0)
        g_set_prgname(kProgramName);
    gdk_set_program_class(kProgramName);
}

} // namespace

WebWindow::WebWindow(int left, int top, int width, int height, bool debug) {
    // Before the window exists: its class is set when it is made.
    nameProgram();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    // The title names the window in task lists and lets tools find it.
    gtk_window_set_title(window, "Korvane");
    // The page draws the whole window, frame and buttons included.
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_default_size(window, width, height);
    gtk_widget_set_size_request(window_, width, height);
    gtk_window_move(window, left, top);
    // Transparent pixels of the artwork show what lies behind the window. Without an
    // alpha visual (no compositing on this screen) they come out black instead.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
        gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);

    content_ = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message slips through.
    g_signal_connect(content_, "script-message-received::korvane", G_CALLBACK(messageReceived),
                     this);
    webkit_user_content_manager_register_script_message_handler(content_, "korvane");
    // Launcher pages draw their controls entirely from their own pictures and expect bare
    // buttons; a browser's native button look (grey face, border, padding) would show
    // around every picture. As a user style sheet, whatever the page sets still wins.
    // A launcher is not a document: a drag over its controls and pictures selects no text
    // and drags no picture away; only the fields a player types in keep their selection.
    WebKitUserStyleSheet* bareButtons = webkit_user_style_sheet_new(
        "button { -webkit-appearance: none; appearance: none; background-color: transparent;"
        " border: none; padding: 0; }"
        " html { -webkit-user-select: none; user-select: none; }"
        " input, textarea, [contenteditable] { -webkit-user-select: text; user-select: text; }"
        " img, a { -webkit-user-drag: none; }",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content_, bareButtons);
    webkit_user_style_sheet_unref(bareButtons);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content_));
    g_object_unref(content_); // the view holds it from here

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // The page is a few pictures and texts: drawn on the CPU it is on the screen sooner
    // than after setting up GL, and no GPU memory is held for it.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // With the inspector on, WebKit's own Ctrl+Shift+I opens it.
    webkit_settings_set_enable_developer_extras(settings, debug);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, debug);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);

    g_signal_connect(view_, "button-press-event", G_CALLBACK(buttonPressed), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(buttonReleased), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(decidePolicy), this);
    // No browser menu: reload, back and the like would only take the launcher's page away,
    // and a launcher window has no menu of its own. The inspector, when on, opens from the
    // keyboard.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    // A file or link dropped on the window would replace the page with it.
    gtk_drag_dest_unset(GTK_WIDGET(view_));

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(windowDestroyed), this);
    compositingHandler_ = g_signal_connect(gtk_widget_get_screen(window_), "composited-changed",
                                           G_CALLBACK(compositingChanged), this);
}

void WebWindow::load(const std::string& html, const std::string& userScript) {
    if (destroyed())
        return;
    webkit_user_content_manager_remove_all_scripts(content_);
    WebKitUserScript* script =
        webkit_user_script_new(userScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
    // Changes made for an earlier page are already in the mirror the new page comes from.
    ready_ = false;
    waitingScript_.clear();
    webkit_web_view_load_html(view_, html.c_str(), nullptr);
    // WebKit starts its web process here but only talks to it from the main loop, which the
    // launcher runs after its start-up work: what is pending now lets the web process load
    // and lay out the page meanwhile. Bounded, so a steady source cannot hold start-up.
    for (int turn = 0; turn < 100 && g_main_context_pending(nullptr); ++turn)
        g_main_context_iteration(nullptr, FALSE);
}

void WebWindow::pageReady() {
    ready_ = true;
    if (!waitingScript_.empty())
        runScript(std::exchange(waitingScript_, {}));
}

void WebWindow::runScript(std::string script) {
    if (destroyed() || script.empty())
        return;
    if (!ready_) {
        waitingScript_ += script;
        return;
    }
    runScriptNow(script);
}

void WebWindow::runScriptNow(const std::string& script) {
    if (destroyed() || script.empty())
        return;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebWindow::setIcon(GdkPixbuf* icon) {
    if (!destroyed())
        gtk_window_set_icon(GTK_WINDOW(window_), icon);
}

void WebWindow::show() {
    if (destroyed())
        return;
    showWanted_ = true;
    if (revealed_) {
        gtk_window_present(GTK_WINDOW(window_));
        return;
    }
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_shape_combine_region(window_, nothing);
    cairo_region_destroy(nothing);
    gtk_widget_show_all(window_);
    if (painted_)
        reveal();
}

void WebWindow::pagePainted() {
    const bool first = !painted_;
    painted_ = true;
    if (destroyed() || !showWanted_)
        return;
    if (first || !gdk_screen_is_composited(gtk_widget_get_screen(window_)))
        reveal();
}

void WebWindow::reveal() {
    if (gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
        gtk_widget_shape_combine_region(window_, nullptr);
        revealed();
        return;
    }
    // The page as it is painted, over nothing: its alpha tells its painted part (the
    // region takes the pixels more than half opaque).
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
                                 &WebWindow::snapshotTaken, this);
}

void WebWindow::snapshotTaken(GObject* view, GAsyncResult* result, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    GError* error = nullptr;
    cairo_surface_t* page =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (window->destroyed()) {
        if (page != nullptr)
            cairo_surface_destroy(page);
        g_clear_error(&error);
        return;
    }
    if (page != nullptr) {
        cairo_region_t* painted = gdk_cairo_region_create_from_surface(page);
        gtk_widget_shape_combine_region(window->window_, painted);
        cairo_region_destroy(painted);
        cairo_surface_destroy(page);
    } else {
        // Black margins are better than no window.
        g_clear_error(&error);
        gtk_widget_shape_combine_region(window->window_, nullptr);
    }
    window->revealed();
}

void WebWindow::revealed() {
    gtk_window_present(GTK_WINDOW(window_));
    if (!revealed_) {
        revealed_ = true;
        if (revealedHandler_)
            revealedHandler_();
    }
}

void WebWindow::compositingChanged(GdkScreen*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    if (!window->destroyed() && window->revealed_)
        window->reveal();
}

void WebWindow::iconify() {
    if (!destroyed())
        gtk_window_iconify(GTK_WINDOW(window_));
}

void WebWindow::close() {
    if (!destroyed())
        gtk_widget_destroy(window_);
}

void WebWindow::beginMoveFromPress() {
    // The page's message comes after the press; a press already let go moves nothing.
    if (destroyed() || press_ == nullptr)
        return;
    const GdkEventButton& press = press_->button;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press.button),
                               static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                               press.time);
    gdk_event_free(std::exchange(press_, nullptr));
}

void WebWindow::runUntilClosed() {
    if (destroyed())
        return;
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    g_main_loop_unref(std::exchange(loop_, nullptr));
}

void WebWindow::messageReceived(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    if (window->messageHandler_)
        window->messageHandler_(webkit_javascript_result_get_js_value(result));
}

gboolean WebWindow::buttonPressed(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
        if (window->press_ != nullptr)
            gdk_event_free(window->press_);
        window->press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    }
    return FALSE; // the page gets the press as well
}

gboolean WebWindow::buttonReleased(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    if (event->button == GDK_BUTTON_PRIMARY && window->press_ != nullptr)
        gdk_event_free(std::exchange(window->press_, nullptr));
    return FALSE;
}

void WebWindow::windowDestroyed(GtkWidget*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    g_signal_handler_disconnect(gtk_widget_get_screen(window->window_),
                                window->compositingHandler_);
    window->window_ = nullptr;
    window->view_ = nullptr;
    window->content_ = nullptr;
    if (window->press_ != nullptr)
        gdk_event_free(std::exchange(window->press_, nullptr));
    if (window->loop_ != nullptr)
        g_main_loop_quit(window->loop_);
    if (window->destroyedHandler_)
        window->destroyedHandler_();
}

gboolean WebWindow::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
    // The window shows the launcher's page and nothing else: a followed link, a submitted
    // form or a new window would replace it or open a bare one. The page's own loads (the
    // page, its frames) are of another type and go ahead.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: // a button in a form submits it
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            break;
        }
    }
    return FALSE;
}

} // namespace korvane::engine
