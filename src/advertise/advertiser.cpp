/*
 * Puts the service on the LAN by one of two routes, the Avahi daemon or a responder inside this
 * process, and falls back from the first to the second. Both routes run in the same order:
 * publish, then move what the watcher needs into a detached thread, then print the outcome, so a
 * failed start leaves no watcher behind. What comes back is a snapshot for the caller, while the
 * watcher works on its own state. The host label is worked out here too, from the environment or
 * the host-name files.
 */
#include "advertise/advertiser.hpp"

#include "advertise/avahi_client.hpp"
#include "advertise/avahi_publish.hpp"
#include "advertise/avahi_watch.hpp"
#include "common/console.hpp"
#include "common/io.hpp"
#include "common/product.hpp"
#include "common/text.hpp"
#include "common/thread.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace velmaron {
namespace {

constexpr const char* kFallbackLabel = "Velmaron-PC";

// Unset gives nullopt and set-but-empty gives "", a difference host_label_from relies on. The text
// is copied at once because later changes to the environment may invalidate getenv's pointer.
std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// A host-name file, whole, trimmed of Unicode white space; empty when it is missing,
// unreadable (a directory, say), no regular file or not UTF-8.
std::string hostname_file(const std::string& path) {
    Result<std::string> content = read_whole_file(path);
    if (!content || !is_valid_utf8(content.value())) return {};
    return std::string(trim_unicode_whitespace(content.value()));
}

// Spelled out as ranges because std::isalnum depends on the locale and is undefined for negative
// char values.
bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

Advertiser::Off start_failed_builtin(const std::string& failure) {
    err_line("mDNS advertise failed ({}); discovery off — the phone can still reach this box if it already "
             "knows the IP",
             failure);
    return {};
}

// An early return drops the only handle to the responder, so a start that fails halfway also ends
// its event loop.
Advertiser start_builtin() {
    auto daemon = create_builtin_responder();
    if (!daemon) return {start_failed_builtin(fmt::format("mDNS daemon: {}", daemon.error_text()))};

    const std::string instance_name = host_label();
    const std::string host_name = instance_name + ".local.";
    std::vector<Ipv4Address> addresses = collect_lan_ipv4_addrs(enumerate_interface_addresses());
    if (addresses.empty()) {
        return {start_failed_builtin("no usable IPv4 LAN address to advertise (is the network up?)")};
    }
    auto info = build_service_info(instance_name, host_name, addresses);
    if (!info) return {start_failed_builtin(info.error_text())};
    // Copied before info is moved into register_service; the name is the key for withdrawing the
    // service later.
    std::string fullname = info.value().fullname();
    if (Status registered = daemon.value()->register_service(std::move(info).value()); !registered) {
        return {start_failed_builtin(fmt::format("mDNS register: {}", registered.error_text()))};
    }

    // The watch gets its own copy of the handle, and the other goes into the returned Advertiser.
    // As the watch thread loops for ever, its copy keeps the responder alive after the Advertiser
    // is destroyed.
    ResponderWatch watch{std::move(addresses), instance_name, host_name, fullname, daemon.value()};
    spawn_detached([watch = std::move(watch)]() mutable { responder_watch_thread(std::move(watch)); });

    out_line("→ advertised {} as \"{}\" (built-in responder)", kServiceType, instance_name);
    return {Advertiser::Builtin{std::move(fullname), instance_name, std::move(daemon).value()}};
}

// The Avahi way: the advertisement, or the failure text for the fallback line.
Result<Advertiser::Avahi> start_avahi(const std::string& label) {
    auto connection = open_system_bus();
    if (!connection) return Error{fmt::format("system bus: {}", connection.error_text())};

    std::string version;
    {
        // Asking for the version shows that the daemon really answers before anything is
        // published.
        auto server = make_avahi_server_proxy(*connection.value());
        if (!server) return Error{fmt::format("avahi server proxy: {}", server.error_text())};
        auto reply = server.value()->version_string();
        if (!reply) return Error{fmt::format("avahi not answering: {}", reply.error_text())};
        version = std::move(reply).value();
    }

    AvahiState state{std::nullopt, label, "", std::move(connection).value()};
    if (Status published = advertise_with_avahi(state); !published) {
        destroy_avahi_state(std::move(state));
        return published.error();
    }
    // Copied before the capture moves the state away. From then on the watchdog thread alone holds
    // the state, so it needs no lock.
    std::string name = state.name;
    spawn_detached([state = std::move(state)]() mutable { avahi_watch_thread(std::move(state)); });

    out_line("→ advertised {} as \"{}\" via avahi-daemon {}", kServiceType, name, version);
    return Advertiser::Avahi{std::move(name), std::move(version)};
}

}  // namespace

