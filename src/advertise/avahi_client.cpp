/*
 * Carries the calls to the Avahi daemon over the D-Bus system bus with sdbus-c++. open_system_bus
 * makes a shared connection, the connection builds server and entry-group proxies, and each proxy
 * method sends one request, checks the shape of the reply and returns a value or an error.
 * Exceptions from the library are caught here and become one-line error texts, so callers deal
 * with Result and Status alone.
 */
#include "advertise/avahi_client.hpp"

#include "common/text.hpp"

#include <fmt/format.h>
#include <sdbus-c++/sdbus-c++.h>

#include <exception>
#include <functional>
#include <utility>

namespace velmaron {
namespace {

constexpr const char* kAvahiBusName = "org.freedesktop.Avahi";
// The server object has this fixed path, while an entry group's path is known only from the reply
// to EntryGroupNew.
constexpr const char* kServerPath = "/";
constexpr const char* kServerInterface = "org.freedesktop.Avahi.Server";
constexpr const char* kEntryGroupInterface = "org.freedesktop.Avahi.EntryGroup";

// Declared ahead because BusObject holds a share of the connection, while the class itself builds
// proxies that contain a BusObject.
class SdbusConnection;

// A proxy together with its share of the connection. The share is declared first so that
// it outlives the proxy, which only refers to the connection.
struct BusObject {
    std::shared_ptr<SdbusConnection> connection;
    std::unique_ptr<sdbus::IProxy> proxy;
    // Points to one of the constants above, so nobody has to own or free it.
    const char* interface;
};

// The type code of the next value in the reply; "\0" (or nothing) at its end.
std::string next_type(const sdbus::Message& reply) {
    std::string type, contents;
    reply.peekType(type, contents);
    // The end of the reply can show up as a one-character string holding a null; clearing it lets
    // callers test for the end with empty() alone.
    if (!type.empty() && type[0] == '\0') type.clear();
    return type;
}

Error unexpected_reply(const std::string& method, const char* signature) {
    return Error{fmt::format("unexpected reply to {} (expected signature \"{}\")", method, signature)};
}

// Sends one call and reads exactly one value. T and signature must agree, such as int32_t with
// "i". The signature is compared with the type code of the next value only, so it has to be a
// single basic type; a container's contents are reported separately by peekType.
template <class T>
Result<T> call_returning(BusObject& object, const std::string& method, const char* signature,
                         const std::function<void(sdbus::MethodCall&)>& add_arguments = {}) {
    try {
        auto call = object.proxy->createMethodCall(object.interface, method);
        // An empty std::function tests as false, which is how calls without arguments skip this
        // step.
        if (add_arguments) add_arguments(call);
        auto reply = object.proxy->callMethod(call);
        if (next_type(reply) != signature) return unexpected_reply(method, signature);
        T value{};
        reply >> value;
        // A reply that goes on after the value is refused as well: "ss" passes the first check for
        // "s" and fails here.
        if (!next_type(reply).empty()) return unexpected_reply(method, signature);
        return value;
    } catch (const std::exception& e) {  // sdbus::Error: the bus's or the daemon's error
        return Error{one_line_error_text(e.what())};
    }
}

// The three small wrappers every plain Avahi call goes through.

Result<std::string> call_text_method(BusObject& object, const std::string& method) {
    return call_returning<std::string>(object, method, "s");
}

Result<int32_t> call_get_state(BusObject& object) {
    return call_returning<int32_t>(object, "GetState", "i");
}

// For methods with neither arguments nor result. A reply that carries a value is treated as an
// error even though the daemon accepted the call.
Status call_entry_group_method(BusObject& object, const std::string& method) {
    try {
        auto call = object.proxy->createMethodCall(object.interface, method);
        auto reply = object.proxy->callMethod(call);
        if (!reply.isEmpty()) return unexpected_reply(method, "");
        return {};
    } catch (const std::exception& e) {
        return Error{one_line_error_text(e.what())};
    }
}

// Caches nothing: each method asks the daemon again, so two calls in a row may give different
// answers.
class SdbusServerProxy final : public AvahiServerProxy {
public:
    explicit SdbusServerProxy(BusObject object) : object_(std::move(object)) {}

    Result<std::string> version_string() override { return call_text_method(object_, "GetVersionString"); }
    Result<std::string> host_name_fqdn() override { return call_text_method(object_, "GetHostNameFqdn"); }
    Result<int32_t> state() override { return call_get_state(object_); }

    Result<std::string> entry_group_new() override {
        // Read as "o" because D-Bus keeps object paths apart from strings; the caller gets a plain
        // string, so no sdbus type leaves this file.
        auto path = call_returning<sdbus::ObjectPath>(object_, "EntryGroupNew", "o");
        if (!path) return path.error();
        return std::string(std::move(path).value());
    }

