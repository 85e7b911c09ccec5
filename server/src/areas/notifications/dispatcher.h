// Sends the queued notices to the companies' chats, one at a time, in a thread of its own. A notice is claimed
// ("dispatching") before it is sent; one found in that state at start may have reached the chat and becomes
// "uncertain". Only a certain non-delivery is tried again, with growing pauses, at most kMaxAttempts times.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "http/context.h"
#include "peers/messenger.h"

namespace ilvara::server::notifications {

inline constexpr int kMaxAttempts = 5;

class Dispatcher {
 public:
  // Does nothing when the service has no messenger address.
  explicit Dispatcher(http::Env& env);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

 private:
  void run();
  bool send_one();  // false when nothing was due
  http::Env& env_;
  std::unique_ptr<peers::Messenger> messenger_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace ilvara::server::notifications
