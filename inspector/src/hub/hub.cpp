// The protocol hub's owner: one io_context on one thread of its own runs the listener, the
// page's WebSocket, the connections to the targets and the registered processes' lifelines;
// every decision about what to send is TargetProtocol's, this file only carries its steps out.
//
// Implemented: ws:// to the target (names resolved, IPv4 and IPv6), the safe form's checks on the
// upgrade request, per-side send queues with a byte limit, closing handshakes bounded in time.
// Missing: wss:// to the target (reported as closed at once).
#include "hub/protocol_hub.hpp"

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "hub/lifeline.hpp"
#include "hub/listener.hpp"
#include "hub/net.hpp"
#include "hub/page_peer.hpp"
#include "hub/random_token.hpp"
#include "hub/raw_controls.hpp"
#include "hub/target_protocol.hpp"
#include "hub/upstream.hpp"

namespace brimly::hub {

namespace {

constexpr auto STOP_WAIT = std::chrono::milliseconds(1500);
constexpr std::size_t TOKEN_BYTES = 16;

class Hub final : public ProtocolHub {
public:
    Hub(HubOptions options, std::string token, std::string registration_token)
        : options_(std::move(options)), listener_(io_, gate_) {
        gate_.token = std::move(token);
        gate_.allowed_origins = options_.allowed_origins;
        gate_.max_message = options_.max_message;
        gate_.upgraded = [this](std::unique_ptr<WebSocket> socket) { page_upgraded(std::move(socket)); };
        gate_.registration_token = std::move(registration_token);
        gate_.registered_pids = [this] {
            std::vector<std::int64_t> pids;
            pids.reserve(registrations_.size());
            for (const auto& [key, registered] : registrations_) pids.push_back(registered.pid);
            return pids;
        };
        gate_.registered = [this](Registration registration, tcp::socket socket) {
            process_registered(std::move(registration), std::move(socket));
        };
    }

    Result<void> listen() {
        auto port = listener_.listen();
        if (!port) return fail(std::move(port.error()));
        gate_.port = *port;
        ws_parameter_ = "127.0.0.1:" + std::to_string(*port) + "/" + gate_.token;
        if (!gate_.registration_token.empty()) {
            registration_address_ = "127.0.0.1:" + std::to_string(*port) + "/register/" + gate_.registration_token;
        }
        return {};
    }

    void run_thread() {
        listener_.start();
        std::promise<void> done;
        done_ = done.get_future();
        thread_ = std::thread([this, done = std::move(done)]() mutable {
            io_.run();
            done.set_value();
        });
    }

    ~Hub() override { stop(); }

    void stop() override {
        std::lock_guard lock(stop_mutex_);
        if (!thread_.joinable()) return;
        asio::post(io_, [this] { shut_down(); });
        if (done_.wait_for(STOP_WAIT) != std::future_status::ready) io_.stop();
        thread_.join();
    }

    std::string page_ws_parameter() const override { return ws_parameter_; }

    std::string registration_address() const override { return registration_address_; }

    void attach_target(std::string ws_address, bool secure, std::string url) override {
        asio::post(io_, [this, ws_address = std::move(ws_address), secure, url = std::move(url)]() mutable {
            if (stopping_) return;
            apply(core_.attach_target(std::move(ws_address), secure, std::move(url)));
        });
    }

    void target_gone() override {
        asio::post(io_, [this] {
            if (!stopping_) apply(core_.target_gone());
        });
    }

    void close_frontend() override {
        asio::post(io_, [this] {
            if (!page_) return;
            drop_page(CloseCode::normal, "target gone");
            apply(core_.frontend_closed());
        });
    }

private:
    // ---- carrying out the core's steps

