/*
 * Computes SHA-256 digests with OpenSSL's EVP interface, either over bytes in memory or over a
 * file read in 64 KiB chunks. Both return lower-case hex through one shared finishing helper. It
 * also reads a file's stat identity without reading its contents: device, inode, size, and
 * modification and change times in nanoseconds.
 */
#include "file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <new>

namespace tolvane {

namespace {

using Context = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

// Each byte becomes two hex digits, high nibble first; for example, byte 0xA7 gives "a7", so a
// 32-byte SHA-256 gives 64 characters. There is no value when finishing the digest fails.
std::optional<std::string> finalHex(EVP_MD_CTX* context) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace

// Any failed EVP call here surfaces as std::bad_alloc, so callers get either a digest or an
// exception, never an empty result.
std::string textSha256(std::string_view text) {
  const Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1) {
    throw std::bad_alloc();
  }
  auto hex = finalHex(context.get());
  if (!hex) throw std::bad_alloc();
  return *hex;
}

std::optional<std::string> fileSha256(const std::string& path) {
  // O_NONBLOCK: a FIFO planted at the path must not block the run.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on every return path below.
  const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  struct stat info {};
  // The check is made on the opened descriptor, so the file tested is the file that gets read. A
  // FIFO, directory or other non-regular file gives no value.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;

  const Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::array<unsigned char, 64 * 1024> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) {
      return std::nullopt;
    }
  }
  return finalHex(context.get());
}

std::optional<FileStamp> fileStamp(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Seconds and nanoseconds are folded into one count; for example, 2 s and 5 ns give 2000000005.
  // stat follows a symbolic link, so the stamp describes the link's target.
  auto ns = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; };
  return FileStamp{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino),
                   static_cast<long long>(info.st_size), ns(info.st_mtim), ns(info.st_ctim)};
}

}  // namespace tolvane
