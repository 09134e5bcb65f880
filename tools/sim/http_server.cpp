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

#include <cctype>
#include <cerrno>
#include <cstring>

namespace murvik::sim {

namespace {

constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kMaxBody = 4 * 1024 * 1024;  // configuration files are far smaller
constexpr std::size_t kMaxConnections = 64;
constexpr int kIdleSeconds = 15;  // a client that goes quiet does not hold a thread for ever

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

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string TrimSpaces(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool IsToken(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
  return true;
}

std::string ResponseBytes(const HttpResponse& r, bool keepAlive) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + ReasonPhrase(r.status) + "\r\n";
  if (!r.contentType.empty()) out += "Content-Type: " + r.contentType + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return out + r.body;
}

}  // namespace

std::optional<std::string> HttpRequest::QueryValue(const std::string& name) const { return FormValue(query, name); }

std::optional<std::string> FormValue(const std::string& text, const std::string& name) {
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('&', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    const auto eq = item.find('=');
    if (item.substr(0, eq) == name) return eq == std::string::npos ? "" : item.substr(eq + 1);
    at = end + 1;
  }
  return std::nullopt;
}

struct HttpServer::Connection {
  int fd = -1;
  std::thread thread;
  std::atomic<bool> done{false};
};

int ParseRequestHead(const std::string& head, HttpRequest& out) {
  HttpRequest r;
  std::size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const auto sp1 = requestLine.find(' ');
  const auto sp2 = sp1 == std::string::npos ? std::string::npos : requestLine.find(' ', sp1 + 1);
  if (sp2 == std::string::npos || requestLine.find(' ', sp2 + 1) != std::string::npos) return 400;
  r.method = requestLine.substr(0, sp1);
  r.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = requestLine.substr(sp2 + 1);
  if (!IsToken(r.method) || r.target.empty() || r.target[0] != '/' || (version != "HTTP/1.1" && version != "HTTP/1.0"))
    return 400;
  for (unsigned char c : r.target)
    if (c <= 0x20 || c >= 0x7F) return 400;
  const auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  r.query = q == std::string::npos ? "" : r.target.substr(q + 1);

  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos || !IsToken(line.substr(0, colon))) return 400;
    const std::string name = Lower(line.substr(0, colon));
    const std::string value = TrimSpaces(line.substr(colon + 1));
    const auto [it, inserted] = r.headers.emplace(name, value);
    // Two lengths that disagree leave the body's end open to either reading.
    if (!inserted && name == "content-length" && it->second != value) return 400;
  }
  if (r.headers.count("transfer-encoding") != 0) return 501;
  if (const auto it = r.headers.find("content-length"); it != r.headers.end()) {
    const std::string& v = it->second;
    if (v.empty() || v.size() > 10 || v.find_first_not_of("0123456789") != std::string::npos) return 400;
    if (std::stoull(v) > kMaxBody) return 413;
  } else if (r.method == "POST" || r.method == "PUT") {
    // A POST without a length would be read to the end of the connection; the clients we serve
    // always send one.
    return 411;
  }
  r.headers.emplace("connection", version == "HTTP/1.0" ? "close" : "keep-alive");
  out = std::move(r);
  return 0;
}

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

void HttpServer::ReapFinished() {
  std::lock_guard lock(connectionsMutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      ::close((*it)->fd);  // closed only here, so Stop never shuts down a reused number
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void HttpServer::AcceptLoop() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(p, 2, 1000) < 0 && errno != EINTR) return;
    if (stopping_ || (p[1].revents & POLLIN) != 0) return;
    ReapFinished();
    if ((p[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const timeval limit{kIdleSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::lock_guard lock(connectionsMutex_);
    if (connections_.size() >= kMaxConnections) {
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
  SSL* ssl = nullptr;
  if (tls_ != nullptr) {
    ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    if (ssl == nullptr || SSL_set_fd(ssl, c.fd) != 1 || SSL_accept(ssl) != 1) {
      // A client that does not trust our certificate ends here.
      SSL_free(ssl);
      ERR_clear_error();
      return;
    }
  }
  auto receive = [&](std::string& into) {
    char buf[16384];
    const long n = ssl != nullptr ? SSL_read(ssl, buf, sizeof buf) : ::recv(c.fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  auto send = [&](const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const long n = ssl != nullptr ? SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                                    : ::send(c.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  };

  std::string buffer;
  for (bool open = true; open && !stopping_;) {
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
      HttpResponse r;
      r.status = refusal;
      r.body = std::string(ReasonPhrase(refusal)) + "\n";
      send(ResponseBytes(r, false));
      break;
    }
    buffer.erase(0, headEnd + 4);
    const auto length = request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    while (buffer.size() < length)
      if (!receive(buffer)) {
        open = false;
        break;
      }
    if (!open) break;
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    bool keepAlive = Lower(request.headers["connection"]) != "close";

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
  ERR_clear_error();
}

}  // namespace murvik::sim
