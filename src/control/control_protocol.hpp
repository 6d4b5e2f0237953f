#pragma once
// The control datagrams of the single-instance socket on 127.0.0.1: exactly nine ASCII
// bytes, no terminator, no reply.

#include "control/command_channel.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmaron {

inline constexpr uint16_t kControlPort = 45334;

inline constexpr std::string_view kShowPayload = "VXC1-SHOW";
inline constexpr std::string_view kQuitPayload = "VXC1-QUIT";

// The payload that asks for the command.
constexpr std::string_view control_payload(UiCommand command) {
    return command == UiCommand::Quit ? kQuitPayload : kShowPayload;
}

// The command a received payload asks for: exactly one of the two payloads, byte for byte;
// none for anything else (another length, other letters or letter case).
std::optional<UiCommand> decode_control_payload(std::span<const uint8_t> bytes);

}  // namespace velmaron
