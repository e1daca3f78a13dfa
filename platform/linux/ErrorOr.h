#pragma once
// Errors as values inside the platform's backing: a status for callers that
// speak the kit's codes, and one clear message for the user.

#include <string>
#include <utility>
#include <variant>

#include "SupportDefs.h"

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
    T ReleaseValue() { return std::move(std::get<T>(fValue)); }
    const Error& GetError() const { return std::get<Error>(fValue); }

private:
    std::variant<T, Error> fValue;
};

}  // namespace platform
