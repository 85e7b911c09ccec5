// Letters of the pilot: there is no mail delivery, each letter is a file in <data-dir>/outbox.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace ilvara::server::common {

struct Letter {
  std::string kind, to, text;  // kind: "password-reset", "email-verification"
};

class Outbox {
 public:
  Outbox(std::string dir, std::string tmp_dir) : dir_(std::move(dir)), tmp_(std::move(tmp_dir)) {}
  const std::string& dir() const { return dir_; }
  // Written to the temporary directory first and renamed, so readers only ever see whole letters. Named
  // <UTC time>Z-<sequence>-<kind>-<address_tag>.txt. Throws std::runtime_error when it cannot be written.
  void write(const Letter& letter);
  // The first 16 hexadecimal digits of the SHA-256 of the address in lower case.
  static std::string address_tag(std::string_view to);

 private:
  std::string dir_, tmp_;
  std::atomic<uint64_t> seq_{0};
};

}  // namespace ilvara::server::common
