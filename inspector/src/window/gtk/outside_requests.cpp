#include "window/gtk/outside_requests.hpp"

#include <glib/gstdio.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "common/private_folder.hpp"
#include "common/process.hpp"
#include "common/timing.hpp"
#include "window/page/outside_requests.hpp"
#include "window/program_page.hpp"

namespace brimly {

namespace {

constexpr char IDENTIFIER_PREFIX[] = "outside-requests-";
constexpr char LINE_PREFIX[] = "brimly_inspector: ";

// Port 0 cannot be listened on, so a connection there is refused at once, on this machine: a
// request sent to this proxy goes nowhere, and its host is never looked up either (the proxy
// would do that).
constexpr char NOWHERE_PROXY[] = "http://127.0.0.1:0";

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

// Where a fresh folder can hold the list when the cache folder cannot: the session's runtime
// folder, which lives in memory on most systems, then the temporary folder.
std::vector<std::string> scratch_places() {
    std::vector<std::string> places;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && g_path_is_absolute(runtime)) places.emplace_back(runtime);
    places.emplace_back(g_get_tmp_dir());
    return places;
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

void note_refusal(std::string& refusals, const std::string& folder, const char* why) {
    if (!refusals.empty()) refusals += "; ";
    refusals += "\"" + folder + "\": " + why;
}

// "host:port" as GLib's proxy exceptions read it: an IPv6 host in brackets.
std::string host_and_port(GUri* uri) {
    const char* host = g_uri_get_host(uri);
    int port = g_uri_get_port(uri);
    if (port < 0) {
        const char* scheme = g_uri_get_scheme(uri);
        port = g_ascii_strcasecmp(scheme, "https") == 0 || g_ascii_strcasecmp(scheme, "wss") == 0 ? 443 : 80;
    }
    const std::string name = std::string_view(host).find(':') != std::string_view::npos
                                 ? "[" + std::string(host) + "]"
                                 : std::string(host);
    return name + ":" + std::to_string(port);
}

// The host and port of `address` when it is an address of the web (http, https, ws, wss).
std::optional<std::string> web_host(const std::string& address) {
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return std::nullopt;
    std::optional<std::string> found;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    for (const char* web : {"http", "https", "ws", "wss"}) {
        if (host != nullptr && *host != '\0' && g_ascii_strcasecmp(scheme, web) == 0) found = host_and_port(uri);
    }
    g_uri_unref(uri);
    return found;
}

// Whether `folder` can take WebKit's compile: a folder can be made in it, and a megabyte is free
// (the compiled list and its passes take a few kilobytes).
bool can_take_a_compile(const std::string& folder) {
    std::string probe = folder + "/brimly_inspector-XXXXXX";
    if (g_mkdtemp_full(probe.data(), 0700) == nullptr) return false;
    g_rmdir(probe.c_str());
    struct statvfs space{};
    return statvfs(folder.c_str(), &space) == 0 &&
           static_cast<unsigned long long>(space.f_bavail) * space.f_frsize >= 1024ULL * 1024;
}

}  // namespace

void choose_compile_folder() {
    const char* user_folder = std::getenv("TMPDIR");
    if (can_take_a_compile(user_folder != nullptr && *user_folder != '\0' ? user_folder : "/tmp")) return;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || !g_path_is_absolute(runtime)) return;
    const std::string folder = std::string(runtime) + "/brimly_inspector";
    if (!private_folder::make_private(folder) || !can_take_a_compile(folder)) return;
    const std::optional<std::string> kept = user_folder != nullptr ? std::optional<std::string>(user_folder)
                                                                     : std::nullopt;
    setenv("TMPDIR", folder.c_str(), 1);
    (void)g_get_tmp_dir();
    if (kept) setenv("TMPDIR", kept->c_str(), 1);
    else unsetenv("TMPDIR");
}

std::vector<std::string> proxy_exceptions(std::string_view address) {
    std::vector<std::string> hosts = {"localhost", "127.0.0.0/8", "::1"};
    const std::string text(address);
    const auto add = [&hosts](std::optional<std::string> host) {
        if (host && std::find(hosts.begin(), hosts.end(), *host) == hosts.end()) hosts.push_back(std::move(*host));
    };
    add(web_host(text));
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    const char* query = uri != nullptr ? g_uri_get_query(uri) : nullptr;
    if (GHashTable* params = query != nullptr ? g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr)
                                              : nullptr) {
        for (const char* scheme : {"ws", "wss"}) {
            if (const auto* target = static_cast<const char*>(g_hash_table_lookup(params, scheme))) {
                add(web_host(std::string(scheme) + "://" + target));
            }
        }
        g_hash_table_unref(params);
    }
    if (uri != nullptr) g_uri_unref(uri);
    return hosts;
}

