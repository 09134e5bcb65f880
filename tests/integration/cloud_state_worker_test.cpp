// The cloud-state worker's login and poll cycle against a scripted HTTPS service on port 443 of a
// loopback address of its own (root, as CI runs), with short waits.
#include "cloud/cloud_state_worker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "cloud/group_api.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/wait_for.h"

namespace murvik {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;
using test::WaitFor;

// Uses rfind at position 0 as a prefix test, so "POST /loguser" counts each login request line
// once.
int CountRequests(const HttpTestServer& server, const std::string& start) {
  int n = 0;
  for (const auto& r : server.Requests()) n += r.rfind(start, 0) == 0 ? 1 : 0;
  return n;
}

// Each case serves its own loopback address on port 443 with fresh certificates. The worker reads
// serial numbers through a callback on its own thread while the test changes them, so sns_ is
// guarded by snMutex_.
class CloudStateWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MURVIK_REQUIRE_PORT_443_AND_OPENSSL();
    // caFile names ca.pem in the temp folder, set before Serve makes the certificates.
    settings_.caFile = dir_.File("ca.pem");
  }

  // The service on port 443 of an address of the test's own, as tests may run side by side.
  void Serve(const std::string& address) {
    address_ = address;
    ASSERT_TRUE(test::MakeTestCertificates(dir_.Path(), address));
    server_ = std::make_unique<HttpTestServer>(address, 443, dir_.File("srv.pem"), dir_.File("srv.key"));
    // The login answer hands out SID s9 and this address; the group routes below are keyed on that
    // SID.
    server_->Route("/loguser", HttpTestServer::Ok("OK\r\nTYPE=SERVICE\r\nSID=s9\r\nADDR=" + address + "\r\n"));
  }

  std::vector<std::string> SerialNumbers() {
    std::lock_guard lock(snMutex_);
    return sns_;
  }
  void SetSerialNumbers(std::vector<std::string> sns) {
    std::lock_guard lock(snMutex_);
    sns_ = std::move(sns);
  }

  test::TempDir dir_;
  std::string address_;
  std::unique_ptr<HttpTestServer> server_;
  TwhSession settings_;
  TCloudState published_;
  std::mutex snMutex_;
  std::vector<std::string> sns_;
  // Short waits keep each login and poll cycle well inside the 5 s WaitFor limits.
  const TCloudStateWorker::Timing fast_{50ms, 50ms, 20ms};
};

TEST_F(CloudStateWorkerTest, LogsInThenPublishesStatesAndLogsInAgainWhenRefused) {
  ASSERT_NO_FATAL_FAILURE(Serve("127.0.0.21"));
  // Only the 1 of the "1,x" line reaches the published list, which is expected to read
  // "1\r\n3\r\n".
  server_->Route("/group?SID=s9&OP=DevByDLX", HttpTestServer::Ok("OK\r\n1,x\r\n3\r\n"));
  SetSerialNumbers({"20240001", "20240002"});
  TCloudStateWorker worker(
      address_, [this] { return SerialNumbers(); }, published_, settings_, fast_);
  worker.Start();
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard lock(published_.lock);
        return published_.CloudStateList == "1\r\n3\r\n";
      },
      5s));
  {
    std::lock_guard lock(published_.lock);
    EXPECT_EQ(published_.CloudSNList, "20240001\r\n20240002\r\n");
  }
  // workerState 1 marks a worker that has logged in.
  EXPECT_EQ(published_.workerState.load(), 1);
  const auto requests = server_->Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].rfind("POST /loguser HTTP/1.1\r\n", 0), 0u);
  // The first request is the login POST, with the service login body after the blank line.
  EXPECT_EQ(requests[0].substr(requests[0].find("\r\n\r\n") + 4), ServiceLoginBody());
  // The poll's body is the serial numbers, each ending in CRLF.
  EXPECT_EQ(requests[1].substr(requests[1].find("\r\n\r\n") + 4), "20240001\r\n20240002\r\n");

  server_->ClearRoutes();  // the service forgets SID s9 and gives s10 at the next login
  server_->Route("/loguser", HttpTestServer::Ok("OK\r\nSID=s10\r\nADDR=" + address_ + "\r\n"));
  server_->Route("/group?SID=s10&OP=DevByDLX", HttpTestServer::Ok("OK\r\n2\r\n"));
  // A /group call with the old SID now gets ERROR, and only a fresh login yields s10, whose poll
  // publishes "2\r\n".
  server_->Route("/group", HttpTestServer::Ok("ERROR\r\n\r\nsession gone\r\n"));
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard lock(published_.lock);
        return published_.CloudStateList == "2\r\n";
      },
      5s))
      << "a refused poll leads to a new login and its SID";
  worker.Stop();
}

TEST_F(CloudStateWorkerTest, WithoutModulesItOnlyWaitsAndAsksOnceOneAppears) {
  ASSERT_NO_FATAL_FAILURE(Serve("127.0.0.22"));
  TCloudStateWorker worker(
      address_, [this] { return SerialNumbers(); }, published_, settings_, fast_);
  worker.Start();
  // A login alone sets workerState to 1, even with no serial numbers.
  ASSERT_TRUE(WaitFor([&] { return published_.workerState.load() == 1; }, 5s));
  // A quiet spell: without modules the worker must ask nothing more.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(CountRequests(*server_, "POST /loguser"), 1);
  EXPECT_EQ(CountRequests(*server_, "POST /group"), 0);

  // The route is added before the serial number, so the first poll already finds its answer.
  server_->Route("/group?SID=s9&OP=DevByDLX", HttpTestServer::Ok("OK\r\n5\r\n"));
  SetSerialNumbers({"20240003"});
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard lock(published_.lock);
        return published_.CloudStateList == "5\r\n";
      },
      5s));
}

TEST_F(CloudStateWorkerTest, StopCutsAWaitShort) {
  ASSERT_NO_FATAL_FAILURE(Serve("127.0.0.23"));
  server_->ClearRoutes();
  // Every login is refused, so the worker never gets a SID and goes into its wait.
  server_->Route("/loguser", HttpTestServer::Ok("ERROR\r\n\r\nno\r\n"));
  // Waits of an hour: a Stop that did not cut them short would hang the test.
  TCloudStateWorker worker(
      address_, [this] { return SerialNumbers(); }, published_, settings_, TCloudStateWorker::Timing{1h, 1h, 1h});
  worker.Start();
  ASSERT_TRUE(WaitFor([&] { return CountRequests(*server_, "POST /loguser") == 1; }, 5s));
  worker.Stop();
  EXPECT_EQ(published_.workerState.load(), 0) << "a refused login leaves the worker logged out";
}

}  // namespace
}  // namespace murvik
