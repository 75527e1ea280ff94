/*
 * Builds one trace line per library call and writes it to a trace file, standard output, or both.
 * configureTrace reads quarnlog.conf beside the running program and the QUARN_SIM_TRACE variable
 * into one process-wide TraceConfig, and the variable wins when it is non-empty; setStdoutLogging
 * sets a separate switch. TraceLine appends " key=value" pieces to a string, and emit takes the
 * shared mutex, appends the line to the file, which is opened anew per line, and prints it with a
 * "[quarn] " prefix when either standard output flag is set. A file that cannot be opened or
 * written is reported once on standard error, until a write to it succeeds again.
 */
#include "trace.h"

#include "regular_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

namespace quarn_sim {
namespace {

// Every field is read and written only under mutex, including by appendToFile and warnOnce, which
// run inside emit's lock.
struct TraceConfig {
  std::mutex mutex;
  std::string filePath;       // empty: no trace file
  bool stdoutSwitch = false;  // _SetQuarnApiLoggingEnabled
  bool stdoutConf = false;    // "stdout=1" in quarnlog.conf
  std::string warnedPath;     // the trace file already reported as unusable
};

// A function-local static built on first use, so an emit before configureTrace sees an empty path
// and both flags off, and writes nothing.
TraceConfig& config() {
  static TraceConfig c;
  return c;
}

std::string programDirectory() {
  char buffer[4096];
  // readlink adds no terminator, so the returned length builds the string. A failure or an empty
  // result gives an empty directory, and readConf then reads nothing.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<size_t>(n));
  const auto slash = path.rfind('/');
  // Example: "/opt/sim/bin/app" gives "/opt/sim/bin"; a path without a slash gives an empty
  // string.
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

struct ConfFile {
  std::string trace;
  bool stdoutLog = false;
};

// "quarnlog.conf": lines "trace=<path>" and "stdout=1"; '#' starts a comment line.
ConfFile readConf() {
  ConfFile conf;
  const auto dir = programDirectory();
  if (dir.empty()) return conf;
  // Absent, or no small regular file: nothing to configure.
  const FileRead file = readRegularFile(dir + "/quarnlog.conf", 64 * 1024);
  if (!file.ok) return conf;
  std::istringstream in(file.bytes);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // A later trace= line replaces an earlier one; the path is everything after the six-character
    // prefix, and an empty one means no trace file.
    if (line.starts_with("trace=")) conf.trace = line.substr(6);
    // The last stdout line wins; any other value, such as "stdout=yes", leaves the setting as it
    // was.
    if (line == "stdout=1") conf.stdoutLog = true;
    if (line == "stdout=0") conf.stdoutLog = false;
  }
  return conf;
}

// One line on standard error per unusable trace file, not one per call.
void warnOnce(TraceConfig& c, const std::string& problem) {
  // warnedPath holds the path last reported, so the same path stays silent until a successful
  // write clears it; another path after reconfiguration is reported afresh.
  if (c.warnedPath == c.filePath) return;
  c.warnedPath = c.filePath;
  // The path is quoted like traced texts, so control bytes in it appear as \xNN escapes.
  const std::string line = "quarn-sim: trace file " + quoteText(c.filePath.c_str()) + ": " + problem +
                           "; calls are not traced\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// Opened per line, so a file removed or truncated by a test starts afresh.
void appendToFile(TraceConfig& c, const std::string& line) {
  std::string problem;
  // openRegularForAppend fills problem on failure; on success the descriptor is closed on every
  // path below.
  const int fd = openRegularForAppend(c.filePath, problem);
  if (fd < 0) {
    warnOnce(c, problem);
    return;
  }
  for (size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    // An interrupted write is retried without advancing done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so ENOSPC's message is reported then; errno is used
      // only when write returned -1.
      warnOnce(c, std::string("cannot write to it: ") + std::strerror(n < 0 ? errno : ENOSPC));
      ::close(fd);
      return;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  c.warnedPath.clear();  // usable again: a later failure is news
}

}  // namespace

void configureTrace() {
  const ConfFile conf = readConf();
  const char* env = std::getenv("QUARN_SIM_TRACE");
  TraceConfig& c = config();
  std::lock_guard lock(c.mutex);
  // A non-empty QUARN_SIM_TRACE overrides the conf file's trace path, and an empty one falls back
  // to it. The conf file is read before locking, and stdoutSwitch is left alone, so an earlier
  // setStdoutLogging survives reconfiguration.
  c.filePath = env && *env ? std::string(env) : conf.trace;
  c.stdoutConf = conf.stdoutLog;
}

void setStdoutLogging(bool enabled) {
  TraceConfig& c = config();
  std::lock_guard lock(c.mutex);
  c.stdoutSwitch = enabled;
}

std::string quoteText(const char* value) {
  // A null pointer is written as bare null, while the text "null" keeps its quotes.
  if (!value) return "null";
  std::string out = "\"";
  for (const char* p = value; *p; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    // Example: a tab becomes \x09, a quote \x22 and byte 0xe9 \xe9; each escape is four
    // characters, so hex[5] holds it with its terminator.
    if (byte < 0x20 || byte >= 0x7f || byte == '"' || byte == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
  return out;
}

// The line starts with the function name; each builder call then appends one " key=value" in call
// order.
TraceLine::TraceLine(const char* function) : m_line(function) {}

TraceLine& TraceLine::text(const char* key, const char* value) {
  m_line += ' ';
  m_line += key;
  m_line += '=';
  m_line += quoteText(value);
  return *this;
}

TraceLine& TraceLine::integer(const char* key, long long value) {
  m_line += ' ';
  m_line += key;
  m_line += '=';
  m_line += std::to_string(value);
  return *this;
}

TraceLine& TraceLine::integerAt(const char* key, const int* value) {
  if (value) return integer(key, *value);
  // A null cell is written as key=null instead of being read.
  m_line += std::string(" ") + key + "=null";
  return *this;
}

TraceLine& TraceLine::real(const char* key, double value) {
  char number[64];
  // Nine significant digits are enough for any float from realAt to read back exactly; 0.1f prints
  // as 0.100000001.
  std::snprintf(number, sizeof number, "%.9g", value);
  m_line += ' ';
  m_line += key;
  m_line += '=';
  m_line += number;
  return *this;
}

TraceLine& TraceLine::realAt(const char* key, const float* value) {
  if (value) return real(key, static_cast<double>(*value));
  m_line += std::string(" ") + key + "=null";
  return *this;
}

TraceLine& TraceLine::callback(const char* key, bool set) {
  // Only whether a callback is set is traced, never its address.
  m_line += std::string(" ") + key + (set ? "=set" : "=null");
  return *this;
}

void TraceLine::emit() {
  TraceConfig& c = config();
  std::lock_guard lock(c.mutex);
  // Both outputs are written under the one mutex, so lines from concurrent emits do not interleave
  // in either output.
  if (!c.filePath.empty()) appendToFile(c, m_line + "\n");
  // Either flag turns on standard output, independently of the file, so a line may go to both.
  if (c.stdoutSwitch || c.stdoutConf) {
    const std::string line = "[quarn] " + m_line + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
}

}  // namespace quarn_sim
