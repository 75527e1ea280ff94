// Standard output of the window tests, line by line.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// Captures standard output from construction until lines() is called.
class CapturedStdout {
 public:
  CapturedStdout() { ::testing::internal::CaptureStdout(); }
  ~CapturedStdout() {
    if (!m_taken) ::testing::internal::GetCapturedStdout();
  }
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

  // Every line written since construction; ends the capture.
  std::vector<std::string> lines() {
    m_taken = true;
    std::istringstream text(::testing::internal::GetCapturedStdout());
    std::vector<std::string> result;
    for (std::string line; std::getline(text, line);) result.push_back(line);
    return result;
  }

  // The window's workflow lines: the binding's "[pyZsdk] " lines and the run
  // record's (version read back, report written), which come on their own
  // time, left out.
  std::vector<std::string> windowLines() { return windowLinesOf(lines()); }
  static std::vector<std::string> windowLinesOf(std::vector<std::string> all) {
    static const char* const kOthers[] = {"[pyZsdk] ", "Run report: ", "Firmware of sensor ",
                                          "WARNING: firmware version of sensor ",
                                          "ERROR: couldn't write the run report"};
    std::vector<std::string> result;
    for (auto& line : all) {
      const bool other = std::any_of(std::begin(kOthers), std::end(kOthers),
                                     [&](const char* prefix) { return line.rfind(prefix, 0) == 0; });
      if (!other) result.push_back(std::move(line));
    }
    return result;
  }

 private:
  bool m_taken = false;
};

inline int countOf(const std::vector<std::string>& lines, const std::string& wanted) {
  int count = 0;
  for (const auto& line : lines) count += line == wanted ? 1 : 0;
  return count;
}
