#include "main/desktop_mode.hpp"

#include "common/console.hpp"
#include "common/exit.hpp"
#include "common/product.hpp"
#include "control/command_channel.hpp"
#include "control/control_client.hpp"
#include "control/control_listener.hpp"
#include "desktop/desktop_files.hpp"
#include "desktop/user_service.hpp"
#include "engine/engine.hpp"
#include "receiver/receiver.hpp"
#include "tray/tray.hpp"
#include "ui/window.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <optional>
#include <utility>
#include <variant>

namespace velmaron {
namespace {

bool settings_file_exists() {
    const std::optional<UserPath> path = settings_path();
    struct stat st {};
    return path && ::stat(path->full().c_str(), &st) == 0;
}

// The audio port could not be bound: say why on stderr and in the window.
Notice audio_port_notice(const std::string& bind_error) {
    if (user_service_active()) {
        err_line("UDP {} is held by the background service: {}", kAudioPort, bind_error);
        return Notice{"Velmaron is already running as a background service, so this window cannot get the audio. "
                      "Switch to this window to see the status and change settings here.",
                      std::nullopt, "Use this window instead"};
    }
    err_line("cannot bind UDP {}: {}", kAudioPort, bind_error);
    return Notice{fmt::format("Velmaron cannot listen on UDP port {}: {}. Another program is using it.", kAudioPort,
                              bind_error),
                  std::nullopt, std::nullopt};
}

}  // namespace

Settings apply_overrides(Settings settings, const Options& options) {
    if (options.gain) settings.gain = *options.gain;
    if (options.prefill_ms) settings.prefill_ms = *options.prefill_ms;
    return settings;
}

std::string advertised_name(const Advertiser* advertiser, const std::string& label) {
    if (advertiser) {
        if (const auto* avahi = std::get_if<Advertiser::Avahi>(&advertiser->value)) return avahi->name;
        if (const auto* builtin = std::get_if<Advertiser::Builtin>(&advertiser->value)) return builtin->instance_name;
    }
    return label;
}

std::vector<std::string> tray_restart_arguments(const Options& options) {
    std::vector<std::string> arguments{"--tray"};
    if (options.name != kDefaultName) arguments.insert(arguments.end(), {"--name", options.name});
    if (options.node_name != kDefaultNodeName) arguments.insert(arguments.end(), {"--node-name", options.node_name});
    if (options.channels != 1) arguments.insert(arguments.end(), {"--channels", std::to_string(options.channels)});
    if (options.mdns != MdnsMode::Auto) {
        arguments.insert(arguments.end(), {"--mdns", std::string(mdns_mode_name(options.mdns))});
    }
    return arguments;
}

DesktopStart start_desktop_engine(const Options& options) {
    const bool exists = settings_file_exists();
    const Settings settings = apply_overrides(load_settings(), options);
    if (options.gain || options.prefill_ms || !exists) (void)save_settings(settings);

    install_desktop_files();

    std::shared_ptr<DesktopState> state = new_desktop_state(settings, options.name);

    DesktopStart start{state, std::nullopt};
    Result<UniqueFd> socket = bind_receive_socket();
    if (socket) {
        start.advertisement = start_receiving(state->records.receiver, std::move(socket).value(),
                                              OnReceiveError::EndThread, options.mdns);
        start_source_thread(SourceConfig{options.name, options.node_name, static_cast<size_t>(options.channels)},
                            state->records, state->source.audio_error);
        state->advertised_name = advertised_name(&start.advertisement->advertiser, start.advertisement->label);
    } else {
        push_notice(*state, audio_port_notice(socket.error_text()));
        state->advertised_name = advertised_name(nullptr, host_label());
    }
    return start;
}

void run_desktop_mode(Options options, UiMode mode) {
    Result<UniqueFd> control = bind_control_socket();
    if (!control) {
        // Another instance owns the port: bring its window up instead of starting a second.
        send_control_command(false);
        end_process(0);
    }

    // Lives on this frame, which the window loop never leaves.
    DesktopStart start = start_desktop_engine(options);
    std::shared_ptr<DesktopState> state = start.state;

    // This sender stays here for the life of the process, so the window never sees the
    // channel close.
    CommandChannel channel = make_command_channel();
    spawn_control_listener(std::move(control).value(), channel.sender);
    // The tray's thread writes the flag from now on: a panel may take the item long after
    // start, or go away again. The handle points into the state and keeps it alive.
    (void)start_tray(channel.sender, std::shared_ptr<std::atomic<bool>>(state, &state->tray_available));
    run_window(std::move(state), channel.receiver, mode == UiMode::Gui, tray_restart_arguments(options));
}

}  // namespace velmaron
