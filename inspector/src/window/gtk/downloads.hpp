#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace brimly {

// Every download of the context asks where to save it with the desktop's save dialog, over
// `*window` (read when a download starts; none by then is fine), opened in the user's download
// folder with the proposed name. Cancelling cancels the download. WebKit writes into a hidden
// ".NAME.XXXXXX.part" file beside the chosen one, which takes the chosen name only once complete;
// should that fail, the user is told where the bytes are.
void save_downloads_with_dialog(WebKitWebContext* context, GtkWidget* const* window);

}  // namespace brimly
