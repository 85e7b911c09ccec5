/*
 * Checks the single installer in the release directory against its minisign signature, and checks
 * the release options at start. Bad options throw, whereas the installer check reports what it
 * finds as a status with a message. That check goes from the key to the directory listing, the
 * signature file, the installer's bytes and last the signed comment, and stops at the first
 * failure. The key and the directory are read anew on each call, so files replaced while the
 * service runs are noticed. Release details are filled in only at the very end, after the other
 * steps have passed.
 */
#include "areas/admin/installer.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "areas/admin/admin.h"
#include "common/crypto.h"
#include "common/time.h"
#include "signing/minisign.h"

namespace ilvara::server::admin {

namespace fs = std::filesystem;

namespace {

// The installer is read once, in pieces, and the signature and the checksum are taken over the same pieces.
constexpr std::uintmax_t kMaxInstallerBytes = 512ull * 1024 * 1024;
constexpr std::uintmax_t kMaxTextFileBytes = 64 * 1024;  // a key or a signature file

// A file over the limit is refused before memory is reserved, not cut short. An empty file gives
// an empty string, not nullopt.
std::optional<std::string> read_file(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  data.resize(static_cast<size_t>(size));
  in.read(data.data(), static_cast<std::streamsize>(size));
  // The file may change after its size was taken: if it shrank, fewer bytes arrive than asked for;
  // if it grew, peek still finds one. Either way the content is refused.
  if (static_cast<std::uintmax_t>(in.gcount()) != size || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return data;
}

// nullopt covers a missing file, one that is too large and text that is not a key; callers do not
// tell them apart.
std::optional<signing::PublicKey> read_key(const std::string& path) {
  auto text = read_file(path, kMaxTextFileBytes);
  if (!text) return std::nullopt;
  return signing::read_public_key(*text);
}

InstallerCheck result(const std::string& status, const std::string& message) {
  InstallerCheck r;
  r.status = status;
  r.message = message;
  r.checked_at = common::now_ms();
  return r;
}

}  // namespace

void check_release_settings(const http::Config& cfg) {
  // Neither option given is a valid setup without releases; check_installer then answers
  // "unconfigured".
  if (cfg.release_dir.empty() && cfg.release_pubkey.empty()) return;
  if (cfg.release_dir.empty() || cfg.release_pubkey.empty())
    throw std::runtime_error("--release-dir and --release-pubkey are given together");
  std::error_code ec;
  // With an error code the call returns false for a missing or unreachable path instead of
  // throwing its own exception, so the option is named in the message.
  if (!fs::is_directory(cfg.release_dir, ec))
    throw std::runtime_error("--release-dir " + cfg.release_dir + ": not a directory");
  if (!read_key(cfg.release_pubkey))
    throw std::runtime_error("--release-pubkey " + cfg.release_pubkey + ": not a readable minisign public key file");
}

InstallerCheck check_installer(const http::Config& cfg) {
  if (cfg.release_dir.empty() || cfg.release_pubkey.empty())
    return result("unconfigured", "Каталог установщиков не настроен на этом сервере.");
  auto key = read_key(cfg.release_pubkey);
  if (!key) return result("invalid", "Открытый ключ для проверки подписи не удалось прочитать.");

  std::vector<fs::path> installers;
  std::error_code ec;
  // The listing uses error codes, so a failing step ends the loop without an exception. The error
  // has to be examined before the files are counted: a listing broken off halfway could look like
  // a directory with one installer or none.
  for (fs::directory_iterator it(cfg.release_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Hidden files and signatures are not candidates, so setup.exe beside setup.exe.minisig counts
    // as one installer.
    if (name.empty() || name[0] == '.' || it->path().extension() == ".minisig") continue;
    // A separate error code: an entry whose type cannot be read is passed over without ending the
    // listing.
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) installers.push_back(it->path());
  }
  if (ec) return result("invalid", "Каталог установщиков не удалось прочитать.");
  if (installers.empty()) return result("missing", "В каталоге установщиков нет файла установщика.");
  if (installers.size() > 1)
    return result("invalid", "В каталоге установщиков несколько файлов: оставьте один установщик и его подпись.");

  const fs::path& file = installers.front();
  const std::string filename = file.filename().string();
  auto signature = read_file(file.string() + ".minisig", kMaxTextFileBytes);
  if (!signature) return result("invalid", "Нет файла подписи " + filename + ".minisig.");
  std::error_code size_ec;
  // Taken before reading, both to refuse an oversized file early and to compare with the number of
  // bytes that were really read.
  const auto size = fs::file_size(file, size_ec);
  if (size_ec || size > kMaxInstallerBytes)
    return result("invalid", "Установщик не удалось прочитать целиком (или он больше 512 МиБ).");
  common::Sha256 checksum;
  int64_t read = 0;
  // Each piece handed over during verification also feeds the checksum and the byte count, so the
  // file is not opened again for them and cannot differ between the two.
  signing::Verification v = signing::verify_file(*key, *signature, file, [&](std::string_view piece) {
    checksum.update(piece);
    read += static_cast<int64_t>(piece.size());
  });
  // Catches a file whose length changed between the size query and the reading.
  if (v.ok && static_cast<std::uintmax_t>(read) != size)
    return result("invalid", "Установщик не удалось прочитать целиком (или он больше 512 МиБ).");
  if (!v.ok) {
    // The exact reason goes to the service log; the administrator gets the general message.
    std::cerr << "releases: " << filename << ": " << v.error << std::endl;
    return result("invalid", "Подпись установщика не прошла проверку открытым ключом сервера.");
  }
  // The comment is used only once the signature holds, because minisign signs the trusted comment
  // as well; before that the version would be mere text.
  auto version = signing::signed_version(v.trusted_comment);
  if (!version) return result("invalid", "Подписанный комментарий не называет версию (version:X).");
  // The signature binds the file to its name: a file signed as another (another system's installer) is refused.
  if (auto fault = signing::binding_fault(v.trusted_comment, {"", "", filename})) {
    std::cerr << "releases: " << filename << ": " << *fault << std::endl;
    return result("invalid", "Подписанный комментарий не называет этот файл (file:" + filename + ").");
  }

  InstallerCheck r = result("verified", "Подпись, подписанная версия и контрольная сумма проверены.");
  r.release = Release{*version, filename, checksum.hex(), signing::fingerprint(*key), read};
  return r;
}

}  // namespace ilvara::server::admin
