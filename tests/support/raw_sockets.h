#pragma once
// Plain blocking sockets for the tests' own small servers, the same calls on every system: the
// servers misbehave on purpose (stall, cut a connection, answer out of turn), which Asio would
// hide. Winsock is started by Asio's headers, which every such test includes.
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace sk::test {

#ifdef _WIN32
using RawSocket = SOCKET;
using AddressLength = int;
inline constexpr RawSocket kNoSocket = INVALID_SOCKET;
inline void closeRaw(RawSocket s) {
  ::closesocket(s);
}
inline void shutdownRaw(RawSocket s) {
  ::shutdown(s, SD_BOTH);
}
inline long long recvRaw(RawSocket s, char* data, std::size_t size) {
  return ::recv(s, data, static_cast<int>(size), 0);
}
inline long long sendRaw(RawSocket s, const char* data, std::size_t size) {
  return ::send(s, data, static_cast<int>(size), 0);
}
#else
using RawSocket = int;
using AddressLength = socklen_t;
inline constexpr RawSocket kNoSocket = -1;
inline void closeRaw(RawSocket s) {
  ::close(s);
}
inline void shutdownRaw(RawSocket s) {
  ::shutdown(s, SHUT_RDWR);
}
inline long long recvRaw(RawSocket s, char* data, std::size_t size) {
  return ::recv(s, data, size, 0);
}
// A peer that has gone is an error to see, not SIGPIPE.
inline long long sendRaw(RawSocket s, const char* data, std::size_t size) {
  return ::send(s, data, size, MSG_NOSIGNAL);
}
#endif

inline bool validRaw(RawSocket s) {
  return s != kNoSocket;
}

}  // namespace sk::test
