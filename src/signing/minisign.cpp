/*
 * Verifies minisign signatures with libsodium. The signature file is parsed into a Signature, then
 * check tests the key id, the signature over the message or its digest, and last the second
 * signature that covers the trusted comment. verify takes the message from memory and verify_file
 * reads it in pieces, but both end in check. binding_fault and signed_version read tokens of a
 * trusted comment and verify no signature themselves, so their answers carry weight only for a
 * comment that came from a successful verification.
 */
#include "minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "minisign_text.h"

namespace ilvara::signing {
namespace {

using text::decode;
using text::hex;
using text::kUntrusted;
using text::lines_of;

constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init gives 0 on the first start, 1 when already started and -1 on failure. The static
// keeps the first outcome for the life of the process, so a failed start is not tried again.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// A failed result carries an empty trusted comment, so unverified text does not reach the caller.
Verification fail(std::string why) { return {false, std::move(why), {}}; }

// The fields as parsed; nothing in them is proven until check has accepted them.
struct Signature {
  bool hashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global{};
};

std::optional<Signature> read_signature(std::string_view text, std::string& why) {
  const auto lines = lines_of(text);
  if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted) {
    why = "the signature file is not in the minisign format";
    return std::nullopt;
  }
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!lines[i].empty()) {
      why = "the signature file has text after the signature";
      return std::nullopt;
    }
  }
  // 74 bytes: two algorithm letters, the key id at offset 2 and the signature at offset 10.
  const auto body = decode(lines[1], 2 + 8 + 64);
  const auto global = decode(lines[3], 64);
  if (!body || !global) {
    why = "the signature file is damaged or truncated";
    return std::nullopt;
  }
  Signature s;
  // The case of the second letter picks the form: "ED" signs the BLAKE2b digest of the message,
  // "Ed" the message itself.
  if ((*body)[0] == 'E' && (*body)[1] == 'D') {
    s.hashed = true;
  } else if (!((*body)[0] == 'E' && (*body)[1] == 'd')) {
    why = "the signature uses an unknown algorithm";
    return std::nullopt;
  }
  std::copy_n(body->begin() + 2, 8, s.key_id.begin());
  std::copy_n(body->begin() + 10, 64, s.signature.begin());
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy(global->begin(), global->end(), s.global.begin());
  return s;
}

// The part common to both forms: key id, the signature over `signed_bytes`, then the trusted comment.
Verification check(const PublicKey& key, const Signature& s, const std::uint8_t* signed_bytes, std::size_t size) {
  // The key id is only a label that allows a clearer message; the proof is the signature check
  // that follows.
  if (s.key_id != key.key_id) return fail("the package was signed with another key");
  if (crypto_sign_verify_detached(s.signature.data(), signed_bytes, size, key.key.data()) != 0) {
    return fail("the signature does not match the file");
  }
  // The second signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, so a 20-byte comment gives an 84-byte message. This ties the comment to this very
  // signature: one moved over from another file fails.
  std::vector<std::uint8_t> global_message(s.signature.begin(), s.signature.end());
  global_message.insert(global_message.end(), s.trusted_comment.begin(), s.trusted_comment.end());
  if (crypto_sign_verify_detached(s.global.data(), global_message.data(), global_message.size(), key.key.data()) != 0) {
    return fail("the trusted comment does not match its signature");
  }
  return {true, {}, s.trusted_comment};
}

}  // namespace

// SHA-256 of the raw key bytes alone; the key id does not enter into it.
std::string fingerprint(const PublicKey& key) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), key.key.data(), key.key.size());
  return hex(digest.data(), digest.size(), false);
}

Verification verify(const PublicKey& key, std::string_view signature_file, std::string_view message) {
  if (!sodium_ready()) return fail("the signature library cannot start");
  std::string why;
  const auto s = read_signature(signature_file, why);
  if (!s) return fail(why);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
  if (!s->hashed) return check(key, *s, bytes, message.size());
  // The digest must be the unkeyed 64-byte one, as in verify_file, or the same signature would
  // pass in one function and fail in the other.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), bytes, message.size(), nullptr, 0);
  return check(key, *s, digest.data(), digest.size());
}

