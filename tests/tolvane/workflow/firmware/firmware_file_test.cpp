// The firmware family judged from a file name, and which families fit.
#include "firmware_file.h"

#include <gtest/gtest.h>

#include <optional>

namespace tolvane {
namespace {

// The extension is taken from the last path component only, from its last dot on; leading dots
// belong to the name, so ".bin" has none, and case and a trailing space are kept as they are.
TEST(FirmwareFileTest, ExtensionOfTheLastComponent) {
  const struct {
    const char* path;
    const char* extension;
  } cases[] = {
      {"FW.BIN", ".BIN"},
      {"update.Frm", ".Frm"},
      {"/fw/fw.bin.txt", ".txt"},
      {"/fw/fw.tar.bin", ".bin"},
      {"fw", ""},
      {"", ""},
      {"fw.", "."},
      // Leading dots belong to the name, not to an extension.
      {".bin", ""},
      {"..bin", ""},
      {"/fw/.bin", ""},
      {"/fw/.hidden.bin", ".bin"},
      {"...x.frm", ".frm"},
      {"a/..", ""},
      {"a/...", ""},
      // A dotted folder lends its dot to nobody.
      {"dir.bin/fw", ""},
      {"/a.b/c.d/fw", ""},
      {"/fw/", ""},
      {"/home/jürgen/fw/Prüf.bin", ".bin"},
      {"/fw/fw.bin ", ".bin "},
  };
  // The path is printed with a failing case to name it.
  for (const auto& c : cases) EXPECT_EQ(fileExtension(c.path), c.extension) << c.path;
}

// Only an exact ".bin" or ".frm" in any case gives a family: "fw.binx", "fw.bi" and "fw.bin "
// (with its space) give none, and in "x.frm.bin" only the last extension counts.
TEST(FirmwareFileTest, FamilyFromTheExtensionInAnyCase) {
  const struct {
    const char* path;
    std::optional<Family> family;
  } cases[] = {
      {"FW.BIN", G2},
      {"update.Frm", G3},
      {"/fw/fw.bin", G2},
      {"/fw/fw.bIn", G2},
      {"/fw/fw.FRM", G3},
      {"/fw/x.frm.bin", G2},
      {"/fw/.hidden.frm", G3},
      {"/home/jürgen/fw/Prüf.bin", G2},
      {"fw.bin.txt", std::nullopt},
      {"fw", std::nullopt},
      {".bin", std::nullopt},
      {"..bin", std::nullopt},
      {"dir.bin/fw", std::nullopt},
      {"fw.", std::nullopt},
      {"fw.binx", std::nullopt},
      {"fw.bi", std::nullopt},
      {"fw.bin ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(firmwareFamily(c.path), c.family) << c.path;
}

TEST(FirmwareFileTest, OpenedLineNamesTheSeries) {
  EXPECT_EQ(firmwareOpenedLine(G2), "Opened firmware for QVRxx0x series");
  EXPECT_EQ(firmwareOpenedLine(G3), "Opened firmware for QVRxx2x series");
}

// A pair fits when the families are equal or either is Unknown; the table covers all nine pairs of
// the three families.
TEST(FirmwareFileTest, FamiliesFitWhenEqualOrEitherUnknown) {
  const struct {
    Family firmware;
    Family sensor;
    bool fits;
  } cases[] = {
      {G2, G2, true},      {G3, G3, true},      {G2, G3, false},
      {G3, G2, false},     {Unknown, G2, true}, {Unknown, G3, true},
      {G2, Unknown, true}, {G3, Unknown, true}, {Unknown, Unknown, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(familiesFit(c.firmware, c.sensor), c.fits)
        << "firmware " << c.firmware << ", sensor " << c.sensor;
  }
}

}  // namespace
}  // namespace tolvane
