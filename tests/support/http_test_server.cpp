#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace murvik::test {

namespace {

// Waits for fd or the stop pipe; answers true when fd is readable.
bool WaitFor(int fd, int stopFd, int timeoutMs) {
  pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  if (::poll(p, 2, timeoutMs) <= 0) return false;
  return (p[1].revents & POLLIN) == 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

std::size_t ContentLength(const std::string& head) {
  for (const char* key : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
    const auto at = head.find(key);
    if (at != std::string::npos) return std::strtoul(head.c_str() + at + std::string(key).size(), nullptr, 10);
  }
  return 0;
}

}  // namespace

HttpTestServer::HttpTestServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 8) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      ::pipe2(stopFds_, O_CLOEXEC) != 0)
    throw std::runtime_error("test HTTP server cannot listen");
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

HttpTestServer::~HttpTestServer() {
  const char x = 1;
  (void)!::write(stopFds_[1], &x, 1);
  thread_.join();
  ::close(listenFd_);
  ::close(stopFds_[0]);
  ::close(stopFds_[1]);
}

std::string HttpTestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::Reply(std::string raw, bool stall) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(raw);
  stall_ = stall;
}

std::vector<std::string> HttpTestServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpTestServer::Serve() {
  while (WaitFor(listenFd_, stopFds_[0], -1)) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Answer(fd);
    ::close(fd);
  }
}

void HttpTestServer::Answer(int fd) {
  std::string request;
  std::size_t headEnd = std::string::npos;
  char buf[4096];
  while (WaitFor(fd, stopFds_[0], 5000)) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
    if (headEnd == std::string::npos) headEnd = request.find("\r\n\r\n");
    if (headEnd != std::string::npos && request.size() >= headEnd + 4 + ContentLength(request.substr(0, headEnd)))
      break;
  }
  std::string reply;
  bool stall = false;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    reply = reply_;
    stall = stall_;
  }
  if (stall) {
    WaitFor(stopFds_[0], stopFds_[0], -1);
    return;
  }
  (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the close, so it sees an orderly end.
  while (WaitFor(fd, stopFds_[0], 2000) && ::recv(fd, buf, sizeof buf, 0) > 0) {
  }
}

}  // namespace murvik::test
