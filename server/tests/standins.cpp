/*
 * Runs the Python peers as child processes and starts the service through a shell wrapper that
 * keeps its standard error. A StandIn's constructor returns only after the child has printed its
 * port, so url() and the control calls can be used at once. Control calls are plain HTTP to the
 * child and throw on any status but 200. The service takes the peers' addresses as arguments, so
 * the peers have to be running before a PeeredServer is built.
 */
#include "standins.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "net/http_client.h"

namespace ilvara::server::test {

namespace fs = std::filesystem;

namespace {
const fs::path kPeers = fs::path(__FILE__).parent_path() / ".." / ".." / "tests" / "peers";
}

StandIn::StandIn(const std::string& script) {
  int out[2];
  // Both ends close at exec; only the copy dup2 puts on descriptor 1 lives on in the child.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string path = (kPeers / script).string();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(out[1], 1);
    execlp("python3", "python3", path.c_str(), "--port", "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  // While the parent held a write end, read could not report end of file for a child that died
  // early.
  close(out[1]);
  std::string text;
  const std::string marker = "listening on http://127.0.0.1:";
  // A loaded machine starts Python slowly.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    auto at = text.find(marker);
    if (at != std::string::npos && text.find('\n', at) != std::string::npos)
      port_ = std::atoi(text.c_str() + at + marker.size());
  }
  close(out[0]);
  if (port_ == 0) {
    ::kill(pid_, SIGKILL);
    // Reaped here because the destructor does not run when the constructor throws.
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("stand-in " + script + " did not start: " + text);
  }
}

StandIn::~StandIn() {
  ::kill(pid_, SIGTERM);
  // Allows about 5 s (50 waits of 100 ms) for a normal exit before SIGKILL.
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

namespace {
Json control_call(int port, const std::string& method, const std::string& name, const std::string& body) {
  net::Request req{method, "http://127.0.0.1:" + std::to_string(port) + "/_control/" + name, {}, body};
  if (method == "POST") req.headers.emplace_back("Content-Type", "application/json");
  net::Limits limits;
  limits.allow_http = true;
  limits.total_ms = 30000;
  limits.max_bytes = 256 * 1024 * 1024;
  net::Answer r = net::fetch(req, limits);
  if (r.error != net::Error::none || r.status != 200) throw std::runtime_error("stand-in control " + name + " failed");
  return Json::parse(r.body);
}
}  // namespace

Json StandIn::control(const std::string& name, const Json& body) { return control_call(port_, "POST", name, body.dump()); }

Json StandIn::get(const std::string& name) { return control_call(port_, "GET", name, ""); }

PeeredServer::PeeredServer(std::vector<std::string> args) {
  const std::string dir = ilvara::test::make_temp_dir("ilvara-peered");
  wrapper_ = dir + "/serve.sh";
  log_ = dir + "/server.log";
  {
    std::ofstream w(wrapper_);
    // exec makes the server take over the shell's pid, so signals sent to the launched process
    // reach it.
    w << "#!/bin/sh\nexec '" << ILVARA_SERVER_BINARY << "' \"$@\" 2>>'" << log_ << "'\n";
  }
  ::chmod(wrapper_.c_str(), 0700);
  server_ = std::make_unique<Server>(std::move(args), dir + "/data", wrapper_);
}

PeeredServer::~PeeredServer() {
  // The server goes before the directory that holds its data and log.
  server_.reset();
  std::error_code ec;
  fs::remove_all(fs::path(wrapper_).parent_path(), ec);
}

std::string PeeredServer::log_text() const {
  std::ifstream in(log_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool eventually(const std::function<bool()>& done, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A last check, so a condition met during the final sleep still counts.
  return done();
}

}  // namespace ilvara::server::test
