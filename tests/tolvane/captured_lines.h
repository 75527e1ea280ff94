// Standard output of the window tests, line by line.
#pragma once

#include <gtest/gtest.h>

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

  // The window's own lines: the binding's "[pyZsdk] " lines left out.
  std::vector<std::string> windowLines() {
    std::vector<std::string> result;
    for (auto& line : lines()) {
      if (line.rfind("[pyZsdk] ", 0) != 0) result.push_back(std::move(line));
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
