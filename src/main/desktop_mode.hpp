#pragma once
// Desktop mode: one instance per machine, owning the control socket; settings file, desktop
// entry and icon; the audio path started from the stored settings; the window and the tray.

#include "advertise/advertiser.hpp"
#include "desktop/desktop_state.hpp"
#include "desktop/settings.hpp"
#include "engine/engine.hpp"
#include "main/options.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmaron {

// The settings after the command line: a given --gain or --prefill-ms replaces the stored
// value.
Settings apply_overrides(Settings settings, const Options& options);

// The name the phone lists this computer under: the published name of the Avahi way, the
// instance name of the built-in responder, else (advertising off, or not started) the label.
std::string advertised_name(const Advertiser* advertiser, const std::string& label);

// The command line of a fresh run of this instance, hidden in the tray, after its program
// path: "--tray", then the options that shape what it publishes (name, node name, channels,
// advertising), each where it differs from its default. Gain and prefill are left to the
// settings file, which is saved first and may hold later changes than the command line.
std::vector<std::string> tray_restart_arguments(const Options& options);

// What the desktop start hands on to the window.
struct DesktopStart {
    std::shared_ptr<DesktopState> state;
    // None when the audio port was taken. Kept, never withdrawn, until the process ends.
    std::optional<Advertisement> advertisement;
};

// Everything between owning the control socket and the window: reads the settings and
// writes them back when the command line overrode them or there was no file, installs the
// desktop entry and icon, builds the shared records, and either starts the receiver, the
// advertisement and the PipeWire source, or (audio port taken) none of them and a notice
// instead. The threads it starts run on by themselves.
DesktopStart start_desktop_engine(const Options& options);

// The whole desktop start; never returns. A second instance asks the first to show its
// window and ends with status 0.
[[noreturn]] void run_desktop_mode(Options options, UiMode mode);

}  // namespace velmaron
