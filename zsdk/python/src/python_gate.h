// Calls into Python from the library's threads, and waits for the library,
// safely around interpreter exit and Ctrl+C.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace zsdk::python {

namespace py = pybind11;

// The door every thread passes before it takes the interpreter lock from
// C++. At interpreter exit (atexit, before Python marks itself finalizing) it
// closes: threads already inside finish, later ones turn back without
// touching Python. A thread that Python would end with pthread_exit on its way
// back in (a daemon thread) must never try, or the unwinding through our
// frames aborts the process.
class PythonGate {
 public:
  // False once closed; otherwise the caller is inside until leave().
  bool enter() noexcept {
    m_inside.fetch_add(1);
    if (m_closed.load()) {
      m_inside.fetch_sub(1);
      return false;
    }
    return true;
  }
  void leave() noexcept { m_inside.fetch_sub(1); }
  bool closed() const noexcept { return m_closed.load(); }
  // True on the thread that closed the gate (it finalizes the interpreter,
  // and Python never ends it).
  bool closedByThisThread() const noexcept;
  // Called with the interpreter lock held; lets it go while threads inside
  // finish (they may be waiting for it).
  void close();

 private:
  std::atomic<bool> m_closed{false};
  std::atomic<int> m_inside{0};
  std::atomic<unsigned long> m_closer{0};
};

PythonGate& gate();

// One pass through the gate; `entered` says whether it opened.
class GatePass {
 public:
  GatePass() noexcept : m_entered(gate().enter()) {}
  ~GatePass() {
    if (m_entered) gate().leave();
  }
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;
  explicit operator bool() const noexcept { return m_entered; }

 private:
  bool m_entered;
};

// Takes the interpreter lock back after a release, through the gate. After
// exit has begun, a thread other than the finalizing one stays here for good:
// the process is ending and Python would end the thread anyway, but by
// unwinding our frames.
void restoreThread(PyThreadState* state) noexcept;

// In place of py::gil_scoped_release for every call into the library.
class GilRelease {
 public:
  GilRelease() noexcept : m_state(PyEval_SaveThread()) {}
  ~GilRelease();
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* m_state;
};
using Release = py::call_guard<GilRelease>;

// The sensor library's status of this thread's latest call made through the
// module (a wait on another thread passes its status back).
int lastCallStatus() noexcept;
void setLastCallStatus(int status) noexcept;

// The sensor ID that the current call of the Pythonic layer is about, for the
// lines it writes (a wait on another thread takes it along).
void setCallSensor(std::optional<std::string> sensorId);
const std::optional<std::string>& callSensor() noexcept;

// True on a library thread while it runs a Python callback or listener.
bool inLibraryCallback() noexcept;

// Takes the interpreter lock on a thread that Python did not start (a
// delivery or polling thread). The thread's interpreter state is made once
// and kept until the thread ends: making and dropping one per delivery cost
// far more than the delivery itself.
class LibraryThreadGil {
 public:
  LibraryThreadGil();
  ~LibraryThreadGil();
  LibraryThreadGil(const LibraryThreadGil&) = delete;
  LibraryThreadGil& operator=(const LibraryThreadGil&) = delete;

 private:
  PyGILState_STATE m_state;
  bool m_outer;
};

// A Python object that C++ code on any thread may hold and drop: the last
// owner releases it with the interpreter lock taken, or, after the gate has
// closed, leaves it alone (the interpreter is going or gone).
class PyRef {
 public:
  explicit PyRef(py::object object) : m_object(std::move(object)) {}
  ~PyRef();
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  const py::object& get() const noexcept { return m_object; }

 private:
  py::object m_object;
};

// The kinds of Python callables the library's threads call.
enum class CallbackKind : int { RawImage, Line, Profile, Listener, LineSink, Count };
const char* callbackKindName(CallbackKind kind);

// A user's callable as the library's threads call it: refused unless
// callable, and with its own count of the exceptions it raised.
class PyCallback {
 public:
  // TypeError when `callable` cannot be called.
  PyCallback(py::object callable, CallbackKind kind);
  const py::object& get() const noexcept { return m_callable.get(); }
  CallbackKind kind() const noexcept { return m_kind; }
  // The file and first line of the callable's code ("<unknown>", 0 when it
  // has none, as for a builtin).
  const std::string& file() const noexcept { return m_file; }
  int line() const noexcept { return m_line; }
  // Hands an exception it raised to sys.unraisablehook, with its traceback:
  // the first few in full, then one at each tenfold count. Called with the
  // interpreter lock held.
  void report(py::error_already_set& error);

 private:
  PyRef m_callable;
  CallbackKind m_kind;
  std::string m_file;
  int m_line = 0;
  std::atomic<std::uint64_t> m_errors{0};
};

std::uint64_t callbackErrorCount(CallbackKind kind);

// Calls `callable` with `args` from a library thread: through the gate, with
// the interpreter lock taken; an exception is reported, never raised.
template <class... Args>
void callFromLibrary(const std::shared_ptr<PyCallback>& callable, Args&&... args) {
  GatePass pass;
  if (!pass) return;
  LibraryThreadGil gil;
  try {
    callable->get()(std::forward<Args>(args)...);
  } catch (py::error_already_set& error) {
    callable->report(error);
  }
}

// Called once at import: the thread that Python's signal handlers run on.
void rememberMainThread();

// Waits with the interpreter lock released, in slices: on the main thread
// each slice looks for signals, so Ctrl+C ends the wait (the KeyboardInterrupt
// is left set on the thread and the result is true; throw it once the lock is
// back). `done` is read under the caller's own lock.
bool waitInSlices(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                  const std::function<bool()>& done,
                  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Runs `work` (a call into the library that may wait for a delivery thread)
// on a thread of its own and waits for it in slices, so that Ctrl+C ends the
// wait while the call completes in the background. On a library thread (from
// a callback) it runs in place: the library lets a callback stop its own
// sensor, but not through another thread.
void runInterruptibly(const char* what, std::function<void()> work);

template <class Work>
auto waitForLibrary(const char* what, Work work) -> std::invoke_result_t<Work> {
  using Result = std::invoke_result_t<Work>;
  if constexpr (std::is_void_v<Result>) {
    runInterruptibly(what, std::move(work));
  } else {
    auto result = std::make_shared<std::optional<Result>>();
    runInterruptibly(what, [result, work = std::move(work)]() mutable { result->emplace(work()); });
    return std::move(**result);
  }
}

}  // namespace zsdk::python
