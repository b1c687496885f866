#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace korvane {

// What a failure means to the launcher, where a caller decides on more than the message:
// the system's errno says what the system saw, the kind what follows from it (a package
// whose bytes are wrong is downloaded anew; a disk that failed keeps what is on it).
// 64 bits wide, as Error's code is, so that an Error has no tail padding (see ErrorOr).
enum class ErrorKind : std::int64_t {
    none,           // nothing beyond what the message says
    damagedPackage, // the package's own bytes are wrong: a new download may mend it
    disk,           // a disk did not take or give the bytes (full, failing)
    network,        // a request failed on its way to or from the server
    refused,        // a rule of the launcher refused it (a path leading out, encryption)
};

// An error travels as a value; its message is what ends up in the log, and says what
// failed on which file or address. When a system call failed, code is its errno, so that
// callers and tests can ask for the cause instead of reading the text.
struct Error {
    std::string message;
    // 64 bits wide, so that an Error has no tail padding (see ErrorOr).
    std::int64_t code = 0;
    ErrorKind kind = ErrorKind::none;

    bool hasCode(int errnoCode) const { return code != 0 && code == errnoCode; }
    bool is(ErrorKind wanted) const { return kind == wanted; }
};
static_assert(sizeof(Error) == sizeof(std::string) + sizeof(std::int64_t) + sizeof(ErrorKind),
              "an Error has no tail padding (see ErrorOr)");

// std::expected, but a result that is dropped does not compile quietly: the build treats
// an ignored ErrorOr as an error (-Werror=unused-result). A second type parameter carries
// a richer error where a caller decides on more than the message.
template <typename T = void, typename E = Error>
class [[nodiscard]] ErrorOr : public std::expected<T, E> {
#if defined(_LIBCPP_VERSION)
    // libc++ 16 keeps the has-value flag in the value's tail padding, and copying a
    // trivially copyable value copies its padding too, over the flag (LLVM issue 68552).
    // The fuzz build uses libc++: such a value must have no tail padding.
    using Value = std::conditional_t<std::is_void_v<T>, char, T>;
    static_assert(!std::is_trivially_copyable_v<Value> ||
                      sizeof(std::expected<T, E>) > (std::max)(sizeof(E), sizeof(Value)),
                  "a trivially copyable value with tail padding; see the comment above");
#endif

  public:
    using std::expected<T, E>::expected;
    ErrorOr(std::expected<T, E> other) : std::expected<T, E>(std::move(other)) {}
};

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::none) {
    return std::unexpected<Error>(Error{std::move(message), 0, kind});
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
