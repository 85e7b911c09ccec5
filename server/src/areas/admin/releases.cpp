// The release installer on the server and the registry of the versions an administrator checked: one entry
// per version, created by the first check and touched by each later one; a version is never registered
// again with another checksum.
#include "areas/admin/handlers.h"
#include "areas/admin/installer.h"

namespace ilvara::server::admin {

namespace {

// Describes the installer just checked on disk; entry() below renders a stored registry row
// instead, which also carries the two verification times.
Json release_json(const Release& r) {
  return {{"version", r.version},
          {"filename", r.filename},
          {"bytes", r.bytes},
          {"sha256", r.sha256},
          {"publicKeyFingerprint", r.key_fingerprint}};
}

// entry() reads these columns by position, so both must change together. The trailing space lets
// callers append ORDER BY or WHERE directly.
const char* kEntryColumns =
    "SELECT version, filename, bytes, sha256, public_key_fingerprint, first_verified_at, last_verified_at "
    "FROM releases ";

Json entry(Stmt& q) {
  return {{"version", q.text(0)},
          {"filename", q.text(1)},
          {"bytes", q.int64(2)},
          {"sha256", q.text(3)},
          {"publicKeyFingerprint", q.text(4)},
          {"firstVerifiedAt", iso_time(q.int64(5))},
          {"lastVerifiedAt", iso_time(q.int64(6))}};
}

// A null or a number is refused here as well, so the conversion below only ever runs on a string.
std::string read_text(const Json& body, const char* name) {
  if (!body[name].is_string()) invalid(std::string("Поле «") + name + "» должно быть строкой.");
  return body[name].get<std::string>();
}

}  // namespace

// Puts a fresh check of the installer next to the stored registry. Viewing registers nothing
// itself; only release_verify writes entries.
Reply releases(Ctx& ctx) {
  InstallerCheck check = check_installer(ctx.env.cfg);
  Json current = {{"status", check.status}, {"message", check.message}, {"checkedAt", iso_time(check.checked_at)}};
  // When the check yields no release, the "release" key is absent and the client has only the
  // status and message to go by.
  if (check.release) current["release"] = release_json(*check.release);
  Stmt q(*ctx.conn, std::string(kEntryColumns) + "ORDER BY first_verified_at DESC, version");
  Json items = Json::array();
  while (q.step()) items.push_back(entry(q));
  return ok({{"current", current}, {"items", items}});
}

// The client sends back the version and checksum it was shown. They must match the installer as it
// is now before the registry is touched, and the values stored come from the check, not from the
// request.
Reply release_verify(Ctx& ctx) {
  Json body = ctx.body({"version", "sha256"});
  const std::string version = read_text(body, "version");
  // Lowercased first, so a checksum typed as "AB12…" passes the lowercase-only test below and
  // compares equal.
  const std::string sha256 = lower(read_text(body, "sha256"));
  if (version.empty() || version.size() > 100) invalid("Укажите версию установщика.");
  if (sha256.size() != 64 || sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
    invalid("SHA-256 должен состоять из 64 шестнадцатеричных цифр.");

  // The installer is checked again now: the administrator confirms exactly the file that passes the check.
  InstallerCheck check = check_installer(ctx.env.cfg);
  if (!check.release) fail(409, "release_not_verified", check.message);
  const Release& r = *check.release;
  // The version alone is not enough: a rebuilt installer can keep its version and still differ in
  // checksum.
  if (r.version != version || r.sha256 != sha256)
    fail(409, "release_changed",
         "Установщик на сервере изменился с момента просмотра. Обновите данные версий и проверьте снова.");

  Conn& c = *ctx.conn;
  // Opened before the lookup, so two simultaneous first checks of one version cannot both find it
  // missing and both insert it.
  WriteTx tx(c);
  bool registered = false;
  {
    Stmt q(c, "SELECT sha256 FROM releases WHERE version = ?");
    q.bind(1, r.version);
    if (q.step()) {
      // With an equal checksum, registered stays false and only the last check time moves.
      if (q.text(0) != r.sha256)
        fail(409, "release_conflict",
             "Версия " + r.version + " уже зарегистрирована с другой контрольной суммой. Запись реестра не изменена.");
    } else {
      registered = true;
    }
  }
  const int64_t now = now_ms();
  if (registered) {
    Stmt ins(c, "INSERT INTO releases (version, filename, bytes, sha256, public_key_fingerprint, first_verified_at, "
                "last_verified_at) VALUES (?,?,?,?,?,?,?)");
    ins.bind(1, r.version).bind(2, r.filename).bind(3, r.bytes).bind(4, r.sha256).bind(5, r.key_fingerprint);
    // On a first check both times are the same instant.
    ins.bind(6, now).bind(7, now).run();
  } else {
    Stmt upd(c, "UPDATE releases SET last_verified_at = ? WHERE version = ?");
    upd.bind(1, now).bind(2, r.version).run();
  }
  // Written before the commit, so the journal entry and the registry change are kept or dropped
  // together.
  journal(c, ctx.caller.user_id, std::nullopt, "release.verified",
          {{"version", r.version}, {"sha256", r.sha256}, {"filename", r.filename}, {"registered", registered}});
  Json release;
  {
    // Read back because on a repeated check the original first_verified_at is known only to the
    // table. The row is certain to exist: this transaction has just found or inserted it.
    Stmt q(c, std::string(kEntryColumns) + "WHERE version = ?");
    q.bind(1, r.version);
    q.step();
    release = entry(q);
  }
  tx.commit();
  return ok({{"registered", registered}, {"release", release}});
}

}  // namespace ilvara::server::admin
