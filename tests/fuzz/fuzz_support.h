// Helpers shared by the fuzz targets: a scratch file that each input is
// written to, and a check that ends the run the way a sanitizer report does.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tolvane_fuzz {

// A fuzz target's finding: says what broke and aborts, so libFuzzer keeps the
// input as a crash and the corpus driver's test fails.
// `detail`, when given, follows on a line of its own, bytes outside printable
// ASCII written as \xNN.
[[noreturn]] inline void broken(const char* what, std::string_view detail = {}) {
  std::string line = std::string("fuzz check failed: ") + what + "\n";
  if (!detail.empty()) {
    for (const char c : detail) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && byte < 0x7f && c != '\\') {
        line += c;
      } else {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        line += escaped;
      }
    }
    line += "\n";
  }
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  std::abort();
}

inline void require(bool condition, const char* what, std::string_view detail = {}) {
  if (!condition) broken(what, detail);
}

// One file per process, rewritten with every input and removed at exit.
class ScratchFile {
 public:
  explicit ScratchFile(const char* suffix) {
    const char* dir = std::getenv("TMPDIR");
    m_path = std::string(dir && *dir ? dir : "/tmp") + "/tolvane-fuzz-XXXXXX" + suffix;
    const int fd = mkstemps(m_path.data(), static_cast<int>(std::char_traits<char>::length(suffix)));
    require(fd >= 0, "cannot create the scratch file");
    ::close(fd);
  }
  ~ScratchFile() { ::unlink(m_path.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return m_path; }

  void write(const std::uint8_t* data, std::size_t size) const {
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    require(fd >= 0, "cannot open the scratch file");
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd, data + done, size - done);
      require(n > 0, "cannot write the scratch file");
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }

 private:
  std::string m_path;
};

}  // namespace tolvane_fuzz