// The first source with text wins: environment, kernel file, then the etc file. The name is cut at
// its first dot and the rest mapped to letters, digits and "-", so "büro pc.lan" becomes
// "b-ro-pc".
std::string host_label_from(const HostLabelSources& sources) {
    std::string raw;
    std::optional<std::string> from_env;
    if (sources.computername && is_valid_utf8(*sources.computername)) {
        // Even when empty, a readable COMPUTERNAME is the environment's answer: HOSTNAME is not asked.
        from_env = *sources.computername;
    } else if (sources.hostname && is_valid_utf8(*sources.hostname)) {
        from_env = *sources.hostname;
    }
    // An empty answer from the environment leads to the files: with COMPUTERNAME set to "" and
    // HOSTNAME to "desk", "desk" is passed over.
    if (from_env && !from_env->empty()) {
        raw = *from_env;  // environment values are taken as they are, untrimmed
    } else {
        raw = hostname_file(sources.kernel_hostname_path);
        if (raw.empty()) raw = hostname_file(sources.etc_hostname_path);
    }

    // Without a dot, find returns npos and substr keeps the whole text; ".lan" leaves an empty
    // label.
    const std::string first_label = raw.substr(0, raw.find('.'));
    std::string label;
    for (size_t i = 0; i < first_label.size();) {
        // The text is valid UTF-8 here: each character, not each byte, becomes one "-".
        const size_t n = std::max<size_t>(1, utf8_sequence_length(std::string_view(first_label).substr(i)));
        label += n == 1 && is_ascii_alnum(first_label[i]) ? first_label[i] : '-';
        i += n;
    }
    // The fallback is for an empty label only; a name made up of replaced characters stays, so
    // "日本" becomes "--".
    return label.empty() ? kFallbackLabel : label;
}

std::string host_label() {
    HostLabelSources sources;
    sources.computername = env_value("COMPUTERNAME");
    sources.hostname = env_value("HOSTNAME");
    return host_label_from(sources);
}

Advertiser start_advertising(MdnsMode mode, const std::string& label) {
    switch (mode) {
        case MdnsMode::Off:
            return {};
        case MdnsMode::Auto:
            // The probe keeps Auto quiet where no daemon answers; the explicit Avahi mode skips it
            // and reports why it failed before falling back.
            if (!avahi_available()) return start_builtin();
            [[fallthrough]];
        case MdnsMode::Avahi: {
            auto avahi = start_avahi(label);
            if (avahi) return {std::move(avahi).value()};
            err_line("avahi advertise failed ({}); falling back to the built-in responder", avahi.error_text());
            return start_builtin();
        }
        case MdnsMode::Builtin:
            return start_builtin();
    }
    return {};
}

void destroy_advertiser(Advertiser advertiser) {
    if (auto* builtin = std::get_if<Advertiser::Builtin>(&advertiser.value)) {
        stop_builtin_responder(std::move(*builtin));
    }
    // Avahi: only the texts go; the group stays published and the watchdog keeps it so.
}

}  // namespace velmaron
