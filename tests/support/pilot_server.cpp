/*
 * Runs the server binary as a child process and follows it through a pipe on its output. Both ways
 * of running it share spawn() and read_some(): PilotServer waits for the line that names the port
 * and then leaves the pipe to a background thread, while run_pilot_to_exit() collects output until
 * the child ends or time runs out. pid_ is the state that start(), stop() and kill9() share, with
 * -1 meaning there is no child to signal or reap.
 */
#include "pilot_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace ilvara::test {

namespace fs = std::filesystem;

namespace {

struct Child {
  pid_t pid;
  int out;  // read end of the child's stdout (and stderr when merged)
};

Child spawn(const std::vector<std::string>& argv, bool merge_stderr) {
  int out[2];
  // Close-on-exec keeps the pipe's own descriptors out of the new program; the dup2 copies don't
  // inherit the flag, so stdout stays open.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out[1], 1);
    if (merge_stderr) dup2(out[1], 2);
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    execv(cargv[0], cargv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // test process.
    _exit(127);
  }
  // While the parent held a write end, read() would never report the end of the output.
  close(out[1]);
  return {pid, out[0]};
}

// Reads what is there within `ms`; false at the end of the output.
bool read_some(int fd, std::string& text, int ms) {
  pollfd p{fd, POLLIN, 0};
  // A timeout also returns true, so callers need a deadline of their own.
  if (poll(&p, 1, ms) <= 0) return true;
  char buf[512];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  text.append(buf, static_cast<size_t>(n));
  return true;
}

}  // namespace

std::string make_temp_dir(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

PilotServer::PilotServer(std::string binary, std::vector<std::string> extra_args, std::string data_dir)
    : binary_(std::move(binary)), args_(std::move(extra_args)) {
  if (data_dir.empty()) {
    dir_ = make_temp_dir("ilvara-server-test");
    own_dir_ = true;
  } else {
    dir_ = std::move(data_dir);
  }
  start();
}

PilotServer::~PilotServer() {
  stop();
  if (own_dir_) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

void PilotServer::start() {
  std::vector<std::string> argv = {binary_, "--port", "0", "--data-dir", dir_};
  argv.insert(argv.end(), args_.begin(), args_.end());
  Child child = spawn(argv, false);
  pid_ = child.pid;
  port_ = 0;
  std::string text;
  const std::string marker = "listening on http://127.0.0.1:";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && port_ == 0) {
    if (!read_some(child.out, text, 200)) break;
    auto at = text.find(marker);
    // Waiting for the newline avoids a cut-off number, such as 43 when a read ends inside 43127.
    if (at != std::string::npos && text.find('\n', at) != std::string::npos)
      port_ = std::atoi(text.c_str() + at + marker.size());
  }
  // Keep reading stdout in the background so the server never blocks on a full pipe.
  int fd = child.out;
  // The thread holds only its copy of fd, so it may outlive the object; it ends once the pipe's
  // writers are gone.
  std::thread([fd] {
    char buf[512];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
  }).detach();
  if (port_ <= 0) {
    kill9();
    throw std::runtime_error("ilvara-server did not start: " + text);
  }
}

void PilotServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // Makes a later stop() or kill9() a no-op, since the system may reuse a reaped pid.
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill9();
}

void PilotServer::kill9() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

PilotExit run_pilot_to_exit(const std::string& binary, const std::vector<std::string>& args,
                            std::chrono::seconds limit) {
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child = spawn(argv, true);
  PilotExit result;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool open = true;
  while (std::chrono::steady_clock::now() < deadline) {
    if (open) open = read_some(child.out, result.output, 100);
    int status = 0;
    if (waitpid(child.pid, &status, open ? WNOHANG : 0) == child.pid) {
      while (open && (open = read_some(child.out, result.output, 0))) {
      }
      // A death by signal follows the shell's convention: SIGKILL (9) gives 137.
      result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      close(child.out);
      return result;
    }
  }
  ::kill(child.pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
  close(child.out);
  return result;
}

}  // namespace ilvara::test
