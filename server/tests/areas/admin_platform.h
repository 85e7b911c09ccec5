// A service with two platform administrators who signed in with the second factor: their accounts are made on
// a first run, then the service starts again on the same data directory with --platform-admin for both (and
// any further options).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support.h"

namespace ilvara::server::test {

class Platform {
 public:
  explicit Platform(const std::vector<std::string>& more_args = {}) {
    admin = register_company(first_, "Платформа");
    admin_secret = enable_mfa(first_, admin);
    second_admin = register_company(first_, "Платформа, второй администратор");
    enable_mfa(first_, second_admin);
    first_.stop();
    std::vector<std::string> args = {"--platform-admin", admin.email, "--platform-admin", second_admin.email};
    args.insert(args.end(), more_args.begin(), more_args.end());
    server_ = std::make_unique<Server>(args, first_.data_dir());
  }
  Server& s() { return *server_; }

  Account admin, second_admin;
  std::string admin_secret;  // of the administrator's authenticator

 private:
  Server first_;  // owns the data directory; stopped before the administrators' run starts
  std::unique_ptr<Server> server_;
};

}  // namespace ilvara::server::test
