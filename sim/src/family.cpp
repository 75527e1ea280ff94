/*
 * Groups sensor types into families by the second-to-last decimal digit, gives each family a
 * default version string, and decides which firmware file extensions it accepts.
 */
#include "family.h"

#include <string>

namespace quarn_sim {

Family familyOfType(int32_t sensorType) {
  const std::string text = std::to_string(sensorType);
  // Single-digit types have no tens digit: 0 to 9 are unknown.
  if (text.size() < 2) return Family::Unknown;
  // 2720 gives "2720", whose second-to-last character is '2', so G3; 305 gives '0', so G2.
  switch (text[text.size() - 2]) {
  case '0': return Family::G2;
  case '2': return Family::G3;
  default: return Family::Unknown;
  }
}

const char* defaultVersion(Family family) {
  switch (family) {
  case Family::G2: return "2.4.1";
  case Family::G3: return "3.0.2";
  case Family::Unknown: break;
  }
  return "1.0.0";
}

bool acceptsFirmwarePath(Family family, std::string_view path) {
  const bool bin = path.ends_with(".bin");
  const bool frm = path.ends_with(".frm");
  switch (family) {
  case Family::G2: return bin;
  case Family::G3: return frm;
  case Family::Unknown: break;
  }
  return bin || frm;
}

}  // namespace quarn_sim
