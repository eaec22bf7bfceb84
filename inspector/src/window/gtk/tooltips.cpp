#include "window/gtk/tooltips.hpp"

namespace brimly {

namespace {

// WebKit turns the view's tooltip on again itself when the page reports a new title under the
// pointer, and off when there is none.
gboolean on_press(GtkWidget* view, GdkEvent* event, gpointer) {
    const GdkEventType type = gdk_event_get_event_type(event);
    if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS) gtk_widget_set_has_tooltip(view, FALSE);
    return FALSE;  // only watched, never taken
}

}  // namespace

void hide_tooltips_on_press(GtkWidget* view) {
    g_signal_connect(view, "button-press-event", G_CALLBACK(&on_press), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(&on_press), nullptr);
}

}  // namespace brimly
