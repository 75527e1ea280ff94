// The call trace file, the standard-output switch and "quarnlog.conf".
#include "sim_fixture.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace simtest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A line callback that does nothing; the trace only shows whether the callback pointer passed was
// null or set.
void noLine(const char*, int32_t, float*, float*, int32_t, double, struct_HEADER*) {}

// All the helpers the tests below use come from SimTest: q, useScenario, tempPath, readLines and
// openOk.
class Trace : public SimTest {};

// Each call is traced as one line: its name, then its input arguments only. Output pointers such
// as &i, &out or &id never show. Text is quoted, and a quote inside it is written as \x22.
TEST_F(Trace, OneLinePerCallWithItsArguments) {
  useScenario(R"({"sensors": [{"id": "g2-a"}, {"idHex": "22415c0aff"}]})");
  const auto trace = tempPath("calls.trace");
  // The variable is set before Open, because the trace file is chosen at each Open (see the next
  // test).
  setenv("QUARN_SIM_TRACE", trace.c_str(), 1);

  int32_t count = 5;
  char** ids = nullptr;
  // count=5 is traced as the value passed in, before Open writes anything back into it.
  ASSERT_EQ(q.Open(&count, &ids, 1000), 0);
  // This is the sensor given by idHex. Passing its id to IsConnected below shows how bytes outside
  // plain printable text are traced, as \xNN escapes.
  const char* odd = ids[1];
  q.SetQuarnApiLoggingEnabled(0);
  q.Connect("g2-a", nullptr);
  int32_t i = 0;
  q.GetIntParameter("g2-a", "image_width", &i);
  q.SetFloatParameter("g2-a", "gain", 3.5f);
  q.SetDoubleParameter("g2-a", "peak_x_unit", 0.1);
  q.SetStringParameter("g2-a", "location", "a\"b");
  q.UpdateFirmware("g2-a", "/tmp/x.bin");
  // A null callback is traced as callback=null and a function as callback=set, with no address.
  q.SetLineCallback("g2-a", 0, nullptr);
  q.SetLineCallback("g2-a", 3, noLine);
  q.WriteSensorData("g2-a", "abc", 3);
  std::vector<struct_DynSensorControlPoint> points(10);
  int32_t capacity = 10;
  // Only the capacity passed in (10) is traced, not the points array. The next call likewise
  // traces its count, 3.
  q.GetDynamicSensorCtrlParameters("g2-a", &capacity, points.data());
  q.DynamicSensorCtrlParameters("g2-a", 3, points.data());
  int32_t out = 0;
  q.AdjustRoiAndFps("g2-a", 2, 500, &out);
  float x = 1.5f;
  float z = -2.0f;
  // Floats are traced in their shortest form, so -2.0f shows as -2.
  q.ConvertPixelsToMicrometers("g2-a", &x, &z);
  q.IsConnected(odd);
  // A null name pointer is traced as the word null, not as an empty quoted string.
  q.GetStringParameter("g2-a", nullptr, nullptr);
  const char* id = nullptr;
  q.GetCameraID(1, &id);
  q.Close();

  // There is one expected line per call above, in call order, 19 in all.
  EXPECT_THAT(readLines(trace),
              ElementsAre("_Open count=5 timeoutMsec=1000",
                          "_SetQuarnApiLoggingEnabled enabled=0",
                          "_Connect id=\"g2-a\"",
                          "_GetIntParameter id=\"g2-a\" name=\"image_width\"",
                          "_SetFloatParameter id=\"g2-a\" name=\"gain\" value=3.5",
                          "_SetDoubleParameter id=\"g2-a\" name=\"peak_x_unit\" value=0.1",
                          "_SetStringParameter id=\"g2-a\" name=\"location\" value=\"a\\x22b\"",
                          "_UpdateFirmware id=\"g2-a\" path=\"/tmp/x.bin\"",
                          "_SetLineCallback id=\"g2-a\" layerId=0 callback=null",
                          "_SetLineCallback id=\"g2-a\" layerId=3 callback=set",
                          "_WriteSensorData id=\"g2-a\" data=\"abc\" length=3",
                          "_GetDynamicSensorCtrlParameters id=\"g2-a\" count=10",
                          "_DynamicSensorCtrlParameters id=\"g2-a\" count=3",
                          "_AdjustRoiAndFps id=\"g2-a\" operation=2 input=500",
                          "_ConvertPixelsToMicrometers id=\"g2-a\" x=1.5 z=-2",
                          "_IsConnected id=\"\\x22A\\x5c\\x0a\\xff\"",
                          "_GetStringParameter id=\"g2-a\" name=null",
                          "_GetCameraID index=1",
                          "_Close"));
}

