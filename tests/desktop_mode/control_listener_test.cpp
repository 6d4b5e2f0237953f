// The single-instance control socket: who may send, what counts as a command, and when the
// listener thread ends. The thread body runs on a socket of the test's own, in a private
// network whose loopback also carries a LAN address, so that a foreign sender can be tried.

#include "control/control_listener.hpp"
#include "control/control_protocol.hpp"
#include "support/child.hpp"
#include "support/observed_channel.hpp"
#include "support/private_host.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

namespace velmaron {
namespace {

constexpr const char* kLanAddress = "10.77.0.5";

// The next command the listener queues, waited for with a generous bound: a listener that
// drops what it should accept fails the test instead of keeping it waiting.
std::optional<UiCommand> next_command(CommandReceiver& receiver) {
    std::optional<UiCommand> command;
    const bool queued = testing::eventually([&] { return (command = receiver.try_receive()).has_value(); },
                                            std::chrono::seconds(20), std::chrono::milliseconds(5));
    return queued ? command : std::nullopt;
}

sockaddr_storage ipv4(const char* text) {
    sockaddr_storage s{};
    auto& a = reinterpret_cast<sockaddr_in&>(s);
    a.sin_family = AF_INET;
    EXPECT_EQ(::inet_pton(AF_INET, text, &a.sin_addr), 1) << text;
    return s;
}

sockaddr_storage ipv6(const char* text) {
    sockaddr_storage s{};
    auto& a = reinterpret_cast<sockaddr_in6&>(s);
    a.sin6_family = AF_INET6;
    EXPECT_EQ(::inet_pton(AF_INET6, text, &a.sin6_addr), 1) << text;
    return s;
}

TEST(ControlSender, OnlyLoopbackAddressesMaySendCommands) {
    struct Case {
        sockaddr_storage from;
        const char* label;
        bool accepted;
    };
    sockaddr_storage unix_socket{};
    unix_socket.ss_family = AF_UNIX;
    const Case cases[] = {
        {ipv4("127.0.0.1"), "127.0.0.1", true},
        {ipv4("127.0.0.2"), "127.0.0.2", true},
        {ipv4("127.255.255.254"), "127.255.255.254", true},
        {ipv4("10.77.0.5"), "LAN address", false},
        {ipv4("192.168.1.20"), "192.168.1.20", false},
        {ipv4("128.0.0.1"), "128.0.0.1", false},
        {ipv4("0.0.0.0"), "0.0.0.0", false},
        // The socket is IPv4 only: no IPv6 sender can reach it, and none is accepted.
        {ipv6("::1"), "::1", false},
        {ipv6("::ffff:127.0.0.1"), "IPv4-mapped loopback", false},
        {ipv6("::"), "::", false},
        {ipv6("fe80::1"), "fe80::1", false},
        {unix_socket, "AF_UNIX", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_loopback_sender(c.from), c.accepted) << c.label;
}

std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(ControlPayload, ExactlyTheNineBytesOfACommand) {
    struct Case {
        std::string payload;
        std::optional<UiCommand> command;
    };
    const Case cases[] = {
        {"VXC1-SHOW", UiCommand::Show},
        {"VXC1-QUIT", UiCommand::Quit},
        {"VXC1-SHOW\n", std::nullopt},
        {"VXC1-show", std::nullopt},
        {"VXC1-quit", std::nullopt},
        {"VXC1-SHO", std::nullopt},
        {std::string("VXC1-SHOW\0", 10), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_control_payload(bytes(c.payload)), c.command) << c.payload;
    EXPECT_EQ(control_payload(UiCommand::Show), "VXC1-SHOW");
    EXPECT_EQ(control_payload(UiCommand::Quit), "VXC1-QUIT");
}

// A listener thread on 127.0.0.1 with a port of its own; the private network keeps the
// LAN address off every real interface.
class ControlListener : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NO_THROW(testing::enter_new_network({std::string(kLanAddress) + "/32"})); }

    void SetUp() override {
        UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(fd.valid());
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
        socklen_t len = sizeof addr;
        ASSERT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port_ = ntohs(addr.sin_port);
        socket_ = UniqueFd(::dup(fd.get()));
        listener_ = std::thread(control_listener_thread, std::move(fd), channel_.sender);
    }

    void TearDown() override {
        if (listener_.joinable()) {
            // A shut-down socket ends the receive the thread waits in, whatever it accepts.
            ::shutdown(socket_.get(), SHUT_RDWR);
            listener_.join();
        }
    }

    void send_from(const char* source, const std::string& payload) {
        UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(fd.valid());
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ASSERT_EQ(::inet_pton(AF_INET, source, &local.sin_addr), 1);
        ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0)
            << source << ": " << std::strerror(errno);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port_);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::sendto(fd.get(), payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                           sizeof peer),
                  static_cast<ssize_t>(payload.size()))
            << std::strerror(errno);
    }

    CommandChannel channel_ = make_command_channel();
    uint16_t port_ = 0;
    UniqueFd socket_;  // the listener's socket, for TearDown to shut down
    std::thread listener_;
};

