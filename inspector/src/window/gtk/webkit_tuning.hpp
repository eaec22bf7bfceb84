#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// What the GTK backend does beyond the window's own settings to start sooner and to sleep when
// idle, and the stage marks it adds to the run's timing.
namespace brimly {

// Before the first WebKit call: the environment WebKit reads when it starts.
void prepare_webkit_environment();

// WebKit's default context (the program's persistent website data, see create_loop) with the
// small memory cache of WebKit's document browser model, which serves a re-attach's frontend
// files from the web process's copies.
WebKitWebContext* frontend_web_context();

// Stops WebKit's caret blinking once the user has given the view no input for the desktop's
// cursor blink timeout (gtk-cursor-blink-timeout, 10 s by default), and lets it blink again at
// the next key, click or scroll, as GTK's own text fields do: a blinking caret repaints twice a
// second for as long as the window has the focus. A desktop that never blinks is left alone.
void stop_caret_blink_when_idle(GtkWidget* view);

// A stream over a reply's bytes for WebKit to read. WebKit reads a scheme reply in pieces of at
// most 8 KiB and sends each piece to the web process as a message of its own; a message over
// 4 KiB travels through a shared memory mapping made and unmapped for it, which costs more than
// the copy. This stream hands out pieces that fit in a message sent inline.
GInputStream* reply_stream(GBytes* bytes);

// The web processes' and the load's stages as timing marks (nothing unless timing is on); the
// context's before the web view exists, since creating the view may start its process.
void mark_context_stages(WebKitWebContext* context);
void mark_load_stages(WebKitWebView* view);

}  // namespace brimly
