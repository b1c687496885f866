#include "platform/private_socket.hpp"

#include <sys/socket.h>

namespace korvane {

std::intptr_t openPrivateSocket(int family, int type, int protocol) {
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

} // namespace korvane
