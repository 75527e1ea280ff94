// Lets files grow to a few bytes only while it lives, so a write fails
// half-way with EFBIG, as on a full disk. The limit is the process's.
#pragma once

#include <sys/resource.h>

#include <csignal>

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes = 1) {
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    // Otherwise the write past the limit ends the process.
    m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = m_saved;
    tiny.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_savedHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit m_saved{};
  void (*m_savedHandler)(int) = SIG_DFL;
};
