// Members of account request bodies, read strictly.
#include "areas/accounts/handlers.h"

namespace ilvara::server::accounts {

// The member must exist, since at() throws otherwise; list it as required in ctx.body() or go
// through opt_str().
std::string str(const Json& body, const char* name) {
  const Json& v = body.at(name);
  if (!v.is_string()) invalid(std::string("Поле «") + name + "» должно быть строкой.");
  return v.get<std::string>();
}

std::optional<std::string> opt_str(const Json& body, const char* name) {
  // Absent and null mean the same; a value of another type is still refused by str().
  if (!body.contains(name) || body.at(name).is_null()) return std::nullopt;
  return str(body, name);
}

std::string read_email(const Json& body) {
  // Trimmed and lowered before the check, so lookups and throttle keys built from it see one
  // spelling.
  std::string email = lower(trim(str(body, "email")));
  if (!is_email(email)) invalid("Укажите корректный адрес электронной почты.");
  return email;
}

void check_new_password(const std::string& password) {
  // Counts characters, not bytes: twelve Cyrillic letters take 24 bytes and still count as 12.
  size_t n = utf8_length(password);
  if (n < 12 || n > 128) invalid("Пароль должен содержать от 12 до 128 символов.");
}

std::string read_password(const Json& body, const char* name) {
  // Not trimmed, because blanks may belong to the password.
  std::string p = str(body, name);
  if (p.empty() || utf8_length(p) > 128) invalid("Пароль должен содержать от 1 до 128 символов.");
  return p;
}

std::optional<std::string> read_code(const Json& body, const char* name) {
  auto code = opt_str(body, name);
  if (!code) return std::nullopt;
  std::string t = trim(*code);
  // A blank code counts as none, so reset() asks for one instead of calling it wrong.
  if (t.empty()) return std::nullopt;
  if (t.size() > 80) invalid("Код должен содержать не больше 80 символов.");
  return t;
}

// A malformed token gets the same invalid_token code as an unknown one.
std::string read_letter_token(const Json& body) {
  std::string t = trim(str(body, "token"));
  bool ok = t.size() >= 16 && t.size() <= 512;
  for (char c : t)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      ok = false;
  if (!ok) fail(400, "invalid_token", "Ссылка или код из письма недействительны. Запросите новое письмо.");
  return t;
}

// "AB-12 cd" becomes "ab12cd"; only ASCII letters are lowered.
std::string normalise_recovery(const std::string& code) {
  std::string out;
  for (char c : code) {
    if (c == '-' || c == ' ') continue;
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  return out;
}

}  // namespace ilvara::server::accounts
