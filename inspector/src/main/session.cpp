#include "main/session.hpp"

#include <cstdio>

#include "frontend/frontend_url.hpp"
#include "main/report.hpp"

namespace brimly {

Result<std::unique_ptr<hub::ProtocolHub>> start_debug_hub(
    std::function<void(hub::TargetEnd end, const std::string& detail)> on_end) {
    hub::HubOptions options;
    options.on_target_end = std::move(on_end);
    auto started = hub::ProtocolHub::start(std::move(options));
    if (!started) return fail(std::move(started.error()).wrap("cannot start the protocol hub"));
    return started;
}

std::string waiting_notice(std::string_view address) {
    std::string text = "Waiting for an inspector at ";
    text.append(address);
    text += ": start a script with node --inspect=";
    text.append(address);
    text += " your-script.js";
    return text;
}

// The hub, or the embedded frontend's own direct page, lets a finished script go on the
// protocol's word; a page of another's template is ended when the address refuses.
Session::Session(SessionPlan plan)
    : plan_(std::move(plan)),
      state_(plan_.frontend_template, plan_.frontend_template ? LetGo::on_refusal : LetGo::by_protocol) {}

Result<void> Session::run() {
    if (!plan_.command.empty()) return run_command();
    std::optional<Attach> first;
    if (plan_.print_only && plan_.source.keeps_watching) {
        // As long as it takes.
        repeat_discovery({}, plan_.source.look, [&](Result<WsTarget> result) -> std::optional<std::chrono::milliseconds> {
            first = state_.attach_for(result);
            if (first) return std::nullopt;
            return state_.next_pause();
        });
    } else {
        auto looked = plan_.source.look();
        if (!looked && !plan_.source.keeps_watching) return fail(std::move(looked.error()));
        // A watched target that is already up is printed and loaded as a single look's is;
        // otherwise the window waits.
        first = state_.attach_for(looked);
    }
    if (first) {
        if (auto printed = write_console_lines(first->lines); !printed) return printed;
    }
    if (plan_.print_only) return {};

    // A watch may meet a target the hub carries at any later look, so it has the hub whenever the
    // run may use one; a single look, only when its target goes through it.
    const bool needs_hub =
        plan_.route(plan_.source.keeps_watching || !first ? std::nullopt : std::optional(first->target)) == Route::hub;
    if (needs_hub) {
        // Through the hub, a restart is the old target detached and the new one attached in the
        // same page: no reload, breakpoints set again before the new process runs, console and
        // panels kept.
        auto started = start_debug_hub([this](hub::TargetEnd end, const std::string&) { target_ended(end); });
        if (!started) return fail(std::move(started.error()).wrap("failed to create inspector window"));
        hub_ = std::move(*started);
        hub_page_ = compose_hub_page_url(hub_->page_ws_parameter());
    }

    WindowPlan window;
    // The embedded frontend's direct page under a watch lets a finished script go itself. The
    // hub's page never sees the events it goes by (the hub wraps every target message), so a
    // window that shows both kinds of page keeps the rule for both.
    window.page_lets_go_finished = plan_.source.keeps_watching && !plan_.frontend_template;
    // A run that waits through the hub loads the hub's page at once, connected before any target
    // exists, so that the first target is attached as a restart's is; a direct page needs its
    // target in its address, so such a run waits on a page of the program's own.
    const bool page_first = !first && hub_;
    if (first) {
        window.frontend_url = page_for(*first).value_or(std::string());
    } else if (page_first) {
        window.frontend_url = hub_page_;
        shown_ = Route::hub;
    } else {
        window.waiting_for = plan_.source.address;
    }
    // The window, like the watch, lives as long as the process.
    window.started = [this, page_first](InspectorWindow& shown) -> Result<void> {
        window_ = &shown;
        if (page_first) shown.show_notice(waiting_notice(plan_.source.address));
        if (!plan_.source.keeps_watching) return {};
        auto started = DetachedWatch::start(plan_.source.look,
                                            [this](Result<WsTarget> result) { return after_look(std::move(result)); });
        if (!started) return fail(std::move(started.error()));
        watch_ = std::move(*started);
        return {};
    };
    return fail(open_inspector_window(std::move(window)));
}

std::optional<std::string> Session::page_for(const Attach& attach) {
    const Route route = hub_ ? plan_.route(attach.target) : Route::direct;
    if (route == Route::hub) {
        hub_->attach_target(attach.target.address, attach.target.secure);
    } else if (shown_ == Route::hub) {
        // The hub's page is about to go: the hub holds no target of its own meanwhile.
        hub_->target_gone();
    }
    // The hub's page stays for each target the hub carries; a direct page is each target's own.
    const bool load = route == Route::direct || shown_ != Route::hub;
    shown_ = route;
    if (!load) return std::nullopt;
    return route == Route::hub ? hub_page_ : attach.frontend_url;
}

std::optional<std::chrono::milliseconds> Session::after_look(Result<WsTarget> result) {
    InspectorWindow& window = *window_.load();
    auto attach = state_.attach_for(result);
    if (state_.releases()) window.post([&window] { window.end_frontend_connection(); });
    if (attach) {
        window.post([&window, page = page_for(*attach), lines = std::move(attach->lines)] {
            // Once the window is up it is what the user works in: a console that went away does
            // not close it, and the new target is shown all the same.
            (void)write_console_lines(lines);
            if (page) {
                window.show_frontend(*page);
            } else {
                window.show_notice("");
            }
        });
    }
    return state_.next_pause();
}

void Session::target_ended(hub::TargetEnd end) {
    if (end == hub::TargetEnd::finished) {
        // The hub has let go already; the page keeps what it shows, said so until the next target.
        if (auto* window = window_.load()) window->post([window] { window->show_notice(FINISHED_NOTICE); });
    } else if (!plan_.source.keeps_watching) {
        // A single look's target gone for good closes the page's connection, and the frontend
        // says so; a watched one (killed, restarting) is followed.
        hub_->close_frontend();
    }
}

std::string command_end_line(const command::ExitStatus& status) { return "the command " + status.describe(); }

Result<void> Session::run_command() {
    hub::HubOptions options;
    options.registrations = true;
    // A registered process's end is the hub's own business: it leaves the page, its console stays.
    options.on_page_connected = [this] { show_command_notice(); };
    options.on_processes_changed = [this](std::size_t registered) {
        if (registered == 0) return;
        std::lock_guard lock(notice_mutex_);
        if (any_process_) return;
        any_process_ = true;
        if (command_notice_ == COMMAND_WAITING_NOTICE) command_notice_.clear();
        if (auto* window = window_.load()) window->post([window] { window->show_notice(""); });
    };
    auto started = hub::ProtocolHub::start(std::move(options));
    if (!started) return fail(std::move(started.error()).wrap("cannot start the protocol hub"));
    hub_ = std::move(*started);
    command_notice_ = COMMAND_WAITING_NOTICE;

    // The command starts before the window: node's start overlaps the web view's, and each process
    // waits, once registered, until the page has attached to it.
    auto command = command::RunningCommand::start(plan_.command, hub_->registration_address(),
                                                  [this](command::ExitStatus status) { command_ended(status); });
    if (!command) return fail(std::move(command.error()));
    command_ = std::move(*command);

    // The page first, before any process: each one is then attached as fast as a restart is.
    WindowPlan window{.frontend_url = compose_hub_page_url(hub_->page_ws_parameter())};
    window.started = [this](InspectorWindow& shown) -> Result<void> {
        window_ = &shown;
        return {};
    };
    window.on_close = [this] { return window_closing(); };
    return fail(open_inspector_window(std::move(window)));
}

void Session::set_command_notice(std::string text) {
    {
        std::lock_guard lock(notice_mutex_);
        command_notice_ = std::move(text);
    }
    show_command_notice();
}

void Session::show_command_notice() {
    auto* window = window_.load();
    if (window == nullptr) return;
    window->post([this, window] {
        std::string text;
        {
            std::lock_guard lock(notice_mutex_);
            text = command_notice_;
        }
        window->show_notice(text);
    });
}

void Session::command_ended(command::ExitStatus status) {
    {
        std::lock_guard lock(notice_mutex_);
        command_status_ = status;
    }
    // Ended by the window's close: nothing to say, the program is going.
    if (closing_) return;
    const std::string line = command_end_line(status);
    std::fputs(("brimly_inspector: " + line + "\n").c_str(), stdout);
    std::fflush(stdout);
    // The window stays: what the command's processes left in the page is what the user reads now.
    std::string notice = line + ".";
    notice[0] = 'T';
    set_command_notice(std::move(notice));
}

int Session::window_closing() {
    std::optional<command::ExitStatus> status;
    {
        std::lock_guard lock(notice_mutex_);
        status = command_status_;
    }
    // Whatever of the command still runs goes with the window, and the preload's folder with it:
    // the process ends without running destructors.
    closing_ = true;
    command_.reset();
    return status ? status->code : 0;
}

}  // namespace brimly
