#pragma once
// A plain HTTP server on loopback for client tests: answers every request with scripted raw
// bytes (so lengths, chunking and cut-off bodies are exactly what a test wants) and keeps what
// it received.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace murvik::test {

class HttpTestServer {
 public:
  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t Port() const { return port_; }
  std::string Url(const std::string& path) const;

  // The bytes sent for the next requests; with `stall`, the server reads the request and then
  // sends nothing until it is destroyed.
  void Reply(std::string raw, bool stall = false);
  // Each request as received: head and body.
  std::vector<std::string> Requests() const;

 private:
  void Serve();
  void Answer(int fd);

  int listenFd_ = -1;
  int stopFds_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::string reply_;
  bool stall_ = false;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace murvik::test
