/*
 * Maps a firmware file's extension to a sensor family, case-insensitively. It also decides whether
 * a firmware family and a sensor family may be paired; Unknown on either side fits anything.
 */
#include "firmware_file.h"

#include <algorithm>
#include <cctype>

namespace tolvane {

// Returns the last extension of the name after the final '/', ignoring leading dots. For example,
// "dir/a.tar.bin" gives ".bin", while ".hidden", "name" and "..." all give an empty view.
std::string_view fileExtension(std::string_view path) {
  const auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto firstNonDot = name.find_first_not_of('.');
  if (firstNonDot == std::string_view::npos) return {};
  name.remove_prefix(firstNonDot);
  const auto dot = name.find_last_of('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

std::optional<Family> firmwareFamily(std::string_view path) {
  std::string ext(fileExtension(path));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".bin") return G2;
  if (ext == ".frm") return G3;
  return std::nullopt;
}

std::string firmwareOpenedLine(Family family) {
  return family == G3 ? "Opened firmware for QVRxx2x series"
                      : "Opened firmware for QVRxx0x series";
}

bool familiesFit(Family firmware, Family sensor) {
  return firmware == sensor || firmware == Unknown || sensor == Unknown;
}

}  // namespace tolvane
