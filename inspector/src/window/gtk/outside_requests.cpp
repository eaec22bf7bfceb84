#include "window/gtk/outside_requests.hpp"

#include <glib/gstdio.h>

#include <cstdint>
#include <cstdio>
#include <utility>

#include "common/timing.hpp"
#include "window/outside_requests.hpp"

namespace brimly {

namespace {

constexpr char IDENTIFIER_PREFIX[] = "outside-requests-";

// The list's name carries a digest of its text: a program with other rules compiles its own list
// instead of loading a stale one.
std::string identifier_for(std::string_view rules) {
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (const char c : rules) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return IDENTIFIER_PREFIX + std::string(digits);
}

// Under the program's cache folder (create_loop names it after the program), beside WebKit's own
// caches: nothing there is the user's data, and losing it costs one compile.
std::string store_folder() {
    gchar* path = g_build_filename(g_get_user_cache_dir(), g_get_prgname(), "content-filters", nullptr);
    std::string folder(path);
    g_free(path);
    return folder;
}

void remove_folder(const std::string& folder) {
    if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
        while (const char* name = g_dir_read_name(dir)) {
            gchar* path = g_build_filename(folder.c_str(), name, nullptr);
            g_unlink(path);
            g_free(path);
        }
        g_dir_close(dir);
    }
    g_rmdir(folder.c_str());
}

}  // namespace

void OutsideRequestFilter::start(std::string_view scheme) {
    rules_ = outside_request_rule_list(scheme);
    identifier_ = identifier_for(rules_);
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_folder().c_str());
    webkit_user_content_filter_store_load(store, identifier_.c_str(), nullptr, &OutsideRequestFilter::on_loaded, this);
    g_object_unref(store);
}

void OutsideRequestFilter::add_to(WebKitUserContentManager* manager, std::function<void()> then) {
    manager_ = manager;
    then_ = std::move(then);
    if (!done_) return;
    if (filter_ != nullptr) webkit_user_content_manager_add_filter(manager_, filter_);
    then_();
}

void OutsideRequestFilter::save(WebKitUserContentFilterStore* store, GAsyncReadyCallback done) {
    GBytes* source = g_bytes_new(rules_.data(), rules_.size());
    webkit_user_content_filter_store_save(store, identifier_.c_str(), source, nullptr, done, this);
    g_bytes_unref(source);
}

// Not compiled yet (the first start, or new rules): compiled now, into the cache folder.
void OutsideRequestFilter::on_loaded(GObject* store, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<OutsideRequestFilter*>(data);
    auto* filters = WEBKIT_USER_CONTENT_FILTER_STORE(store);
    if (WebKitUserContentFilter* filter = webkit_user_content_filter_store_load_finish(filters, result, nullptr)) {
        self->finish(filter, "content filter loaded");
        return;
    }
    self->save(filters, &OutsideRequestFilter::on_saved);
}

// A cache folder that cannot be written: compiled in a scratch folder of its own, which goes once
// the list is loaded (WebKit keeps the compiled list mapped).
void OutsideRequestFilter::on_saved(GObject* store, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<OutsideRequestFilter*>(data);
    auto* filters = WEBKIT_USER_CONTENT_FILTER_STORE(store);
    if (WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(filters, result, nullptr)) {
        self->forget_older_lists(filters);
        self->finish(filter, "content filter compiled");
        return;
    }
    gchar* scratch = g_dir_make_tmp("brimly_inspector-XXXXXX", nullptr);
    if (scratch == nullptr) {
        self->finish(nullptr, "content filter failed");
        return;
    }
    self->scratch_folder_ = scratch;
    g_free(scratch);
    WebKitUserContentFilterStore* elsewhere = webkit_user_content_filter_store_new(self->scratch_folder_.c_str());
    self->save(elsewhere, &OutsideRequestFilter::on_saved_elsewhere);
    g_object_unref(elsewhere);
}

void OutsideRequestFilter::on_saved_elsewhere(GObject* store, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<OutsideRequestFilter*>(data);
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, nullptr);
    remove_folder(self->scratch_folder_);
    self->finish(filter, filter != nullptr ? "content filter compiled elsewhere" : "content filter failed");
}

// Lists of earlier rules are removed, so the folder holds one.
void OutsideRequestFilter::forget_older_lists(WebKitUserContentFilterStore* store) {
    webkit_user_content_filter_store_fetch_identifiers(
        store, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const auto* current = static_cast<const std::string*>(data);
            auto* filters = WEBKIT_USER_CONTENT_FILTER_STORE(source);
            gchar** identifiers = webkit_user_content_filter_store_fetch_identifiers_finish(filters, result);
            for (gchar** id = identifiers; id != nullptr && *id != nullptr; ++id) {
                if (g_str_has_prefix(*id, IDENTIFIER_PREFIX) && *current != *id) {
                    webkit_user_content_filter_store_remove(filters, *id, nullptr, nullptr, nullptr);
                }
            }
            g_strfreev(identifiers);
        },
        &identifier_);
}

void OutsideRequestFilter::finish(WebKitUserContentFilter* filter, const char* how) {
    timing::mark(how);
    done_ = true;
    filter_ = filter;
    if (manager_ == nullptr) return;
    if (filter_ != nullptr) webkit_user_content_manager_add_filter(manager_, filter_);
    then_();
}

}  // namespace brimly
