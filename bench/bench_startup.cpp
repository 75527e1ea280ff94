// Start-up cost of the tolvane window against a bare wxWidgets program with
// one frame and one grid: each is started N times (alternating, same X
// server), and quits by itself at its first idle turn after showing the
// window. Prints the median wall time and peak RSS of each and their ratios.
//
// Usage: bench_startup [runs]   (default 10; starts its own Xvfb without DISPLAY)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zsdk/log.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Sample {
  double ms = 0;
  long maxRssKb = 0;
};

struct Program {
  const char* name;
  const char* path;
  const char* idleLine;
  std::vector<Sample> samples;
};

std::string format(const char* fmt, double a, double b = 0, double c = 0) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, fmt, a, b, c);
  return buffer;
}

// Starts Xvfb on a free display; returns its pid and sets DISPLAY.
pid_t startXvfb() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDERR_FILENO);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char number[32] = {};
  const ssize_t n = read(fds[0], number, sizeof number - 1);
  close(fds[0]);
  if (n <= 0) return -1;
  std::string display = ":" + std::string(number, static_cast<std::size_t>(n));
  display.erase(display.find_last_not_of("\n ") + 1);
  setenv("DISPLAY", display.c_str(), 1);
  return pid;
}

// Runs the program once; false when it did not reach its idle line and exit 0
// within 60 s.
bool runOnce(Program& program) {
  int out[2];
  if (pipe(out) != 0) return false;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDERR_FILENO);
    execl(program.path, program.path, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string output;
  char buffer[4096];
  const auto deadline = start + std::chrono::seconds(60);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                  output.find(program.idleLine) != std::string::npos;
  if (!ok) {
    zsdk::writeLine(std::string("bench_startup: ") + program.name + " failed; its output:\n" +
                    output);
    return false;
  }
  program.samples.push_back(
      {std::chrono::duration<double, std::milli>(end - start).count(), usage.ru_maxrss});
  return true;
}

template <class F>
double median(const std::vector<Sample>& samples, F value) {
  std::vector<double> values;
  for (const auto& s : samples) values.push_back(value(s));
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

  // The programs' environment: the simulator as sensor library, a private
  // home folder, and the quit-when-idle switch.
  const std::string simDir = BENCH_QUARN_SIM_DIR;
  const char* oldPath = std::getenv("LD_LIBRARY_PATH");
  const std::string path =
      simDir + (oldPath != nullptr && *oldPath ? ":" + std::string(oldPath) : "");
  setenv("LD_LIBRARY_PATH", path.c_str(), 1);
  char home[] = "/tmp/tolvane-bench-home-XXXXXX";
  if (mkdtemp(home) == nullptr) return 1;
  setenv("HOME", home, 1);
  setenv("TOLVANE_EXIT_WHEN_IDLE", "1", 1);

  pid_t xvfb = -1;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    xvfb = startXvfb();
    if (xvfb < 0) {
      zsdk::writeLine("bench_startup: no DISPLAY and Xvfb could not be started");
      return 1;
    }
  }

  Program tolvane{"tolvane", BENCH_TOLVANE_EXE, "Tolvane idle after start-up\n", {}};
  Program bare{"bare_wx_grid", BENCH_BARE_WX_GRID_EXE, "bare grid idle after start-up\n", {}};

  bool ok = runOnce(tolvane) && runOnce(bare);  // warm-up: file caches, fonts
  tolvane.samples.clear();
  bare.samples.clear();
  for (int i = 0; ok && i < runs; ++i) {
    // Alternate the order so drift in the machine's load hits both alike.
    ok = i % 2 == 0 ? (runOnce(tolvane) && runOnce(bare)) : (runOnce(bare) && runOnce(tolvane));
  }

  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  if (!ok) return 1;

  const auto ms = [](const Sample& s) { return s.ms; };
  const auto rssMb = [](const Sample& s) { return static_cast<double>(s.maxRssKb) / 1024.0; };
  zsdk::writeLine("bench_startup: " + std::to_string(runs) +
                  " runs each, start to exit at the first idle turn after the window shows");
  for (const Program* p : {&tolvane, &bare}) {
    zsdk::writeLine(std::string("  ") + p->name + ": " +
                    format("median %.1f ms, peak RSS median %.1f MB", median(p->samples, ms),
                           median(p->samples, rssMb)));
  }
  const double timeRatio = median(tolvane.samples, ms) / median(bare.samples, ms);
  const double rssRatio = median(tolvane.samples, rssMb) / median(bare.samples, rssMb);
  zsdk::writeLine(format("  ratio tolvane/bare: time %.2fx, peak RSS %.2fx (goal <= 1.2x)",
                         timeRatio, rssRatio));
  zsdk::writeLine(std::string("  goal ") +
                  (timeRatio <= 1.2 && rssRatio <= 1.2 ? "met" : "NOT met"));
  return 0;
}