    Result<std::string> alternative_service_name(const std::string& name) override {
        // Capturing name by reference is enough, since the lambda runs before call_returning
        // returns.
        return call_returning<std::string>(object_, "GetAlternativeServiceName", "s",
                                           [&](sdbus::MethodCall& call) { call << name; });
    }

private:
    BusObject object_;
};

class SdbusEntryGroupProxy final : public AvahiEntryGroupProxy {
public:
    explicit SdbusEntryGroupProxy(BusObject object) : object_(std::move(object)) {}

    Result<int32_t> state() override { return call_get_state(object_); }
    Status commit() override { return call_entry_group_method(object_, "Commit"); }
    Status free() override { return call_entry_group_method(object_, "Free"); }

    Status add_service(const AvahiServiceArgs& s) override {
        try {
            // iiussssqaay
            auto call = object_.proxy->createMethodCall(object_.interface, "AddService");
            // The C++ type of each field decides its code on the wire, so order and width both
            // matter: int32_t gives i, uint32_t u, std::string s, uint16_t q and the vector of
            // byte vectors aay. Changing a field's type in AvahiServiceArgs changes the signature
            // that is sent.
            call << s.interface << s.protocol << s.flags << s.name << s.type << s.domain << s.host
                 << s.port << s.txt;
            auto reply = object_.proxy->callMethod(call);
            if (!reply.isEmpty()) return unexpected_reply("AddService", "");
            return {};
        } catch (const std::exception& e) {
            return Error{one_line_error_text(e.what())};
        }
    }

private:
    BusObject object_;
};

// Has to be owned by a shared_ptr, as open_system_bus arranges: the proxy makers call
// shared_from_this, which throws std::bad_weak_ptr otherwise.
class SdbusConnection final : public AvahiConnection,
                              public std::enable_shared_from_this<SdbusConnection> {
public:
    explicit SdbusConnection(std::unique_ptr<sdbus::IConnection> bus) : bus_(std::move(bus)) {}

    Result<std::unique_ptr<AvahiServerProxy>> make_server_proxy() override {
        try {
            BusObject object{shared_from_this(), sdbus::createProxy(*bus_, kAvahiBusName, kServerPath),
                             kServerInterface};
            return std::unique_ptr<AvahiServerProxy>(new SdbusServerProxy(std::move(object)));
        } catch (const std::exception& e) {
            return Error{one_line_error_text(e.what())};
        }
    }

    Result<std::unique_ptr<AvahiEntryGroupProxy>> make_entry_group_proxy(const std::string& path) override {
        std::string own_path = path;
        // Checked before the D-Bus library sees the path, so malformed text is reported under its
        // own prefix and not as a proxy failure.
        if (std::string problem = object_path_problem(own_path); !problem.empty()) {
            return Error{fmt::format("entry group path: {}", problem)};
        }
        try {
            BusObject object{shared_from_this(), sdbus::createProxy(*bus_, kAvahiBusName, std::move(own_path)),
                             kEntryGroupInterface};
            return std::unique_ptr<AvahiEntryGroupProxy>(new SdbusEntryGroupProxy(std::move(object)));
        } catch (const std::exception& e) {
            return Error{fmt::format("entry group proxy: {}", one_line_error_text(e.what()))};
        }
    }

private:
    std::unique_ptr<sdbus::IConnection> bus_;
};

bool is_path_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Checks the ends first, then walks the path once, comparing each character with the one before.
// "/a//b" fails at index 3, where a slash follows a slash; "/a-b" fails on the "-";
// "/Client1/EntryGroup2" gives an empty text.
std::string object_path_problem(const std::string& path) {
    const auto bad = [&](const char* why) { return fmt::format("\"{}\" is not an object path: {}", path, why); };
    if (path.empty() || path[0] != '/') return bad("it must begin with \"/\"");
    // The root is valid and has to leave here, because the next test would refuse its slash.
    if (path == "/") return {};
    if (path.back() == '/') return bad("it must not end with \"/\"");
    // Stands for the leading slash, so "//a" already fails at index 1.
    char prev = '/';
    for (size_t i = 1; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '/' && prev == '/') return bad("it holds an empty element");
        if (c != '/' && !is_path_char(c)) return bad("only A-Z, a-z, 0-9 and \"_\" may form its elements");
        prev = c;
    }
    return {};
}

Result<AvahiConnectionHandle> open_system_bus() {
    try {
        return AvahiConnectionHandle(std::make_shared<SdbusConnection>(sdbus::createSystemBusConnection()));
    } catch (const std::exception& e) {
        return Error{one_line_error_text(e.what())};
    }
}

bool avahi_available() {
    auto connection = open_system_bus();
    if (!connection) return false;
    auto server = make_avahi_server_proxy(*connection.value());
    if (!server) return false;
    // A working bus says nothing about Avahi; only an answer from the daemon itself counts.
    return server.value()->version_string().ok();
}

}  // namespace velmaron
