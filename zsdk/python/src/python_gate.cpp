#include "python_gate.h"

#include <array>
#include <chrono>
#include <thread>

#include "zsdk/log.h"

namespace zsdk::python {

PythonGate& gate() {
  // Never destroyed: library threads may knock after static destruction.
  static auto* instance = new PythonGate;
  return *instance;
}

void PythonGate::close() {
  m_closed.store(true);
  py::gil_scoped_release release;
  while (m_inside.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

namespace {

// The interpreter state a library thread keeps; dropped when the thread ends,
// unless the interpreter is going or gone by then.
struct KeptThreadState {
  bool kept = false;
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

LibraryThreadGil::LibraryThreadGil() {
  thread_local KeptThreadState kept;
  if (!kept.kept && PyGILState_Check() == 0) {
    // One count more than the deliveries' own, so that the state outlives them.
    PyGILState_Ensure();
    PyEval_SaveThread();
    kept.kept = true;
  }
  m_state = PyGILState_Ensure();
}

LibraryThreadGil::~LibraryThreadGil() { PyGILState_Release(m_state); }

PyRef::~PyRef() {
  GatePass pass;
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

void reportCallbackError(CallbackKind kind, py::error_already_set& error) {
  const auto previous = errorCounts().counts[static_cast<int>(kind)].fetch_add(1);
  if (previous != 0 || kind == CallbackKind::LineSink) return;  // a failing sink cannot log
  std::string what;
  try {
    what = py::str(error.type().attr("__name__")).cast<std::string>() + ": " +
           py::str(error.value()).cast<std::string>();
  } catch (const py::error_already_set&) {
    what = "an exception";
  }
  const std::string text = std::string("Python ") + callbackKindName(kind) + " raised " + what +
                           " (further ones are only counted)";
  // The line sink may be Python too: it must be free to take the lock.
  py::gil_scoped_release release;
  zsdk::log(text);
}

std::uint64_t callbackErrorCount(CallbackKind kind) {
  return errorCounts().counts[static_cast<int>(kind)].load();
}

}  // namespace zsdk::python