    void apply(Step step) {
        for (const UpstreamStep& entry : step.upstreams) {
            if (entry.action == UpstreamStep::Action::close) drop_upstream(entry.key);
        }
        if (page_) {
            for (std::string& text : step.to_frontend) page_->send(std::move(text));
        }
        for (UpstreamStep& entry : step.upstreams) {
            const auto held = upstreams_.find(entry.key);
            if (held == upstreams_.end() || !held->second->is_open()) continue;
            for (std::string& text : entry.messages) held->second->send(std::move(text));
        }
        for (const UpstreamStep& entry : step.upstreams) {
            if (entry.action == UpstreamStep::Action::open) open_upstream(entry.key, entry.address, entry.secure);
        }
        for (const UpstreamStep& entry : step.upstreams) {
            if (entry.timer) arm_timer(entry.key, *entry.timer);
        }
        // The owner's callback speaks of the target it attached; a registered process that is no
        // longer debugged leaves the page, and its lifeline goes.
        std::vector<ProcessKey> ended;
        for (const UpstreamStep& entry : step.upstreams) {
            if (!entry.ended) continue;
            if (entry.key != OWN_TARGET) {
                ended.push_back(entry.key);
            } else if (options_.on_target_end) {
                options_.on_target_end(*entry.ended, entry.ended == TargetEnd::finished ? std::string("script finished") : end_detail_);
            }
        }
        for (const ProcessKey key : ended) process_gone(key);
    }

    // ---- a command's processes

    void process_registered(Registration registration, tcp::socket socket) {
        if (stopping_) return;
        const ProcessKey key = next_key_++;
        auto lifeline = std::make_shared<Lifeline>(std::move(socket));
        registrations_.emplace(key, Registered{registration.pid, lifeline});
        // The process ending (or the preload letting go) closes its side.
        lifeline->start([this, key] { process_gone(key); });
        const std::string title = registration_title(registration);
        // node_app.html names a target by its url: the title, so that each process reads apart.
        apply(core_.add_process(key, ProcessInfo{std::move(registration.ws_address), false, title, title}));
        if (options_.on_processes_changed) options_.on_processes_changed(registrations_.size());
    }

    void process_gone(ProcessKey key) {
        const auto registered = registrations_.find(key);
        if (registered == registrations_.end()) return;
        registered->second.lifeline->close();
        registrations_.erase(registered);
        apply(core_.remove_process(key));
        if (options_.on_processes_changed) options_.on_processes_changed(registrations_.size());
    }

    // The core's timers: one per process, a new one replacing the last; a close cancels it.
    void arm_timer(ProcessKey key, std::chrono::milliseconds after) {
        auto& timer = timers_[key];
        if (!timer) timer = std::make_unique<asio::steady_timer>(io_);
        timer->expires_after(after);  // cancels the wait that was set
        timer->async_wait([this, key](error_code ec) {
            if (!ec && !stopping_) apply(core_.timer_expired(key));
        });
    }

    void cancel_timer(ProcessKey key) {
        if (const auto held = timers_.find(key); held != timers_.end()) held->second->cancel();
    }

    // ---- the page's side

    void page_upgraded(std::unique_ptr<WebSocket> socket) {
        if (stopping_) return;
        auto page = std::make_shared<PagePeer>(std::move(socket), options_.max_queued);
        page->open([this, weak = std::weak_ptr<PagePeer>(page)] {
            if (auto opened = weak.lock(); opened && !stopping_) page_connected(opened);
        });
    }

    void page_connected(const std::shared_ptr<PagePeer>& page) {
        if (page_) {
            drop_page(CloseCode::going_away, "replaced by another frontend");
            apply(core_.frontend_closed());
        }
        page_ = page;
        apply(core_.frontend_connected());
        if (options_.on_page_connected) options_.on_page_connected();
        std::weak_ptr<PagePeer> weak = page;
        page->start({
            [this, weak](std::string_view text) {
                if (weak.lock() == page_) apply(core_.frontend_message(text));
            },
            [this, weak](std::string) {
                if (weak.lock() != page_ || !page_) return;
                page_.reset();
                apply(core_.frontend_closed());
            },
        });
    }

    void drop_page(CloseCode code, std::string reason) {
        page_->forget();
        page_->close(code, std::move(reason));
        page_.reset();
    }

    // ---- the target's side

    void open_upstream(ProcessKey key, const std::string& address, bool secure) {
        drop_upstream(key);
        auto upstream = std::make_shared<Upstream>(io_, options_.max_message, options_.max_queued);
        upstreams_.emplace(key, upstream);
        std::weak_ptr<Upstream> weak = upstream;
        upstream->open(
            address, secure,
            {
                [this, key, weak](std::string_view text) {
                    if (is_current(key, weak)) target_message(key, text);
                },
                [this, key, weak](std::string why) {
                    if (is_current(key, weak)) upstream_failed(key, std::move(why));
                },
            },
            [this, key, weak] {
                if (is_current(key, weak)) apply(core_.target_opened(key));
            });
    }

