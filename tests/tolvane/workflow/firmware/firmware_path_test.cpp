// The firmware path rule: which characters a path may hold, how a refused
// one is shown, and what must be at it.
#include "firmware_path.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Control characters are C0 (0x00-0x1F), DEL (0x7F) and C1 only as two-byte UTF-8 (0xC2 then
// 0x80-0x9F); the same byte values inside other characters or as lone bytes do not count.
TEST(FirmwarePathTest, ControlCharactersAreFoundAsUtf8Characters) {
  const struct {
    const char* name;
    // A std::string, built with the "s" suffix where needed, keeps an embedded NUL that a C string
    // would end at.
    std::string path;
    bool control;
  } cases[] = {
      {"plain", "/fw/a.bin", false},
      {"e acute", "/fw/caf\xc3\xa9.bin", false},
      {"euro sign", "/fw/\xe2\x82\xac.bin", false},
      {"no-break space U+00A0", "/fw/a\xc2\xa0"s + "b.bin", false},
      // 0x85 and 0x80 as continuation bytes of other characters, not C1.
      {"A ring (0xC3 0x85)", "/fw/\xc3\x85.bin", false},
      {"ellipsis (0xE2 0x80 0xA6)", "/fw/\xe2\x80\xa6.bin", false},
      {"lone byte 0x85, not UTF-8", "/fw/\x85.bin", false},
      {"line break", "/fw/a\nb.bin", true},
      {"carriage return", "/fw/a\rb.bin", true},
      {"tab", "/fw/a\tb.bin", true},
      {"NUL", "/fw/a\0b.bin"s, true},
      {"escape", "/fw/\x1b[2J.bin", true},
      {"unit separator 0x1F", "/fw/a\x1f.bin", true},
      {"DEL", "/fw/a\x7f.bin", true},
      {"next line U+0085", "/fw/a\xc2\x85.bin", true},
      {"first C1 U+0080", "/fw/a\xc2\x80.bin", true},
      {"last C1 U+009F", "/fw/a\xc2\x9f.bin", true},
      {"C1 after a truncated character", "/fw/\xe2\xc2\x85.bin", true},
  };
  for (const auto& c : cases) EXPECT_EQ(holdsControlCharacter(c.path), c.control) << c.name;
}

TEST(FirmwarePathTest, VisiblePathShowsEveryControlCharacterOnOneLine) {
  const struct {
    std::string path;
    const char* shown;
  } cases[] = {
      {"/fw/a\nb\tc\rd.bin", "/fw/a\\nb\\tc\\rd.bin"},
      {"/fw/\x1b\x01\x7f.bin", "/fw/\\x1B\\x01\\x7F.bin"},
      {"/fw/\0.bin"s, "/fw/\\x00.bin"},
      {"/fw/a\xc2\x85"
       "b\xc2\x9f.bin",
       "/fw/a\\u0085b\\u009F.bin"},
      // Other characters stay as they are.
      {"/fw/caf\xc3\xa9\xc2\xa0\xc3\x85\xe2\x82\xac.bin",
       "/fw/caf\xc3\xa9\xc2\xa0\xc3\x85\xe2\x82\xac.bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(visiblePath(c.path), c.shown) << c.shown;
}

// Each test gets a fresh temporary folder; the entries it makes are checked by kind, not by
// content.
class FirmwarePathKindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolvane-fwpath-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so `pattern` then holds the created folder's name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir, ec);
  }

  std::string at(const std::string& name) const { return dir + "/" + name; }

  std::string dir;
};

// The kind of entry at a path is judged before its name: a regular file or any link gives None, a
// missing path Missing, a regular file with an unknown extension UnknownType, and everything else
// NotRegularFile.
TEST_F(FirmwarePathKindTest, WhatIsAtThePathDecidesBeforeItsName) {
  std::ofstream(at("fw.bin")) << "firmware\n";
  std::ofstream(at("notes.txt")) << "notes\n";
  fs::create_directory(at("folder.bin"));
  fs::create_directory(at("folder.txt"));
  ASSERT_EQ(::mkfifo(at("fifo.bin").c_str(), 0600), 0);
  fs::create_symlink(at("fw.bin"), at("link.bin"));
  fs::create_symlink(at("folder.bin"), at("link-to-folder.bin"));
  fs::create_symlink(at("gone.bin"), at("dangling.bin"));
  // A link to itself, which can never be resolved.
  fs::create_symlink(at("loop.bin"), at("loop.bin"));

  // Binding a Unix socket leaves a socket entry at the path that stays after the descriptor is
  // closed.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = at("socket.bin");
  // The path has to fit in sun_path with its terminator, which the memcpy of size + 1 copies too.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(sock);

  const struct {
    std::string path;
    FirmwarePathFault fault;
  } cases[] = {
      {at("fw.bin"), FirmwarePathFault::None},
      {at("link.bin"), FirmwarePathFault::None},
      // The sensor library reports on what a link points at, if anything.
      {at("dangling.bin"), FirmwarePathFault::None},
      {at("loop.bin"), FirmwarePathFault::None},
      {at("notes.txt"), FirmwarePathFault::UnknownType},
      {at("missing.bin"), FirmwarePathFault::Missing},
      {at("missing.txt"), FirmwarePathFault::Missing},
      {at("folder.bin"), FirmwarePathFault::NotRegularFile},
      {at("folder.txt"), FirmwarePathFault::NotRegularFile},
      {at("link-to-folder.bin"), FirmwarePathFault::NotRegularFile},
      // Never opened: a FIFO without a writer would block here.
      {at("fifo.bin"), FirmwarePathFault::NotRegularFile},
      {at("socket.bin"), FirmwarePathFault::NotRegularFile},
      {"/dev/null", FirmwarePathFault::NotRegularFile},
      // The characters come first, even for a path with nothing at it.
      {at("missing\n.bin"), FirmwarePathFault::ControlCharacter},
  };
  // visiblePath keeps the newline case's message on one line.
  for (const auto& c : cases) {
    EXPECT_EQ(firmwarePathFault(c.path), c.fault) << visiblePath(c.path);
  }
}

}  // namespace
}  // namespace tolvane
