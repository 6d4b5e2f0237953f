// The executable in desktop mode with no display and no session bus: the files it installs,
// the settings it writes, the single instance on the control port, --quit (which returns
// once the instance has ended), a start while the audio port is taken, root starts among a
// user's links, and a settings file at the bound on what is read. The window cannot open
// here, so starts use --tray.

#include "blackbox/receiver_support.hpp"
#include "common/io.hpp"
#include "common/unique_fd.hpp"
#include "control/control_client.hpp"
#include "service/stub_commands.hpp"
#include "support/audio_port.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>

namespace velmaron::testing {
namespace {

namespace fs = std::filesystem;

bool exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// A private home: configuration, data and runtime directories of its own, no display, no
// buses, no PipeWire, and a stand-in systemctl (the background service is not running and
// not enabled) alone on PATH.
class DesktopHome {
public:
    DesktopHome() {
        stubs_.add("systemctl", StubReply{.status = 1},
                   {{{"--user", "is-active", "--quiet", "velmaron-receiver.service"}, {.status = 3}}});
        fs::create_directories(runtime());
    }

    std::string home() const { return dir_.file("home"); }
    std::string config() const { return dir_.file("config"); }
    std::string data() const { return dir_.file("data"); }
    std::string runtime() const { return dir_.file("run"); }
    std::string settings() const { return config() + "/velmaron/settings.txt"; }
    std::string autostart() const { return config() + "/autostart/velmaron.desktop"; }
    std::string desktop_entry() const { return data() + "/applications/velmaron.desktop"; }
    std::string icon() const { return data() + "/icons/hicolor/256x256/apps/velmaron.png"; }

    ChildOptions options() const {
        ChildOptions o;
        o.env = {{"HOME", home()},
                 {"XDG_CONFIG_HOME", config()},
                 {"XDG_DATA_HOME", data()},
                 {"XDG_RUNTIME_DIR", runtime()},
                 {"PATH", stubs_.bin_dir()},
                 {"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                 {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir_.file("no-system-bus")},
                 {"PIPEWIRE_REMOTE", std::nullopt},
                 {"PIPEWIRE_RUNTIME_DIR", std::nullopt}};
        return o;
    }

    // Everything under the home's configuration and data directories.
    std::vector<std::string> files() const {
        std::vector<std::string> found;
        for (const std::string& base : {config(), data()}) {
            if (!exists(base)) continue;
            for (const auto& entry : fs::recursive_directory_iterator(base)) found.push_back(entry.path().string());
        }
        return found;
    }

private:
    TempDir dir_;
    StubCommands stubs_;
};

std::string executable() { return fs::canonical(VELMARON_RECEIVER).string(); }

// The icon is a 256 x 256 PNG with 8-bit RGBA pixels: signature, then the IHDR chunk.
void expect_icon(const std::string& path) {
    const std::string png = read_file(path);
    ASSERT_GE(png.size(), 33u) << path;
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x01\0\0\0\x01\0", 8)) << "256 x 256";
    EXPECT_EQ(png[24], 8) << "bit depth";
    EXPECT_EQ(png[25], 6) << "RGBA";
}

void expect_desktop_entry(const DesktopHome& home) {
    const std::string entry = read_file(home.desktop_entry());
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
    EXPECT_NE(entry.find("\nExec=\"" + executable() + "\" --gui\n"), std::string::npos) << entry;
}

void expect_autostart_entry(const DesktopHome& home) {
    const std::string entry = read_file(home.autostart());
    EXPECT_NE(entry.find("\nExec=\"" + executable() + "\" --tray\n"), std::string::npos) << entry;
    EXPECT_TRUE(entry.ends_with("\nX-GNOME-Autostart-enabled=true\n")) << entry;
}

std::vector<std::string> desktop_argv(std::vector<std::string> args) {
    args.insert(args.begin(), {VELMARON_RECEIVER, "--mdns", "off"});
    return args;
}

// Whatever holds 127.0.0.1 port 45334 counts as the running instance.
class ControlPortHolder {
public:
    ControlPortHolder() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(45334);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }

    bool bound() const { return bound_; }

