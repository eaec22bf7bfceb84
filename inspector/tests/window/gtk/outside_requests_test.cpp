// The outside-request rule as the GTK view applies it, in a real WebKitGTK view under Xvfb: a page
// asks for the same things on loopback and on an address of this machine that is not loopback,
// by every road a page has (fetch, XHR, an image, a style sheet, a frame, a worker's fetch).
// Under the frontend's scheme each reaches loopback and none the other address; under another
// scheme, which the rule leaves alone, the other address is reached too.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/frontend_names.hpp"
#include "gtk_suite.hpp"
#include "outside_listener.hpp"
#include "window/gtk/outside_requests.hpp"

namespace brimly::test {
namespace {

const std::vector<std::string> ROADS = {"/fetch", "/xhr", "/image", "/style", "/frame", "/worker"};

// The page for loopback at `near` and the outside address at `far`, both plain http, so that the
// listeners read each road's path.
std::string page_for(const std::string& near, const std::string& far) {
    return R"(<!doctype html><body><script>
for (const base of [')" + near + "', '" + far + R"(']) {
  fetch(base + '/fetch', {mode: 'no-cors'}).catch(() => {});
  const xhr = new XMLHttpRequest();
  xhr.open('GET', base + '/xhr');
  xhr.send();
  const image = new Image();
  image.src = base + '/image';
  document.body.appendChild(image);
  const style = document.createElement('link');
  style.rel = 'stylesheet';
  style.href = base + '/style';
  document.head.appendChild(style);
  const frame = document.createElement('iframe');
  frame.src = base + '/frame';
  document.body.appendChild(frame);
  const work = "fetch('" + base + "/worker', {mode: 'no-cors'}).catch(() => {});";
  new Worker(URL.createObjectURL(new Blob([work], {type: 'text/javascript'})));
}
</script>)";
}

std::string served_page;

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(served_page.data(), static_cast<gssize>(served_page.size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(served_page.size()), "text/html");
    g_object_unref(stream);
}

class OutsideRequestFilterInView : public GtkWebKitSuite {
protected:
    void SetUp() override {
        GtkWebKitSuite::SetUp();
        if (HasFatalFailure()) return;
        outside_ = non_loopback_address();
        if (!outside_) GTEST_SKIP() << "this machine has no IPv4 address but loopback: nothing is outside to refuse";
        near_ = CountingListener::on("127.0.0.1");
        far_ = CountingListener::on(*outside_);
        ASSERT_TRUE(near_ && far_) << "cannot listen on 127.0.0.1 and " << *outside_;
        served_page = page_for("http://127.0.0.1:" + std::to_string(near_->port()),
                               "http://" + *outside_ + ":" + std::to_string(far_->port()));
    }

    // Whether every road has reached `listener`.
    static bool every_road_reached(CountingListener& listener) {
        const auto& paths = listener.paths();
        return std::all_of(ROADS.begin(), ROADS.end(), [&](const std::string& road) {
            return std::find(paths.begin(), paths.end(), road) != paths.end();
        });
    }

    // Loads `address` in a view with the window's filter, once it is in place, until every road
    // has reached loopback and, when `far_too`, the outside address (or a minute has passed), and
    // two seconds more.
    void load_until_every_road_arrived(const std::string& address, bool far_too = false) {
        WebKitWebContext* context = webkit_web_context_new_ephemeral();
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        for (const char* scheme : {FRONTEND_SCHEME, "elsewhere"}) {
            webkit_web_context_register_uri_scheme(context, scheme, &serve_page, nullptr, nullptr);
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
        }
        // As the window registers it. The other page is no secure context: WebKit would move its
        // image to https, where the listener cannot read the path.
        webkit_security_manager_register_uri_scheme_as_secure(security, FRONTEND_SCHEME);
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        GtkWidget* view = GTK_WIDGET(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
        GtkWidget* window = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window), view);
        gtk_widget_show_all(window);
        OutsideRequestFilter filter;
        filter.start(FRONTEND_SCHEME);
        filter.add_to(WEBKIT_WEB_VIEW(view),
                      [&](const std::string*) { webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str()); });

        const auto arrived = [&] { return every_road_reached(*near_) && (!far_too || every_road_reached(*far_)); };
        const auto run_until = [](auto done, std::chrono::seconds limit) {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
        };
        run_until(arrived, std::chrono::seconds(60));
        run_until([] { return false; }, std::chrono::seconds(2));
        gtk_widget_destroy(window);
        g_object_unref(content);
        g_object_unref(context);
    }

    std::optional<std::string> outside_;
    std::unique_ptr<CountingListener> near_;
    std::unique_ptr<CountingListener> far_;
};

TEST_F(OutsideRequestFilterInView, TheFrontendsPageReachesLoopbackByEveryRoadAndNothingOutside) {
    load_until_every_road_arrived("devtools://localhost/js_app.html");
    auto paths = near_->paths();
    std::sort(paths.begin(), paths.end());
    auto roads = ROADS;
    std::sort(roads.begin(), roads.end());
    EXPECT_EQ(paths, roads);
    EXPECT_EQ(far_->connections(), 0) << "requests left for " << *outside_ << ": "
                                      << testing::PrintToString(far_->paths());
}

// The same page under a scheme the rule does not cover reaches the outside address by every road,
// so the test above sees refusals and not a page that never asked.
TEST_F(OutsideRequestFilterInView, AnotherPageIsLeftAlone) {
    load_until_every_road_arrived("elsewhere://localhost/page.html", true);
    auto paths = far_->paths();
    std::sort(paths.begin(), paths.end());
    auto roads = ROADS;
    std::sort(roads.begin(), roads.end());
    EXPECT_EQ(paths, roads);
}

}  // namespace
}  // namespace brimly::test