    // Whether this connection is still the one the hub holds for the process (and not one it
    // has let go of).
    bool is_current(ProcessKey key, const std::weak_ptr<Upstream>& weak) const {
        const auto held = upstreams_.find(key);
        return held != upstreams_.end() && held->second == weak.lock();
    }

    void target_message(ProcessKey key, std::string_view text) {
        // Refused unread: no real target sends it (raw_controls.hpp). The page stays attached.
        if (has_raw_control(text)) return;
        Step step = core_.target_message(key, text);
        // The wrapping escapes the message's quotes and backslashes, and what the page gets is
        // held to the same limit as what came.
        for (const std::string& out : step.to_frontend) {
            if (out.size() > options_.max_message) return end_upstream(key, "a message from the target is over the limit once wrapped for the page");
        }
        apply(std::move(step));
    }

    // The hub ends the connection, with the reason for both sides: the target's close frame, and
    // the owner's on_target_end as when a target closes (the page keeps what it shows).
    void end_upstream(ProcessKey key, const std::string& why) {
        const auto held = upstreams_.find(key);
        if (held == upstreams_.end()) return;
        held->second->forget();
        held->second->close(CloseCode::policy_error, why);
        upstreams_.erase(held);
        end_detail_ = why;
        apply(core_.target_closed(key));
    }

    void upstream_failed(ProcessKey key, std::string why) {
        drop_upstream(key);
        end_detail_ = std::move(why);
        apply(core_.target_closed(key));
    }

    // At once: node is waiting for its debuggers to go, and a closing handshake would only
    // delay that.
    void drop_upstream(ProcessKey key) {
        cancel_timer(key);
        const auto held = upstreams_.find(key);
        if (held == upstreams_.end()) return;
        held->second->forget();
        held->second->abort();
        upstreams_.erase(held);
    }

    // ---- the end

    void shut_down() {
        stopping_ = true;
        listener_.close();
        if (page_) drop_page(CloseCode::going_away, "inspector closing");
        for (auto& [key, upstream] : upstreams_) {
            upstream->forget();
            upstream->close(CloseCode::going_away, "inspector closing");
        }
        upstreams_.clear();
        for (auto& [key, timer] : timers_) timer->cancel();
        // Every held process is freed by its preload when its lifeline closes.
        for (auto& [key, registered] : registrations_) registered.lifeline->close();
        registrations_.clear();
    }

    HubOptions options_;
    asio::io_context io_{1};
    Gate gate_;
    Listener listener_;
    std::string ws_parameter_;
    std::string registration_address_;
    std::thread thread_;
    std::future<void> done_;
    std::mutex stop_mutex_;

    // Hub thread only.
    TargetProtocol core_;
    std::shared_ptr<PagePeer> page_;
    // One connection per debugged process, by the core's key for it.
    std::map<ProcessKey, std::shared_ptr<Upstream>> upstreams_;
    std::map<ProcessKey, std::unique_ptr<asio::steady_timer>> timers_;
    std::string end_detail_;
    bool stopping_ = false;
    struct Registered {
        std::int64_t pid = 0;
        std::shared_ptr<Lifeline> lifeline;
    };
    // Keys from 1: OWN_TARGET is the owner's attach_target.
    std::map<ProcessKey, Registered> registrations_;
    ProcessKey next_key_ = OWN_TARGET + 1;
};

}  // namespace

Result<std::unique_ptr<ProtocolHub>> ProtocolHub::start(HubOptions options) {
    auto token = random_token(TOKEN_BYTES);
    if (!token) return fail(std::move(token.error()).wrap("start the protocol hub"));
    std::string registration_token;
    if (options.registrations) {
        auto made = random_token(TOKEN_BYTES);
        if (!made) return fail(std::move(made.error()).wrap("start the protocol hub"));
        registration_token = std::move(*made);
    }
    auto hub = std::make_unique<Hub>(std::move(options), std::move(*token), std::move(registration_token));
    if (auto listening = hub->listen(); !listening) return fail(std::move(listening.error()).wrap("start the protocol hub"));
    hub->run_thread();
    return hub;
}

}  // namespace brimly::hub
