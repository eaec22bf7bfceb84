#include "window/gtk/zoom.hpp"

#include <gdk/gdkkeysyms.h>

#include <string>

#include "window/zoom_file.hpp"
#include "window/zoom_steps.hpp"

namespace brimly {

namespace {

// Under the program's data folder (create_loop names it after the program).
std::string zoom_file() {
    gchar* path = g_build_filename(g_get_user_data_dir(), g_get_prgname(), "zoom", nullptr);
    std::string file(path);
    g_free(path);
    return file;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    // Shift is part of the key on most layouts ("+" over "="); any other modifier is not ours.
    if ((modifiers & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) return FALSE;
    auto* view = static_cast<WebKitWebView*>(data);
    const double current = webkit_web_view_get_zoom_level(view);
    switch (event->keyval) {
        case GDK_KEY_equal:
        case GDK_KEY_plus:
        case GDK_KEY_KP_Add:
            webkit_web_view_set_zoom_level(view, zoomed_in(current));
            return TRUE;
        case GDK_KEY_minus:
        case GDK_KEY_underscore:
        case GDK_KEY_KP_Subtract:
            webkit_web_view_set_zoom_level(view, zoomed_out(current));
            return TRUE;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
        case GDK_KEY_KP_Insert:
            webkit_web_view_set_zoom_level(view, 1.0);
            return TRUE;
        default:
            return FALSE;
    }
}

// The frontend's pages learn the factor (webkit_compat.js), so that they lay out again as under
// Chrome's zoom: WebKit's zoom changes nothing a page can see. Any other page ignores it.
void tell_page(WebKitWebView* view) {
    gchar number[G_ASCII_DTOSTR_BUF_SIZE];
    g_ascii_dtostr(number, sizeof number, webkit_web_view_get_zoom_level(view));
    const std::string script = std::string("window.__brimlySetZoom?.(") + number + ");";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Every change, the keys' or WebKit's own, is held within the bounds, saved and told the page.
void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
    const double factor = webkit_web_view_get_zoom_level(view);
    const double bounded = bounded_zoom(factor);
    if (bounded != factor) {
        webkit_web_view_set_zoom_level(view, bounded);
        return;
    }
    save_zoom(zoom_file(), factor);
    tell_page(view);
}

// A new document starts at 1 until told; told again once loaded, should the script world not
// have been ready at the commit (a second telling of the same factor changes nothing).
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) tell_page(view);
}

}  // namespace

void zoom_with_keys(GtkWidget* window, WebKitWebView* view) {
    webkit_web_view_set_zoom_level(view, read_saved_zoom(zoom_file()));
    // Before the window hands the key to the view: the page never sees the chord.
    // Gone with the view, should the page close it.
    g_signal_connect_object(window, "key-press-event", G_CALLBACK(&on_key_press), view, GConnectFlags{});
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(&on_zoom_changed), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
}

}  // namespace brimly
