/*
 * Holds the C++ side of the Python binding's threading: a process-wide gate that threads pass
 * before taking the interpreter lock, a lock release that records the library's status per thread,
 * a kept interpreter state for library threads, thinned reporting of callback exceptions, and
 * sliced waits that let the main thread see Ctrl+C. The gate's close() must run at interpreter
 * exit before finalization, after which restoreThread, PyRef and KeptThreadState stop touching
 * Python. rememberMainThread must run at import before any wait, since waitInSlices and
 * runInterruptibly compare the current thread against it.
 */
#include "python_gate.h"

#include <pythread.h>

#include <array>
#include <chrono>
#include <thread>

#include "zsdk/registry.h"
#include "zsdk/status.h"

namespace zsdk::python {

// Leaked on purpose: a function-local static object would be destroyed while library threads can
// still call enter().
PythonGate& gate() {
  // Never destroyed: library threads may knock after static destruction.
  static auto* instance = new PythonGate;
  return *instance;
}

bool PythonGate::closedByThisThread() const noexcept {
  return m_closed.load() && m_closer.load() == PyThread_get_thread_ident();
}

// The closer is stored before the flag, so any thread that sees the gate closed also sees which
// thread closed it.
void PythonGate::close() {
  m_closer.store(PyThread_get_thread_ident());
  m_closed.store(true);
  // Threads already inside may be blocked waiting for the interpreter lock, so it is released
  // while polling every millisecond and taken back before returning.
  PyThreadState* state = PyEval_SaveThread();
  while (m_inside.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  PyEval_RestoreThread(state);
}

void restoreThread(PyThreadState* state) noexcept {
  PythonGate& door = gate();
  if (door.enter()) {
    PyEval_RestoreThread(state);
    door.leave();
    return;
  }
  // Only the finalizing thread retakes the lock after closing; every other thread would be ended
  // by Python through our frames.
  if (door.closedByThisThread()) {
    PyEval_RestoreThread(state);
    return;
  }
  // A thread still in a call when exit began (a daemon thread): it never
  // comes back to Python, and the process ends around it.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

namespace {

thread_local int t_lastStatus = SUCCESS;
thread_local std::optional<std::string> t_callSensor;
thread_local int t_callbackDepth = 0;

}  // namespace

// The library's status is captured before the lock is retaken, so lastCallStatus() reports the
// call that ran inside this release.
GilRelease::~GilRelease() {
  t_lastStatus = zsdk::lastCallStatus();
  restoreThread(m_state);
}

int lastCallStatus() noexcept { return t_lastStatus; }
void setCallSensor(std::optional<std::string> sensorId) { t_callSensor = std::move(sensorId); }
const std::optional<std::string>& callSensor() noexcept { return t_callSensor; }
void setLastCallStatus(int status) noexcept { t_lastStatus = status; }
bool inLibraryCallback() noexcept { return t_callbackDepth > 0; }

namespace {

// The interpreter state a library thread keeps; dropped when the thread ends,
// unless the interpreter is going or gone by then.
struct KeptThreadState {
  bool kept = false;
  // Gives back the extra count taken when the state was created, which lets Python delete this
  // thread's state.
  ~KeptThreadState() {
    if (!kept) return;
    GatePass pass;
    if (!pass || !Py_IsInitialized()) return;
    PyThreadState* state = PyGILState_GetThisThreadState();
    if (state == nullptr) return;
    PyEval_RestoreThread(state);
    PyGILState_Release(PyGILState_LOCKED);  // the kept count: the state goes, and the lock
  }
};

}  // namespace

// m_outer is true only for the outermost acquisition on this thread; nested callbacks see a depth
// above zero.
LibraryThreadGil::LibraryThreadGil() : m_outer(t_callbackDepth == 0) {
  thread_local KeptThreadState kept;
  // Ensure followed by SaveThread leaves one count open, so each later Ensure/Release pair reuses
  // the same state instead of creating and deleting one per delivery.
  if (!kept.kept && PyGILState_Check() == 0) {
    // One count more than the deliveries' own, so that the state outlives them.
    PyGILState_Ensure();
    PyEval_SaveThread();
    kept.kept = true;
  }
  m_state = PyGILState_Ensure();
  ++t_callbackDepth;
}

LibraryThreadGil::~LibraryThreadGil() {
  --t_callbackDepth;
  PyGILState_Release(m_state);
}

PyRef::~PyRef() {
  GatePass pass;
  // Leaking the reference is preferred to a decref that could run against a finalized interpreter.
  if (!pass || !Py_IsInitialized()) {
    // The interpreter is going: dropping a reference now could touch freed state.
    m_object.release();
    return;
  }
  py::gil_scoped_acquire gil;
  m_object = py::object();
}

namespace {

struct ErrorCounts {
  std::array<std::atomic<std::uint64_t>, static_cast<int>(CallbackKind::Count)> counts{};
};

ErrorCounts& errorCounts() {
  static auto* counts = new ErrorCounts;
  return *counts;
}

// Exceptions of one callback shown in full before only every tenfold one is.
constexpr std::uint64_t kShownInFull = 5;

// Strips trailing zeros: 1000 becomes 1 (true), 20 becomes 2 (false), and 0 stays 0 (false).
bool isPowerOfTen(std::uint64_t n) {
  while (n >= 10 && n % 10 == 0) n /= 10;
  return n == 1;
}

// Where a callable's code starts, for messages that point at it.
std::pair<std::string, int> codeLocation(const py::object& callable) {
  py::object target = callable;
  // A bound method exposes __func__ and a functools.partial exposes func; the cap of four keeps a
  // self-referencing chain from looping forever.
  for (int unwrap = 0; unwrap < 4; ++unwrap) {  // bound methods, partials
    if (py::hasattr(target, "__func__")) {
      target = target.attr("__func__");
    } else if (py::hasattr(target, "func") && !py::hasattr(target, "__code__")) {
      target = target.attr("func");
    } else {
      break;
    }
  }
  py::object code;
  if (py::hasattr(target, "__code__")) {
    code = target.attr("__code__");
  } else {
    // A callable instance has no __code__ of its own, so its class's __call__ is used.
    py::object call = py::getattr(py::type::of(target), "__call__", py::none());
    if (!call.is_none() && py::hasattr(call, "__code__")) code = call.attr("__code__");
  }
  if (!code) return {"<unknown>", 0};
  return {py::str(code.attr("co_filename")).cast<std::string>(),
          code.attr("co_firstlineno").cast<int>()};
}

}  // namespace

const char* callbackKindName(CallbackKind kind) {
  switch (kind) {
    case CallbackKind::RawImage:
      return "raw image callback";
    case CallbackKind::Line:
      return "line callback";
    case CallbackKind::Profile:
      return "profile callback";
    case CallbackKind::Listener:
      return "firmware update progress listener";
    case CallbackKind::LineSink:
      return "line sink";
    case CallbackKind::Count:
      break;
  }
  return "callback";
}

namespace {

py::object checkedCallable(py::object callable, CallbackKind kind) {
  if (!PyCallable_Check(callable.ptr())) {
    throw py::type_error(std::string("the ") + callbackKindName(kind) +
                         " must be callable (or None), not " +
                         py::str(py::type::of(callable).attr("__name__")).cast<std::string>());
  }
  return callable;
}

}  // namespace

PyCallback::PyCallback(py::object callable, CallbackKind kind)
    : m_callable(checkedCallable(std::move(callable), kind)), m_kind(kind) {
  auto [file, line] = codeLocation(m_callable.get());
  m_file = std::move(file);
  m_line = line;
}

// The module-wide count always increases; the message is thinned per callable: with kShownInFull
// 5, exceptions 1 to 5 are shown, 6 to 9 are skipped, then 10, 100, 1000 are shown.
void PyCallback::report(py::error_already_set& error) {
  errorCounts().counts[static_cast<int>(m_kind)].fetch_add(1);
  const std::uint64_t n = m_errors.fetch_add(1) + 1;
  if (n > kShownInFull && !isPowerOfTen(n)) return;
  std::string context = std::string("in the zsdk ") + callbackKindName(m_kind);
  if (n > kShownInFull) {
    context += " (its exception " + std::to_string(n) + "; after the first " +
               std::to_string(kShownInFull) + " only every tenfold one is shown)";
  }
  // The exception is made current again because writing the unraisable message consumes the
  // current error.
  error.restore();
  _PyErr_WriteUnraisableMsg(context.c_str(), m_callable.get().ptr());
}

std::uint64_t callbackErrorCount(CallbackKind kind) {
  return errorCounts().counts[static_cast<int>(kind)].load();
}

namespace {

std::atomic<unsigned long> g_mainThread{0};

bool onMainThread() noexcept { return PyThread_get_thread_ident() == g_mainThread.load(); }

}  // namespace

void rememberMainThread() {
  g_mainThread.store(
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>());
}

bool waitInSlices(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                  const std::function<bool()>& done,
                  std::optional<std::chrono::steady_clock::time_point> deadline) {
  // The comparison uses the ident stored by rememberMainThread, so a wait before import has set it
  // never slices.
  const bool mainThread = onMainThread();  // only the main thread sees signals
  const auto slice = std::chrono::milliseconds(50);
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (deadline && now >= *deadline) return false;
    if (!mainThread) {
      if (deadline) {
        changed.wait_until(lock, *deadline);
      } else {
        changed.wait(lock);
      }
      continue;
    }
    // A deadline closer than one slice shortens it: with 20 ms left, the wait lasts 20 ms, not 50.
    auto until = now + slice;
    if (deadline && *deadline < until) until = *deadline;
    changed.wait_until(lock, until);
    if (done()) break;
    // The caller's mutex is dropped before the interpreter lock is taken, so a Python thread
    // holding that lock and waiting for this mutex cannot deadlock with us.
    lock.unlock();
    PyGILState_STATE state = PyGILState_Ensure();
    const bool interrupted = PyErr_CheckSignals() != 0;
    PyGILState_Release(state);  // the exception stays set on this thread
    lock.lock();
    if (interrupted) return true;
  }
  return false;
}

// On the main thread the work runs on a detached thread so that an interrupt can return while the
// library call keeps going.
void runInterruptibly(const char* what, std::function<void()> work) {
  if (!onMainThread() || inLibraryCallback()) {
    // No signal reaches this thread; and a callback may stop its own sensor
    // only from its own thread.
    GilRelease release;
    work();
    return;
  }
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    int status = 0;
    std::exception_ptr error;
  };
  // Shared ownership keeps the result slots alive for the worker after an interrupted caller has
  // already returned.
  auto shared = std::make_shared<Shared>();
  // The caller's sensor ID is copied into the worker's own thread-local, and its library status is
  // sent back through the shared state.
  std::thread([shared, work = std::move(work), sensorId = callSensor()] {
    setCallSensor(sensorId);
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    const int status = zsdk::lastCallStatus();
    {
      std::lock_guard lock(shared->mutex);
      shared->done = true;
      shared->status = status;
      shared->error = error;
    }
    shared->changed.notify_all();
  }).detach();
  bool interrupted = false;
  {
    GilRelease release;
    std::unique_lock lock(shared->mutex);
    interrupted = waitInSlices(lock, shared->changed, [&] { return shared->done; });
  }
  if (interrupted) {
    py::error_already_set error;
    // The note explains that the call continues in the background; it is only added when the
    // pending error is a BaseException.
    if (error.matches(PyExc_BaseException)) {
      error.value().attr("add_note")(
          std::string("zsdk: ") + what +
          " was interrupted and completes in the background. If it hung, a callback was "
          "probably waiting for a lock (or other resource) that this thread held around the "
          "call: release it before the call, or set a flag in the callback instead.");
    }
    throw error;
  }
  std::lock_guard lock(shared->mutex);
  // The worker's status becomes this thread's, so lastCallStatus() after the wait matches a call
  // made in place.
  setLastCallStatus(shared->status);
  if (shared->error) std::rethrow_exception(shared->error);
}

}  // namespace zsdk::python
