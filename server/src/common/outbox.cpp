#include "common/outbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "common/crypto.h"
#include "common/text.h"
#include "common/time.h"

namespace ilvara::server::common {

std::string Outbox::address_tag(std::string_view to) {
  // The address may be 254 characters and may differ from another only in characters that a file name
  // cannot keep (+, =): a digest is short, unique and the same for every letter to the address.
  return sha256_hex(lower(to)).substr(0, 16);
}

void Outbox::write(const Letter& letter) {
  const std::string& to = letter.to;
  const std::string& text = letter.text;
  std::string stamp = iso_time(now_ms());  // 2026-12-13T18:43:38.123Z
  std::string compact;
  for (char c : stamp.substr(0, 19))
    if (c != '-' && c != ':') compact.push_back(c);
  std::string who = address_tag(to);
  char seq[16];
  std::snprintf(seq, sizeof seq, "%06llu", static_cast<unsigned long long>(++seq_));
  std::string name = compact + "Z-" + seq + "-" + letter.kind + "-" + who + ".txt";
  std::string tmp = tmp_ + "/" + name;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write a letter into the outbox");
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), (dir_ + "/" + name).c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot write a letter into the outbox");
  }
}

}  // namespace ilvara::server::common
