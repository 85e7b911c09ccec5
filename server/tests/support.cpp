#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <algorithm>

#include <gtest/gtest.h>

#include <sodium.h>

#include "crypto.h"
#include "util.h"

namespace ilvara::server::test {

namespace fs = std::filesystem;

namespace {
const int sodium_ready = sodium_init();
}

Server::Server(std::vector<std::string> extra_args, std::string data_dir) : args_(std::move(extra_args)) {
  if (data_dir.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "ilvara-server-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    own_dir_ = true;
  } else {
    dir_ = data_dir;
  }
  start();
}

Server::~Server() {
  stop();
  if (own_dir_) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

void Server::start() {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv = {ILVARA_SERVER_BINARY, "--port", "0", "--data-dir", dir_};
  argv.insert(argv.end(), args_.begin(), args_.end());
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(out[1], 1);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::string marker = "listening on http://127.0.0.1:";
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) > 0) {
      char buf[512];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      auto at = text.find(marker);
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
        port_ = std::atoi(text.c_str() + at + marker.size());
        break;
      }
    }
  }
  // Keep reading stdout in the background so the server never blocks on a full pipe.
  int fd = out[0];
  std::thread([fd] {
    char buf[512];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
  }).detach();
  if (port_ <= 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("ilvara-server did not start: " + text);
  }
}

void Server::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill9();
}

void Server::kill9() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

Reply Server::raw(const std::string& method, const std::string& path, const std::string& body,
                  const std::string& content_type, const std::string& token, const httplib::Headers& headers) {
  httplib::Client cli("127.0.0.1", port_);
  cli.set_connection_timeout(10);
  cli.set_read_timeout(60);
  httplib::Headers h = headers;
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  auto send = [&]() -> httplib::Result {
    if (method == "GET") return cli.Get(path, h);
    if (method == "POST") return cli.Post(path, h, body, content_type.c_str());
    if (method == "PATCH") return cli.Patch(path, h, body, content_type.c_str());
    if (method == "PUT") return cli.Put(path, h, body, content_type.c_str());
    if (method == "DELETE") return cli.Delete(path, h, body, content_type.c_str());
    return cli.Options(path, h);
  };
  httplib::Result r = send();
  if (!r) throw std::runtime_error("no answer to " + method + " " + path);
  Reply out;
  out.status = r->status;
  out.body = r->body;
  out.headers = r->headers;
  out.content_type = r->get_header_value("Content-Type");
  if (out.content_type.rfind("application/json", 0) == 0 && !out.body.empty()) out.json = Json::parse(out.body);
  return out;
}

Reply Server::call(const std::string& method, const std::string& path, const std::optional<Json>& body,
                   const std::string& token, const httplib::Headers& headers) {
  return raw(method, path, body ? body->dump() : std::string(), body ? "application/json" : "", token, headers);
}

std::string unique_email(const std::string& prefix) {
  static std::atomic<int> n{0};
  return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(++n) + "@example.com";
}

Account register_company(Server& s, const std::string& company) {
  Account a;
  a.email = unique_email("owner");
  a.password = "correct horse battery staple";
  Reply r = s.call("POST", "/auth/register", Json{{"email", a.email}, {"password", a.password}, {"companyName", company}});
  if (r.status != 201) throw std::runtime_error("register failed: " + r.body);
  a.token = r.json["token"];
  a.user_id = r.json["user"]["id"];
  a.tenant_id = r.json["tenant"]["id"];
  return a;
}

std::string login(Server& s, const std::string& email, const std::string& password) {
  Reply r = s.call("POST", "/auth/login", Json{{"email", email}, {"password", password}});
  if (r.status != 200) throw std::runtime_error("login failed: " + r.body);
  return r.json["token"];
}

Account add_member(Server& s, const Account& owner, const std::string& role) {
  Account a;
  a.email = unique_email(role);
  a.password = "member password 123";
  a.tenant_id = owner.tenant_id;
  Reply r = s.call("POST", "/members", Json{{"email", a.email}, {"password", a.password}, {"role", role}}, owner.token);
  if (r.status != 201) throw std::runtime_error("member creation failed: " + r.body);
  a.user_id = r.json["id"];
  a.token = login(s, a.email, a.password);
  return a;
}

std::optional<std::string> letter_token(const Server& s, const std::string& kind, const std::string& email) {
  std::string who;
  for (char c : email) {
    if (c == '@') who += "_at_";
    else who.push_back(c);
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(s.outbox())) {
    std::string name = e.path().filename().string();
    if (name.find("-" + kind + "-" + who + ".txt") != std::string::npos) names.push_back(name);
  }
  if (names.empty()) return std::nullopt;
  std::sort(names.begin(), names.end());
  std::ifstream in(s.outbox() + "/" + names.back());
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Token: ", 0) == 0) return line.substr(7);
  return std::nullopt;
}

int letter_count(const Server& s) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(s.outbox())) {
    (void)e;
    ++n;
  }
  return n;
}

std::string totp_now(const std::string& base32_secret, int steps) {
  auto key = base32_decode(base32_secret);
  if (!key) throw std::runtime_error("bad base32 secret");
  int64_t step = static_cast<int64_t>(totp_step(now_ms() / 1000)) + steps;
  return hotp(*key, static_cast<uint64_t>(step));
}

std::string new_uuid_text() { return ilvara::server::new_uuid(); }

}  // namespace ilvara::server::test
