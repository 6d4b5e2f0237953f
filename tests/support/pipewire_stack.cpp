#include "support/pipewire_stack.hpp"

#include "support/child.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>


namespace velmaron::testing {

PipeWireStack::PipeWireStack(Options options) : options_(options) {
    PrivateRuntime runtime = make_private_runtime("velmaron-pw");
    dir_ = runtime.dir;
    env_ = std::move(runtime.env);
    env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + dir_ + "/bus";
    for (const char* unset : {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "PULSE_SERVER"}) {
        env_[unset] = std::nullopt;
    }
    if (options_.pulse) env_["PULSE_SERVER"] = "unix:" + dir_ + "/pulse/native";
    daemons_ = std::make_unique<DaemonGroup>(dir_);
    try {
        start_all();
    } catch (...) {
        stop_all();
        throw;
    }
}

PipeWireStack::~PipeWireStack() { stop_all(); }

void PipeWireStack::start_all() {
    daemons_->spawn("dbus-daemon", private_session_bus_argv(dir_ + "/bus"), env_);
    wait_ready("dbus-daemon", "its socket", [&] { return unix_socket_accepts(dir_ + "/bus"); });
    start_sound_daemons();
}

void PipeWireStack::start_sound_daemons() {
    // The socket accepts connections as soon as it exists, but the daemon answers only once
    // its whole configuration is loaded; WirePlumber started before that misses factories
    // and never creates its metadata.
    daemons_->spawn("pipewire", {"pipewire"}, env_);
    wait_ready("pipewire", "pipewire-0", [&] { return unix_socket_accepts(dir_ + "/pipewire-0"); });
    wait_ready("pipewire", "an answer on pipewire-0", [&] {
        const RunResult dump = run({"pw-dump"}, child_options(), std::chrono::seconds(10));
        return dump.status == 0 && dump.out.find("\"PipeWire:Interface:Core\"") != std::string::npos;
    });

    // WirePlumber connects its export core after its plugins are active and just before it
    // runs its policy scripts; those also handle nodes that already exist when they start,
    // so from here on new streams get linked.
    daemons_->spawn("wireplumber", {"wireplumber"}, env_);
    wait_ready("wireplumber", "its export connection", [&] {
        const RunResult dump = run({"pw-dump"}, child_options(), std::chrono::seconds(10));
        return dump.status == 0 &&
               dump.out.find("\"application.name\": \"WirePlumber [export]\"") != std::string::npos;
    });

    if (options_.pulse) {
        daemons_->spawn("pipewire-pulse", {"pipewire-pulse"}, env_);
        wait_ready("pipewire-pulse", "pulse/native", [&] { return unix_socket_accepts(dir_ + "/pulse/native"); });
    }
}

void PipeWireStack::wait_ready(const std::string& name, const std::string& what,
                               const std::function<bool()>& ready) {
    daemons_->wait_ready(name, what, ready, options_.ready_timeout);
}

void PipeWireStack::stop_pipewire() { daemons_->stop("pipewire"); }

void PipeWireStack::restart_pipewire() {
    for (const char* name : {"pipewire-pulse", "wireplumber", "pipewire"}) daemons_->stop(name);
    try {
        start_sound_daemons();
    } catch (...) {
        stop_all();
        throw;
    }
}

void PipeWireStack::stop_all() {
    if (daemons_) daemons_->stop_all();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

std::string PipeWireStack::logs() const { return daemons_ ? daemons_->logs() : std::string(); }

}  // namespace velmaron::testing
