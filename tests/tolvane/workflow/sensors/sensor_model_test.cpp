// Model text and family from the "sensor_type" register.
#include "sensor_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace tolvane {
namespace {

TEST(SensorModelTest, TypeGivesTextAndFamily) {
  const struct {
    std::optional<std::int32_t> type;
    const char* text;
    bool translatable;
    Family family;
  } cases[] = {
      {305, "QVR305", false, G2},
      {2700, "QVR2700", false, G2},
      {2701, "QVR2701", false, G2},
      {3400, "QVR3400", false, G2},
      {2720, "QVR2720", false, G3},
      {3420, "QVR3420", false, G3},
      {20, "QVR20", false, G3},
      {2710, "QVR2710", false, Unknown},
      {2730, "QVR2730", false, Unknown},
      // One digit: the character before the last is the "R".
      {7, "QVR7", false, Unknown},
      {0, "QVR0", false, Unknown},
      {-1, "Not set", true, Unknown},
      {std::nullopt, "N/A", true, Unknown},
      // Other negative types keep the text rule: the tens digit of the
      // magnitude decides, and a lone digit leaves the "-" before it.
      {-20, "QVR-20", false, G3},
      {-105, "QVR-105", false, G2},
      {-2, "QVR-2", false, Unknown},
      {-17, "QVR-17", false, Unknown},
      {std::numeric_limits<std::int32_t>::min(), "QVR-2147483648", false, Unknown},
      {std::numeric_limits<std::int32_t>::max(), "QVR2147483647", false, Unknown},
  };
  for (const auto& c : cases) {
    const SensorModel model = describeSensorType(c.type);
    const std::string label = c.type ? std::to_string(*c.type) : "unreadable";
    EXPECT_EQ(model.text, c.text) << label;
    EXPECT_EQ(model.translatable, c.translatable) << label;
    EXPECT_EQ(model.family, c.family) << label;
  }
}

TEST(SensorModelTest, DiscoveredLineNamesTheFamily) {
  EXPECT_EQ(familyDiscoveredLine(G2), "G2 sensor discovered");
  EXPECT_EQ(familyDiscoveredLine(G3), "G3 sensor discovered");
  EXPECT_EQ(familyDiscoveredLine(Unknown), "");
  EXPECT_EQ(familyDiscoveredLine(static_cast<Family>(2)), "");
}

}  // namespace
}  // namespace tolvane
