/*
 * Runs tolvane-cli as a child process with standard input on /dev/null, and its standard output
 * and standard error sent to files in a private temporary folder, then reads those files back.
 * cliEnvironment builds the child's environment from the test process's own environ plus the
 * test's entries. execList turns those strings and the arguments into the null-terminated pointer
 * arrays execve takes. CliProcess forks in its constructor; wait reaps the child once and collects
 * both files. The destructor reaps the child if wait was never called, then deletes the folder.
 * runCli starts a process and waits for it.
 */
#include "cli_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// This is the process's environment list, walked by cliEnvironment as the base the test's entries
// change.
extern char** environ;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<std::string> cliEnvironment(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    // Entries without '=' are skipped. A name that appears twice keeps its later value.
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : env) {
    // An empty value removes the variable, so the child can never be given a variable set to the
    // empty text.
    if (value.empty()) {
      merged.erase(key);
    } else {
      merged[key] = value;
    }
  }
  std::vector<std::string> envText;
  // std::map yields the entries sorted by name.
  for (const auto& [key, value] : merged) envText.push_back(key + "=" + value);
  return envText;
}

std::vector<char*> execList(std::vector<std::string>& texts) {
  std::vector<char*> list;
  // data() gives a writable char* here. Each pointer stays valid only while its string is neither
  // changed nor moved.
  for (auto& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

CliProcess::CliProcess(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& program) {
  char pattern[] = "/tmp/tolvane-cli-run-XXXXXX";
  // mkdtemp fills in the XXXXXX in place and returns the folder's path.
  m_dir = mkdtemp(pattern);
  std::vector<std::string> envText = cliEnvironment(env);
  std::vector<std::string> argText{program};
  argText.insert(argText.end(), args.begin(), args.end());

  const std::string outPath = m_dir + "/out";
  const std::string errPath = m_dir + "/err";
  m_pid = fork();
  if (m_pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // As a script: standard input no terminal, also when the tests run from one.
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    const std::vector<char*> argv = execList(argText);
    const std::vector<char*> envp = execList(envText);
    // execve returns only on failure. _exit(127) then ends the child without running the exit
    // handlers and stream flushes copied from the test process by fork.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

CliProcess::~CliProcess() {
  if (m_pid > 0) wait();
  std::error_code ec;
  std::filesystem::remove_all(m_dir, ec);
}

std::string CliProcess::outSoFar() const { return readFile(m_dir + "/out"); }

CliResult CliProcess::wait() {
  CliResult result;
  int status = 0;
  // A child ended by a signal leaves status at -1, CliResult's default.
  if (m_pid > 0 && waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  // Setting m_pid to -1 stops a second wait, or the destructor, from waiting again.
  m_pid = -1;
  result.out = readFile(m_dir + "/out");
  result.err = readFile(m_dir + "/err");
  return result;
}

CliResult runCli(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::string& program) {
  CliProcess process(args, env, program);
  return process.wait();
}
