// Fuzz target: the simulator's scenario file, read by every _Open.
//
// The simulator is loaded with dlopen, as the binding loads it, and never
// linked. Each input becomes the scenario file of one _Open/_Close. What a
// bad file may do is fixed: one line on standard error that names the file,
// and _Open returns 100. A file that is accepted must hand out a sound ID
// array, and its first sensor is driven through registers, a firmware update
// and a short stream (scenario_sensor_driver.h), so that knob combinations
// that break polling or delivery show. Standard error is captured around
// _Open to check the first rule; sanitizer reports keep going to the real
// standard error.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <quarn_api.h>

#include "fuzz_support.h"
#include "scenario_sensor_driver.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOLVANE_FUZZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOLVANE_FUZZ_SANITIZED 1
#endif
#endif
#ifdef TOLVANE_FUZZ_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

using tolvane_fuzz::require;

// A scenario may make _Open sleep for up to INT_MAX ms on purpose; longer
// delays than this are skipped rather than reported as hangs.
constexpr std::int64_t kMaxDelayMs = 20;

struct Library {
  quarn_Open_fn* open = nullptr;
  quarn_Close_fn* close = nullptr;
  quarn_GetCameraID_fn* cameraId = nullptr;
};

Library g_lib;

template <typename Fn>
Fn* symbol(void* handle, const char* name) {
  void* address = dlsym(handle, name);
  if (address == nullptr) {
    std::fprintf(stderr, "fuzz_scenario_file: libquarn.so lacks %s\n", name);
    std::exit(1);
  }
  return reinterpret_cast<Fn*>(address);
}

// Redirects file descriptor 2 into an in-memory file for the length of a call.
class StderrCapture {
 public:
  StderrCapture() {
    m_saved = ::dup(2);
    m_file = ::memfd_create("tolvane-fuzz-stderr", MFD_CLOEXEC);
    require(m_saved >= 0 && m_file >= 0, "cannot set up the standard error capture");
#ifdef TOLVANE_FUZZ_SANITIZED
    // Reports of a fault inside the call must not vanish into the capture.
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(m_saved)));
#endif
  }

  void start() {
    std::fflush(stderr);
    // The descriptor's offset is shared with fd 2: rewind it as well.
    require(::ftruncate(m_file, 0) == 0 && ::lseek(m_file, 0, SEEK_SET) == 0,
            "cannot empty the standard error capture");
    require(::dup2(m_file, 2) == 2, "cannot redirect standard error");
  }

  std::string stop() {
    std::fflush(stderr);
    require(::dup2(m_saved, 2) == 2, "cannot restore standard error");
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(m_file, buffer, sizeof buffer, at);
      require(n >= 0, "cannot read the standard error capture");
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    return text;
  }

 private:
  int m_saved = -1;
  int m_file = -1;
};

StderrCapture& capture() {
  static StderrCapture instance;
  return instance;
}

tolvane_fuzz::ScratchFile& scratch() {
  static tolvane_fuzz::ScratchFile file(".json");
  return file;
}

nlohmann::json parse(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
}

// True for a valid scenario whose "open.delayMs" exceeds kMaxDelayMs. Only
// inputs that can spell the key (directly or through an escape) are parsed.
bool sleepsTooLong(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find("delayMs") == std::string_view::npos && text.find('\\') == std::string_view::npos)
    return false;
  const auto j = parse(data, size);
  if (!j.is_object()) return false;
  const auto open = j.find("open");
  if (open == j.end() || !open->is_object()) return false;
  const auto delay = open->find("delayMs");
  if (delay == open->end()) return false;
  if (delay->is_number_unsigned()) return delay->get<std::uint64_t>() > kMaxDelayMs;
  if (delay->is_number_integer()) return delay->get<std::int64_t>() > kMaxDelayMs;
  return false;
}

void checkErrorLine(const std::string& text, int status) {
  require(status == 100, "_Open wrote an error line but did not return 100", text);
  require(text.back() == '\n', "the error line on standard error is not ended", text);
  require(text.find('"' + scratch().path() + '"') != std::string::npos,
          "the error line does not name the scenario file", text);
  const bool plain = std::none_of(text.begin(), text.end() - 1, [](char c) {
    return static_cast<unsigned char>(c) < 0x20;
  });
  require(plain, "the error line holds raw control characters", text);
}

void checkFleet(std::int32_t count, char** ids) {
  require(count >= 0, "_Open reported a negative sensor count");
  if (count == 0) return;
  require(ids != nullptr, "_Open reported sensors but no ID array");
  for (std::int32_t i = 0; i < count; ++i) {
    require(ids[i] != nullptr, "an entry of the ID array is null");
    const char* text = nullptr;
    require(g_lib.cameraId(i, &text) == 0 && text != nullptr, "_GetCameraID refused an index");
    require(std::strcmp(text, ids[i]) == 0, "_GetCameraID and the ID array disagree");
  }
  const char* beyond = nullptr;
  require(g_lib.cameraId(count, &beyond) != 0, "_GetCameraID accepted the index past the end");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  void* handle = dlopen("libquarn.so", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "fuzz_scenario_file: cannot load libquarn.so: %s\n", dlerror());
    std::exit(1);
  }
  g_lib.open = symbol<quarn_Open_fn>(handle, "_Open");
  g_lib.close = symbol<quarn_Close_fn>(handle, "_Close");
  g_lib.cameraId = symbol<quarn_GetCameraID_fn>(handle, "_GetCameraID");
  tolvane_fuzz::loadSensorDriver(handle);
  unsetenv("QUARN_SIM_TRACE");  // no trace file growing with every input
  setenv("QUARN_SIM_SCENARIO", scratch().path().c_str(), 1);
  capture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (sleepsTooLong(data, size)) return -1;  // not kept in the corpus
  scratch().write(data, size);

  std::int32_t count = 0;
  char** ids = nullptr;
  capture().start();
  const int status = g_lib.open(&count, &ids, 1000);
  const std::string errors = capture().stop();

  const auto lines = std::count(errors.begin(), errors.end(), '\n');
  require(lines <= 1 && (lines == 1 || errors.empty()),
          "_Open wrote more than one line on standard error", errors);
  if (lines == 1) checkErrorLine(errors, status);
  // A scenario's "open.fail" may fail _Open silently, with any status.
  if (status == 0) checkFleet(count, ids);
  if (status == 0 && count > 0)
    tolvane_fuzz::driveSensor(ids[0], tolvane_fuzz::expectationsOf(parse(data, size)));
  g_lib.close();
  return 0;
}
