#include "platform/private_socket.hpp"

#include <winsock2.h>

namespace korvane {

std::intptr_t openPrivateSocket(int family, int type, int protocol) {
    // Overlapped, as socket() makes it, so libcurl can use it as it uses its own.
    const SOCKET handle = ::WSASocketW(family, type, protocol, nullptr, 0,
                                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return handle == INVALID_SOCKET ? kNoSocket : static_cast<std::intptr_t>(handle);
}

} // namespace korvane
