#include "main/doctor.hpp"

#include "advertise/avahi_client.hpp"
#include "advertise/lan_addresses.hpp"
#include "audio/pipewire_init.hpp"
#include "audio/pipewire_stream_logic.hpp"
#include "common/console.hpp"
#include "common/process.hpp"
#include "common/product.hpp"
#include "common/result.hpp"
#include "common/udp.hpp"

#include <netinet/in.h>

namespace velmaron {
namespace {

// Continuation lines start under the answers, which follow the 17-character labels.
constexpr const char* kHint = "                 ";

// Connects to the PipeWire server and lets go again at once. Each of the three steps
// reports the same text when it yields no object.
Status test_pipewire_connection() {
    PipeWireConnection connection;
    PipeWireConnection::Step failed{};
    if (!connection.open(&failed)) return Error{kCreationFailed};
    return {};
}

// Binds the IPv4 any-address on the audio port without any reuse option, so that a
// receiver holding the port (on either family) makes it fail. The socket closes at once.
Status test_udp_port() {
    Result<UniqueFd> bound = bind_udp_ipv4(INADDR_ANY, kAudioPort);
    if (!bound) return bound.error();
    return {};
}

const char* firewall_word(FirewallAnswer answer) {
    switch (answer) {
        case FirewallAnswer::Open: return "open";
        case FirewallAnswer::Blocked: return "BLOCKED";
        case FirewallAnswer::Unknown: return "unknown (needs root)";
        case FirewallAnswer::Unavailable: return "absent";
    }
    return "unknown (needs root)";
}

void report_firewall() {
    write_stdout("firewall ....... ");
    const FirewallAnswer port = query_firewall("--query-port", fmt::format("{}/udp", kAudioPort));
    const FirewallAnswer mdns = query_firewall("--query-service", "mdns");

    if (port == FirewallAnswer::Unavailable) {
        // No firewalld: ask the system manager whether ufw runs instead.
        Result<ProcessExit> ufw = run_direct({"systemctl", "is-active", "--quiet", "ufw"});
        if (ufw.ok() && ufw.value().success()) {
            out_line("ufw is active; unless you already allowed them:");
            out_line("{}sudo ufw allow {}/udp", kHint, kAudioPort);
            out_line("{}sudo ufw allow 5353/udp", kHint);
        } else {
            out_line("no firewalld or ufw (nothing to do, or check your own firewall)");
        }
        return;
    }

    out_line("firewalld: {}/udp {}, mdns {}", kAudioPort, firewall_word(port), firewall_word(mdns));
    if (port != FirewallAnswer::Open || mdns != FirewallAnswer::Open) {
        out_line("{}sudo firewall-cmd --permanent --add-port={}/udp", kHint, kAudioPort);
        out_line("{}sudo firewall-cmd --permanent --add-service=mdns", kHint);
        out_line("{}sudo firewall-cmd --reload", kHint);
    }
}

}  // namespace

FirewallAnswer query_firewall(const std::string& first, const std::string& second) {
    Result<CapturedRun> run = run_captured({"firewall-cmd", first, second});
    if (!run) return FirewallAnswer::Unavailable;
    const ProcessExit& exit = run.value().exit;
    if (exit.exited && exit.code == 0) return FirewallAnswer::Open;
    if (exit.exited && exit.code == 1) return FirewallAnswer::Blocked;
    return FirewallAnswer::Unknown;
}

void run_doctor() {
    out_line("{} {} — doctor", kProgramName, kVersion);
    out_line("");

    // Each label goes out before its test runs, so that a test that hangs shows where.
    write_stdout("PipeWire ....... ");
    if (Status pipewire = test_pipewire_connection(); pipewire) {
        out_line("connected");
    } else {
        out_line("NOT reachable ({})", pipewire.error_text());
        out_line("{}try: systemctl --user status pipewire wireplumber", kHint);
    }

    write_stdout("Avahi .......... ");
    if (avahi_available()) {
        out_line("running (mDNS via the system daemon)");
    } else {
        out_line("absent (will use the built-in responder)");
    }

    write_stdout(fmt::format("UDP {} ..... ", kAudioPort));
    if (Status port = test_udp_port(); port) {
        out_line("free");
    } else {
        out_line("in use ({}) — a receiver is probably already running", port.error_text());
    }

    report_firewall();

    out_line("");
    out_line("LAN addresses the phone can use:");
    for (const Ipv4Address& address : collect_lan_ipv4_addrs(enumerate_interface_addresses()))
        out_line("  {}", format_ipv4(address));
}

}  // namespace velmaron
