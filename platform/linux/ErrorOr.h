#pragma once
// Errors as values inside the platform's backing and its IPC: a status for
// callers that speak the kit's codes, and one clear message for the user.
//
// A function that can fail answers ErrorOr<T>, or ErrorOr<void> when it has
// nothing else to answer, and passes a callee's error on with TRY:
//
//   ErrorOr<void> Server::Listen()
//   {
//       sockaddr_un address = TRY(UnixAddress(fPath));
//       TRY(ClearStaleSocket(fPath));
//       ...
//       return {};
//   }
//
// Where the backing meets the kit's surface, StatusOf() turns the result
// into the status_t the kit answers; the message is shown once, at the edge
// that talks to the user.

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "kit/SupportDefs.h"

namespace platform {

struct Error {
    status_t code = B_ERROR;
    std::string message;
};

template <typename T>
class [[nodiscard]] ErrorOr {
public:
    ErrorOr(T value) : fValue(std::move(value)) {}
    ErrorOr(Error error) : fValue(std::move(error)) {}

    bool IsError() const { return std::holds_alternative<Error>(fValue); }
    explicit operator bool() const { return !IsError(); }
    T& Value() { return std::get<T>(fValue); }
    const T& Value() const { return std::get<T>(fValue); }
    T ReleaseValue() { return std::move(std::get<T>(fValue)); }
    const Error& GetError() const { return std::get<Error>(fValue); }
    Error ReleaseError() { return std::move(std::get<Error>(fValue)); }

private:
    std::variant<T, Error> fValue;
};

// Success with nothing to answer: `return {};`.
template <>
class [[nodiscard]] ErrorOr<void> {
public:
    ErrorOr() = default;
    ErrorOr(Error error) : fError(std::move(error)) {}

    bool IsError() const { return fError.has_value(); }
    // No truth value: `if (result)` would read as "if it failed" to some
    // and "if it worked" to others; ask IsError().
    void ReleaseValue() {}
    const Error& GetError() const { return *fError; }
    Error ReleaseError() { return std::move(*fError); }

private:
    std::optional<Error> fError;
};

// The kit's status for a result: B_OK, or the error's code.
template <typename T>
status_t StatusOf(const ErrorOr<T>& result)
{
    return result.IsError() ? result.GetError().code : B_OK;
}

}  // namespace platform

// Evaluates `expression`, an ErrorOr; on an error, returns that error from
// the enclosing function (which answers an ErrorOr of any type), otherwise
// is the value. A statement expression, which GCC and clang both accept;
// __extension__ keeps -Wpedantic quiet about it.
#define TRY(expression)                                                                            \
    __extension__({                                                                                \
        auto&& tryResult_ = (expression);                                                          \
        if (tryResult_.IsError()) [[unlikely]]                                                     \
            return tryResult_.ReleaseError();                                                      \
        tryResult_.ReleaseValue();                                                                 \
    })
