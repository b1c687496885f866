/*
 * Words a failed system call's errno into the message and keeps the number, so hasCode() can still
 * test it.
 */
#include "platform/error.hpp"

#include <cstring>

namespace korvane {

std::unexpected<Error> failSystem(std::string_view operation, std::string_view subject, int code) {
    std::string message(operation);
    message.append(" ").append(subject).append(": ").append(std::strerror(code));
    return std::unexpected<Error>(Error{std::move(message), code});
}

} // namespace korvane