TEST_F(ControlListener, TurnsAcceptedDatagramsIntoCommandsAndDropsTheRest) {
    // Each case is followed by a "show" from 127.0.0.1. Datagrams are handled in the order
    // they arrive, so a dropped "quit" shows as that "show" coming next.
    struct Case {
        const char* label;
        const char* source;
        std::string payload;
        bool accepted;
    };
    const Case cases[] = {
        {"quit from 127.0.0.1", "127.0.0.1", "VXC1-QUIT", true},
        {"quit from 127.0.0.2", "127.0.0.2", "VXC1-QUIT", true},
        {"quit from a LAN address", kLanAddress, "VXC1-QUIT", false},
        {"with a line feed (10 bytes)", "127.0.0.1", "VXC1-QUIT\n", false},
        {"lower case", "127.0.0.1", "VXC1-quit", false},
        // Cut to its first 64 bytes, which are still not 9.
        {"100 bytes that begin with the command", "127.0.0.1", "VXC1-QUIT" + std::string(91, 'x'), false},
        {"eight bytes", "127.0.0.1", "VXC1-QUI", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        send_from(c.source, c.payload);
        send_from("127.0.0.1", "VXC1-SHOW");
        if (c.accepted) {
            ASSERT_EQ(next_command(channel_.receiver), UiCommand::Quit);
        }
        ASSERT_EQ(next_command(channel_.receiver), UiCommand::Show);
    }
    EXPECT_EQ(channel_.receiver.try_receive(), std::nullopt);
}

TEST_F(ControlListener, EndsOnceTheWindowLoopNoLongerReceives) {
    send_from("127.0.0.1", "VXC1-SHOW");
    ASSERT_EQ(next_command(channel_.receiver), UiCommand::Show);
    { CommandReceiver gone = std::move(channel_.receiver); }
    send_from("127.0.0.1", "VXC1-QUIT");
    listener_.join();  // returns: the thread ended by itself
}

// A handler installed without SA_RESTART makes a blocked receive return EINTR. The
// listener alone keeps this instance the only one, so such a signal must not end it.
TEST_F(ControlListener, KeepsListeningWhenASignalInterruptsTheReceive) {
    struct HandlerWithoutRestart {
        HandlerWithoutRestart() {
            struct sigaction action {};
            action.sa_handler = [](int) {};
            sigemptyset(&action.sa_mask);
            action.sa_flags = 0;
            EXPECT_EQ(::sigaction(SIGUSR1, &action, &saved), 0);
        }
        ~HandlerWithoutRestart() { ::sigaction(SIGUSR1, &saved, nullptr); }
        struct sigaction saved {};
    } handler;

    send_from("127.0.0.1", "VXC1-SHOW");
    ASSERT_EQ(next_command(channel_.receiver), UiCommand::Show);  // the thread is running
    // The thread spends nearly all its time blocked in the receive, so these signals land there.
    for (int i = 0; i < 20; ++i) {
        ::pthread_kill(listener_.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    send_from("127.0.0.1", "VXC1-SHOW");
    EXPECT_EQ(next_command(channel_.receiver), UiCommand::Show);
}

TEST(ControlListenerThread, EndsOnAFailedReceiveAndLetsGoOfItsSender) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    UniqueFd write_end(pipe_fds[1]);
    testing::ObservedChannel channel;
    // Not a socket: the first receive fails.
    std::thread listener(control_listener_thread, UniqueFd(pipe_fds[0]), std::move(channel.sender));
    listener.join();
    EXPECT_TRUE(channel.closed());
    EXPECT_EQ(channel.receiver.receive(), std::nullopt);
}

}  // namespace
}  // namespace velmaron
