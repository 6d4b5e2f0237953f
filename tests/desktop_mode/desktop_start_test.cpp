// The desktop start between the control socket and the window, run inside the test process
// in a private network: what it builds when the audio port is taken (the stderr line, the
// notice, and nothing started), and when it is free (receiver, advertisement and source).

#include "main/desktop_mode.hpp"
#include "protocol/datagram.hpp"
#include "service/doctor_support.hpp"
#include "service/stub_commands.hpp"
#include "support/audio_port.hpp"
#include "support/child.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

namespace velmaron::testing {
namespace {

size_t thread_count() {
    size_t n = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
    return n;
}

// Everything the call writes to standard error.
std::string stderr_of(const std::function<void()>& call) {
    TempDir dir;
    const std::string path = dir.file("stderr");
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    UniqueFd saved(::dup(STDERR_FILENO));
    ::dup2(file.get(), STDERR_FILENO);
    call();
    ::dup2(saved.get(), STDERR_FILENO);
    return read_file(path);
}

// Private directories, no PipeWire, no buses, and only the stand-in commands on PATH.
class DesktopStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("HOME", home_.path());
        env_.set("XDG_CONFIG_HOME", home_.file("config"));
        env_.set("XDG_DATA_HOME", home_.file("data"));
        env_.set("XDG_RUNTIME_DIR", home_.path());
        env_.set("PIPEWIRE_REMOTE", std::nullopt);
        env_.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        env_.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home_.file("no-system-bus"));
        env_.set("PATH", stubs_.bin_dir());
    }

    TempDir home_;
    StubCommands stubs_;
    ScopedEnv env_;
};

struct TakenCase {
    const char* label;
    std::optional<int> is_active_status;  // none: systemctl is not installed
    std::string stderr_line;
    Notice notice;
};

void PrintTo(const TakenCase& c, std::ostream* os) { *os << c.label; }

class AudioPortTaken : public DesktopStartTest, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(AudioPortTaken, SaysWhyOnStderrAndInTheWindowAndStartsNothing) {
    const TakenCase& c = GetParam();
    const std::vector<std::string> is_active{"--user", "is-active", "--quiet", "velmaron-receiver.service"};
    if (c.is_active_status) stubs_.add("systemctl", StubReply{.status = 1}, {{is_active, {.status = *c.is_active_status}}});
    UniqueFd holder = hold_audio_port();

    Options options;  // advertising in Auto: it would print and start a thread if it ran
    const size_t threads_before = thread_count();
    DesktopStart start;
    const std::string err = stderr_of([&] { start = start_desktop_engine(options); });

    EXPECT_EQ(err, c.stderr_line);
    const std::vector<Notice> notices = start.state->notices;
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, c.notice.text);
    EXPECT_EQ(notices[0].button, c.notice.button);
    EXPECT_FALSE(notices[0].link.has_value());

    // No receiver, no advertisement, no PipeWire source: not a single thread more.
    EXPECT_FALSE(start.advertisement.has_value());
    EXPECT_EQ(thread_count(), threads_before);
    EXPECT_EQ(audio_error_text(*start.state->source.audio_error), std::nullopt);
    EXPECT_EQ(start.state->advertised_name, host_label());
    if (c.is_active_status) {
        EXPECT_EQ(stubs_.calls(), std::vector<StubCall>{call("systemctl", is_active)});
    }
}

const std::string kInUse = "Address already in use (os error 98)";

INSTANTIATE_TEST_SUITE_P(
    Holders, AudioPortTaken,
    ::testing::Values(
        TakenCase{"background_service",
                  0,
                  "UDP 45333 is held by the background service: " + kInUse + "\n",
                  {"Velmaron is already running as a background service, so this window cannot get the audio. "
                   "Switch to this window to see the status and change settings here.",
                   std::nullopt,
                   "Use this window instead"}},
        TakenCase{"another_program",
                  3,
                  "cannot bind UDP 45333: " + kInUse + "\n",
                  {"Velmaron cannot listen on UDP port 45333: " + kInUse + ". Another program is using it.",
                   std::nullopt,
                   std::nullopt}},
        TakenCase{"no_systemctl",
                  std::nullopt,
                  "cannot bind UDP 45333: " + kInUse + "\n",
                  {"Velmaron cannot listen on UDP port 45333: " + kInUse + ". Another program is using it.",
                   std::nullopt,
                   std::nullopt}}),
    [](const auto& info) { return std::string(info.param.label); });

// Its receiver thread keeps the audio port, but only in this suite's own network.
class AudioPortFree : public DesktopStartTest {};

TEST_F(AudioPortFree, StartsTheReceiverTheAdvertisementAndTheSourceFromTheSettings) {
    Options options;
    options.mdns = MdnsMode::Off;
    options.gain = 2.0f;
    DesktopStart start = start_desktop_engine(options);
    DesktopState& state = *start.state;

    // The override reached the records; the prefill is the stored default.
    EXPECT_EQ(state.records.receiver.gain->load(), 2.0f);
    EXPECT_EQ(state.records.jitter->prefill_frames(), JitterBuffer(100.0).prefill_frames());
    EXPECT_EQ(snapshot_settings(state).gain, 2.0f);
    EXPECT_EQ(snapshot_settings(state).prefill_ms, 100.0);
    EXPECT_EQ(read_file(home_.file("config/velmaron/settings.txt")), "gain=2\nprefill_ms=100\ndevice=\n");

    ASSERT_TRUE(start.advertisement.has_value());
    EXPECT_TRUE(std::holds_alternative<Advertiser::Off>(start.advertisement->advertiser.value));
    EXPECT_EQ(state.advertised_name, host_label());
    EXPECT_TRUE(state.notices.empty());

    // The source's thread ran and left its failure for the window: there is no PipeWire.
    ASSERT_TRUE(eventually([&] { return audio_error_text(*state.source.audio_error).has_value(); }));
    EXPECT_EQ(*audio_error_text(*state.source.audio_error),
              "cannot connect to PipeWire (Creation failed) — is `systemctl --user status pipewire` running?");

    // The receiver thread counts a datagram sent to the audio port.
    UniqueFd phone(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kAudioPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::vector<int16_t> samples(480, 1000);
    const std::vector<uint8_t> datagram = encode_datagram(1, 0, samples);
    ASSERT_EQ(::sendto(phone.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
    EXPECT_TRUE(eventually([&] { return state.records.receiver.stats->packets.load() == 1; }));
}

}  // namespace
}  // namespace velmaron::testing
