// Print calls in the host against a print service that accepts connections and never answers:
// each fails within 30 s with the print-service sentence, and while two of them hang, another
// call's printer list (from a print service that works) answers at once. The host's pool as the
// window sets it up on a 2-core machine: two resident workers.
//
// Run by cups_printing_test.py (CUPS_SERVER names its working cupsd).
#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backends/cups.h"
#include "bridge.h"
#include "worker_pool.h"

namespace ilvara::host {
namespace {

using Clock = std::chrono::steady_clock;

// Accepts every connection and reads nothing, answers nothing.
class BlackHole {
 public:
  BlackHole() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      return;
    }
    server_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    accepting_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard lock(m_);
        held_.push_back(c);
      }
    });
  }
  ~BlackHole() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (accepting_.joinable()) accepting_.join();
    for (int c : held_) ::close(c);
  }
  const std::string& server() const { return server_; }

 private:
  int fd_ = -1;
  std::string server_;
  std::thread accepting_;
  std::mutex m_;
  std::vector<int> held_;
};

std::string message(const std::string& command) {
  return nlohmann::json{{"command", command}, {"args", "{}"}}.dump();
}

TEST(StalledPrintService, HangingCallsFailInTimeAndDoNotHoldUpOthers) {
  const char* working = std::getenv("CUPS_SERVER");
  if (working == nullptr) GTEST_SKIP() << "run by cups_printing_test.py";
  const std::string good = working;
  BlackHole hole;
  ASSERT_FALSE(hole.server().empty());

  WorkerPool pool(2, kMaxPrintWorkers);
  std::mutex m;
  std::condition_variable answered;
  std::vector<std::pair<int, std::string>> answers;  // call number, answer
  std::vector<Clock::duration> took(3);
  std::atomic<int> next{0};
  Dispatcher d(
      "ilvara://localhost", false, [&](Dispatcher::Task t) { pool.post(std::move(t)); },
      [](Dispatcher::Task t) { t(); },
      [&]() -> std::unique_ptr<printer::PrintSystem> {
        // The server is chosen per thread in libcups: the first two calls go to the black hole.
        cupsSetServer(next++ < 2 ? hole.server().c_str() : good.c_str());
        return std::make_unique<printer::CupsPrintSystem>();
      });
  const Clock::time_point start = Clock::now();
  auto call = [&](int n) {
    const Clock::time_point posted = Clock::now();
    d.handle("ilvara://localhost/index.html", message("list_printers"), [&, n, posted](const std::string& a) {
      std::lock_guard lock(m);
      took[static_cast<std::size_t>(n)] = Clock::now() - posted;
      answers.emplace_back(n, a);
      answered.notify_all();
    });
  };
  call(0);
  call(1);
  // Both are inside the print system, waiting on the black hole.
  while (next < 2 && Clock::now() - start < std::chrono::seconds(5)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  call(2);

  std::unique_lock lock(m);
  ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(40), [&] { return answers.size() == 3; }));
  EXPECT_EQ(answers[0].first, 2);  // the working service answered first
  EXPECT_LT(took[2], std::chrono::seconds(2));
  EXPECT_NE(answers[0].second.find(R"("ok":true)"), std::string::npos) << answers[0].second;
  const std::string unavailable =
      R"({"ok":false,"error":"Служба печати CUPS недоступна. Проверьте службу CUPS и подключение принтера"})";
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(answers[i].second, unavailable);
    EXPECT_LT(took[static_cast<std::size_t>(answers[i].first)], std::chrono::seconds(30));
  }
}

}  // namespace
}  // namespace ilvara::host
