#include "window/gtk/zoom.hpp"

#include <gdk/gdkkeysyms.h>

#include <string>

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

double saved_zoom() {
    gchar* text = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(zoom_file().c_str(), &text, &size, nullptr)) return 1.0;
    const auto factor = parse_zoom(std::string_view(text, size));
    g_free(text);
    return factor.value_or(1.0);
}

// Best effort: a folder that cannot be written leaves the zoom for this run only.
void save_zoom(double factor) {
    const std::string file = zoom_file();
    gchar* folder = g_path_get_dirname(file.c_str());
    g_mkdir_with_parents(folder, 0700);
    g_free(folder);
    const std::string text = zoom_text(factor);
    // Written whole and renamed into place: a crash never leaves half a number.
    g_file_set_contents(file.c_str(), text.c_str(), static_cast<gssize>(text.size()), nullptr);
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

// Every change, the keys' or WebKit's own, is held within the bounds and saved.
void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
    const double factor = webkit_web_view_get_zoom_level(view);
    const double bounded = bounded_zoom(factor);
    if (bounded != factor) {
        webkit_web_view_set_zoom_level(view, bounded);
        return;
    }
    save_zoom(factor);
}

}  // namespace

void zoom_with_keys(GtkWidget* window, WebKitWebView* view) {
    webkit_web_view_set_zoom_level(view, saved_zoom());
    // Before the window hands the key to the view: the page never sees the chord.
    // Gone with the view, should the page close it.
    g_signal_connect_object(window, "key-press-event", G_CALLBACK(&on_key_press), view, GConnectFlags{});
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(&on_zoom_changed), nullptr);
}

}  // namespace brimly
