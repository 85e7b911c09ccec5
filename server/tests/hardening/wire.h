// Raw TCP for the attack tests: connections from a chosen loopback address, bytes written as they are, answers
// read with deadlines, and the server's resident memory.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ilvara::server::test {

// A connected socket, closed when it goes.
class Wire {
 public:
  // Connects to 127.0.0.1:port from `from` (any 127.x.y.z address of this machine). Throws on failure.
  Wire(int port, const std::string& from = "127.0.0.1");
  ~Wire();
  Wire(Wire&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  // Writes everything; false when the peer closed or reset the connection.
  bool send(const std::string& bytes);
  // One answer: the head and its body (Content-Length bytes, or chunks up to the last one); empty when it did
  // not come whole within the time.
  std::string answer(std::chrono::milliseconds within = std::chrono::seconds(10));
  // True when the server closed the connection (end of stream or reset) within the time.
  bool closed_within(std::chrono::milliseconds within);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string pending_;  // read past the previous answer (pipelined answers)
};

// The status of an answer ("HTTP/1.1 413 ..." -> 413), 0 when there is none.
int status_of(const std::string& answer);
// The body of an answer, its chunks joined when it came in chunks.
std::string body_of(const std::string& answer);
// A header of an answer, empty when absent (name compared without case).
std::string header_of(const std::string& answer, const std::string& name);

// Resident memory of a process and its peak so far, in bytes (from /proc).
int64_t resident_bytes(pid_t pid);
int64_t peak_resident_bytes(pid_t pid);

}  // namespace ilvara::server::test
