// The pure parts of the user service: where the unit goes, how the ExecStart line is
// composed and quoted, and the unit text.

#include "common/paths.hpp"
#include "desktop/user_service.hpp"
#include "main/autostart.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

namespace velmaron {
namespace {

// Plain enough to need neither quotes nor doubling, so that the expected lines change only with
// the options.
const std::string kExe = "/usr/bin/velmaron-receiver";

struct ExecCase {
    const char* what;
    Options options;
    // Starts with a blank when it is not empty, because it is joined straight to the path.
    std::string pieces;  // after the executable path
};

// Each case starts from default Options, so its lambda shows everything in which it differs from
// them.
Options with(void (*change)(Options&)) {
    Options o;
    change(o);
    return o;
}

TEST(ExecStartLine, CarriesEveryOptionThatDiffersFromItsDefaultInOrder) {
    // The order is fixed by the line, not by assignment: gain is set before name in the second
    // case but comes out after it. A value equal to its default leaves nothing. Numbers are short
    // and without exponent: 0.1f gives 0.1, not the longer digits it has as a double, and 1e-7
    // gives 0.0000001. Avahi, Builtin, stats_secs and no_audio are not carried even when set.
    const ExecCase cases[] = {
        {"all defaults", Options{}, ""},
        {"name of two words with gain 2.5",
         with([](Options& o) { o.gain = 2.5f; o.name = "Two Words"; }),
         " --name 'Two Words' --gain 2.5"},
        {"name equal to the default", with([](Options& o) { o.name = "Velmaron"; }), ""},
        {"empty name", with([](Options& o) { o.name = ""; }), " --name ''"},
        {"node name", with([](Options& o) { o.node_name = "desk-mic"; }), " --node-name 'desk-mic'"},
        {"two channels", with([](Options& o) { o.channels = 2; }), " --channels 2"},
        {"gain 4", with([](Options& o) { o.gain = 4.0f; }), " --gain 4"},
        {"gain 0.1 at single width", with([](Options& o) { o.gain = 0.1f; }), " --gain 0.1"},
        {"gain 0.001", with([](Options& o) { o.gain = 0.001f; }), " --gain 0.001"},
        {"gain 64", with([](Options& o) { o.gain = 64.0f; }), " --gain 64"},
        {"prefill 100 is the default", with([](Options& o) { o.prefill_ms = 100.0; }), ""},
        {"prefill 100.5", with([](Options& o) { o.prefill_ms = 100.5; }), " --prefill-ms 100.5"},
        {"prefill 150", with([](Options& o) { o.prefill_ms = 150.0; }), " --prefill-ms 150"},
        {"prefill 0", with([](Options& o) { o.prefill_ms = 0.0; }), " --prefill-ms 0"},
        {"prefill 999.9", with([](Options& o) { o.prefill_ms = 999.9; }), " --prefill-ms 999.9"},
        {"prefill 1e-7 without exponent", with([](Options& o) { o.prefill_ms = 1e-7; }),
         " --prefill-ms 0.0000001"},
        {"mdns off", with([](Options& o) { o.mdns = MdnsMode::Off; }), " --no-mdns"},
        {"mdns avahi", with([](Options& o) { o.mdns = MdnsMode::Avahi; }), ""},
        {"mdns builtin", with([](Options& o) { o.mdns = MdnsMode::Builtin; }), ""},
        {"stats and no-audio", with([](Options& o) { o.stats_secs = 5; o.no_audio = true; }), ""},
        {"fifo", with([](Options& o) { o.fifo = "/tmp/velmaron.fifo"; }),
         " --fifo '/tmp/velmaron.fifo'"},
        {"empty fifo path", with([](Options& o) { o.fifo = ""; }), " --fifo ''"},
        {"everything, in the unit's order",
         with([](Options& o) {
             // The fields are set in exactly the reverse of the order expected in the line.
             o.fifo = "/run/v.fifo";
             o.mdns = MdnsMode::Off;
             o.prefill_ms = 42.25;
             o.gain = 1.5f;
             o.channels = 2;
             o.node_name = "n";
             o.name = "N";
         }),
         " --name 'N' --node-name 'n' --channels 2 --gain 1.5 --prefill-ms 42.25 --no-mdns"
         " --fifo '/run/v.fifo'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exec_start_line(kExe, c.options), kExe + c.pieces) << c.what;
    }
}

TEST(ExecStartLine, QuotesValuesSoThatSystemdReadsThemBackUnchanged) {
    // Values go in single quotes, which leave systemd's own expansions active: % would start a
    // specifier and $ a variable, so each is doubled, and %n%% with its three % signs comes out
    // with six. A backslash or single quote gets a backslash in front. Control characters become
    // \x and two hex digits, tab being \x09, and so does each byte that is not valid UTF-8, while
    // Küche stays readable.
    const std::pair<std::string, std::string> cases[] = {
        {"Two Words", "'Two Words'"},
        {"", "''"},
        {"Küche — Mikro", "'Küche — Mikro'"},
        {"say \"hi\"", "'say \"hi\"'"},
        {"it's", "'it\\'s'"},
        {"back\\slash", "'back\\\\slash'"},
        {"trailing\\", "'trailing\\\\'"},
        {"100%", "'100%%'"},
        {"%n%%", "'%%n%%%%'"},
        {"$HOME ${USER} $$", "'$$HOME $${USER} $$$$'"},
        {"tab\there", "'tab\\x09here'"},
        {"line\nend", "'line\\x0aend'"},
        {"del\x7f", "'del\\x7f'"},
        {"bad \xff\xfe utf-8 \xc3", "'bad \\xff\\xfe utf-8 \\xc3'"},
        {"; rm -rf /", "'; rm -rf /'"},
    };
    for (const auto& [value, quoted] : cases) {
        EXPECT_EQ(exec_start_quoted(value), quoted) << value;
    }
    Options o;
    o.name = "it's 100% \\ $HOME";
    o.node_name = "a'b";
    o.fifo = "/tmp/my fifo%";
    EXPECT_EQ(exec_start_line(kExe, o),
              kExe + " --name 'it\\'s 100%% \\\\ $$HOME' --node-name 'a\\'b' --fifo '/tmp/my fifo%%'");
}

TEST(ExecStartLine, ExecutablePathIsQuotedOnlyWhenSystemdWouldSplitOrUnescapeIt) {
    // The path follows other rules than the values: double quotes, used only for blanks, quotes,
    // backslashes or control characters, and a $ that stays single. % is doubled with or without
    // quotes, so /opt/50% off/v gets both and /opt/100%/velmaron-receiver only the doubling.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/velmaron-receiver", "/usr/bin/velmaron-receiver"},
        {"/opt/100%/velmaron-receiver", "/opt/100%%/velmaron-receiver"},
        {"/opt/$dir/velmaron-receiver", "/opt/$dir/velmaron-receiver"},
        {"/home/me/My Apps/velmaron-receiver", "\"/home/me/My Apps/velmaron-receiver\""},
        {"/opt/it's/v", "\"/opt/it's/v\""},
        {"/opt/say \"x\"/v", "\"/opt/say \\\"x\\\"/v\""},
        {"/opt/a\\b/v", "\"/opt/a\\\\b/v\""},
        {"/opt/tab\there/v", "\"/opt/tab\\x09here/v\""},
        {"/opt/50% off/v", "\"/opt/50%% off/v\""},
        // The path is text: invalid bytes become U+FFFD.
        {"/opt/\xff/v", "/opt/\xEF\xBF\xBD/v"},
    };
    for (const auto& [path, word] : cases) {
        EXPECT_EQ(exec_start_program(path), word) << path;
        EXPECT_EQ(exec_start_line(path, Options{}), word) << path;
    }
}

TEST(UserUnit, TextHasTheTwelveLinesWithTheExecStartLine) {
    // The given line goes in behind ExecStart= unchanged, so it must already be quoted and
    // escaped. The two blank lines between the sections count towards the twelve.
    EXPECT_EQ(user_unit_text("/usr/bin/velmaron-receiver --no-mdns"),
              "[Unit]\n"
              "Description=Velmaron receiver (phone microphone as a PipeWire source)\n"
              "After=pipewire.service wireplumber.service\n"
              "Wants=pipewire.service\n"
              "\n"
              "[Service]\n"
              "ExecStart=/usr/bin/velmaron-receiver --no-mdns\n"
              "Restart=always\n"
              "RestartSec=2\n"
              "\n"
              "[Install]\n"
              "WantedBy=default.target\n");
}

TEST(UserUnit, PathFollowsTheConfigurationDirectoryRule) {
    struct Case {
        std::optional<std::string> xdg, home;
        std::optional<std::string> path;
    };
    const std::string tail = "systemd/user/velmaron-receiver.service";
    // Unset and empty differ. An empty XDG_CONFIG_HOME still wins over HOME and leaves the bare
    // relative tail, an empty HOME gives .config/ and the tail, and only with both unset is there
    // no path. A slash at the end is not doubled: /cfg and /cfg/ give the same result.
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/" + tail},
        {"/cfg/", "/home/u", "/cfg/" + tail},
        {"", "/home/u", tail},
        {"relative", std::nullopt, "relative/" + tail},
        {std::nullopt, "/home/u", "/home/u/.config/" + tail},
        {std::nullopt, "/home/u/", "/home/u/.config/" + tail},
        {std::nullopt, "", ".config/" + tail},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Both variables are set or removed in every round, so no value from an earlier case or
        // from the caller's environment gets through.
        if (c.xdg) ::setenv("XDG_CONFIG_HOME", c.xdg->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
        if (c.home) ::setenv("HOME", c.home->c_str(), 1);
        else ::unsetenv("HOME");
        const std::optional<UserPath> path = user_unit_path();
        EXPECT_EQ(path ? std::optional(path->full()) : std::nullopt, c.path) << c.xdg.value_or("(unset)") << " "
                                            << c.home.value_or("(unset)");
    }
}

}  // namespace
}  // namespace velmaron
