// The settings-file reader on arbitrary bytes: it must never crash, whatever it accepts must
// be in range, and what the writer makes of the result must read back to the same settings.

#include "desktop/settings.hpp"

#include <cmath>
#include <string_view>

using namespace velmaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Settings s = parse_settings(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!(s.gain > 0.0f && s.gain <= 64.0f)) __builtin_trap();
    if (!(s.prefill_ms >= 0.0 && s.prefill_ms < 1000.0)) __builtin_trap();
    if (s.device.find('\n') != std::string::npos) __builtin_trap();

    const Settings back = parse_settings(format_settings(s));
    if (back.gain != s.gain || back.prefill_ms != s.prefill_ms || back.device != s.device) __builtin_trap();
    if (std::signbit(back.prefill_ms) != std::signbit(s.prefill_ms)) __builtin_trap();
    return 0;
}
