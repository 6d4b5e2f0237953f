/*
 * Drives scan_command_line, usage_text and tray_restart_arguments with literal argument lists and
 * pins what each gives back. A scan ends in one of three ways: a ParsedCommandLine, an
 * ImmediateAction that ends it early, or a ScanFailure with a message and a flag for showing the
 * usage. The tests go from defaults and accepted values, through refused values and missing ones,
 * to the order in which arguments take effect. The last test joins scanner and restart builder:
 * options are parsed, turned back into arguments and parsed again.
 */
#include "main/cli.hpp"
#include "main/desktop_mode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace velmaron {
namespace {

// For argument lists that must scan. Any other outcome records a failure without stopping the test
// and gives back a default result, so the caller's later checks still run, against defaults.
ParsedCommandLine parsed(const std::vector<std::string>& args) {
    auto outcome = scan_command_line(args);
    EXPECT_TRUE(std::holds_alternative<ParsedCommandLine>(outcome)) << ::testing::PrintToString(args);
    if (auto* p = std::get_if<ParsedCommandLine>(&outcome)) return *p;
    return {};
}

// The counterpart for lists that must be refused. If the scan succeeds after all, the failure is
// recorded and the empty message returned keeps the caller from dereferencing null.
std::string failure(const std::vector<std::string>& args) {
    auto outcome = scan_command_line(args);
    auto* f = std::get_if<ScanFailure>(&outcome);
    EXPECT_NE(f, nullptr) << ::testing::PrintToString(args);
    return f ? f->message : "";
}

TEST(CommandLine, NoArgumentsGivesEveryDefault) {
    ParsedCommandLine p = parsed({});
    EXPECT_EQ(p.options.name, "Velmaron");
    EXPECT_EQ(p.options.node_name, "velmaron");
    // The optional members are tested for holding no value at all, which is a different thing from
    // holding a default.
    EXPECT_FALSE(p.options.fifo);
    EXPECT_EQ(p.options.channels, 1u);
    // Not given: the console's defaults or the stored settings apply.
    EXPECT_FALSE(p.options.prefill_ms);
    EXPECT_FALSE(p.options.stats_secs);
    EXPECT_FALSE(p.options.gain);
    EXPECT_EQ(kDefaultPrefillMs, 100.0);
    EXPECT_EQ(kDefaultStatsSecs, 2u);
    EXPECT_EQ(kDefaultGain, 1.0f);
    EXPECT_FALSE(p.options.no_audio);
    EXPECT_EQ(p.options.mdns, MdnsMode::Auto);
    EXPECT_FALSE(p.ui_mode);
    EXPECT_FALSE(p.autostart);
}

TEST(CommandLine, ValuesAndLastOneWins) {
    // Most options appear with a value at the edge of what is allowed, and some appear twice. The
    // short and the long form write the same field, so -n Desk is replaced by --name "Two Words",
    // and --autostart off replaces on.
    ParsedCommandLine p = parsed({"-n", "Desk", "--name", "Two Words", "--node-name", "", "--channels",
                                  "+2", "-g", "0.001", "--prefill-ms", "-0", "--stats-secs", "+5",
                                  "--fifo", "", "--no-audio", "--gui", "--tray", "--autostart", "on",
                                  "--autostart", "off"});
    EXPECT_EQ(p.options.name, "Two Words");
    // An empty node name that was given is kept; it does not fall back to the default.
    EXPECT_EQ(p.options.node_name, "");
    EXPECT_EQ(p.options.channels, 2u);
    // An exact comparison: the text must become the same float as the literal 0.001f.
    EXPECT_EQ(p.options.gain, 0.001f);
    // Fatal on purpose, because the next two checks dereference the optional.
    ASSERT_TRUE(p.options.prefill_ms);
    EXPECT_EQ(*p.options.prefill_ms, 0.0);
    // -0.0 == 0.0 is true, so the check above cannot tell them apart; the sign bit shows that "-0"
    // was stored as plain zero.
    EXPECT_FALSE(std::signbit(*p.options.prefill_ms));
    EXPECT_EQ(p.options.stats_secs, 5u);
    // An empty path counts as given: the optional holds "" rather than nothing.
    EXPECT_EQ(p.options.fifo, std::optional<std::string>(""));
    EXPECT_TRUE(p.options.no_audio);
    EXPECT_EQ(p.ui_mode, UiMode::Tray);
    EXPECT_EQ(p.autostart, AutostartChoice::Off);

    EXPECT_EQ(parsed({"--tray", "--gui"}).ui_mode, UiMode::Gui);
    // --no-mdns and --mdns set the same field, so whichever comes later decides, in both
    // directions.
    EXPECT_EQ(parsed({"--no-mdns", "--mdns", "avahi"}).options.mdns, MdnsMode::Avahi);
    EXPECT_EQ(parsed({"--mdns", "avahi", "--no-mdns"}).options.mdns, MdnsMode::Off);
    EXPECT_EQ(parsed({"--mdns", "builtin"}).options.mdns, MdnsMode::Builtin);
    // A value option takes the next argument whatever it looks like.
    ParsedCommandLine taken = parsed({"--name", "--gui"});
    EXPECT_EQ(taken.options.name, "--gui");
    // --gui was used up as the name, so it must not select a mode as well.
    EXPECT_FALSE(taken.ui_mode);
    EXPECT_EQ(parsed({"--fifo", "-x"}).options.fifo, std::optional<std::string>("-x"));
}

TEST(CommandLine, ValueTestsAcceptAndReject) {
    struct Case {
        std::string option, value;
        bool ok;
    };
    // The rows sit on both sides of each limit. Gain excludes 0 and includes 64; prefill includes
    // 0 and excludes 1000. Numbers must fill the whole argument, so " 2", "2x" and "1e" are
    // refused, while ".5" and "5." pass. 18446744073709551615 is the largest unsigned 64-bit
    // value; one more must be refused and not wrap round to 0.
    const Case cases[] = {
        {"--gain", "64", true},         {"--gain", "0.001", true},     {"--gain", "1e1", true},
        {"--gain", "0", false},         {"--gain", "64.5", false},     {"--gain", "-1", false},
        {"--gain", "nan", false},       {"--gain", "inf", false},      {"--gain", " 2", false},
        {"--gain", "2x", false},        {"--gain", "", false},         {"--gain", "0x10", false},
        {"--prefill-ms", "0", true},    {"--prefill-ms", "999.9", true}, {"--prefill-ms", ".5", true},
        {"--prefill-ms", "5.", true},   {"--prefill-ms", "1000", false}, {"--prefill-ms", "-1", false},
        {"--prefill-ms", "NaN", false}, {"--prefill-ms", ".", false},  {"--prefill-ms", "1e", false},
        {"--channels", "+2", true},     {"--channels", "02", true},    {"--channels", "1", true},
        {"--channels", "3", false},     {"--channels", "-1", false},   {"--channels", "2.0", false},
        {"--channels", "", false},      {"--channels", "+", false},
        {"--stats-secs", "0", false},   {"--stats-secs", "18446744073709551615", true},
        {"--stats-secs", "18446744073709551616", false},
        {"--mdns", "auto", true},       {"--mdns", "off", true},       {"--mdns", "AUTO", false},
        {"--autostart", "on", true},    {"--autostart", "ON", false},
    };
    // One message per option, whatever was wrong with the value. An option with a refused row
    // above needs an entry here, since at() throws on a missing key.
    const std::map<std::string, std::string> messages = {
        {"--gain", "--gain needs a number in (0, 64]  (1 = unity, try 4)"},
        {"--prefill-ms", "--prefill-ms needs a number in [0, 1000)"},
        {"--channels", "--channels must be 1 or 2"},
        {"--stats-secs", "--stats-secs needs a positive number"},
        {"--mdns", "--mdns takes auto|avahi|builtin|off"},
        {"--autostart", "--autostart needs on|off"},
    };
    for (const auto& c : cases) {
        auto outcome = scan_command_line({c.option, c.value});
        if (c.ok) {
            EXPECT_TRUE(std::holds_alternative<ParsedCommandLine>(outcome)) << c.option << " " << c.value;
        } else {
            auto* f = std::get_if<ScanFailure>(&outcome);
            ASSERT_NE(f, nullptr) << c.option << " " << c.value;
            EXPECT_EQ(f->message, messages.at(c.option)) << c.value;
            // A bad value gets its message alone; the usage text is asked for only with unknown
            // arguments, tested further down.
            EXPECT_FALSE(f->show_usage);
        }
    }
}

TEST(CommandLine, MissingValueNamesTheLongForm) {
    // Each pair is the option as typed and the name the message must use: -n is reported as --name
    // and -g as --gain.
    const std::pair<std::string, std::string> cases[] = {
        {"-n", "--name"},           {"--name", "--name"},         {"-g", "--gain"},
        {"--node-name", "--node-name"}, {"--channels", "--channels"}, {"--prefill-ms", "--prefill-ms"},
        {"--stats-secs", "--stats-secs"}, {"--mdns", "--mdns"},   {"--fifo", "--fifo"},
        {"--autostart", "--autostart"},
    };
    for (const auto& [option, long_form] : cases) {
        // The option stands last, so there is nothing left for it to take. The valid --no-audio
        // before it shows that the scan got past a good argument first.
        EXPECT_EQ(failure({"--no-audio", option}), long_form + " needs a value");
    }
}

TEST(CommandLine, UnknownArgumentsAndTheOrderOfTheScan) {
    // Options match as whole arguments and case counts: "--name=x" is not read as --name with a
    // value, and "-V1" and "--help2" are not taken for -V and a help option. The empty argument is
    // unknown too.
    for (const std::string bad : {"--name=x", "", "-x", "--GUI", "-V1", "--help2"}) {
        auto outcome = scan_command_line({bad});
        auto* f = std::get_if<ScanFailure>(&outcome);
        ASSERT_NE(f, nullptr) << bad;
        // This message carries its own line end, unlike the ones for bad values.
        EXPECT_EQ(f->message, "unknown argument: " + bad + "\n");
        EXPECT_TRUE(f->show_usage);
    }
    struct Case {
        std::vector<std::string> args;
        // Empty means that the scan must end in a failure.
        std::optional<ImmediateAction> action;
    };
    // The scan runs left to right and the first argument that ends it decides. --version before
    // --bogus gives the version, the other way round a failure. After --setup-desktop the --gain
    // without a value is not reached, so it raises no complaint.
    const Case cases[] = {
        {{"--version", "--bogus"}, ImmediateAction::Version},
        {{"--bogus", "--version"}, std::nullopt},
        {{"-h", "--channels", "9"}, ImmediateAction::Help},
        {{"--channels", "9", "-h"}, std::nullopt},
        {{"--autostart", "on", "--doctor"}, ImmediateAction::Doctor},
        {{"--gui", "--quit"}, ImmediateAction::Quit},
        {{"--setup-desktop", "--gain"}, ImmediateAction::SetupDesktop},
        {{"-V"}, ImmediateAction::Version},
    };
    for (const auto& c : cases) {
        auto outcome = scan_command_line(c.args);
        if (c.action) {
            // Fatal, because std::get on the next line would throw if another alternative were
            // held.
            ASSERT_TRUE(std::holds_alternative<ImmediateAction>(outcome)) << ::testing::PrintToString(c.args);
            EXPECT_EQ(std::get<ImmediateAction>(outcome), *c.action);
        } else {
            EXPECT_TRUE(std::holds_alternative<ScanFailure>(outcome)) << ::testing::PrintToString(c.args);
        }
    }
}

TEST(CommandLine, UsageIsTwentyFourLinesWithTheValuesInForce) {
    const std::string usage = usage_text();
    std::vector<std::string> lines;
    std::istringstream in(usage);
    // getline yields no extra empty line for a final line end, so the count of 24 holds with or
    // without it; the check of the last character settles that.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(usage.back(), '\n');
    EXPECT_EQ(lines[0], "Velmaron receiver (Linux) 0.2.0");
    // Lines are found by index and compared to the last space: adding, moving or realigning a
    // usage line means changing these numbers and texts too.
    EXPECT_EQ(lines[5], "  -n, --name <text>      device name apps show        [default: Velmaron]");
    EXPECT_EQ(lines[6], "      --node-name <id>   PipeWire node.name           [default: velmaron]");
    EXPECT_EQ(lines[9], "      --prefill-ms <ms>  jitter buffer target         [default: 100]");
    EXPECT_EQ(lines[17], "      --autostart on|off headless: systemd --user service for the current flags");
    EXPECT_EQ(lines[22], "The phone finds this machine over mDNS (_velmaron._udp, UDP 45333) — nothing to");
    EXPECT_EQ(lines[23], "configure on the phone, it just appears in the list.");
    // Both options are accepted by the scan but deliberately absent from the help.
    EXPECT_EQ(usage.find("--quit"), std::string::npos);
    EXPECT_EQ(usage.find("--setup-desktop"), std::string::npos);
}

// A desktop instance that has to start afresh (its display went while its window was being
// made) runs itself hidden in the tray with these arguments: read back, they must publish the
// same source and advertise the same way, whatever was given; the gain and the prefill come
// from the settings file instead, which may hold later changes than the command line.
TEST(CommandLine, TheTrayRestartReadsBackAsTheSameSource) {
    // The last two starts have names that look like options: "--tray" as the name in one, "-n" in
    // the other. The restart arguments must hand them over so that they are read as values again.
    const std::vector<std::vector<std::string>> starts = {
        {"--gui"},
        {"--tray", "--mdns", "off"},
        // Each of the two names alone, the other left at its default.
        {"--gui", "--name", "Kitchen PC"},
        {"--gui", "--node-name", "kitchen"},
        {"--gui", "--name", "Kitchen PC", "--node-name", "kitchen", "--channels", "2", "--mdns", "builtin"},
        {"--gui", "--name", "--tray", "--mdns", "avahi", "--gain", "3", "--prefill-ms", "40"},
        {"--tray", "-n", "-n", "--no-mdns", "--fifo", "/tmp/f", "--no-audio", "--stats-secs", "5"},
    };
    for (const std::vector<std::string>& start : starts) {
        // Names the start in every failure below, including those raised inside parsed(), which
        // prints only the restart arguments.
        SCOPED_TRACE(::testing::PrintToString(start));
        const Options before = parsed(start).options;
        const std::vector<std::string> restart = tray_restart_arguments(before);
        const ParsedCommandLine after = parsed(restart);
        // Holds for the starts with --gui too: the mode is the one thing the restart changes on
        // purpose.
        EXPECT_EQ(after.ui_mode, UiMode::Tray);
        EXPECT_EQ(after.options.name, before.name);
        EXPECT_EQ(after.options.node_name, before.node_name);
        EXPECT_EQ(after.options.channels, before.channels);
        EXPECT_EQ(after.options.mdns, before.mdns);
        // The sixth start gives a gain of 3 and a prefill of 40, yet both must read back as not
        // given.
        EXPECT_FALSE(after.options.gain);
        EXPECT_FALSE(after.options.prefill_ms);
    }
}

}  // namespace
}  // namespace velmaron
