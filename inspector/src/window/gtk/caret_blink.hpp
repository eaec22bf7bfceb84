#pragma once

#include <gtk/gtk.h>

namespace brimly {

// Stops WebKit's caret blinking once the user has given the view no input for the desktop's
// cursor blink timeout (gtk-cursor-blink-timeout, 10 s by default), and lets it blink again at
// the next key, click or scroll, as GTK's own text fields do: a blinking caret repaints twice a
// second for as long as the window has the focus. The frontend's editors (CodeMirror's caret,
// see webkit_compat.js) are told to stop and start with it. `view` is a WebKitWebView. A desktop
// that never blinks is left alone.
void stop_caret_blink_when_idle(GtkWidget* view);

}  // namespace brimly