// each_piece gets the content in file order while it is being read, before the signature is
// checked, so whatever it builds counts only once the result is a success. It is not called when
// the signature file is rejected or the file cannot be opened.
Verification verify_file(const PublicKey& key, std::string_view signature_file, const std::filesystem::path& path,
                         const std::function<void(std::string_view piece)>& each_piece) {
  if (!sodium_ready()) return fail("the signature library cannot start");
  std::string why;
  const auto s = read_signature(signature_file, why);
  if (!s) return fail(why);
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("the file cannot be read");
  std::vector<char> chunk(1 << 16);
  // This form needs the whole message in one block for the check, so memory use grows with the
  // file.
  if (!s->hashed) {
    std::string whole;
    // A short last read sets the fail state but still delivers bytes, which gcount reports. A file
    // of 100,000 bytes gives 65,536, then 34,464, and the next read gives 0 and ends the loop.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
      whole.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
      if (each_piece) each_piece(std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad()) return fail("the file cannot be read");
    return check(key, *s, reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size());
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  // The same loop as above, but only one chunk is held at a time, whatever the file's size.
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                              static_cast<unsigned long long>(in.gcount()));
    if (each_piece) each_piece(std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
  }
  // The loop ends in the same way at the end of the file and on a read error; bad() tells the
  // error apart.
  if (in.bad()) return fail("the file cannot be read");
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return check(key, *s, digest.data(), digest.size());
}

namespace {

// The value of the one token "<name>:value" of a trusted comment (tokens are separated by white space);
// nullopt when there is none, more than one, or it holds anything but letters, digits and `extra`.
std::optional<std::string> signed_token(std::string_view trusted_comment, std::string_view name,
                                        std::string_view extra) {
  // The colon belongs to the prefix, so looking for "file" does not match "filename:x".
  const std::string prefix = std::string(name) + ":";
  std::optional<std::string> found;
  std::size_t i = 0;
  while (i < trusted_comment.size()) {
    while (i < trusted_comment.size() && (trusted_comment[i] == ' ' || trusted_comment[i] == '\t')) ++i;
    std::size_t end = i;
    while (end < trusted_comment.size() && trusted_comment[end] != ' ' && trusted_comment[end] != '\t') ++end;
    const std::string_view token = trusted_comment.substr(i, end - i);
    if (token.substr(0, prefix.size()) == prefix) {
      // A second token of the same name voids the first, even with an equal value, so there is no
      // choice between two claims.
      if (found) return std::nullopt;
      const std::string_view value = token.substr(prefix.size());
      const bool clean = !value.empty() && std::all_of(value.begin(), value.end(), [&](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               extra.find(c) != std::string_view::npos;
      });
      if (!clean) return std::nullopt;
      found = std::string(value);
    }
    i = end;
  }
  return found;
}

}  // namespace

std::optional<std::string> binding_fault(std::string_view trusted_comment, const Binding& expected) {
  // extra lists the punctuation each value may hold besides letters and digits. None of them
  // admits a slash, so a file token holding a path is refused.
  const struct {
    const char* name;
    const std::string& want;
    std::string_view extra;
  } fields[] = {{"version", expected.version, ".+-"}, {"platform", expected.platform, "_-"},
                {"file", expected.file, "._+-~"}};
  for (const auto& f : fields) {
    // An empty expectation means the caller does not ask about this field.
    if (f.want.empty()) continue;
    const auto got = signed_token(trusted_comment, f.name, f.extra);
    // Absent, repeated and malformed tokens all end here.
    if (!got) return std::string("the signed comment names no ") + f.name + " (" + f.name + ":...)";
    if (*got != f.want) return std::string("the file is signed for ") + f.name + " " + *got + ", not " + f.want;
  }
  return std::nullopt;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  return signed_token(trusted_comment, "version", ".+-");
}

}  // namespace ilvara::signing
