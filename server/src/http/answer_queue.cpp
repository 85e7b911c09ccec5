/*
 * Passes a streamed answer from the handler's side to the connection under one mutex. begin(),
 * piece() and end() add to the state, and take() removes one kind of thing per call, so it has to
 * be called again until it reports last, cut or idle. awake_ ties the two sides together: it is
 * set when a wake-up is sent and cleared when take() finds nothing.
 */
#include "http/answer_queue.h"

namespace ilvara::server::http {

void AnswerQueue::begin(int status, Headers headers) {
  std::unique_lock<std::mutex> lock(mu_);
  if (begun_) return;
  begun_ = true;
  head_.emplace(status, std::move(headers));
  wake_if_asleep(lock);
}

void AnswerQueue::piece(std::string bytes) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!begun_ || ended_ || closed_ || bytes.empty()) return;
  pieces_.push_back(std::move(bytes));
  wake_if_asleep(lock);
}

void AnswerQueue::end() {
  std::unique_lock<std::mutex> lock(mu_);
  if (!begun_ || ended_) return;
  ended_ = true;
  wake_if_asleep(lock);
}

void AnswerQueue::handler_returned() {
  std::unique_lock<std::mutex> lock(mu_);
  returned_ = true;
  // Pieces still queued go out before take() reports the cut.
  if (begun_ && !ended_) wake_if_asleep(lock);
}

bool AnswerQueue::begun() const {
  std::lock_guard<std::mutex> lock(mu_);
  return begun_;
}

void AnswerQueue::drop() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  head_.reset();
  pieces_.clear();
}

void AnswerQueue::wake_if_asleep(std::unique_lock<std::mutex>& lock) {
  if (awake_ || closed_) return;
  awake_ = true;
  // Unlocked first, so that wake_ may reach take() without deadlock; awake_ is already set, so a
  // hand-over in between sends no second wake-up.
  lock.unlock();
  wake_();
}

AnswerQueue::Next AnswerQueue::take() {
  std::lock_guard<std::mutex> lock(mu_);
  Next n;
  if (closed_) {
    n.idle = true;
    return n;
  }
  if (head_) {
    n.head = std::move(head_);
    head_.reset();
    return n;
  }
  if (!pieces_.empty()) {
    n.pieces.swap(pieces_);
    return n;
  }
  if (ended_) {
    n.last = closed_ = true;
  } else if (returned_) {
    n.cut = closed_ = true;
  } else {
    n.idle = true;
    // Cleared under the same lock that found the queue empty, so no hand-over can slip in between
    // unannounced.
    awake_ = false;
  }
  return n;
}

}  // namespace ilvara::server::http
