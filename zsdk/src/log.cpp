#include "zsdk/log.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "log_text.h"

namespace zsdk {

namespace {

// The sink and the lock that keeps lines whole. Never destroyed: polling
// threads may still log while the process exits.
struct Sink {
  LineSink write;
  LineSinkCalls calls;
};

struct Output {
  std::mutex mutex;
  std::shared_ptr<const Sink> sink;  // null: standard output; guarded by `mutex`
};

Output& output() {
  static auto* state = new Output;
  return *state;
}

// One write per line, so nothing else the process writes can land inside it.
void writeTo(std::FILE* stream, std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

// A throwing sink must not take the caller (often a library callback) down.
void callSink(const LineSink& sink, std::string_view line) noexcept {
  try {
    sink(line);
  } catch (...) {
  }
}

}  // namespace

void setLineSink(LineSink sink, LineSinkCalls calls) {
  std::shared_ptr<const Sink> next;
  if (sink) next = std::make_shared<const Sink>(Sink{std::move(sink), calls});
  Output& out = output();
  {
    std::lock_guard lock(out.mutex);
    out.sink.swap(next);
  }
  // `next` holds the previous sink: it dies outside the lock, so a sink whose
  // destructor waits for something (a Python object wanting its interpreter
  // lock) cannot stall every thread that logs.
}

void setLineOutput(LineOutput where) {
  switch (where) {
    case LineOutput::StandardOutput:
      setLineSink(nullptr);
      break;
    case LineOutput::StandardError:
      setLineSink([](std::string_view line) { writeTo(stderr, line); });
      break;
    case LineOutput::Discard:
      setLineSink([](std::string_view) {});
      break;
  }
}

void writeLine(std::string_view line) {
  // Lines carry outside texts (sensor IDs, paths, versions, exception texts):
  // with their control characters escaped, none can end its line early or
  // forge one of its own.
  const std::string whole = escapeControlCharacters(line);
  Output& out = output();
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(out.mutex);
    if (!out.sink) {
      writeTo(stdout, whole);
      return;
    }
    if (out.sink->calls == LineSinkCalls::OneAtATime) {
      callSink(out.sink->write, whole);
      return;
    }
    sink = out.sink;
  }
  // A concurrent sink runs outside the lock: it may take a lock of its own
  // (an interpreter lock) that another thread holds while it logs.
  callSink(sink->write, whole);
}

void log(std::string_view message) {
  static constexpr std::string_view kPrefix = "[pyZsdk] ";
  std::string line;
  line.reserve(kPrefix.size() + message.size());
  line.append(kPrefix);
  line.append(message);
  writeLine(line);
}

}  // namespace zsdk
