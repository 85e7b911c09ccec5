/*
 * Talks HTTP to the server through a bare TCP socket, so that a test decides each byte sent and
 * sees the answer as it came. Wire::answer gathers input until one answer is whole and keeps the
 * surplus in pending_ for its next call, so pipelined answers come out one by one in order. The
 * free functions then pick status, headers and body out of the returned text. closed_within reads
 * the same socket and drops what it finds, so wanted answers must be taken before it is called.
 */
#include "hardening/wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

namespace ilvara::server::test {

namespace {

sockaddr_in loopback(const std::string& ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton takes numeric addresses only and gives 0 for malformed text, hence the test against
  // 1.
  if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) throw std::runtime_error("bad address " + ip);
  return a;
}

int64_t status_field(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The colon makes the whole field name match, not just its beginning. A line "VmRSS:   5120 kB"
  // then gives 5120 * 1024 = 5242880, as stoll skips the blanks and stops before the unit.
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size())) * 1024;  // kB
  throw std::runtime_error(std::string("no ") + field + " for process " + std::to_string(pid));
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Where a chunked body that starts at `at` ends, npos while it is incomplete.
size_t chunked_end(const std::string& got, size_t at) {
  for (;;) {
    size_t line = got.find("\r\n", at);
    if (line == std::string::npos) return std::string::npos;
    // The size is hexadecimal, and stoull stops at a ";", so a chunk extension is ignored.
    size_t size = std::stoull(got.substr(at, line - at), nullptr, 16);
    // Steps over the size line, the data and the CRLF after it. For "3\r\nabc\r\n0\r\n\r\n" from
    // 0: 1 + 2 + 3 + 2 = 8, then 9 + 2 + 0 + 2 = 13, the end.
    at = line + 2 + size + 2;
    if (got.size() < at) return std::string::npos;
    if (size == 0) return at;
  }
}

}  // namespace

// Expects a whole answer, as Wire::answer returns it: the chunk loop ends only at the chunk of
// size 0.
std::string body_of(const std::string& answer) {
  size_t head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos) return {};
  std::string body = answer.substr(head_end + 4);
  if (lower(header_of(answer, "Transfer-Encoding")) != "chunked") return body;
  std::string out;
  for (size_t at = 0;;) {
    size_t line = body.find("\r\n", at);
    size_t size = std::stoull(body.substr(at, line - at), nullptr, 16);
    if (size == 0) return out;
    out += body.substr(line + 2, size);
    at = line + 2 + size + 2;
  }
}

Wire::Wire(int port, const std::string& from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  // Source port 0 leaves the choice of a free port to the kernel; only the source address is
  // fixed, and bind has to come before connect for that.
  sockaddr_in src = loopback(from, 0), dst = loopback("127.0.0.1", port);
  // A constructor that throws gets no destructor call, so the socket is closed by hand here.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot connect from " + from + ": " + std::to_string(errno));
  }
}

Wire::~Wire() {
  if (fd_ >= 0) ::close(fd_);
}

bool Wire::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would
    // end the test process. A partial write just moves `done` on.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string Wire::answer(std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  // Bytes left by the previous call come first, so a pipelined answer may be returned without
  // touching the socket.
  std::string got = std::move(pending_);
  pending_.clear();
  char buf[65536];
  for (;;) {
    size_t head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const std::string head = got.substr(0, head_end + 4);
      std::string length = header_of(head, "Content-Length");
      // Without a Content-Length the answer counts as ending with its head, unless it is chunked.
      size_t total = head_end + 4 + (length.empty() ? 0 : std::stoull(length));
      if (status_of(got) == 100) {  // an interim answer: the real one follows
        got.erase(0, head_end + 4);
        continue;
      }
      if (lower(header_of(head, "Transfer-Encoding")) == "chunked") total = chunked_end(got, head_end + 4);
      if (total != std::string::npos && got.size() >= total) {
        pending_ = got.substr(total);
        return got.substr(0, total);
      }
    }
    // One deadline covers all the reads, so a trickle of bytes cannot prolong the wait. Less than
    // a millisecond rounds to 0 and ends it, and poll never gets a negative timeout, which would
    // mean forever.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return {};
    got.append(buf, static_cast<size_t>(n));
  }
}

bool Wire::closed_within(std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;  // end of stream or reset; anything else read is dropped
  }
}

int status_of(const std::string& answer) {
  // "HTTP/1.1 413" has 12 characters and its status starts at offset 9; HTTP/1.0 has the same
  // layout.
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.c_str() + 9);
}

std::string header_of(const std::string& answer, const std::string& name) {
  const std::string want = lower(name) + ":";
  size_t end = answer.find("\r\n\r\n");
  size_t pos = answer.find("\r\n");
  // Starts at the CRLF ending the status line and stops at the blank line, so text in the body is
  // never taken for a header. The first match wins.
  while (pos != std::string::npos && pos < end) {
    size_t next = answer.find("\r\n", pos + 2);
    std::string line = answer.substr(pos + 2, next - pos - 2);
    if (lower(line).rfind(want, 0) == 0) {
      std::string v = line.substr(want.size());
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      return v;
    }
    pos = next;
  }
  return {};
}

int64_t resident_bytes(pid_t pid) { return status_field(pid, "VmRSS"); }
// The high-water mark still shows a burst of memory that was released before the call.
int64_t peak_resident_bytes(pid_t pid) { return status_field(pid, "VmHWM"); }

}  // namespace ilvara::server::test
