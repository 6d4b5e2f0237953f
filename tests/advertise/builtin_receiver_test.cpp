// The receiver advertising with its built-in responder, where no Avahi daemon runs, seen
// by an avahi-daemon on a second host across a veth link.

#include "advertise/builtin_responder.hpp"
#include "receiver_net.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velmaron::testing {
namespace {

using velmaron::kResponderWatchPeriod;

// Listens to mDNS on a host's link and counts the probes a given address sends. A
// responder probes before it announces anything new, so a probe is the mark of a
// (re-)registration; answers to queries are responses and never counted.
class ProbeCounter {
public:
    ProbeCounter(const LanHost& host, const std::string& from) : from_(from) {
        // The socket belongs to the namespace it is made in: step in, make it, step out.
        const int self = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int there = ::open(("/run/netns/" + host.netns()).c_str(), O_RDONLY | O_CLOEXEC);
        if (self < 0 || there < 0 || ::setns(there, CLONE_NEWNET) != 0) throw std::runtime_error("setns");
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(5353);
        const bool bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ip_mreq group{};
        group.imr_multiaddr.s_addr = inet_addr("224.0.0.251");
        const bool joined = ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) == 0;
        const bool back = ::setns(self, CLONE_NEWNET) == 0;
        ::close(self);
        ::close(there);
        if (!bound || !joined || !back) throw std::runtime_error("mDNS listener");
        reader_ = std::thread([this] { read_loop(); });
    }
    ~ProbeCounter() {
        stop_ = true;
        reader_.join();
        ::close(fd_);
    }

    size_t probes() const { return probes_; }

private:
    void read_loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            unsigned char buf[9000];
            sockaddr_in src{};
            socklen_t len = sizeof src;
            const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
            if (n < 12) continue;
            char shown[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &src.sin_addr, shown, sizeof shown);
            const bool query = (buf[2] & 0x80) == 0;
            const unsigned authority = (buf[8] << 8) | buf[9];
            if (from_ == shown && query && authority > 0) ++probes_;
        }
    }

    std::string from_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> probes_{0};
    std::thread reader_;
};

class BuiltinResponder : public ::testing::Test {
protected:
    void SetUp() override {
        std::tie(rx_link, peer_link) = connect_hosts(rx, "10.77.0.1/24", peer, "10.77.0.2/24");
        peer.start_avahi();
    }

    LanHost rx{"rx"};  // the receiver's host: a system bus, but no Avahi on it
    LanHost peer{"peer"};
    std::string rx_link, peer_link;
    const std::string label = test_label("Kitchen");
};

TEST_F(BuiltinResponder, PeerResolvesTheServiceAndFollowsAddressChanges) {
    auto receiver = start_receiver(rx, "auto", label);
    ASSERT_TRUE(receiver->wait_out(kNoAudioLine)) << receiver->out() << receiver->err();
    EXPECT_NE(receiver->out().find(builtin_line(label)), std::string::npos) << receiver->out();

    auto first = resolve_on(peer, label, [](const BrowsedService& s) { return s.address == "10.77.0.1"; });
    ASSERT_TRUE(first) << describe(peer.browse("_velmaron._udp"));
    EXPECT_EQ(first->interface, peer_link);
    EXPECT_EQ(first->type, "_velmaron._udp");
    EXPECT_EQ(first->host, label + ".local");
    EXPECT_EQ(first->port, "45333");
    EXPECT_EQ(first->txt, "");

    // A second address: the host name's records now carry both, and the reverse record of
    // the new one leads back to the host name.
    rx.ip({"addr", "add", "10.77.0.10/24", "dev", rx_link});
    const bool reverse_found = eventually(
        [&] {
            auto r = peer.run({"avahi-resolve", "-4", "-a", "10.77.0.10"}, {}, 30s);
            return r.status == 0 && r.out.find(label + ".local") != std::string::npos;
        },
        60s, 1s);
    EXPECT_TRUE(reverse_found);

    // Replacing the addresses: the peer resolves the new one within a few watch periods.
    rx.ip({"addr", "flush", "dev", rx_link});
    rx.ip({"addr", "add", "10.77.0.9/24", "dev", rx_link});
    auto moved = resolve_on(peer, label, [](const BrowsedService& s) { return s.address == "10.77.0.9"; });
    EXPECT_TRUE(moved) << describe(peer.browse("_velmaron._udp"));

    EXPECT_EQ(receiver->err(), "") << "no word about Avahi, no failure";
    EXPECT_TRUE(receiver->running());
}

TEST_F(BuiltinResponder, AddressesInAnotherOrderRegisterNothing) {
    // A second, idle link on the receiver's host carries two more LAN addresses, in a
    // known order. The link is down, so the responder has no business on it.
    rx.ip({"link", "add", "side0", "type", "veth", "peer", "name", "side1"});
    rx.ip({"addr", "add", "10.88.0.1/32", "dev", "side0"});
    rx.ip({"addr", "add", "10.99.0.1/32", "dev", "side0"});

    auto receiver = start_receiver(rx, "builtin", label);
    ASSERT_TRUE(receiver->wait_out(builtin_line(label))) << receiver->out() << receiver->err();
    ASSERT_TRUE(resolve_on(peer, label, [](const BrowsedService&) { return true; }));

    ProbeCounter counter(peer, "10.77.0.1");
    // With the receiver stopped, swap the two addresses' order; it resumes with the same
    // set in another order and never sees anything in between.
    receiver->signal(SIGSTOP);
    rx.ip({"addr", "flush", "dev", "side0"});
    rx.ip({"addr", "add", "10.99.0.1/32", "dev", "side0"});
    rx.ip({"addr", "add", "10.88.0.1/32", "dev", "side0"});
    const auto order = rx.run({"ip", "-4", "-o", "addr", "show", "dev", "side0"}).out;
    ASSERT_LT(order.find("10.99.0.1"), order.find("10.88.0.1")) << order;
    receiver->signal(SIGCONT);

    // Long enough for at least two watch passes to have looked at the new order.
    std::this_thread::sleep_for(2 * kResponderWatchPeriod + 2s);
    EXPECT_EQ(counter.probes(), 0u) << "the reordered list was registered again";

    // A real change on the same idle link does reach the LAN: the counter sees it.
    rx.ip({"addr", "add", "10.66.0.1/32", "dev", "side0"});
    EXPECT_TRUE(eventually([&] { return counter.probes() > 0; }, 60s));
}


