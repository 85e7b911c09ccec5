// Handlers of the accounts area and the pieces they share; rows in routes.cpp.
#pragma once

#include <optional>
#include <string>

#include "areas/area.h"
#include "common/outbox.h"

namespace ilvara::server::accounts {

using namespace areas;

inline constexpr int64_t kMinute = 60 * 1000;
inline constexpr int64_t kLimitWindow = 15 * kMinute;

// sign_in.cpp
Reply reg(Ctx&);
Reply login(Ctx&);
Reply logout(Ctx&);
Reply me(Ctx&);
// letters.cpp
Reply forgot(Ctx&);
Reply reset(Ctx&);
Reply verification_request(Ctx&);
Reply verification_confirm(Ctx&);
// security.cpp
Reply password_change(Ctx&);
Reply security(Ctx&);
Reply mfa_setup(Ctx&);
Reply mfa_enable(Ctx&);
Reply mfa_disable(Ctx&);

// Stores a one-time letter token (inside the caller's transaction).
Letter prepare_letter(Ctx& ctx, const std::string& user_id, const std::string& email, const std::string& purpose);
// Writes the letter before the caller commits: when it cannot be written, the change is not committed and the
// answer is 503 mail_unavailable (a letter that exists for a change that was rolled back is harmless: its token
// was never stored).
void send_letter(Ctx& ctx, const Letter& letter);
// A TOTP code of a later step than the last accepted one, or an unused recovery code (spent by this call).
bool check_second_factor(Ctx& ctx, const std::string& user_id, const std::string& code);

// Reading the members of request bodies (input.cpp); a fault answers 400 with the Russian reason.
std::string str(const Json& body, const char* name);
std::optional<std::string> opt_str(const Json& body, const char* name);
std::string read_email(const Json& body);
void check_new_password(const std::string& password);
std::string read_password(const Json& body, const char* name);
std::optional<std::string> read_code(const Json& body, const char* name);
// The letter token: 16 to 512 characters of the base64url alphabet.
std::string read_letter_token(const Json& body);
// A recovery code without case, blanks and hyphens.
std::string normalise_recovery(const std::string& code);

}  // namespace ilvara::server::accounts
