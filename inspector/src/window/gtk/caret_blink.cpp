#include "window/gtk/caret_blink.hpp"

#include <webkit2/webkit2.h>

namespace brimly {

namespace {

// The caret's blink period is the desktop's setting, which WebKit follows (it passes every change
// on to the web process); only this process's copy is changed. Stopping means the longest period
// GTK allows, not gtk-cursor-blink off: with blinking off WebKit's caret timer runs without pause
// and the idle window costs more than with the caret blinking. The caret rests in the phase it
// was in until the next input. The editors' caret, which CodeMirror draws and blinks itself, is
// the page's to stop (webkit_compat.js); it rests shown.
struct CaretBlink {
    GWeakRef view;
    GtkSettings* settings = nullptr;
    gint period_ms = 0;
    guint timeout_seconds = 0;
    guint timer = 0;
    bool stopped = false;
};

// Any page but the frontend's own lacks the call and ignores it.
void tell_page(CaretBlink& blink) {
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&blink.view));
    if (view == nullptr) return;
    const char* script = blink.stopped ? "window.__brimlyCaretBlink?.(false);" : "window.__brimlyCaretBlink?.(true);";
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    g_object_unref(view);
}

void set_blink(CaretBlink& blink, bool on) {
    blink.stopped = !on;
    g_object_set(blink.settings, "gtk-cursor-blink-time", on ? blink.period_ms : G_MAXINT, nullptr);
    tell_page(blink);
}

void restart_blink_timer(CaretBlink& blink) {
    if (blink.timer != 0) g_source_remove(blink.timer);
    blink.timer = g_timeout_add_seconds(
        blink.timeout_seconds,
        [](gpointer data) -> gboolean {
            auto& blink = *static_cast<CaretBlink*>(data);
            blink.timer = 0;
            set_blink(blink, false);
            return G_SOURCE_REMOVE;
        },
        &blink);
}

gboolean on_view_input(GtkWidget*, GdkEvent* event, gpointer data) {
    switch (gdk_event_get_event_type(event)) {
    case GDK_KEY_PRESS:
    case GDK_BUTTON_PRESS:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_FOCUS_CHANGE: {
        auto& blink = *static_cast<CaretBlink*>(data);
        if (blink.stopped) set_blink(blink, true);
        restart_blink_timer(blink);
        break;
    }
    default: break;
    }
    return FALSE;  // only watched, never taken
}

// A page loaded while the caret rests (a re-attach) starts blinking; it is told at once.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& blink = *static_cast<CaretBlink*>(data);
    if (event == WEBKIT_LOAD_COMMITTED && blink.stopped) tell_page(blink);
}

}  // namespace

void stop_caret_blink_when_idle(GtkWidget* view) {
    GtkSettings* settings = gtk_widget_get_settings(view);
    gboolean blinks = FALSE;
    gint period_ms = 0;
    gint timeout_seconds = 0;
    g_object_get(settings, "gtk-cursor-blink", &blinks, "gtk-cursor-blink-time", &period_ms,
                 "gtk-cursor-blink-timeout", &timeout_seconds, nullptr);
    if (!blinks || timeout_seconds <= 0 || period_ms == G_MAXINT) return;
    // Kept for the rest of the process: the settings outlive the view, and so may the timer.
    auto* blink = new CaretBlink{{}, settings, period_ms, static_cast<guint>(timeout_seconds)};
    g_weak_ref_init(&blink->view, view);
    g_signal_connect(view, "event", G_CALLBACK(&on_view_input), blink);
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), blink);
    restart_blink_timer(*blink);
}

}  // namespace brimly
