#include "window/gtk/webkit_tuning.hpp"

#include <algorithm>
#include <cstdlib>

#include "common/timing.hpp"

namespace brimly {

namespace {

// What one piece may hold so that its message, with WebKit's message header and the task's
// identifiers, stays under the 4096 bytes that WebKit sends inline.
constexpr gsize REPLY_PIECE = 3584;

struct PieceStream {
    GMemoryInputStream parent;
};
struct PieceStreamClass {
    GMemoryInputStreamClass parent_class;
};

G_DEFINE_TYPE(PieceStream, piece_stream, G_TYPE_MEMORY_INPUT_STREAM)

gssize (*memory_read)(GInputStream*, void*, gsize, GCancellable*, GError**) = nullptr;

// The memory stream's non-blocking read, which WebKit's asynchronous read uses, calls this too.
gssize piece_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
    return memory_read(stream, buffer, std::min(count, REPLY_PIECE), cancellable, error);
}

void piece_stream_class_init(PieceStreamClass* klass) {
    GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
    memory_read = input->read_fn;
    input->read_fn = &piece_read;
}

void piece_stream_init(PieceStream*) {}

// The caret's blink period is the desktop's setting, which WebKit follows (it passes every change
// on to the web process); only this process's copy is changed. Stopping means the longest period
// GTK allows, not gtk-cursor-blink off: with blinking off WebKit's caret timer runs without pause
// and the idle window costs more than with the caret blinking. The caret rests in the phase it
// was in until the next input.
struct CaretBlink {
    GtkSettings* settings = nullptr;
    gint period_ms = 0;
    guint timeout_seconds = 0;
    guint timer = 0;
    bool stopped = false;
};

void set_blink(CaretBlink& blink, bool on) {
    blink.stopped = !on;
    g_object_set(blink.settings, "gtk-cursor-blink-time", on ? blink.period_ms : G_MAXINT, nullptr);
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
    auto* blink = new CaretBlink{settings, period_ms, static_cast<guint>(timeout_seconds)};
    g_signal_connect(view, "event", G_CALLBACK(&on_view_input), blink);
    restart_blink_timer(*blink);
}

GInputStream* reply_stream(GBytes* bytes) {
    auto* stream = static_cast<GMemoryInputStream*>(g_object_new(piece_stream_get_type(), nullptr));
    g_memory_input_stream_add_bytes(stream, bytes);
    return G_INPUT_STREAM(stream);
}

WebKitWebContext* frontend_web_context() {
    WebKitWebContext* context = webkit_web_context_get_default();
    // A small memory cache (the document browser's): a re-attach under --follow then takes the
    // frontend's files from the web process's own copies, so the new frontend starts sooner and
    // leaves less behind than with every file fetched and parsed anew. Its back/forward cache is
    // turned off with each view's settings (see create_view).
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    return context;
}

void prepare_webkit_environment() {
    // The web view composites without GL (see build_webview), so WebKit's DMA-BUF renderer only
    // costs its start: probing it loads the GL stack into this process and the web process.
    // A value the user set stays.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

void mark_context_stages(WebKitWebContext* context) {
    if (!timing::enabled()) return;
    g_signal_connect(context, "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext*, gpointer) { timing::mark("web process starting"); }), nullptr);
}

void mark_load_stages(WebKitWebView* view) {
    if (!timing::enabled()) return;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         switch (event) {
                         case WEBKIT_LOAD_STARTED: timing::mark("load started"); break;
                         case WEBKIT_LOAD_REDIRECTED: break;
                         case WEBKIT_LOAD_COMMITTED: timing::mark("load committed"); break;
                         case WEBKIT_LOAD_FINISHED: timing::mark("load finished"); break;
                         }
                     }),
                     nullptr);
}

}  // namespace brimly
