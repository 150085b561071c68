#pragma once
// The few socket calls the polled socket and the timed connect make themselves, where Asio offers
// no way to wait with a deadline: poll, gather-send, receive, connect, and the last error. One
// signature on every system; Winsock's names and codes stay in this file. Winsock itself is
// started by Asio (its socket headers start it once per process).
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#endif

namespace sk {

// A socket as the system knows it: a SOCKET on Windows, a descriptor elsewhere.
using SocketHandle = boost::asio::ip::tcp::socket::native_handle_type;

#ifdef _WIN32
using PollEntry = WSAPOLLFD;
using SendPiece = WSABUF;
inline SendPiece sendPiece(const void* data, std::size_t size) {
  return WSABUF{static_cast<ULONG>(size), static_cast<char*>(const_cast<void*>(data))};
}
inline int pollSockets(PollEntry* entries, std::size_t count, int timeoutMs) {
  return ::WSAPoll(entries, static_cast<ULONG>(count), timeoutMs);
}
inline int lastSocketError() {
  return ::WSAGetLastError();
}
inline bool interrupted(int err) {
  return err == WSAEINTR;
}
inline bool wouldBlock(int err) {
  return err == WSAEWOULDBLOCK;
}
// A non-blocking connect under way reports WSAEWOULDBLOCK on Windows.
inline bool connectUnderWay(int err) {
  return err == WSAEWOULDBLOCK || err == WSAEINPROGRESS || err == WSAEINTR;
}
// Bytes received, 0 at the end of the stream, negative on an error.
inline long long receiveSome(SocketHandle s, void* data, std::size_t size) {
  const int capped = static_cast<int>(size < 0x7fffffff ? size : 0x7fffffff);
  return ::recv(s, static_cast<char*>(data), capped, 0);
}
// Bytes sent from the pieces in order, negative on an error. Winsock raises no signal on a
// closed connection.
inline long long sendPieces(SocketHandle s, SendPiece* pieces, std::size_t count) {
  DWORD sent = 0;
  if (::WSASend(s, pieces, static_cast<DWORD>(count), &sent, 0, nullptr, nullptr) != 0) return -1;
  return static_cast<long long>(sent);
}
#else
using PollEntry = pollfd;
using SendPiece = iovec;
inline SendPiece sendPiece(const void* data, std::size_t size) {
  return iovec{const_cast<void*>(data), size};
}
inline int pollSockets(PollEntry* entries, std::size_t count, int timeoutMs) {
  return ::poll(entries, static_cast<nfds_t>(count), timeoutMs);
}
inline int lastSocketError() {
  return errno;
}
inline bool interrupted(int err) {
  return err == EINTR;
}
inline bool wouldBlock(int err) {
  return err == EAGAIN || err == EWOULDBLOCK;
}
inline bool connectUnderWay(int err) {
  return err == EINPROGRESS || err == EINTR;
}
inline long long receiveSome(SocketHandle s, void* data, std::size_t size) {
  return ::recv(s, data, size, 0);
}
// MSG_NOSIGNAL: a connection the peer closed is an error to report, not SIGPIPE.
inline long long sendPieces(SocketHandle s, SendPiece* pieces, std::size_t count) {
  msghdr message{};
  message.msg_iov = pieces;
  message.msg_iovlen = count;
  return ::sendmsg(s, &message, MSG_NOSIGNAL);
}
#endif

}  // namespace sk
