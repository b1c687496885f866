#pragma once

#include <expected>
#include <string>
#include <utility>

namespace korvane {

// An error travels as a value; its text is what ends up in the log.
struct Error {
    std::string message;
};

template <typename T = void> using ErrorOr = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}

} // namespace korvane

// Evaluates an ErrorOr expression; on error returns it from the enclosing function,
// otherwise yields the value (GNU statement expression, as GCC and Clang support).
#define TRY(expression)                                                                            \
    ({                                                                                             \
        auto&& try_result_ = (expression);                                                         \
        if (!try_result_)                                                                          \
            return std::unexpected<::korvane::Error>(std::move(try_result_).error());              \
        std::move(try_result_).value();                                                            \
    })
