// The command-line scan on arbitrary argument lists (NUL-separated in the input): it must
// never crash, and whatever it accepts must satisfy the value tests.

#include "main/cli.hpp"

#include <string>
#include <vector>

using namespace velmaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size && args.size() <= 32; ++i) {
        if (data[i] == 0) args.emplace_back();
        else args.back() += static_cast<char>(data[i]);
    }
    auto outcome = scan_command_line(args);
    if (auto* p = std::get_if<ParsedCommandLine>(&outcome)) {
        const Options& o = p->options;
        if (o.channels != 1 && o.channels != 2) __builtin_trap();
        if (o.gain && !(*o.gain > 0.0f && *o.gain <= 64.0f)) __builtin_trap();
        if (o.prefill_ms && !(*o.prefill_ms >= 0.0 && *o.prefill_ms < 1000.0)) __builtin_trap();
        if (o.stats_secs && *o.stats_secs < 1) __builtin_trap();
    }
    return 0;
}
