// Sensor families and the firmware file extensions they accept.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarn_sim {

enum class Family { Unknown, G2, G3 };

// By the tens digit of the sensor type, read as the digit before the last of
// its decimal text: '0' is G2 (305, 2700), '2' is G3 (2720), else unknown.
Family familyOfType(int32_t sensorType);

// The version a sensor of that family runs when nothing else is said.
const char* defaultVersion(Family family);

// G2 takes ".bin", G3 ".frm"; a sensor of unknown family takes both.
bool acceptsFirmwarePath(Family family, std::string_view path);

}  // namespace quarn_sim
