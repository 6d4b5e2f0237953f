#pragma once
// Facts about the product that several modules rely on, each stated once.

#include "common/version.hpp"  // kVersion, generated from the project version in CMake

#include <cstddef>
#include <cstdint>

namespace velmaron {

inline constexpr const char* kProgramName = "velmaron-receiver";

// The systemd user service of --autostart, which desktop mode also queries and switches off.
inline constexpr const char* kServiceUnitName = "velmaron-receiver.service";

// The window's class (WM_CLASS), which the desktop entry's StartupWMClass names so that the
// desktop matches the running window with the entry and its icon.
inline constexpr const char* kWindowClass = "velmaron";

// The UDP port the phone sends its audio to, and the port the advertisement announces.
inline constexpr uint16_t kAudioPort = 45333;

// The DNS-SD service type the phone browses for.
inline constexpr const char* kServiceType = "_velmaron._udp";

// The jitter buffer's prefill when neither the command line nor the settings say otherwise,
// and the values either may give: from 0 up to, not including, kPrefillLimitMs.
inline constexpr double kDefaultPrefillMs = 100.0;
inline constexpr double kPrefillLimitMs = 1000.0;
constexpr bool prefill_in_range(double ms) { return ms >= 0.0 && ms < kPrefillLimitMs; }

// The linear output gain (1 leaves the samples as they are) when neither the command line
// nor the settings say otherwise, and the values either may give: above 0, at most
// kMaxGain. NaN is in no range.
inline constexpr float kDefaultGain = 1.0f;
inline constexpr float kMaxGain = 64.0f;
constexpr bool gain_in_range(float gain) { return gain > 0.0f && gain <= kMaxGain; }

// The one sample rate of all the audio: what the phone sends, what the jitter buffer holds,
// what the PipeWire source and the FIFO carry.
inline constexpr uint32_t kSampleRate = 48000;

// A number of frames as milliseconds of audio, unrounded: the buffered time that the stats
// line and the window show.
constexpr double ms_for_frames(size_t frames) { return static_cast<double>(frames) / kSampleRate * 1000.0; }

// Frames in one audio block: 10 ms at 48000 Hz. The cycle the PipeWire source asks the
// graph for, and what the FIFO writer writes each period.
inline constexpr size_t kBlockFrames = 480;

}  // namespace velmaron
