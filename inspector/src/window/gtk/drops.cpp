#include "window/gtk/drops.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/json_text.hpp"
#include "local_files/reader.hpp"
#include "local_files/service.hpp"
#include "window/page/frontend_document.hpp"

namespace brimly {

namespace {

constexpr char URI_LIST[] = "text/uri-list";

struct DropState {
    std::string scheme;
    // Set from the drop until its data arrives: the next data is ours, not WebKit's.
    bool waiting = false;
    double x = 0;
    double y = 0;
};

// One drop on its way to the page: read off the window's thread.
struct DropRead {
    GWeakRef view;
    double x = 0;
    double y = 0;
    std::vector<std::string> uris;
    // What the page gets: {"x":…,"y":…,"files":[{"name":…,"data":"<base64>"}],"uris":[…]}.
    std::string json;

    DropRead() { g_weak_ref_init(&view, nullptr); }
    ~DropRead() { g_weak_ref_clear(&view); }
    DropRead(const DropRead&) = delete;
    DropRead& operator=(const DropRead&) = delete;
};

std::string file_name_of(const std::string& uri) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path == nullptr) return "file";
    gchar* base = g_path_get_basename(path);
    gchar* shown = g_filename_display_name(base);
    std::string name(shown);
    g_free(shown);
    g_free(base);
    g_free(path);
    return name;
}

// On a worker thread. A file that is refused (not a regular local file, too large, over the
// drop's byte budget) is left out; every address still travels as the drop's uri-list.
void read_dropped_files(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto& read = *static_cast<DropRead*>(data);
    std::uint64_t held = 0;
    const ReadAdmission within_budget = [&held](std::uint64_t size) {
        if (held + size > LOCAL_FILE_BYTES_IN_FLIGHT) return false;
        held += size;
        return true;
    };
    std::string files;
    for (const std::string& uri : read.uris) {
        if (!g_str_has_prefix(uri.c_str(), "file:")) continue;
        const auto bytes = read_local_file_address(uri, within_budget);
        if (!bytes) continue;
        if (!files.empty()) files.push_back(',');
        files += "{\"name\":";
        append_json_string(files, file_name_of(uri));
        files += ",\"data\":\"";
        append_base64(files, *bytes);
        files += "\"}";
    }
    std::string json = "{\"x\":" + std::to_string(read.x) + ",\"y\":" + std::to_string(read.y) + ",\"files\":[";
    json += files;
    json += "],\"uris\":[";
    for (std::size_t i = 0; i < read.uris.size(); ++i) {
        if (i > 0) json.push_back(',');
        append_json_string(json, read.uris[i]);
    }
    json += "]}";
    read.json = std::move(json);
    g_task_return_boolean(task, TRUE);
}

void hand_to_page(GObject*, GAsyncResult* result, gpointer) {
    auto* read = static_cast<DropRead*>(g_task_get_task_data(G_TASK(result)));
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&read->view));
    if (view == nullptr) return;
    const std::string script = "window.__brimlyDrop?.(" + read->json + ");";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    g_object_unref(view);
}

bool offers_uri_list(GdkDragContext* context) {
    for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
        gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(target->data));
        const bool uri_list = g_strcmp0(name, URI_LIST) == 0;
        g_free(name);
        if (uri_list) return true;
    }
    return false;
}

// Runs before WebKit's own handler, which never gets a drop taken here.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    const char* shown = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(widget));
    if (shown == nullptr || !is_frontend_document(shown, state.scheme) || !offers_uri_list(context)) return FALSE;
    state.waiting = true;
    // The page's pixels are the view's divided by its zoom.
    const double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(widget));
    state.x = x / zoom;
    state.y = y / zoom;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(URI_LIST), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    if (!state.waiting) return;
    state.waiting = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    gchar** uris = gtk_selection_data_get_uris(selection);
    gtk_drag_finish(context, uris != nullptr, FALSE, time);
    if (uris == nullptr) return;
    auto read = std::make_unique<DropRead>();
    g_weak_ref_set(&read->view, widget);
    read->x = state.x;
    read->y = state.y;
    for (gchar** uri = uris; *uri != nullptr; ++uri) read->uris.emplace_back(*uri);
    g_strfreev(uris);
    GTask* task = g_task_new(nullptr, nullptr, &hand_to_page, nullptr);
    g_task_set_task_data(task, read.release(), [](gpointer p) { delete static_cast<DropRead*>(p); });
    g_task_run_in_thread(task, &read_dropped_files);
    g_object_unref(task);
}

}  // namespace

void take_file_drops(WebKitWebView* view, std::string_view scheme) {
    auto* state = new DropState{std::string(scheme)};
    g_signal_connect_data(view, "drag-drop", G_CALLBACK(&on_drag_drop), state,
                          +[](gpointer p, GClosure*) { delete static_cast<DropState*>(p); }, GConnectFlags{});
    g_signal_connect(view, "drag-data-received", G_CALLBACK(&on_drag_data_received), state);
}

}  // namespace brimly
