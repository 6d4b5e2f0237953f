// The generated unit as systemd itself reads it.
//
// `systemd-analyze verify` checks the unit's syntax (and that the program exists), but it
// does not show how the ExecStart line was split. For that the test asks the service
// manager binary in its test mode (`systemd --test --user`), which loads the unit with the
// real unit-file parser (quote removal, C unescaping, specifier expansion) and dumps every
// loaded unit, the command line of ExecStart included, in a shell-quoted form that is easy
// to decode exactly. Test mode refuses to run as root, so it runs as the user "nobody".
// What the dump cannot show is the environment substitution that happens only when the
// service is started; for that the test applies systemd's documented rule for arguments
// ("$$" is one "$", any other "$" starts a variable reference) and requires that no
// variable reference is left. The decoded arguments are then read by the program's own
// command-line scan and must give back exactly the options the unit was written for.

#include "desktop/user_service.hpp"
#include "main/autostart.hpp"
#include "main/cli.hpp"
#include "service/stub_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace velmaron::testing {
namespace {
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
const char* const kManager = "/lib/systemd/systemd";

// Decodes one command line of the dump: words separated by blanks, each plain or in
// double quotes, with backslash escapes (C escapes, octal bytes, \" \\ \` \$).
std::optional<std::vector<std::string>> decode_dump_words(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    auto escape = [&](std::string& out) -> bool {
        if (i + 1 >= line.size()) return false;
        const char e = line[i + 1];
        static const std::string simple = "\\\"'`$ ";
        static const std::map<char, char> controls = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'},
                                                      {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
                                                      {'v', '\v'}};
        if (simple.find(e) != std::string::npos) {
            out += e;
            i += 2;
        } else if (controls.count(e)) {
            out += controls.at(e);
            i += 2;
        } else if (e >= '0' && e <= '7' && i + 3 < line.size()) {
            out += static_cast<char>(std::stoi(std::string(line.substr(i + 1, 3)), nullptr, 8));
            i += 4;
        } else if (e == 'x' && i + 3 < line.size()) {
            out += static_cast<char>(std::stoi(std::string(line.substr(i + 2, 2)), nullptr, 16));
            i += 4;
        } else {
            return false;
        }
        return true;
    };
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        std::string word;
        bool quoted = false;
        while (i < line.size() && (quoted || line[i] != ' ')) {
            if (line[i] == '"') {
                quoted = !quoted;
                ++i;
            } else if (line[i] == '\\') {
                if (!escape(word)) return std::nullopt;
            } else {
                word += line[i++];
            }
        }
        if (quoted) return std::nullopt;
        words.push_back(std::move(word));
    }
    return words;
}

// systemd's substitution at start-up, for an argument: "$$" gives "$"; anything else after
// a "$" would be a variable reference, which the unit must never contain.
std::optional<std::string> substitute_at_start(const std::string& word) {
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '$') {
            out += word[i];
        } else if (i + 1 < word.size() && word[i + 1] == '$') {
            out += '$';
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

class SystemdReading : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kManager)) << "systemd is not installed";
        ::chmod(root_.path().c_str(), 0755);  // the manager reads the unit as "nobody"
        fs::create_directories(rt_root_);
        ::chmod(rt_root_.c_str(), 0700);
        fs::create_directories(rt_nobody_);
        ASSERT_EQ(::chown(rt_nobody_.c_str(), kNobody, kNobody), 0);
        ::chmod(rt_nobody_.c_str(), 0700);
    }

    // An executable in a directory whose name needs quoting and "%" doubling. (systemd
    // refuses program paths holding quotes, backslashes or control characters outright,
    // however they are escaped.)
    std::string make_program() {
        const std::string dir = root_.file("bin 100% ; $dir  here");
        fs::create_directories(dir);
        const std::string path = dir + "/velmaron-receiver";
        write_file(path, "#!/bin/sh\nexit 0\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }

    std::string write_unit(const std::string& name, const std::string& text) {
        const std::string config = root_.file(name);
        fs::create_directories(config + "/systemd/user");
        write_file(config + "/systemd/user/velmaron-receiver.service", text);
        return config;
    }

    // Syntax check; an empty report means systemd found nothing to complain about.
    void verify(const std::string& config) {
        const std::string unit = config + "/systemd/user/velmaron-receiver.service";
        ChildOptions options;
        options.env = {{"XDG_RUNTIME_DIR", rt_root_}, {"XDG_CONFIG_HOME", config}};
        RunResult r = run({"systemd-analyze", "--user", "verify", unit}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
    }

    // The ExecStart command line as the unit-file parser split it.
    std::vector<std::string> systemd_split(const std::string& config) {
        ChildOptions options;
        options.env = {{"XDG_RUNTIME_DIR", rt_nobody_}, {"XDG_CONFIG_HOME", config},
                       {"HOME", "/nonexistent"}};
        RunResult r = run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kManager,
                           "--test", "--user", "--no-pager", "--log-target=console",
                           "--unit=velmaron-receiver.service"},
                          options);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string header = "-> Unit velmaron-receiver.service:\n";
        const size_t section = r.out.find(header);
        if (section == std::string::npos) {
            ADD_FAILURE() << "unit missing from the dump:\n" << r.out << r.err;
            return {};
        }
        const std::string marker = "Command Line: ";
        const size_t at = r.out.find(marker, section);
        const size_t next_unit = r.out.find("-> Unit ", section + header.size());
        if (at == std::string::npos || at > next_unit) {
            ADD_FAILURE() << "no command line in the unit's section";
            return {};
        }
        const size_t start = at + marker.size();
        const std::string line = r.out.substr(start, r.out.find('\n', start) - start);
        auto words = decode_dump_words(line);
        if (!words) {
            ADD_FAILURE() << "cannot decode: " << line;
            return {};
        }
        return *words;
    }

    // Unit written for `options` → systemd's split → the program's own scan.
    void expect_round_trip(const std::string& config, const std::string& program,
                           const Options& options) {
        verify(config);
        std::vector<std::string> argv = systemd_split(config);
        ASSERT_FALSE(argv.empty());
        EXPECT_EQ(argv[0], program);
        std::vector<std::string> args;
        for (size_t i = 1; i < argv.size(); ++i) {
            auto word = substitute_at_start(argv[i]);
            ASSERT_TRUE(word) << "variable reference left in " << argv[i];
            args.push_back(*word);
        }
        ScanOutcome outcome = scan_command_line(args);
        auto* parsed = std::get_if<ParsedCommandLine>(&outcome);
        ASSERT_NE(parsed, nullptr) << ::testing::PrintToString(args);
        const Options& got = parsed->options;
        EXPECT_EQ(got.name, options.name);
        EXPECT_EQ(got.node_name, options.node_name);
        EXPECT_EQ(got.fifo, options.fifo);
        EXPECT_EQ(got.channels, options.channels);
        EXPECT_EQ(got.gain, options.gain);
        EXPECT_EQ(got.prefill_ms, options.prefill_ms);
        EXPECT_EQ(got.mdns == MdnsMode::Off, options.mdns == MdnsMode::Off);
    }

    TempDir root_;
    std::string rt_root_ = root_.file("runtime-root");
    std::string rt_nobody_ = root_.file("runtime-nobody");
};

