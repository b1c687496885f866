#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace korvane {

// An error travels as a value; its message is what ends up in the log, and says what
// failed on which file or address. When a system call failed, code is its errno, so that
// callers and tests can ask for the cause instead of reading the text.
struct Error {
    std::string message;
    int code = 0;

    bool hasCode(int errnoCode) const { return code != 0 && code == errnoCode; }
};

// std::expected, but a result that is dropped does not compile quietly: the build treats
// an ignored ErrorOr as an error (-Werror=unused-result). A second type parameter carries
// a richer error where a caller decides on more than the message.
template <typename T = void, typename E = Error>
class [[nodiscard]] ErrorOr : public std::expected<T, E> {
  public:
    using std::expected<T, E>::expected;
    ErrorOr(std::expected<T, E> other) : std::expected<T, E>(std::move(other)) {}
};

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}

// "OPERATION SUBJECT: strerror(code)", with the code kept: "open C:/pack_2/pack_2.rar: No
// space left on device".
std::unexpected<Error> failSystem(std::string_view operation, std::string_view subject, int code);

} // namespace korvane

// Evaluates an ErrorOr expression; on error returns it from the enclosing function,
// otherwise yields the value (GNU statement expression, as GCC and Clang support).
#define TRY(expression)                                                                            \
    ({                                                                                             \
        auto&& try_result_ = (expression);                                                         \
        if (!try_result_)                                                                          \
            return std::unexpected(std::move(try_result_).error());                                \
        std::move(try_result_).value();                                                            \
    })
