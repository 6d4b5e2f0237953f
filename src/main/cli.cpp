/*
 * Turns the argument list into one of three outcomes: a filled set of options, an action to run at
 * once, or a failure with its message. The scan is a single loop whose index is shared with the
 * helper that fetches option values, so a value is consumed and never examined as an option
 * itself. Numbers are parsed and range-checked before they are stored, and the first bad argument
 * ends the scan. Nothing is printed or started here; the caller acts on the outcome, and the help
 * text is likewise returned as a string.
 */
#include "main/cli.hpp"

#include "common/product.hpp"
#include "common/text.hpp"

#include <fmt/format.h>

namespace velmaron {

// Accepts one leading "+" and then needs at least one digit: "" and "+" give nothing, as do "-1",
// " 2" and "2x". Leading zeros are harmless, so "007" is 7.
std::optional<uint64_t> parse_unsigned(std::string_view text) {
    size_t i = 0;
    if (!text.empty() && text[0] == '+') ++i;
    if (i == text.size()) return std::nullopt;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Tested before the multiplication, because unsigned arithmetic would wrap silently. With
        // value 1844674407370955161, a final digit 5 gives a limit of exactly that value and
        // passes, reaching UINT64_MAX; a 6 lowers the limit to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

std::string usage_text() {
    std::string u;
    auto line = [&u](std::string_view s) {
        u += s;
        u += '\n';
    };
    line(fmt::format("Velmaron receiver (Linux) {}", kVersion));
    line("Publishes your phone's microphone as a PipeWire source called \"Velmaron\".");
    line("");
    line("USAGE: velmaron-receiver [options]");
    line("");
    // Defaults held in constants are formatted in, so the help follows a change to them. Those for
    // --channels and --mdns are written out by hand and must be edited here.
    line(fmt::format("  -n, --name <text>      device name apps show        [default: {}]", kDefaultName));
    line(fmt::format("      --node-name <id>   PipeWire node.name           [default: {}]", kDefaultNodeName));
    line("      --channels <1|2>   channel count                [default: 1]");
    line(fmt::format("  -g, --gain <x>         linear gain, 1 = unity       [default: {}]",
                     shortest_decimal(kDefaultGain)));
    line(fmt::format("      --prefill-ms <ms>  jitter buffer target         [default: {}]",
                     shortest_decimal(kDefaultPrefillMs)));
    line(fmt::format("      --stats-secs <n>   stats line interval          [default: {}]", kDefaultStatsSecs));
    line("      --mdns <mode>      auto|avahi|builtin|off       [default: auto]");
    line("      --no-mdns          same as --mdns off");
    line("      --fifo <path>      also feed a FIFO for PulseAudio's module-pipe-source");
    line("      --no-audio         receive only, publish nothing (debugging)");
    line("      --gui              open the Velmaron window (tray icon, settings, start at sign-in)");
    line("      --tray             like --gui, but start in the tray (what sign-in uses)");
    line("      --autostart on|off headless: systemd --user service for the current flags");
    line("      --doctor           check PipeWire, Avahi, the port and the firewall");
    line("  -V, --version");
    line("  -h, --help");
    line("");
    line(fmt::format("The phone finds this machine over mDNS ({}, UDP {}) — nothing to", kServiceType,
                     kAudioPort));
    line("configure on the phone, it just appears in the list.");
    return u;
}

ScanOutcome scan_command_line(const std::vector<std::string>& args) {
    ParsedCommandLine p;
    Options& o = p.options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The value of a value option: the next argument, whatever it looks like.
        auto value = [&]() -> std::optional<std::string> {
            // Checked before the index moves, so an option standing last reports a missing value
            // instead of reading past the end.
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        // Takes the long form, so "-n" without a value is reported as "--name needs a value".
        auto missing = [](const char* long_form) {
            return ScanFailure{fmt::format("{} needs a value", long_form), false};
        };

        if (a == "-n" || a == "--name") {
            auto v = value();
            if (!v) return missing("--name");
            o.name = *v;
        } else if (a == "--node-name") {
            auto v = value();
            if (!v) return missing("--node-name");
            o.node_name = *v;
        } else if (a == "--channels") {
            auto v = value();
            if (!v) return missing("--channels");
            auto n = parse_unsigned(*v);
            // The empty result is tested first, since the comparisons dereference it. "+2" passes
            // as 2.
            if (!n || (*n != 1 && *n != 2)) return ScanFailure{"--channels must be 1 or 2"};
            o.channels = *n;
        } else if (a == "-g" || a == "--gain") {
            auto v = value();
            if (!v) return missing("--gain");
            auto g = parse_decimal_f32(*v);
            if (!g || !gain_in_range(*g))
                return ScanFailure{fmt::format("--gain needs a number in (0, {}]  (1 = unity, try 4)",
                                               shortest_decimal(kMaxGain))};
            o.gain = *g;
        } else if (a == "--prefill-ms") {
            auto v = value();
            if (!v) return missing("--prefill-ms");
            auto ms = parse_decimal(*v);
            if (!ms || !prefill_in_range(*ms))
                return ScanFailure{fmt::format("--prefill-ms needs a number in [0, {})",
                                               shortest_decimal(kPrefillLimitMs))};
            o.prefill_ms = *ms == 0.0 ? 0.0 : *ms;  // "-0" means 0
        } else if (a == "--stats-secs") {
            auto v = value();
            if (!v) return missing("--stats-secs");
            auto n = parse_unsigned(*v);
            if (!n || *n < 1) return ScanFailure{"--stats-secs needs a positive number"};
            o.stats_secs = *n;
        } else if (a == "--mdns") {
            auto v = value();
            if (!v) return missing("--mdns");
            const std::optional<MdnsMode> mode = mdns_mode_named(*v);
            if (!mode) return ScanFailure{"--mdns takes auto|avahi|builtin|off"};
            o.mdns = *mode;
        } else if (a == "--no-mdns") {
            // Writes the same field as --mdns, so the later of the two wins: "--no-mdns --mdns
            // avahi" leaves avahi selected.
            o.mdns = MdnsMode::Off;
        } else if (a == "--fifo") {
            auto v = value();
            if (!v) return missing("--fifo");
            o.fifo = *v;
        } else if (a == "--no-audio") {
            o.no_audio = true;
        } else if (a == "--gui") {
            p.ui_mode = UiMode::Gui;
        } else if (a == "--tray") {
            p.ui_mode = UiMode::Tray;
        } else if (a == "--autostart") {
            auto v = value();
            if (!v) return missing("--autostart");
            // Only recorded, so options after it still count: "--autostart on --channels 2" hands
            // two channels to the service's command line.
            if (*v == "on") p.autostart = AutostartChoice::On;
            else if (*v == "off") p.autostart = AutostartChoice::Off;
            else return ScanFailure{"--autostart needs on|off"};
        } else if (a == "--doctor") {
            // Returning here drops the options gathered so far and leaves the rest unread:
            // "--doctor --bogus" runs the checks, while "--bogus --doctor" fails.
            return ImmediateAction::Doctor;
        } else if (a == "-V" || a == "--version") {
            return ImmediateAction::Version;
        } else if (a == "-h" || a == "--help") {
            return ImmediateAction::Help;
        } else if (a == "--quit") {
            return ImmediateAction::Quit;
        } else if (a == "--setup-desktop") {
            return ImmediateAction::SetupDesktop;
        } else {
            // Stray words and joined forms such as "--name=x" end up here too, as options are
            // compared whole.
            return ScanFailure{fmt::format("unknown argument: {}\n", a), true};
        }
    }
    return p;
}

}  // namespace velmaron
