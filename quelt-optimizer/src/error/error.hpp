// Error values and results shared by every module of the processing library.
//
// Expected failures (a broken file, an unwritable path, a cancelled job) are
// returned as values, never thrown. An `Error` carries the text shown to the
// user and, optionally, the lower-level error that caused it; the cause is for
// diagnostics only and never part of `message()`.
#pragma once

#include <cassert>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace quelt_optimizer {

class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, Error cause)
        : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

    const std::string& message() const { return message_; }
    // The chained cause, or null.
    const Error* cause() const { return cause_.get(); }

    // The message followed by every cause down to the system's reason
    // ("Failed to write baked model: Failed to write x.glb: Permission
    // denied"): what the user is shown. A cause that the text already ends
    // with (a step's prefix put in front of its cause's message) is not
    // repeated.
    std::string describe() const {
        std::string text = message_;
        for (const Error* c = cause(); c != nullptr; c = c->cause()) {
            const std::string& m = c->message();
            if (text.size() >= m.size() && text.compare(text.size() - m.size(), m.size(), m) == 0) continue;
            text += ": ";
            text += m;
        }
        return text;
    }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

// A value of type T or an Error. Kept minimal on purpose: the fuzzing build
// uses clang 14, whose concepts support is too old for libstdc++'s
// std::expected.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(state_); }
    const T& value() const& { assert(ok()); return std::get<0>(state_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { assert(!ok()); return std::get<1>(state_); }
    Error&& take_error() { assert(!ok()); return std::get<1>(std::move(state_)); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::make_shared<Error>(std::move(error))) {}

    bool ok() const { return error_ == nullptr; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { assert(!ok()); return *error_; }
    Error&& take_error() { assert(!ok()); return std::move(*error_); }

private:
    std::shared_ptr<Error> error_;
};

}  // namespace quelt_optimizer
