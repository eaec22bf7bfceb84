// Downloads in the GTK web view: every one asks where to save it, and its bytes take the chosen
// name only once complete.
#include "window/gtk/downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "common/private_folder.hpp"

namespace brimly {

namespace {

constexpr char SAVE_DIALOG_TITLE[] = "Save download";
constexpr char DOWNLOAD_ENDED_KEY[] = "brimly-download-ended";
constexpr char WINDOW_KEY[] = "brimly-window";

// Where the save dialog opens: the user's download folder; when the user's folders name none
// (no user-dirs.dirs), $HOME/Downloads as Chromium takes it, if there is one; else $HOME.
std::string download_folder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (folder != nullptr && *folder != '\0') return folder;
    gchar* downloads = g_build_filename(g_get_home_dir(), "Downloads", nullptr);
    std::string chosen = g_file_test(downloads, G_FILE_TEST_IS_DIR) ? downloads : g_get_home_dir();
    g_free(downloads);
    return chosen;
}

// One download after the user chose where to save it. WebKit writes into a file of our own
// beside the chosen one, never into the chosen one: given an existing destination it fails and
// deletes that file, and a failed or cancelled download's file is removed as well. The bytes
// take the chosen name only once complete.
struct DownloadTransfer {
    GtkWidget* const* window;  // the backend's, which may have none by then
    std::string partial;
    std::string chosen;
    bool replace = false;  // the user confirmed replacing an existing file
    bool failed = false;
};

// A new empty file beside `chosen`, with the permissions a new file of the user gets.
std::optional<std::string> create_partial_file(const std::string& chosen) {
    gchar* folder = g_path_get_dirname(chosen.c_str());
    gchar* name = g_path_get_basename(chosen.c_str());
    std::string pattern = std::string(folder) + "/." + name + ".XXXXXX.part";
    g_free(folder);
    g_free(name);
    const int fd = mkostemps(pattern.data(), 5, O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // The user's own mask: the program's is kept private (see prepare_webkit_environment).
    fchmod(fd, 0666 & ~private_folder::user_file_mask());
    close(fd);
    return pattern;
}

// Says that the bytes could not take the chosen name, and where they are: a download must never
// end silently in a hidden file.
void report_unplaced(const DownloadTransfer& transfer, int code, GtkWidget* window) {
    gchar* chosen = g_filename_display_name(transfer.chosen.c_str());
    gchar* partial = g_filename_display_name(transfer.partial.c_str());
    GtkWidget* dialog = gtk_message_dialog_new(window != nullptr ? GTK_WINDOW(window) : nullptr,
                                               GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                               "The download could not be saved as %s", chosen);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s. The downloaded file is kept as %s.",
                                             g_strerror(code), partial);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
    g_free(chosen);
    g_free(partial);
}

// The complete bytes under the chosen name. A file that appeared there meanwhile is never
// replaced without the user's word; the bytes then stay in the partial file, and the user is told.
void place_download(const DownloadTransfer& transfer, GtkWidget* window) {
    const int placed = transfer.replace
                           ? std::rename(transfer.partial.c_str(), transfer.chosen.c_str())
                           : renameat2(AT_FDCWD, transfer.partial.c_str(), AT_FDCWD, transfer.chosen.c_str(),
                                       RENAME_NOREPLACE);
    if (placed != 0) report_unplaced(transfer, errno, window);
}


// Every download asks where to save it; a dialog that is cancelled cancels the download.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data);
void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data);
void on_download_failed(WebKitDownload*, GError*, gpointer data);
void on_download_finished(WebKitDownload*, gpointer data);

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), data);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
    GtkWidget* const window = *static_cast<GtkWidget* const*>(data);
    g_object_set_data(G_OBJECT(download), WINDOW_KEY, data);
    // A download can fail while the dialog is open; then no file is made for it.
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* ended, gpointer) {
                         g_object_set_data(G_OBJECT(ended), DOWNLOAD_ENDED_KEY, GINT_TO_POINTER(1));
                     }),
                     nullptr);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        SAVE_DIALOG_TITLE, window != nullptr ? GTK_WINDOW(window) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_current_folder(chooser, download_folder().c_str());
    gchar* name = g_path_get_basename(suggested_name != nullptr && *suggested_name != '\0' ? suggested_name
                                                                                            : "download");
    gtk_file_chooser_set_current_name(chooser, name);
    g_free(name);
    // The download waits for its destination until the dialog answers (WebKit 2.40 and later).
    g_signal_connect(dialog, "response", G_CALLBACK(&on_save_response),
                     g_object_ref(download));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return TRUE;
}

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* download = static_cast<WebKitDownload*>(data);
    std::optional<DownloadTransfer> transfer;
    const bool ended = g_object_get_data(G_OBJECT(download), DOWNLOAD_ENDED_KEY) != nullptr;
    if (response == GTK_RESPONSE_ACCEPT && !ended) {
        gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (chosen != nullptr) {
            // The dialog has asked before accepting a name that exists.
            const bool replace = g_file_test(chosen, G_FILE_TEST_EXISTS);
            if (auto partial = create_partial_file(chosen)) transfer = DownloadTransfer{
                    static_cast<GtkWidget* const*>(g_object_get_data(G_OBJECT(download), WINDOW_KEY)), *partial, chosen,
                    replace};
            g_free(chosen);
        }
    }
    if (transfer) {
        auto* owned = new DownloadTransfer(std::move(*transfer));
        g_signal_connect(download, "failed", G_CALLBACK(&on_download_failed), owned);
        g_signal_connect_data(download, "finished", G_CALLBACK(&on_download_finished), owned,
                              [](gpointer p, GClosure*) { delete static_cast<DownloadTransfer*>(p); },
                              GConnectFlags{});
        // Our own file, which WebKit may therefore write over.
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, owned->partial.c_str());
    } else {
        webkit_download_cancel(download);
    }
    g_object_unref(download);
    g_object_unref(dialog);
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
    static_cast<DownloadTransfer*>(data)->failed = true;
}

// Also emitted after a failure; only a download that did not fail takes the chosen name.
void on_download_finished(WebKitDownload*, gpointer data) {
    const auto* transfer = static_cast<DownloadTransfer*>(data);
    if (transfer->failed) {
        unlink(transfer->partial.c_str());
    } else {
        place_download(*transfer, *transfer->window);
    }
}


}  // namespace

void save_downloads_with_dialog(WebKitWebContext* context, GtkWidget* const* window) {
    g_signal_connect(context, "download-started", G_CALLBACK(&on_download_started),
                     const_cast<GtkWidget**>(window));
}

}  // namespace brimly