    // The next datagram, or none after the deadline.
    std::optional<std::string> next(std::chrono::milliseconds timeout = 20s) {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        std::array<char, 128> buf{};
        const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
        if (n < 0) return std::nullopt;
        return std::string(buf.data(), static_cast<size_t>(n));
    }

private:
    UniqueFd fd_;
    bool bound_ = false;
};

// The process is stopped (SIGSTOP has taken hold).
bool stopped(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.compare(name_end, 4, ") T ") == 0;
}

// Asks the running instance to quit, as a user would, and checks what a script that goes on
// to remove the instance's files relies on: once --quit has returned, the instance has ended
// (the control port is free again) and its settings are saved (`saved`, when given). The
// instance is slow to answer here, as on a busy machine: it is stopped while --quit starts
// and goes on only when --quit has had a second to return.
void quit_instance(const DesktopHome& home, Child& instance, const std::optional<std::string>& saved) {
    instance.signal(SIGSTOP);
    ASSERT_TRUE(eventually([&] { return stopped(instance.pid()); }));
    Child quit({VELMARON_RECEIVER, "--quit"}, home.options());
    const std::optional<int> early = quit.wait_exit(1s);
    EXPECT_EQ(early, std::nullopt) << "--quit returned while the instance could not have ended";
    instance.signal(SIGCONT);

    EXPECT_EQ(quit.wait_exit(), 0);
    EXPECT_TRUE(ControlPortHolder().bound()) << "--quit returned while the instance still held the control port";
    if (saved) {
        EXPECT_EQ(read_file(home.settings()), *saved) << "--quit returned before the instance saved";
    }
    quit.join_readers();
    EXPECT_EQ(quit.out() + quit.err(), "");
    EXPECT_EQ(instance.wait_exit(), 0) << instance.err();
}

// ---------------------------------------------------------------------------------------

TEST(SetupDesktop, InstallsTheEntryAndIconAndTurnsSignInStartOn) {
    DesktopHome home;
    const RunResult r = run({VELMARON_RECEIVER, "--setup-desktop"}, home.options());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    expect_icon(home.icon());
    expect_desktop_entry(home);
    expect_autostart_entry(home);
    EXPECT_FALSE(exists(home.settings())) << "setting up does not start the receiver";
}

TEST(SetupDesktop, WithoutAHomeReportsTheAutostartFailureAndStillEndsWithZero) {
    DesktopHome home;
    ChildOptions options = home.options();
    options.env["HOME"] = std::nullopt;
    options.env["XDG_CONFIG_HOME"] = std::nullopt;
    options.env["XDG_DATA_HOME"] = std::nullopt;
    const RunResult r = run({VELMARON_RECEIVER, "--setup-desktop"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "autostart: HOME is not set\n");
    EXPECT_EQ(home.files(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------

struct StartCase {
    const char* label;
    std::vector<std::string> args;
    std::optional<std::string> stored;     // settings file before the start
    bool autostart_present = false;        // an outdated autostart entry before the start
    std::string after_start;               // settings file once the instance runs
    std::string after_quit;                // settings file after --quit
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.label; }

class DesktopStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(DesktopStart, InstallsTheFilesWritesTheSettingsOnlyWhenItShouldAndQuitsOnRequest) {
    const StartCase& c = GetParam();
    DesktopHome home;
    if (c.stored) {
        fs::create_directories(fs::path(home.settings()).parent_path());
        write_file(home.settings(), *c.stored);
    }
    if (c.autostart_present) {
        fs::create_directories(fs::path(home.autostart()).parent_path());
        write_file(home.autostart(), "[Desktop Entry]\nExec=/old/place/velmaron-receiver --tray\n");
    }

    Child instance(desktop_argv(c.args), home.options());
    // Without PipeWire the source's thread reports its failure: the start-up has passed
    // the settings and the files by then.
    ASSERT_TRUE(instance.wait_err("audio: cannot connect to PipeWire")) << instance.err();
    EXPECT_EQ(read_file(home.settings()), c.after_start);
    expect_icon(home.icon());
    expect_desktop_entry(home);
    if (c.autostart_present) {
        expect_autostart_entry(home);
    } else {
        EXPECT_FALSE(exists(home.autostart())) << "a start never turns sign-in start on";
    }
    EXPECT_TRUE(instance.running());

    quit_instance(home, instance, c.after_quit);
    EXPECT_EQ(instance.out(), "");
    EXPECT_EQ(instance.err(),
              "audio: cannot connect to PipeWire (Creation failed) — is `systemctl --user status pipewire` "
              "running?\n");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DesktopStart,
    ::testing::Values(
        StartCase{"first_start", {"--tray"}, std::nullopt, false, "gain=1\nprefill_ms=100\ndevice=\n",
                  "gain=1\nprefill_ms=100\ndevice=\n"},
        // Read, not rewritten at start; saved in the writer's own form on quit.
        StartCase{"stored_no_override", {"--tray", "--no-audio", "--stats-secs", "5"}, "device = usb mic\ngain=3\n",
                  false, "device = usb mic\ngain=3\n", "gain=3\nprefill_ms=100\ndevice=usb mic\n"},
        StartCase{"gain_override", {"--tray", "--gain", "2"}, "prefill_ms=250\n", true,
                  "gain=2\nprefill_ms=250\ndevice=\n", "gain=2\nprefill_ms=250\ndevice=\n"},
        StartCase{"prefill_override_unreadable_file", {"--tray", "--prefill-ms", "40"}, "gain=\xff\n", false,
                  "gain=1\nprefill_ms=40\ndevice=\n", "gain=1\nprefill_ms=40\ndevice=\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------

class SecondStart : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SecondStart, AsksTheRunningInstanceToShowItselfAndWritesNothing) {
    ControlPortHolder running;
    ASSERT_TRUE(running.bound()) << std::strerror(errno);
    DesktopHome home;

    const RunResult second = run(desktop_argv(GetParam()), home.options());
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out + second.err, "");
    EXPECT_EQ(running.next(), "VXC1-SHOW");
    EXPECT_EQ(home.files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Modes, SecondStart,
                         ::testing::Values(std::vector<std::string>{"--gui"}, std::vector<std::string>{"--tray"},
                                           std::vector<std::string>{"--gui", "--gain", "2", "--prefill-ms", "300"},
                                           std::vector<std::string>{"--tray", "--gain", "2"}));

// ---------------------------------------------------------------------------------------

// --quit with no instance to end: nothing runs, so it returns at once; or the port is held
// by a program that never ends, so it gives up after its bound. Silent, status 0 either way.
// `--quit` run to its end, and how long it took.
std::pair<RunResult, std::chrono::steady_clock::duration> timed_quit(const DesktopHome& home) {
    const auto start = std::chrono::steady_clock::now();
    RunResult quit = run({VELMARON_RECEIVER, "--quit"}, home.options());
    return {std::move(quit), std::chrono::steady_clock::now() - start};
}

TEST(QuitWithNoInstanceToEnd, ReturnsAtOnceWhenNothingRuns) {
    DesktopHome home;
    const auto [quit, took] = timed_quit(home);
    EXPECT_EQ(quit.status, 0);
    EXPECT_EQ(quit.out + quit.err, "");
    EXPECT_LT(took, kQuitWaitLimit) << "nothing held the port, so there was nothing to wait for";
    EXPECT_EQ(home.files(), std::vector<std::string>{});
}

TEST(QuitWithNoInstanceToEnd, GivesUpAfterItsBoundWhenThePortStaysTaken) {
    ControlPortHolder holder;
    ASSERT_TRUE(holder.bound()) << std::strerror(errno);
    DesktopHome home;
    const auto [quit, took] = timed_quit(home);
    EXPECT_EQ(quit.status, 0);
    EXPECT_EQ(quit.out + quit.err, "");
    EXPECT_EQ(holder.next(), "VXC1-QUIT");
    EXPECT_GE(took, kQuitWaitLimit) << "--quit returned while the port was still taken";
}

// ---------------------------------------------------------------------------------------

// Started by root with a user's folders (as sudo -E leaves them), where the user made the
// settings folder and the entries' folder links into a directory of root's: neither the start
// nor the save on quit writes anything there.
TEST(FolderLinks, ARootStartWritesNothingWhereTheUsersFolderLinksPoint) {
    ASSERT_EQ(::geteuid(), 0u) << "these tests run as root";
    DesktopHome home;
    TempDir locked;  // root's alone
    for (const auto& [dir, link] : {std::pair{home.home(), ""}, {home.config(), "velmaron"}, {home.data(), "applications"}}) {
        fs::create_directories(dir);
        ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
        if (*link == '\0') continue;
        fs::create_symlink(locked.path(), dir + "/" + link);
        ASSERT_EQ(::lchown((dir + "/" + link).c_str(), 65534, 65534), 0);
    }

    Child instance({VELMARON_RECEIVER, "--tray", "--mdns", "off"}, home.options());
    // Without PipeWire the source's thread reports its failure: the start-up has passed the
    // settings and the files by then.
    ASSERT_TRUE(instance.wait_err("audio: cannot connect to PipeWire")) << instance.err();
    EXPECT_TRUE(fs::exists(home.icon())) << "the start installs the icon";
    EXPECT_TRUE(fs::is_empty(locked.path()));

    const RunResult quit = run({VELMARON_RECEIVER, "--quit"}, home.options());
    EXPECT_EQ(quit.status, 0) << quit.err;
    EXPECT_EQ(instance.wait_exit(), 0) << instance.err();
    EXPECT_TRUE(fs::is_empty(locked.path())) << "the save on quit";
    EXPECT_TRUE(fs::is_symlink(home.config() + "/velmaron"));
    EXPECT_TRUE(fs::is_symlink(home.data() + "/applications"));
}

// The same start where the user made the settings file itself a link to a root-only file
// that holds a device line: the start reads the defaults rather than root's file, so no line
// of it is saved again where the user reads it, and the root-only file stays as it was.
TEST(FileLinks, ARootStartReadsNothingThroughTheUsersLinkToARootOnlyFile) {
    ASSERT_EQ(::geteuid(), 0u) << "these tests run as root";
    DesktopHome home;
    TempDir locked;  // root's alone
    const std::string secret = locked.file("secret");
    const std::string secret_text = "device=root's own microphone\nprefill_ms=123\n";
    write_file(secret, secret_text);
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    for (const std::string& dir : {home.home(), home.config(), home.config() + "/velmaron", home.data()}) {
        fs::create_directories(dir);
        ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    }
    fs::create_symlink(secret, home.settings());
    ASSERT_EQ(::lchown(home.settings().c_str(), 65534, 65534), 0);

    Child instance(desktop_argv({"--tray", "--gain", "3"}), home.options());
    ASSERT_TRUE(instance.wait_err("audio: cannot connect to PipeWire")) << instance.err();
    quit_instance(home, instance, "gain=3\nprefill_ms=100\ndevice=\n");

    EXPECT_EQ(read_file(secret), secret_text);
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    for (const std::string& dir : {home.home(), home.config(), home.data()}) {
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (!fs::is_regular_file(entry.symlink_status())) continue;
            const std::string text = read_file(entry.path().string());
            for (const std::string line : {"device=root's own microphone", "prefill_ms=123"}) {
                EXPECT_EQ(text.find(line), std::string::npos) << entry.path() << " holds " << line;
            }
        }
    }
}

// A settings file at the bound on what a start reads, one long device line: a save would
// write it out past the bound with the other keys, and the next start would read the
// defaults. So the saves fail and leave it as it was, and the device survives a start with
// an option and a start without one.
TEST(SettingsAtTheBound, TheDeviceSurvivesAStartWithAnOptionAndOneWithout) {
    DesktopHome home;
    const std::string at_bound = "device=" + std::string(kMaxReadFileBytes - 8, 'm') + "\n";
    fs::create_directories(fs::path(home.settings()).parent_path());
    write_file(home.settings(), at_bound);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--tray", "--gain", "3"}, {"--tray"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Child instance(desktop_argv(args), home.options());
        ASSERT_TRUE(instance.wait_err("audio: cannot connect to PipeWire")) << instance.err();
        quit_instance(home, instance, std::nullopt);
        EXPECT_TRUE(read_file(home.settings()) == at_bound) << "the settings file changed";
    }
}

TEST(AudioPortTaken, TheStartSaysSoAndStartsNeitherReceiverNorAdvertisementNorSource) {
    UniqueFd holder = hold_audio_port();

    DesktopHome home;
    // Advertising in its default mode: it would print a line if it started.
    Child instance({VELMARON_RECEIVER, "--tray"}, home.options());
    const std::string line = "cannot bind UDP 45333: Address already in use (os error 98)\n";
    ASSERT_TRUE(instance.wait_err(line)) << instance.err();
    quit_instance(home, instance, "gain=1\nprefill_ms=100\ndevice=\n");
    EXPECT_EQ(instance.err(), line);
    EXPECT_EQ(instance.out(), "");
}

}  // namespace
}  // namespace velmaron::testing
