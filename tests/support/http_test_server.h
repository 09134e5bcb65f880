#pragma once
// A plain HTTP server on loopback for client tests: answers every request with scripted raw
// bytes (so lengths, chunking and cut-off bodies are exactly what a test wants) and keeps what
// it received.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace murvik::test {

class HttpTestServer {
 public:
  // Listens on address:port (port 0: any free one).
  explicit HttpTestServer(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
  // Speaks TLS with the certificate and key in the given PEM files.
  HttpTestServer(const std::string& address, std::uint16_t port, const std::string& certFile,
                 const std::string& keyFile);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t Port() const { return port_; }
  std::string Url(const std::string& path) const;

  // The bytes sent for the next requests; with `stall`, the server reads the request and then
  // sends nothing until it is destroyed.
  void Reply(std::string raw, bool stall = false);
  // The bytes for requests whose target starts with `target` ("/exlog", "/exdata?SID=7"),
  // ahead of the general reply.
  void Route(const std::string& target, std::string raw);
  void ClearRoutes();
  // A 200 reply with a text body.
  static std::string Ok(const std::string& body);
  // Each request as received: head and body.
  std::vector<std::string> Requests() const;

 private:
  void Serve();
  void Answer(int fd);
  void Listen(const std::string& address, std::uint16_t port);
  // The connection's reads and writes, through TLS when the server speaks it.
  long Receive(void* tls, int fd, char* buf, std::size_t size);
  void Send(void* tls, int fd, const std::string& data);

  int listenFd_ = -1;
  int stopFds_[2] = {-1, -1};
  std::string address_;
  std::uint16_t port_ = 0;
  void* tlsContext_ = nullptr;  // SSL_CTX
  mutable std::mutex mutex_;
  std::string reply_;
  bool stall_ = false;
  std::vector<std::pair<std::string, std::string>> routes_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace murvik::test
