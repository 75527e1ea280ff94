#include "zsdk/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "log_text.h"

namespace zsdk {

namespace {

// Never destroyed: polling threads may still log while the process exits.
std::mutex& outputMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::atomic<LineOutput> g_output{LineOutput::StandardOutput};

}  // namespace

void setLineOutput(LineOutput output) { g_output.store(output); }

void writeLine(std::string_view line) {
  // Lines carry outside texts (sensor IDs, paths, versions, exception texts):
  // with their control characters escaped, none can end its line early or
  // forge one of its own.
  std::string whole = escapeControlCharacters(line);
  whole.push_back('\n');
  const LineOutput output = g_output.load();
  if (output == LineOutput::Discard) return;
  std::FILE* stream = output == LineOutput::StandardError ? stderr : stdout;
  std::lock_guard lock(outputMutex());
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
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