std::string outside_rule_failure_page(std::string_view why) {
    return program_page_html(
        "Outside requests cannot be refused",
        "<p>The inspector is not loaded: it would reach hosts outside this machine (addresses that a "
        "target names), and nothing could stop it.</p>\n<p>" +
            html_escape(why) +
            "</p>\n<p>Free some space there, or point <code>XDG_CACHE_HOME</code> at a folder that can be "
            "written, then start <code>brimly_inspector</code> again.</p>");
}

void OutsideRequestFilter::start(std::string_view scheme) {
    rules_ = outside_request_rule_list(scheme);
    identifier_ = identifier_for(rules_);
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_folder().c_str());
    webkit_user_content_filter_store_load(store, identifier_.c_str(), nullptr, &OutsideRequestFilter::on_loaded, this);
    g_object_unref(store);
}

void OutsideRequestFilter::add_to(WebKitWebView* view, std::function<void(const std::string*)> then) {
    view_ = view;
    then_ = std::move(then);
    if (done_) put_in_place();
}

void OutsideRequestFilter::keep_reachable(std::string_view address) {
    if (proxied_ == nullptr) return;
    std::vector<std::string> hosts = proxy_exceptions(address);
    if (hosts == kept_hosts_) return;
    kept_hosts_ = std::move(hosts);
    std::vector<const char*> ignored;
    for (const auto& host : kept_hosts_) ignored.push_back(host.c_str());
    ignored.push_back(nullptr);
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(NOWHERE_PROXY, ignored.data());
    webkit_website_data_manager_set_network_proxy_settings(proxied_, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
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

void OutsideRequestFilter::on_saved(GObject* store, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<OutsideRequestFilter*>(data);
    auto* filters = WEBKIT_USER_CONTENT_FILTER_STORE(store);
    GError* error = nullptr;
    if (WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(filters, result, &error)) {
        self->forget_older_lists(filters);
        self->finish(filter, "content filter compiled");
        return;
    }
    note_refusal(self->refusals_, store_folder(), error->message);
    g_error_free(error);
    self->other_places_ = scratch_places();
    self->save_elsewhere();
}

// A cache folder that cannot take the list: compiled in a fresh folder of its own under the next
// place, which goes once the list is loaded (WebKit keeps the compiled list mapped).
void OutsideRequestFilter::save_elsewhere() {
    while (!other_places_.empty()) {
        gchar* pattern = g_build_filename(other_places_.front().c_str(), "brimly_inspector-XXXXXX", nullptr);
        other_places_.erase(other_places_.begin());
        if (g_mkdtemp_full(pattern, 0700) == nullptr) {
            const int code = errno;
            note_refusal(refusals_, pattern, g_strerror(code));
            g_free(pattern);
            continue;
        }
        scratch_folder_ = pattern;
        g_free(pattern);
        WebKitUserContentFilterStore* elsewhere = webkit_user_content_filter_store_new(scratch_folder_.c_str());
        save(elsewhere, &OutsideRequestFilter::on_saved_elsewhere);
        g_object_unref(elsewhere);
        return;
    }
    finish(nullptr, "content filter failed");
}

void OutsideRequestFilter::on_saved_elsewhere(GObject* store, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<OutsideRequestFilter*>(data);
    GError* error = nullptr;
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
    remove_folder(self->scratch_folder_);
    if (filter != nullptr) {
        self->finish(filter, "content filter compiled elsewhere");
        return;
    }
    note_refusal(self->refusals_, self->scratch_folder_, error->message);
    g_error_free(error);
    self->save_elsewhere();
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
    if (view_ != nullptr) put_in_place();
}

// The list when there is one; else the proxy, and the user told why; else nothing, and the page
// is not loaded.
void OutsideRequestFilter::put_in_place() {
    if (filter_ != nullptr) {
        webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view_), filter_);
        then_(nullptr);
        return;
    }
    const std::string why = "the list of refused requests could not be saved in any folder (" + refusals_ + ")";
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view_));
    if (data == nullptr) {
        (void)process::write_stderr(std::string(LINE_PREFIX) + "the inspector is not loaded: outside requests cannot "
                                    "be refused: " + why + "\n");
        then_(&why);
        return;
    }
    proxied_ = data;
    keep_reachable("");
    (void)process::write_stderr(std::string(LINE_PREFIX) + why +
                                "; outside requests are refused through the web view's proxy settings instead\n");
    then_(nullptr);
}

}  // namespace brimly
