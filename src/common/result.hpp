#pragma once
// Every fallible step returns a Result: a value, or an Error that carries the text a person
// reads. Callers add their own context in front ("create stream: {}"), never an error code.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velmaron {

struct Error {
    std::string text;
};

// "Address already in use (os error 98)": the C library's description and the number.
std::string os_error_text(int errnum);
inline Error os_error(int errnum) { return Error{os_error_text(errnum)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const Error& error() const { return std::get<1>(v_); }
    const std::string& error_text() const { return std::get<1>(v_).text; }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }
    const std::string& error_text() const { return error_->text; }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace velmaron
