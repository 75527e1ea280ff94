// Calls into Python from the library's threads, safely around interpreter exit.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace zsdk::python {

namespace py = pybind11;

// The door every foreign thread passes before it takes the interpreter lock.
// At interpreter exit it closes: threads already inside finish, later ones
// turn back without touching Python, so no library thread waits for an
// interpreter lock that will never come back.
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
  // Called with the interpreter lock held; lets it go while threads inside
  // finish (they may be waiting for it).
  void close();

 private:
  std::atomic<bool> m_closed{false};
  std::atomic<int> m_inside{0};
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

// Exceptions raised by Python callbacks, counted per kind; the first of each
// kind is written as a binding line. Called with the interpreter lock held.
void reportCallbackError(CallbackKind kind, py::error_already_set& error);
std::uint64_t callbackErrorCount(CallbackKind kind);

// Calls `callable` with `args` from a library thread: through the gate, with
// the interpreter lock taken; an exception is reported, never raised.
template <class... Args>
void callFromLibrary(CallbackKind kind, const PyRef& callable, Args&&... args) {
  GatePass pass;
  if (!pass) return;
  LibraryThreadGil gil;
  try {
    callable.get()(std::forward<Args>(args)...);
  } catch (py::error_already_set& error) {
    reportCallbackError(kind, error);
  }
}

}  // namespace zsdk::python
