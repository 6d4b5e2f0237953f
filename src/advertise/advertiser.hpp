#pragma once
// DNS-SD advertisement of "_velmaron._udp" on port 45333 under the host label, through the
// Avahi daemon or the built-in responder.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace velmaron {

enum class MdnsMode : uint8_t { Auto = 0, Avahi = 1, Builtin = 2, Off = 3 };

struct AvahiAdvertisement {
    std::string name;
    std::string daemon_version;
};

struct BuiltinAdvertisement;  // defined by the built-in responder

struct Advertiser {
    // Off: nothing is advertised.
    std::variant<std::monostate, AvahiAdvertisement, std::shared_ptr<BuiltinAdvertisement>> value;
};

// The name the computer is listed under: ASCII letters, digits and "-", never empty.
std::string host_label();

// Prints one line for the outcome (two after a fallback) and never fails.
Advertiser start_advertising(MdnsMode mode, const std::string& label);
void destroy_advertiser(Advertiser advertiser);

}  // namespace velmaron
