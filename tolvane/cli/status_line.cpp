/*
 * Formats and draws the live status line. statusText joins the counts with timeLeft's estimate,
 * and fitToWidth cuts the result to the terminal. StatusLine::show redraws in place with a
 * carriage return and an erase-to-end code. It skips unchanged text and draws that come too soon
 * after the previous one. erase clears the row so other output can start on it.
 */
#include "cli/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "visible_text.h"

namespace tolvane::cli {

std::optional<std::chrono::seconds> timeLeft(std::size_t remaining, std::size_t endedSoFar,
                                             std::chrono::steady_clock::duration elapsed) {
  if (endedSoFar == 0) return std::nullopt;
  // Scales the elapsed time by remaining over ended and rounds to the nearest second. For example,
  // 90 s elapsed, 30 ended and 10 remaining give 30 s.
  const double seconds = std::chrono::duration<double>(elapsed).count() * static_cast<double>(remaining) /
                         static_cast<double>(endedSoFar);
  return std::chrono::seconds(static_cast<long long>(seconds + 0.5));
}

namespace {

std::string leftText(std::chrono::seconds left) {
  const long long s = left.count();
  if (s < 60) return "about " + std::to_string(s) + " s left";
  // Minutes round up, so 61 s reads "about 2 min left" and 3601 s reads "about 1 h 1 min left".
  const long long minutes = (s + 59) / 60;
  if (minutes < 60) return "about " + std::to_string(minutes) + " min left";
  return "about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min left";
}

}  // namespace

std::string statusText(const RunCounts& counts, std::optional<std::chrono::seconds> left,
                       const std::string& current) {
  std::string text = current.empty() ? "" : current + " | ";
  text += std::to_string(counts.ended) + " of " + std::to_string(counts.total) + " done, " +
          std::to_string(counts.flashing) + " under way, " + std::to_string(counts.failed) + " failed";
  if (counts.notTried > 0) text += ", " + std::to_string(counts.notTried) + " not tried";
  // The estimate is dropped once every sensor has ended.
  if (left && counts.ended < counts.total) text += ", " + leftText(*left);
  return text;
}

std::string fitToWidth(const std::string& text, std::size_t columns) {
  // The last column stays free: a character there moves some terminals'
  // cursor to the next row, and the line could no longer be erased.
  const std::size_t room = columns > 1 ? columns - 1 : 0;
  std::size_t bytes = 0;
  std::size_t used = 0;
  // Counts one column per UTF-8 lead byte and carries its continuation bytes (10xxxxxx) along with
  // it, so a cut never splits a character. With columns 0 or 1 the room is 0 and the result is
  // empty.
  while (bytes < text.size()) {
    std::size_t next = bytes + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    if (used + 1 > room) break;
    ++used;
    bytes = next;
  }
  return text.substr(0, bytes);
}

std::size_t StatusLine::columns() const {
  winsize size{};
  // Falls back to 80 columns when the size query fails or reports zero columns.
  if (ioctl(fileno(m_out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void StatusLine::show(const std::string& text) {
  const auto now = Clock::now();
  // Text that is already on screen is not drawn again. The interval check applies only after the
  // first draw, so the first text always appears. A text skipped for the interval is not kept; a
  // later call must bring it again.
  if (m_drawn && text == m_text) return;
  if (m_draws > 0 && now - m_lastDraw < m_minInterval) return;
  m_text = text;
  const std::string fitted = fitToWidth(visibleText(text), columns());
  // "\r" then the text, and "\033[K" clears what a longer earlier text left.
  std::fprintf(m_out, "\r%s\033[K", fitted.c_str());
  std::fflush(m_out);
  m_drawn = true;
  m_lastDraw = now;
  ++m_draws;
}

void StatusLine::erase() {
  // Nothing is written when the line is not on screen, so repeated erases, including the
  // destructor's, are harmless.
  if (!m_drawn) return;
  std::fputs("\r\033[K", m_out);
  std::fflush(m_out);
  m_drawn = false;
}

}  // namespace tolvane::cli
