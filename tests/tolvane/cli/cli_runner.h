// Runs the built tolvane-cli as a user's shell would, with an environment of
// the test's choosing, and collects its output and exit status.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct CliResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

class CliProcess {
 public:
  // Starts tolvane-cli (or a copy of it at `program`) with `args`; `env`
  // entries are added to (or, with an empty value, removed from) the test's
  // own environment.
  CliProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             const std::string& program = TOLVANE_CLI);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  pid_t pid() const { return m_pid; }
  // Standard output so far.
  std::string outSoFar() const;
  CliResult wait();

 private:
  std::string m_dir;
  pid_t m_pid = -1;
};

CliResult runCli(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {},
                 const std::string& program = TOLVANE_CLI);

// The test's own environment with `env` applied as CliProcess applies it,
// as "NAME=value" entries.
std::vector<std::string> cliEnvironment(const std::map<std::string, std::string>& env);

// `texts` as exec's argument or environment list, ending in a null pointer;
// valid while `texts` lives unchanged.
std::vector<char*> execList(std::vector<std::string>& texts);