// The trace path is read from the environment at each Open and then kept until the next Open.
// Changing or unsetting the variable in between has no effect until then.
TEST_F(Trace, TheTraceFileIsChosenAtEveryOpen) {
  const auto first = tempPath("first.trace");
  const auto second = tempPath("second.trace");
  int32_t i = 0;
  setenv("QUARN_SIM_TRACE", first.c_str(), 1);
  q.GetIntParameter("zq-305-0001", "image_width", &i);  // before any _Open: not traced
  openOk();
  q.GetIntParameter("zq-305-0001", "image_width", &i);
  setenv("QUARN_SIM_TRACE", second.c_str(), 1);
  q.GetIntParameter("zq-305-0001", "image_height", &i);  // still the first file
  openOk();
  unsetenv("QUARN_SIM_TRACE");
  q.Close();  // the file stays chosen until the next _Open

  // The first file holds the first Open and both GetIntParameter calls, including the one made
  // after the variable pointed elsewhere.
  EXPECT_THAT(readLines(first),
              ElementsAre("_Open count=0 timeoutMsec=1000",
                          "_GetIntParameter id=\"zq-305-0001\" name=\"image_width\"",
                          "_GetIntParameter id=\"zq-305-0001\" name=\"image_height\""));
  // Close is still written to the second file, though the variable was unset just before it.
  EXPECT_THAT(readLines(second), ElementsAre("_Open count=0 timeoutMsec=1000", "_Close"));
  // This Open runs with the variable unset, so no file is chosen and nothing more is appended to
  // the second file.
  openOk();
  q.Close();
  EXPECT_EQ(readLines(second).size(), 2u) << "unset: no more trace";
}

// A trace path that is no regular file (a named pipe would block every call)
// or cannot be opened: the calls go on untraced, and one line on standard
// error says so, not one per call nor per _Open.
TEST_F(Trace, UnusableTraceFileIsReportedOnceAndNeverBlocks) {
  // Opening a FIFO for writing waits for a reader, so a FIFO has to be refused from its path,
  // without opening it.
  const auto fifo = tempPath("calls.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto folder = tempPath("folder.trace");
  std::filesystem::create_directory(folder);
  // The parent folder is never created, so the open fails with ENOENT. Its strerror text is part
  // of the expected message.
  const auto missing = tempPath("no-such-folder") / "calls.trace";
  const struct {
    std::filesystem::path path;
    const char* says;
  } cases[] = {{fifo, "is a named pipe"},
               {folder, "is a folder"},
               {missing, "cannot open the file: No such file or directory"}};
  // Each case captures standard error across two Opens and two calls. The exact comparison below
  // then proves that the report appears once.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    setenv("QUARN_SIM_TRACE", c.path.c_str(), 1);
    ::testing::internal::CaptureStderr();
    openOk();
    int32_t width = 0;
    // The call still succeeds and fills in its value although nothing is traced.
    EXPECT_EQ(q.GetIntParameter("zq-305-0001", "image_width", &width), 0);
    EXPECT_EQ(width, 2048);
    openOk();
    EXPECT_EQ(q.Connect("zq-305-0001", nullptr), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Exact equality: a second report, from the second Open or from any call, would make err
    // longer.
    EXPECT_EQ(err, "quarn-sim: trace file \"" + c.path.string() + "\": " + c.says +
                       "; calls are not traced\n");
  }
}

// Logging starts off. The call that turns it on is itself the first line printed, and the call
// that turns it off prints nothing, as the expected text shows.
TEST_F(Trace, LoggingSwitchPrintsTheLinesOnStandardOutput) {
  openOk();
  int32_t i = 0;
  ::testing::internal::CaptureStdout();
  q.GetIntParameter("zq-305-0001", "image_width", &i);  // off by default
  q.SetQuarnApiLoggingEnabled(1);
  q.GetIntParameter("zq-305-0001", "image_height", &i);
  q.SetQuarnApiLoggingEnabled(0);
  q.GetIntParameter("zq-305-0001", "gain", &i);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed,
            "[quarn] _SetQuarnApiLoggingEnabled enabled=1\n"
            "[quarn] _GetIntParameter id=\"zq-305-0001\" name=\"image_height\"\n");
}

// "quarnlog.conf" beside the test program names a trace file. Other test
// processes of this folder may read the file while it exists, so it only
// names a trace file and the check looks for this test's own line.
TEST_F(Trace, ConfFileBesideTheProgramNamesATraceFile) {
  char exe[4096] = {};
  // readlink writes no terminating null, so the buffer is zeroed and one byte is kept back to
  // leave exe null-terminated.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  const auto conf = std::filesystem::path(exe).parent_path() / "quarnlog.conf";
  // An existing file here would be overwritten and then removed, so the test stops instead.
  ASSERT_FALSE(std::filesystem::exists(conf)) << "left over: " << conf;
  const auto trace = tempPath("conf.trace");
  // The temporary ofstream is flushed and closed at the end of this statement, before openOk reads
  // the file.
  std::ofstream(conf) << "# simulator logging\ntrace=" << trace.string() << "\n";
  openOk();
  // The file is removed right after Open. The choice made at Open stays, and other processes can
  // see the file only for that short time.
  std::filesystem::remove(conf);
  const char* id = nullptr;
  // An index that no other test uses makes this line this test's own, even in a trace file that
  // other processes also reach.
  q.GetCameraID(424242, &id);
  EXPECT_THAT(readLines(trace), ::testing::Contains("_GetCameraID index=424242"));

  // The environment wins over the file.
  std::ofstream(conf) << "trace=" << trace.string() << "\n";
  const auto env = tempPath("env.trace");
  setenv("QUARN_SIM_TRACE", env.c_str(), 1);
  // Both the environment and the file name a trace at this Open; the test expects the line only in
  // the environment's file.
  openOk();
  std::filesystem::remove(conf);
  q.GetCameraID(434343, &id);
  EXPECT_THAT(readLines(env), ::testing::Contains("_GetCameraID index=434343"));
  EXPECT_THAT(readLines(trace), ::testing::Not(::testing::Contains("_GetCameraID index=434343")));
}

}  // namespace
}  // namespace simtest
