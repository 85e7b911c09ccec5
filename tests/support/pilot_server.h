// The pilot service (ilvara-server) as a child process for C++ tests and benchmarks: started on a free
// loopback port ("--port 0") with a data directory, ready once it printed its "listening on" line, stopped
// with SIGTERM (or killed with SIGKILL to test durability). Nothing here speaks HTTP.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace ilvara::test {

class PilotServer {
 public:
  // `data_dir` empty: a fresh temporary directory, removed when the object goes. Starts at once.
  PilotServer(std::string binary, std::vector<std::string> extra_args = {}, std::string data_dir = "");
  ~PilotServer();
  PilotServer(const PilotServer&) = delete;
  PilotServer& operator=(const PilotServer&) = delete;

  void start();  // again, on the same data directory; throws std::runtime_error with the output if it fails
  void stop();   // SIGTERM and wait (SIGKILL after 5 s)
  void kill9();  // SIGKILL and wait

  int port() const { return port_; }
  const std::string& data_dir() const { return dir_; }
  pid_t pid() const { return pid_; }  // -1 when not running

 private:
  std::string binary_;
  std::vector<std::string> args_;
  std::string dir_;
  bool own_dir_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A run that is expected to end by itself (a refused start): the exit status and everything the process
// wrote to stdout and stderr.
struct PilotExit {
  int exit_code = -1;  // -1 when it was still running at the deadline (then it is killed)
  std::string output;
};
PilotExit run_pilot_to_exit(const std::string& binary, const std::vector<std::string>& args,
                            std::chrono::seconds deadline = std::chrono::seconds(20));

// A fresh directory under the system's temporary directory.
std::string make_temp_dir(const std::string& prefix);

}  // namespace ilvara::test
