// Signatures in the minisign format (Ed25519), as Debian's `minisign` tool writes them. One verifier
// for both sides of a release: the service checks the installer it offers, the host checks the package
// it is about to install. Both keys and signatures are text files:
//
//   public key:  "untrusted comment: ..." line, then base64 of "Ed" + key id (8) + key (32)
//   signature:   "untrusted comment: ..." line, then base64 of "Ed"|"ED" + key id (8) + signature (64),
//                "trusted comment: <text>" line, then base64 of the signature (64) over signature + text
//
// "ED" signs the BLAKE2b-512 hash of the file (minisign's default), "Ed" the file itself. The trusted
// comment is covered by the key too, so the version named in it cannot be changed without the key.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ilvara::signing {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A public key file's text, or its key line alone; nullopt when it is not a minisign Ed25519 key.
std::optional<PublicKey> read_public_key(std::string_view text);

// The key id in 16 hex digits ("C99CB5C87FCA2AF9"; minisign prints it without leading zeros).
std::string key_id_text(const PublicKey& key);

// SHA-256 of the key bytes in lower-case hex: unlike the key id, nobody can choose a second key with it.
std::string fingerprint(const PublicKey& key);

struct Verification {
  bool ok = false;
  std::string error;            // why not, in English, for logs and the service's message
  std::string trusted_comment;  // set only when ok
};

// Checks `message` against a signature file's text and the key.
Verification verify(const PublicKey& key, std::string_view signature_file, std::string_view message);

// The same for a file on disk, read in pieces for the hashed form (large installers). `each_piece`, when given,
// sees every piece of the file as it is read, so that a checksum can be taken over the very bytes checked.
Verification verify_file(const PublicKey& key, std::string_view signature_file, const std::filesystem::path& path,
                         const std::function<void(std::string_view piece)>& each_piece = {});

// The version a trusted comment names as its one "version:X" token (tokens are separated by white
// space); nullopt when there is none, more than one, or it holds anything but letters, digits and ".+-".
std::optional<std::string> signed_version(std::string_view trusted_comment);

// What a signature binds its file to, through tokens of its trusted comment: "version:X", "platform:P" (for
// example "linux-x86_64") and "file:NAME" (the file's own name). A file signed for one platform or under one
// name cannot then be offered as another, though the key and the version are right.
struct Binding {
  std::string version, platform, file;  // empty: not checked
};
// nullopt when each expected token is there exactly once and equal; else why not, in English.
std::optional<std::string> binding_fault(std::string_view trusted_comment, const Binding& expected);

}  // namespace ilvara::signing