// What start-up prints in each mode on a host where no Avahi daemon answers, and whether a
// responder is left listening on the mDNS port afterwards.
struct StartCase {
    const char* what;
    std::string mode;
    std::vector<std::string> addresses;  // on a local link of the receiver's host
    bool no_system_bus = false;
    std::string label = test_label("Box");
    std::string stdout_line;      // the advertisement line on standard output, if any
    std::string stderr_prefix;    // standard error: starts with this…
    std::string stderr_suffix;    // …and ends with this (both empty: nothing at all)
    bool responder_left_running = false;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.what; }

// The UDP sockets of the process's network namespace, as the kernel lists them.
bool listens_on_mdns_port(pid_t pid) {
    const std::string table = read_file("/proc/" + std::to_string(pid) + "/net/udp");
    return table.find(":14E9 ") != std::string::npos;  // 5353 in hex
}

class StartOutcome : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartOutcome, PrintsItsLinesAndNothingElse) {
    const StartCase& c = GetParam();
    LanHost rx("start");
    rx.ip({"link", "add", "side0", "type", "veth", "peer", "name", "side1"});
    for (const auto& cidr : c.addresses) rx.ip({"addr", "add", cidr, "dev", "side0"});
    rx.ip({"link", "set", "side0", "up"});
    rx.ip({"link", "set", "side1", "up"});

    std::map<std::string, std::optional<std::string>> env;
    if (c.no_system_bus) env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + rx.dir() + "/no-such-bus";
    auto receiver = start_receiver(rx, c.mode, c.label, env);
    ASSERT_TRUE(receiver->wait_out(kNoAudioLine)) << receiver->out() << receiver->err();
    // The two streams reach the test each through a pipe of its own, in no set order.
    if (!c.stderr_suffix.empty()) {
        ASSERT_TRUE(receiver->wait_err(c.stderr_suffix)) << c.what << ": " << receiver->err();
    }

    EXPECT_EQ(receiver->out(), "Velmaron receiver — phone → Linux  (Ctrl-C to quit)\n"
                               "→ listening on UDP 45333\n" +
                                   c.stdout_line + kNoAudioLine)
        << c.what;
    const std::string err = receiver->err();
    if (c.stderr_prefix.empty() && c.stderr_suffix.empty()) {
        EXPECT_EQ(err, "") << c.what;
    } else {
        EXPECT_EQ(err.rfind(c.stderr_prefix, 0), 0u) << c.what << ": " << err;
        ASSERT_GE(err.size(), c.stderr_prefix.size() + c.stderr_suffix.size()) << c.what << ": " << err;
        EXPECT_EQ(err.substr(err.size() - c.stderr_suffix.size()), c.stderr_suffix) << c.what << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": one line: " << err;
    }
    EXPECT_EQ(listens_on_mdns_port(receiver->pid()), c.responder_left_running) << c.what;
    EXPECT_TRUE(receiver->running()) << c.what << ": the receiver goes on in every case";
}

const std::string kFallbackEnd = "); falling back to the built-in responder\n";
const std::string kDiscoveryOffEnd =
    "); discovery off — the phone can still reach this box if it already knows the IP\n";
const std::string kTooLong(64, 'x');

INSTANTIATE_TEST_SUITE_P(
    Modes, StartOutcome,
    ::testing::Values(
        StartCase{"auto without a daemon: the built-in line only", "auto", {"10.55.0.1/24"}, false,
                  test_label("Box"), builtin_line(test_label("Box")), "", "", true},
        StartCase{"builtin", "builtin", {"10.55.0.1/24"}, false, test_label("Box"), builtin_line(test_label("Box")),
                  "", "", true},
        StartCase{"avahi without a system bus falls back", "avahi", {"10.55.0.1/24"}, true, test_label("Box"),
                  builtin_line(test_label("Box")), "avahi advertise failed (system bus: ", kFallbackEnd, true},
        StartCase{"avahi with no daemon on the bus falls back", "avahi", {"10.55.0.1/24"}, false,
                  test_label("Box"), builtin_line(test_label("Box")), "avahi advertise failed (avahi not answering: ",
                  kFallbackEnd, true},
        StartCase{"off: nothing", "off", {"10.55.0.1/24"}, false, test_label("Box"), "", "", "", false},
        StartCase{"only loopback, link-local and shared-space addresses", "auto",
                  {"169.254.3.4/16", "100.64.1.2/10", "127.1.2.3/8"}, false, test_label("Box"), "",
                  "", builtin_failed_line("no usable IPv4 LAN address to advertise (is the network up?)"), false},
        StartCase{"a label longer than a DNS label", "builtin", {"10.55.0.1/24"}, false, kTooLong, "",
                  "mDNS advertise failed (service info: ", kDiscoveryOffEnd, false}));

}  // namespace
}  // namespace velmaron::testing
