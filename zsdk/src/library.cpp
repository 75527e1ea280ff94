// Loading the sensor library and resolving its functions.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "quarn_library.h"
#include "zsdk/log.h"
#include "zsdk/registry.h"

namespace zsdk {

namespace {

#if defined(_WIN32)
constexpr const char* kLibraryName = "Quarn.dll";
#elif defined(__APPLE__)
constexpr const char* kLibraryName = "libquarn.dylib";
#elif defined(__linux__)
constexpr const char* kLibraryName = "libquarn.so";
#else
constexpr const char* kLibraryName = "Quarn.dll";
#endif

#if defined(__linux__)
constexpr int kLoadMode = RTLD_LAZY | RTLD_GLOBAL;
#else
constexpr int kLoadMode = RTLD_LAZY;
#endif

// Owns the loaded sensor library and its resolved functions. The library is
// never unloaded: its own threads may still be running callbacks into the
// binding while the process exits.
class QuarnLibrary {
 public:
  QuarnLibrary() {
    // By bare name, so the platform's ordinary library search finds it.
    m_handle = ::dlopen(kLibraryName, kLoadMode);
    if (m_handle == nullptr) {
      // The reason goes to standard error; standard output keeps its one line.
      if (const char* reason = ::dlerror()) std::fprintf(stderr, "%s\n", reason);
      log(std::string("Library load error: failed to load ") + kLibraryName);
      return;
    }
#define ZSDK_RESOLVE(name, args) \
  m_functions.name = reinterpret_cast<quarn_##name##_fn*>(::dlsym(m_handle, "_" #name));
    QUARN_API_FUNCTIONS(ZSDK_RESOLVE)
#undef ZSDK_RESOLVE
    log(std::string("Library loaded: ") + kLibraryName);
  }

  QuarnLibrary(const QuarnLibrary&) = delete;
  QuarnLibrary& operator=(const QuarnLibrary&) = delete;
  ~QuarnLibrary() = default;  // deliberately no dlclose, see above

  void* handle() const noexcept { return m_handle; }
  const detail::QuarnFunctions& functions() const noexcept { return m_functions; }

 private:
  void* m_handle = nullptr;
  detail::QuarnFunctions m_functions;
};

const QuarnLibrary& library() {
  // Thread-safe one-time load. Never destroyed, so threads that outlive
  // static destruction (polling threads being joined at exit) can still call.
  static const auto* instance = new QuarnLibrary;
  return *instance;
}

}  // namespace

namespace detail {

const QuarnFunctions& functions() { return library().functions(); }

thread_local int t_lastCallStatus = SUCCESS;

void reportMissingFunction(const char* symbol) {
  log(std::string("Library function ") + symbol + " is missing");
}

}  // namespace detail

void initialize() { (void)library(); }

int lastCallStatus() { return detail::t_lastCallStatus; }

const std::string& library_name() {
  // Never destroyed, like the library itself: discover() may still need it
  // on another thread while the process exits.
  static const auto* name = new std::string(kLibraryName);
  return *name;
}

void* zsdk_lib() { return library().handle(); }

}  // namespace zsdk
