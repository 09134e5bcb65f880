/*
 * A loopback HTTP or HTTPS server for tests. The constructor binds a listening socket, optionally
 * after loading a TLS context, and starts one thread that runs Serve; Serve takes connections one
 * at a time and hands each to Answer. Answer reads until the head and its Content-Length body have
 * arrived, records the request, and picks the first route whose prefix matches the target, or else
 * the general reply. It then sends that reply or stalls. Tests change replies and read Requests
 * from other threads under mutex_. The destructor wakes every wait through the stop pipe and joins
 * the thread before releasing anything.
 */
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace murvik::test {

namespace {

// Waits for fd or the stop pipe; answers true when fd is readable.
bool WaitReadable(int fd, int stopFd, int timeoutMs) {
  pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  // A timeout of -1 waits without limit. A timeout or error counts as not readable.
  if (::poll(p, 2, timeoutMs) <= 0) return false;
  // A readable stop pipe wins even when fd is ready. POLLHUP and POLLERR count as readable so that
  // the following recv reports the end and the read loop stops.
  return (p[1].revents & POLLIN) == 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

std::size_t ContentLength(const std::string& head) {
  // Only these two spellings are matched, and the leading CRLF keeps the request line out of the
  // search. A head with neither means a body of 0. strtoul skips the blank, so
  // "\r\nContent-Length: 12" gives 12.
  for (const char* key : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
    const auto at = head.find(key);
    if (at != std::string::npos) return std::strtoul(head.c_str() + at + std::string(key).size(), nullptr, 10);
  }
  return 0;
}

}  // namespace

HttpTestServer::HttpTestServer(const std::string& address, std::uint16_t port) : address_(address) {
  Listen(address, port);
}

HttpTestServer::HttpTestServer(const std::string& address, std::uint16_t port, const std::string& certFile,
                               const std::string& keyFile)
    : address_(address) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    // SSL_CTX_free does nothing for a null context, so this line also covers a failed SSL_CTX_new.
    SSL_CTX_free(ctx);
    throw std::runtime_error("test HTTPS server cannot load " + certFile);
  }
  // The context is kept only once fully loaded, and Url and Answer choose TLS by whether it is
  // set.
  tlsContext_ = ctx;
  Listen(address, port);
}

void HttpTestServer::Listen(const std::string& address, std::uint16_t port) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  socklen_t len = sizeof a;
  const int one = 1;
  // getsockname reads back the port the kernel picked when port is 0. SO_REUSEADDR lets a fixed
  // port be bound again right after an earlier server closed it.
  if (listenFd_ < 0 || ::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 8) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::pipe2(stopFds_, O_CLOEXEC) != 0)
    throw std::runtime_error("test HTTP server cannot listen");
  port_ = ntohs(a.sin_port);
  // The thread starts last, after the socket, pipe and port are all set.
  thread_ = std::thread([this] { Serve(); });
}

HttpTestServer::~HttpTestServer() {
  // Nothing ever reads this byte, so the pipe stays readable. Serve, a stalled Answer and every
  // later wait all see the stop.
  const char x = 1;
  (void)!::write(stopFds_[1], &x, 1);
  thread_.join();
  ::close(listenFd_);
  ::close(stopFds_[0]);
  ::close(stopFds_[1]);
  SSL_CTX_free(static_cast<SSL_CTX*>(tlsContext_));
}

std::string HttpTestServer::Url(const std::string& path) const {
  return std::string(tlsContext_ ? "https://" : "http://") + address_ + ":" + std::to_string(port_) + path;
}

void HttpTestServer::Reply(std::string raw, bool stall) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(raw);
  stall_ = stall;
}

void HttpTestServer::Route(const std::string& target, std::string raw) {
  std::lock_guard lock(mutex_);
  routes_.emplace_back(target, std::move(raw));
}

void HttpTestServer::ClearRoutes() {
  std::lock_guard lock(mutex_);
  routes_.clear();
}

std::string HttpTestServer::Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::vector<std::string> HttpTestServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpTestServer::Serve() {
  // Connections are answered one after another, so a stalled reply holds back every later client
  // until destruction.
  while (WaitReadable(listenFd_, stopFds_[0], -1)) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Answer(fd);
    ::close(fd);
  }
}

void HttpTestServer::Answer(int fd) {
  timeval limit{5, 0};  // a peer that stops half way does not hold the server
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  SSL* tls = nullptr;
  if (tlsContext_ != nullptr) {
    tls = SSL_new(static_cast<SSL_CTX*>(tlsContext_));
    SSL_set_fd(tls, fd);
    if (SSL_accept(tls) != 1) {  // a client that refused our certificate ends here
      SSL_free(tls);
      return;
    }
  }
  std::string request;
  std::size_t headEnd = std::string::npos;
  char buf[4096];
  // Bytes that TLS has already buffered are invisible to poll on the socket, so they are checked
  // first.
  while ((tls != nullptr && SSL_pending(tls) > 0) || WaitReadable(fd, stopFds_[0], 5000)) {
    const long n = Receive(tls, fd, buf, sizeof buf);
    // Zero or less (peer closed, the receive timeout, or a TLS error) ends reading with whatever
    // arrived.
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
    if (headEnd == std::string::npos) headEnd = request.find("\r\n\r\n");
    // For example, if the head ends at offset 100 with Content-Length 10, reading stops at 114
    // bytes.
    if (headEnd != std::string::npos && request.size() >= headEnd + 4 + ContentLength(request.substr(0, headEnd)))
      break;
  }
  std::string reply;
  bool stall = false;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    reply = reply_;
    // The request line: method, blank, target.
    const auto targetAt = request.find(' ');
    // The target is everything after the first blank, version and all, so a prefix match needs no
    // parsing: "/exlog" matches "GET /exlog?x HTTP/1.1".
    const std::string target = targetAt == std::string::npos ? "" : request.substr(targetAt + 1);
    // Routes are tried in the order they were added, and the first match wins.
    for (const auto& [prefix, raw] : routes_)
      if (target.rfind(prefix, 0) == 0) {
        reply = raw;
        break;
      }
    // stall is read under the same lock as the reply, so both come from one setting.
    stall = stall_;
  }
  if (stall) {
    // Waits on the stop pipe alone, so it returns only when the server is destroyed.
    WaitReadable(stopFds_[0], stopFds_[0], -1);
  } else {
    Send(tls, fd, reply);
    // close_notify goes out before the TCP half-close.
    if (tls != nullptr) SSL_shutdown(tls);
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the close, so it sees an orderly end.
    while (WaitReadable(fd, stopFds_[0], 2000) && ::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
  // A null pointer is a no-op here, which covers the plain server.
  SSL_free(tls);
}

long HttpTestServer::Receive(void* tls, int fd, char* buf, std::size_t size) {
  if (tls == nullptr) return ::recv(fd, buf, size, 0);
  return SSL_read(static_cast<SSL*>(tls), buf, static_cast<int>(size));
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. An empty TLS reply
// is skipped, so nothing is written for it.
void HttpTestServer::Send(void* tls, int fd, const std::string& data) {
  if (tls == nullptr)
    (void)!::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
  else if (!data.empty())
    SSL_write(static_cast<SSL*>(tls), data.data(), static_cast<int>(data.size()));
}

}  // namespace murvik::test
