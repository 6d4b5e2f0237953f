#include "advertise/advertiser.hpp"

namespace velmaron {

// Stop-gap until the advertisement is built: nothing is advertised.
std::string host_label() { return "Velmaron-PC"; }
Advertiser start_advertising(MdnsMode, const std::string&) { return Advertiser{}; }
void destroy_advertiser(Advertiser) {}

}  // namespace velmaron
