#pragma once

#include <cstdint>

// Sockets of the launcher's own connections.
namespace korvane {

// The system's "no socket" (-1 on POSIX, INVALID_SOCKET on Windows), as openPrivateSocket
// gives it.
inline constexpr std::intptr_t kNoSocket = -1;

// A socket (socket(2)'s arguments) that no program the launcher starts inherits, made so
// as it is created: a connection to the publisher must end with the launcher, not live on
// in a game or a Wine server. The native socket, or kNoSocket with the system's error set
// (errno, or WSAGetLastError on Windows).
std::intptr_t openPrivateSocket(int family, int type, int protocol);

} // namespace korvane
