/*
 * Orders version strings: parse splits each into numeric release parts and pre-release
 * identifiers, or rejects it. compareVersions compares the parts with missing ones counted as 0,
 * puts a pre-release before its release, then compares identifiers pair by pair and finally by
 * their number. Either string failing to parse gives no order at all.
 */
#include "version_order.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace tolvane {

namespace {

// Parsed form; the string_views point into the text passed to parse and must not outlive it.
struct Version {
  std::vector<std::uint64_t> parts;
  // Dot-separated identifiers after '-'; empty for a release.
  std::vector<std::string_view> preRelease;
};

// An empty string is not all digits, so an empty part or identifier never counts as numeric.
bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty pieces are kept: "1..2" gives "1", "", "2", and "" gives one empty piece, which parse then
// rejects.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

bool identifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Splits at the first '-': "2.5.0-rc1" gives parts {2, 5, 0} and pre-release {"rc1"}. A part too
// large for 64 bits fails in from_chars; "2.5.0-", "1." and "+build" suffixes fail on empty or
// disallowed characters.
std::optional<Version> parse(std::string_view text) {
  Version version;
  const auto dash = text.find('-');
  const std::string_view release = text.substr(0, dash);
  for (const auto part : split(release, '.')) {
    std::uint64_t value = 0;
    if (!allDigits(part)) return std::nullopt;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    version.parts.push_back(value);
  }
  if (dash != std::string_view::npos) {
    for (const auto id : split(text.substr(dash + 1), '.')) {
      if (id.empty() || !std::all_of(id.begin(), id.end(), identifierChar)) return std::nullopt;
      version.preRelease.push_back(id);
    }
  }
  return version;
}

// Numeric identifiers by value and before alphanumeric ones, which go by
// their characters as in semantic versioning: "rc10" sorts before "rc2",
// "rc.10" after "rc.2".
std::strong_ordering compareIdentifiers(std::string_view a, std::string_view b) {
  const bool numA = allDigits(a);
  const bool numB = allDigits(b);
  if (numA && numB) {
    // Digit strings compare without conversion, so values of any length work: a longer string is
    // larger ("10" after "9"), equal lengths go by characters.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // Numeric identifiers sort before alphanumeric ones: "1" before "alpha".
  if (numA != numB) return numA ? std::strong_ordering::less : std::strong_ordering::greater;
  // Byte order, so upper-case letters sort before lower-case.
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<std::strong_ordering> compareVersions(std::string_view a, std::string_view b) {
  const auto va = parse(a);
  const auto vb = parse(b);
  if (!va || !vb) return std::nullopt;
  // Missing parts count as 0, so "2.5" equals "2.5.0".
  const std::size_t n = std::max(va->parts.size(), vb->parts.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t pa = i < va->parts.size() ? va->parts[i] : 0;
    const std::uint64_t pb = i < vb->parts.size() ? vb->parts[i] : 0;
    if (pa != pb) return pa <=> pb;
  }
  // A pre-release comes before its release.
  if (va->preRelease.empty() != vb->preRelease.empty()) {
    // "2.5.0-rc1" sorts before "2.5.0".
    return va->preRelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const std::size_t m = std::min(va->preRelease.size(), vb->preRelease.size());
  for (std::size_t i = 0; i < m; ++i) {
    const auto order = compareIdentifiers(va->preRelease[i], vb->preRelease[i]);
    if (order != 0) return order;
  }
  // Equal up to the shorter list: more identifiers sort later, "rc.1" before "rc.1.1".
  return va->preRelease.size() <=> vb->preRelease.size();
}

}  // namespace tolvane
