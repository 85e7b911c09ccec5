/*
 * Runs one worker thread that alternates between queueing new issue notices on a timer and sending
 * one due delivery per pass. The notice_deliveries table is the queue: send_one claims a row in
 * one transaction, talks to the messenger with no transaction open, and records the outcome in a
 * second one. The mutex guards just the stop flag and is released while work is done. Without a
 * usable address the constructor returns early, so no thread exists and the destructor has nothing
 * to join.
 */
#include "areas/notifications/dispatcher.h"

#include <algorithm>
#include <iostream>

#include "areas/notifications/handlers.h"
#include "areas/notifications/notifications.h"
#include "common/bound_secret.h"

namespace ilvara::server::notifications {

namespace {
constexpr auto kIssueLook = std::chrono::seconds(5);  // how often deadlines are looked at for new issues
constexpr const char* kLeftUncertain =
    "Отправка прервалась: сообщение могло быть доставлено. Проверьте чат.";
}

Dispatcher::Dispatcher(http::Env& env) : env_(env) {
  if (env.cfg.telegram_api_url.empty()) return;
  std::string why;
  auto e = peers::parse_endpoint(env.cfg.telegram_api_url, why);
  if (!e) return;  // refused on the command line already
  messenger_ = peers::telegram(*e);
  {
    auto conn = env_.db.acquire();
    WriteTx tx(*conn);
    // Must finish before the thread starts, or it could mark a send that the new thread has in
    // progress.
    Stmt u(*conn, "UPDATE notice_deliveries SET status = 'uncertain', last_error = ? WHERE status = 'dispatching'");
    u.bind(1, kLeftUncertain).run();
    tx.commit();
  }
  thread_ = std::thread([this] { run(); });
}

Dispatcher::~Dispatcher() {
  {
    // Setting the flag under the mutex keeps the worker from missing the wake-up between testing
    // stop_ and going to sleep. The join then waits for the current pass, including a send under
    // way.
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Dispatcher::run() {
  std::unique_lock<std::mutex> lock(mu_);
  auto next_look = std::chrono::steady_clock::now();
  while (!stop_) {
    lock.unlock();
    bool busy = false;
    try {
      if (std::chrono::steady_clock::now() >= next_look) {
        auto conn = env_.db.acquire();
        queue_issue_notices(*conn, now_ms());
        // Moved on only after a successful look, so one that throws is repeated on the next pass.
        next_look = std::chrono::steady_clock::now() + kIssueLook;
      }
      busy = send_one();
    } catch (const std::exception& e) {
      std::cerr << "notices: " << e.what() << std::endl;
    }
    lock.lock();
    // After a handled row the loop goes on at once, which drains a backlog without pauses. An
    // empty queue or an exception waits up to half a second.
    if (!busy) cv_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_; });
  }
}

bool Dispatcher::send_one() {
  auto conn = env_.db.acquire();
  Conn& c = *conn;
  const int64_t now = now_ms();
  std::string id, tenant, text, token, chat;
  int64_t attempts = 0;
  {
    WriteTx tx(c);
    Stmt q(c, "SELECT id, tenant_id, text, attempts FROM notice_deliveries WHERE status = 'pending' AND "
              "next_attempt_at <= ? ORDER BY next_attempt_at, created_at LIMIT 1");
    q.bind(1, now);
    if (!q.step()) return false;
    // The attempt is counted when the row is claimed, before its result is known.
    id = q.text(0), tenant = q.text(1), text = q.text(2), attempts = q.int64(3) + 1;
    // The settings of the notice's own company only: its chat, its token, its consent at this moment.
    Stmt s(c, "SELECT secret, chat_id, enabled FROM telegram_settings WHERE tenant_id = ?");
    s.bind(1, tenant);
    std::optional<std::string> opened;
    if (s.step() && s.int64(2) && !s.is_null(0)) {
      opened = open_bound(env_.key, token_binding(tenant), s.view(0));
      chat = s.text(1);
    }
    // Missing settings, consent switched off, no stored token and a token that does not open under
    // this company's binding all end here as 'skipped'.
    if (!opened) {
      Stmt u(c, "UPDATE notice_deliveries SET status = 'skipped', last_error = ? WHERE id = ?");
      u.bind(1, kSendingOff).bind(2, id).run();
      tx.commit();
      return true;
    }
    token = *opened;
    Stmt u(c, "UPDATE notice_deliveries SET status = 'dispatching', attempts = ? WHERE id = ?");
    u.bind(1, attempts).bind(2, id).run();
    // Committed before the send, so the write lock is not held during a network call and a crash
    // leaves the row visibly 'dispatching'.
    tx.commit();
  }
  peers::SendOutcome out;
  try {
    out = messenger_->send(token, chat, text);
  } catch (const std::exception& e) {
    // Nothing was sent (the request is built before it goes out): a notice that cannot be sent ends failed and
    // never stays "dispatching".
    std::cerr << "notices: delivery " << id << " could not be sent: " << e.what() << std::endl;
    out = {peers::Sent::refused, "Уведомление не удалось отправить: проверьте ID чата и токен бота.", 0};
  }
  std::string status = "sent";
  int64_t next = now;
  switch (out.result) {
    case peers::Sent::delivered: break;
    case peers::Sent::refused: status = "failed"; break;
    case peers::Sent::uncertain: status = "uncertain"; break;
    case peers::Sent::retry:
      if (attempts >= kMaxAttempts) {
        status = "failed";
      } else {
        status = "pending";
        // Attempts 1 to 4 give pauses of 5, 10, 20 and 40 seconds; the fifth ends as failed, so
        // the 600 cap matters only if kMaxAttempts grows. A longer wait asked for by the messenger
        // wins: 30 seconds after attempt 2 means 30, not 10.
        int64_t pause = std::min<int64_t>(5LL << (attempts - 1), 600);
        next = now_ms() + 1000 * std::max(pause, out.retry_after_seconds);
      }
      break;
  }
  if (status != "sent") std::cerr << "notices: delivery " << id << ": " << status << std::endl;
  WriteTx tx(c);
  // The status condition leaves the row alone if something else has moved it on since the claim.
  Stmt u(c, "UPDATE notice_deliveries SET status = ?, last_error = ?, next_attempt_at = ? WHERE id = ? AND "
            "status = 'dispatching'");
  u.bind(1, status);
  if (out.error.empty()) u.bind_null(2);
  else u.bind(2, out.error);
  u.bind(3, next).bind(4, id).run();
  tx.commit();
  return true;
}

}  // namespace ilvara::server::notifications
