#pragma once

#include <gtk/gtk.h>

// The page's tooltips (an element's title), which WebKitGTK shows as GTK tooltips over the
// window. GTK hides one at a click or a key, but shows it again at the pointer's next move while
// the page reports the same title: over a menu the click has just opened (the Console's log
// levels), where it covered the menu's first entry and took clicks meant for it. Chromium hides a
// tooltip at a click or a key until the pointer reaches another title; so does the window.
namespace brimly {

// Hides `view`'s tooltip at every button or key press, until the page reports another title.
void hide_tooltips_on_press(GtkWidget* view);

}  // namespace brimly
