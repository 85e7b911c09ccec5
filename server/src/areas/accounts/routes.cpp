// Accounts: registration of a company with its owner, sign-in with an optional second factor, sign-out,
// the profile, letters (password reset, address confirmation), password change and two-factor sign-in.
// Handlers: sign_in.cpp, letters.cpp, security.cpp; body readers: input.cpp. Sessions themselves are the
// bearer-token guard's (http/auth_guard.h); accounts.h is what other areas may call.
#include "areas/accounts/handlers.h"

namespace ilvara::server::accounts {

void register_routes(Router& r) {
  const Access anyone = Access::anonymous(), member = Access::signed_in();
  r.add("POST", "/auth/register", anyone, reg);
  r.add("POST", "/auth/login", anyone, login);
  r.add("POST", "/auth/logout", member, logout);
  r.add("POST", "/auth/password/forgot", anyone, forgot);
  r.add("POST", "/auth/password/reset", anyone, reset);
  r.add("POST", "/auth/verification/request", member, verification_request);
  r.add("POST", "/auth/verification/confirm", anyone, verification_confirm);
  r.add("POST", "/auth/password/change", member, password_change);
  r.add("GET", "/auth/security", member, security);
  r.add("POST", "/auth/mfa/setup", member, mfa_setup);
  r.add("POST", "/auth/mfa/enable", member, mfa_enable);
  r.add("POST", "/auth/mfa/disable", member, mfa_disable);
  r.add("GET", "/me", member, me);
}

}  // namespace ilvara::server::accounts
