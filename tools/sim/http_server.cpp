#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace murvik::sim {

namespace {

constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kMaxConnections = 64;
constexpr int kIdleSeconds = 15;  // a client that goes quiet does not hold a thread for ever
// Nor does one that trickles: a request (or TLS handshake) must arrive, and a response leave,
// within this; the accept thread ends the connection past it.
constexpr std::int64_t kExchangeMs = 30 * 1000;
constexpr std::int64_t kDrainMs = 1000;
constexpr std::size_t kDrainBytes = 64 * 1024;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string ResponseBytes(const HttpResponse& r, bool keepAlive) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + ReasonPhrase(r.status) + "\r\n";
  if (!r.contentType.empty()) out += "Content-Type: " + r.contentType + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return out + r.body;
}

std::string Refusal(int status) {
  HttpResponse r;
  r.status = status;
  r.body = std::string(ReasonPhrase(status)) + "\n";
  return ResponseBytes(r, false);
}

// Reads and drops what the client still sends, for a while: closing a socket with unread input
// resets the connection, which can destroy our reply before the client has read it.
void DrainInput(int fd) {
  const std::int64_t until = NowMs() + kDrainMs;
  char buf[4096];
  for (std::size_t dropped = 0; dropped < kDrainBytes;) {
    const std::int64_t left = until - NowMs();
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const long n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return;
    dropped += static_cast<std::size_t>(n);
  }
}

}  // namespace

struct HttpServer::Connection {
  int fd = -1;
  std::thread thread;
  std::atomic<bool> done{false};
  std::atomic<std::int64_t> deadlineMs{0};  // steady clock; 0 while no request or response is under way
};

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {}

HttpServer::~HttpServer() {
  Stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

bool HttpServer::UseTls(const std::string& certFile, const std::string& keyFile, std::string& error) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    char why[256] = "unknown reason";
    if (const unsigned long e = ERR_get_error(); e != 0) ERR_error_string_n(e, why, sizeof why);
    ERR_clear_error();
    SSL_CTX_free(ctx);
    error = "cannot use certificate " + certFile + " with key " + keyFile + ": " + why;
    return false;
  }
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
  tls_ = ctx;
  return true;
}

bool HttpServer::Listen(const std::string& address, std::uint16_t port, std::string& error) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
    error = "'" + address + "' is not an IPv4 address";
    return false;
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  const int one = 1;
  socklen_t len = sizeof a;
  if (listenFd_ < 0 || stopFd_ < 0 || ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  port_ = ntohs(a.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void HttpServer::Stop() {
  if (stopping_.exchange(true)) return;
  if (stopFd_ >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard lock(connectionsMutex_);
    for (auto& c : connections_) ::shutdown(c->fd, SHUT_RDWR);  // wakes reads and writes
    for (auto& c : connections_) {
      c->thread.join();
      ::close(c->fd);
    }
    connections_.clear();
  }
  if (listenFd_ >= 0) ::close(listenFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
  listenFd_ = stopFd_ = -1;
}

void HttpServer::SweepConnections() {
  const std::int64_t now = NowMs();
  std::lock_guard lock(connectionsMutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    Connection& c = **it;
    if (c.done) {
      c.thread.join();
      ::close(c.fd);  // closed only here, so no shutdown ever hits a reused number
      it = connections_.erase(it);
      continue;
    }
    // Wakes the connection's thread from its read or write; it then ends.
    if (const std::int64_t d = c.deadlineMs; d != 0 && now > d) ::shutdown(c.fd, SHUT_RDWR);
    ++it;
  }
}

void HttpServer::AcceptLoop() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(p, 2, 1000) < 0 && errno != EINTR) return;
    if (stopping_ || (p[1].revents & POLLIN) != 0) return;
    SweepConnections();
    if ((p[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const timeval limit{kIdleSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::unique_lock lock(connectionsMutex_);
    if (connections_.size() >= kMaxConnections) {
      lock.unlock();
      if (tls_ == nullptr) {
        // Says why instead of vanishing (over TLS that would need a handshake first). Nothing here
        // may block the accept thread: what does not fit at once is dropped.
        static const std::string busy = Refusal(503);
        (void)!::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fd, SHUT_WR);
        char buf[4096];
        for (int i = 0; i < 16 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0; ++i) {
        }
      }
      ::close(fd);
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    Connection& ref = *c;
    connections_.push_back(std::move(c));
    ref.thread = std::thread([this, &ref] {
      Serve(ref);
      ref.done = true;
    });
  }
}

void HttpServer::Serve(Connection& c) {
  auto startClock = [&] { c.deadlineMs = NowMs() + kExchangeMs; };
  SSL* ssl = nullptr;
  if (tls_ != nullptr) {
    startClock();
    ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    if (ssl == nullptr || SSL_set_fd(ssl, c.fd) != 1 || SSL_accept(ssl) != 1) {
      // A client that does not trust our certificate ends here.
      SSL_free(ssl);
      ERR_clear_error();
      return;
    }
    c.deadlineMs = 0;
  }
  // Waits for the socket first, so the first byte of a request (even one inside a TLS record that
  // is still arriving) starts the request's clock.
  auto receive = [&](std::string& into) {
    if (ssl == nullptr || SSL_has_pending(ssl) == 0) {
      pollfd p{c.fd, POLLIN, 0};
      int ready;
      while ((ready = ::poll(&p, 1, kIdleSeconds * 1000)) < 0 && errno == EINTR) {
      }
      if (ready <= 0) return false;
    }
    if (c.deadlineMs == 0) startClock();
    char buf[16384];
    const long n = ssl != nullptr ? SSL_read(ssl, buf, sizeof buf) : ::recv(c.fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  auto send = [&](const std::string& bytes) {
    startClock();
    for (std::size_t sent = 0; sent < bytes.size();) {
      const long n = ssl != nullptr ? SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                                    : ::send(c.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    c.deadlineMs = 0;
    return true;
  };

  std::string buffer;
  bool refused = false;
  for (bool open = true; open && !stopping_;) {
    if (!buffer.empty()) startClock();  // the next request began with the last read
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos && buffer.size() <= kMaxHead)
      if (!receive(buffer)) {
        open = false;
        break;
      }
    if (!open) break;
    HttpRequest request;
    const int refusal = headEnd > kMaxHead ? 431 : ParseRequestHead(buffer.substr(0, headEnd), request);
    if (refusal != 0) {
      send(Refusal(refusal));
      refused = true;
      break;
    }
    buffer.erase(0, headEnd + 4);
    const std::size_t length = request.contentLength;
    while (buffer.size() < length)
      if (!receive(buffer)) {
        open = false;
        break;
      }
    if (!open) break;
    c.deadlineMs = 0;
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    const bool keepAlive = request.KeepAlive();

    HttpResponse response;
    try {
      response = handler_(request);
    } catch (const std::exception& e) {
      response = HttpResponse{};
      response.status = 500;
      response.body = std::string("internal error: ") + e.what() + "\n";
    }
    if (response.raw) {
      // Scripted bytes may frame the body any way at all: nothing can follow them.
      send(*response.raw);
      break;
    }
    open = send(ResponseBytes(response, keepAlive)) && keepAlive;
  }
  if (ssl != nullptr) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::shutdown(c.fd, SHUT_WR);
  // A refused client may still be sending the rest of its request.
  if (refused) DrainInput(c.fd);
  ERR_clear_error();
}

}  // namespace murvik::sim
