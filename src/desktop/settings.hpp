#pragma once
// settings.txt: the three user settings of desktop mode, kept across runs.

#include "common/paths.hpp"
#include "common/product.hpp"
#include "common/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmaron {

struct Settings {
    std::string device;
    double prefill_ms = kDefaultPrefillMs;
    float gain = kDefaultGain;
};

// (XDG_CONFIG_HOME)/velmaron/settings.txt, else (HOME)/.config/velmaron/settings.txt, else none.
std::optional<UserPath> settings_path();

// The reader's rules on a text already in memory: defaults, then each accepted line in order.
Settings parse_settings(std::string_view text);
// Reads the file; the defaults when there is no path or the file cannot be read as UTF-8.
Settings load_settings();

// "gain={}\nprefill_ms={}\ndevice={}\n" with the shortest round-trip numbers.
std::string format_settings(const Settings& settings);
// Writes the file atomically (temporary file in the same directory, fsync, rename). A text
// longer than the reader takes (kMaxReadFileBytes) is not written: the save fails with
// "File too large" and the file stays as it was.
Status save_settings(const Settings& settings);

}  // namespace velmaron
