#include "control_pages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace sk::bench {
namespace {

// The caller owns the returned descriptor; a failed connect closes it before throwing.
int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot connect to the control room on port " + std::to_string(port));
  }
  return fd;
}

void sendAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // One send may take only part of the text, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error here instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("the control room closed the request");
    done += static_cast<std::size_t>(n);
  }
}

std::string request(int port, const std::string& target, const std::string& header) {
  std::string text =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!header.empty()) text += header + "\r\n";
  return text + "\r\n";
}

}  // namespace

int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  // The port in addr is still 0, so the kernel picks one and getsockname reads it back.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
    throw std::runtime_error("no free loopback port");
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string controlRoomSession(int port, const std::string& token) {
  const int fd = connectLoopback(port);
  const std::string body = "{\"token\": \"" + token + "\"}";
  // "Connection: close" matters: the loop below reads until the server closes, not up to a length.
  sendAll(fd, "POST /api/session HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  // The answer's body is {"session":"<64 hex digits>"}.
  const std::size_t at = answer.find("\"session\"");
  // A failed find passes npos along, so one check of quote covers all three.
  const std::size_t colon = at == std::string::npos ? at : answer.find(':', at);
  const std::size_t quote = colon == std::string::npos ? colon : answer.find('"', colon);
  if (answer.rfind("HTTP/1.1 200", 0) != 0 || quote == std::string::npos)
    throw std::runtime_error("the control room gave no session: " + answer.substr(0, 80));
  const std::size_t from = quote + 1;
  // For {"session":"ab12"} as the text, quote is 11, from is 12 and the next quote is 16, giving 4
  // characters.
  return answer.substr(from, answer.find('"', from) - from);
}

StreamPage::StreamPage(int port, const std::string& target, const std::string& header)
    : fd_(connectLoopback(port)) {
  sendAll(fd_, request(port, target, header));
  reader_ = std::thread([this] {
    char buffer[64 * 1024];
    // The response headers count as bytes too.
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) bytes_ += n;
    open_ = false;
  });
}

StreamPage::~StreamPage() {
  ::shutdown(fd_, SHUT_RDWR);
  // The shutdown above wakes a blocked recv, so join can return; closing waits until the thread no
  // longer uses the descriptor.
  reader_.join();
  ::close(fd_);
}

}  // namespace sk::bench
