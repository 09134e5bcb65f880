#pragma once
// A small HTTP/1.1 server for the simulated web services: one thread accepts (and ends connections
// that overrun their time), one thread serves each connection (keep-alive, Content-Length bodies
// only), optionally behind TLS. The handler is called on the connection threads, so it guards its
// own state.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "http_request.h"

namespace murvik::sim {

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain; charset=utf-8";
  // When set, these bytes go out instead of a response made from the fields above.
  std::optional<std::string> raw;
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit HttpServer(Handler handler);
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Speaks TLS with the certificate chain and key of these PEM files; call before Listen.
  bool UseTls(const std::string& certFile, const std::string& keyFile, std::string& error);
  // Binds, listens and starts accepting (port 0: any free one).
  bool Listen(const std::string& address, std::uint16_t port, std::string& error);
  std::uint16_t Port() const { return port_; }
  // Closes every connection and joins the threads.
  void Stop();

 private:
  struct Connection;

  void AcceptLoop();
  void Serve(Connection& c);
  void SweepConnections();

  Handler handler_;
  void* tls_ = nullptr;  // SSL_CTX
  int listenFd_ = -1;
  int stopFd_ = -1;  // eventfd
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::mutex connectionsMutex_;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace murvik::sim