TEST_F(SystemdReading, ValuesReachTheServiceUnchanged) {
    struct Case {
        const char* what;
        std::string name, node_name;
        std::optional<std::string> fifo;
    };
    const Case cases[] = {
        {"defaults", "Velmaron", "velmaron", std::nullopt},
        {"quotes, backslashes, specifiers and variables",
         "it's 100% \\ $HOME \"quoted\" ${USER} ; end", "node%i$x",
         "/tmp/my fifo's \\ 100%.pipe"},
        {"tab, line end and non-ASCII", "Küche\tmic — \xE2\x98\x95\ntwo", "a'b\"c`d", ""},
        {"lone and trailing specials", "trailing\\", "%", "$"},
        {"separator-looking words", ";", "\\;", "$$"},
        {"option-looking values", "--gui", "-n", "--fifo"},
        {"bytes that are not UTF-8", "caf\xe9", "n\xff", "/tmp/\xff\xfe.fifo"},
    };
    const std::string program = make_program();
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Options options;
        options.name = c.name;
        options.node_name = c.node_name;
        options.fifo = c.fifo;
        if (index % 2 == 1) {
            options.gain = 2.5f;
            options.channels = 2;
            options.prefill_ms = 100.5;
            options.mdns = MdnsMode::Off;
        }
        const std::string config = write_unit(
            "config-" + std::to_string(index++), user_unit_text(exec_start_line(program, options)));
        expect_round_trip(config, program, options);
    }
}

// The unit exactly as the program writes it for a command line with awkward values.
TEST_F(SystemdReading, UnitWrittenByTheProgramIsAcceptedAndReadBack) {
    StubCommands stubs;
    stubs.add("systemctl");
    stubs.add("loginctl");
    const std::string config = root_.file("config-program");
    ChildOptions child;
    child.env = stubs.env();
    child.env["XDG_CONFIG_HOME"] = config;
    const std::string name = "Ann's \"desk\" 100% \\ $USER";
    RunResult r = run({VELMARON_RECEIVER, "--autostart", "on", "--name", name, "--fifo",
                       "/tmp/a b%c", "--gain", "0.3", "--no-mdns"},
                      child);
    ASSERT_EQ(r.status, 0) << r.err;
    Options options;
    options.name = name;
    options.fifo = "/tmp/a b%c";
    options.gain = 0.3f;
    options.mdns = MdnsMode::Off;
    // The manager reads it as "nobody".
    for (const auto& entry : fs::recursive_directory_iterator(config))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    ::chmod(config.c_str(), 0755);
    expect_round_trip(config, fs::canonical(VELMARON_RECEIVER).string(), options);
}

// The check itself must catch what it is there for: the forms without escaping are read
// back differently or rejected.
TEST_F(SystemdReading, UnescapedValuesWouldNotSurvive) {
    const std::string program = make_program();
    const std::string config = write_unit(
        "config-raw",
        user_unit_text(exec_start_program(program) + " --name 'mic %n' --fifo '/tmp/$HOME'"));
    verify(config);
    std::vector<std::string> argv = systemd_split(config);
    ASSERT_EQ(argv.size(), 5u);
    EXPECT_EQ(argv[2], "mic velmaron-receiver.service");
    EXPECT_FALSE(substitute_at_start(argv[4]).has_value());

    // The program path unquoted: its blanks split it, and its ";" starts a second command.
    const std::string unquoted = write_unit("config-unquoted", user_unit_text(program));
    ChildOptions options;
    options.env = {{"XDG_RUNTIME_DIR", rt_root_}, {"XDG_CONFIG_HOME", unquoted}};
    RunResult r = run({"systemd-analyze", "--user", "verify",
                       unquoted + "/systemd/user/velmaron-receiver.service"},
                      options);
    EXPECT_NE(r.status, 0);
}

}  // namespace
}  // namespace velmaron::testing
