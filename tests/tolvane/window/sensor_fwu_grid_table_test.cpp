// SensorFwuGridTable without a grid: columns, values, bounds and the row list.
#include "sensor_fwu_grid_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Col = SensorFwuGridTable::ColumnId;

// Builds a shared record with only the id and the serial set. The serial defaults to empty.
std::shared_ptr<SensorData> makeRecord(const wxString& id, const wxString& serial = "") {
  auto record = std::make_shared<SensorData>();
  record->setId(id);
  record->setSerial(serial);
  return record;
}

// Each test gets a fresh, empty table with no grid attached.
class SensorFwuGridTableTest : public ::testing::Test {
 protected:
  SensorFwuGridTable table;
};

// Eleven columns are checked. Two of them share the label "Status": one holds the text and the
// other the numeric status.
TEST_F(SensorFwuGridTableTest, NineColumnsWithLabelsAndTypes) {
  const struct {
    int col;
    const char* label;
    wxString type;
  } columns[] = {
      {Col::COL_UPDATE, "Update", wxGRID_VALUE_BOOL},
      {Col::COL_SERIAL, "Serial number", wxGRID_VALUE_STRING},
      {Col::COL_MODEL, "Model", wxGRID_VALUE_STRING},
      {Col::COL_CURRENT_FW, "Current firmware", wxGRID_VALUE_STRING},
      {Col::COL_STATUS_STR, "Status", wxGRID_VALUE_STRING},
      {Col::COL_STATUS, "Status", wxGRID_VALUE_NUMBER},
      {Col::COL_UPDATE_PROGRESS, "Update progress", wxGRID_VALUE_NUMBER},
      {Col::COL_FAMILY, "Family", wxGRID_VALUE_NUMBER},
      {Col::COL_ENABLED, "Enabled", wxGRID_VALUE_BOOL},
      {Col::COL_REASON, "Reason", wxGRID_VALUE_STRING},
      {Col::COL_ID, "ID", wxGRID_VALUE_STRING},
  };
  EXPECT_EQ(table.GetNumberCols(), 11);
  EXPECT_EQ(table.GetNumberRows(), 0);
  for (const auto& c : columns) {
    EXPECT_EQ(table.GetColLabelValue(c.col), c.label) << "column " << c.col;
    EXPECT_EQ(table.GetTypeName(0, c.col), c.type) << "column " << c.col;
    // The type depends only on the column. Row 17 does not exist, yet it gives the same type as
    // row 0.
    EXPECT_EQ(table.GetTypeName(17, c.col), c.type) << "the row plays no part";
    EXPECT_TRUE(table.CanGetValueAs(0, c.col, c.type));
  }
}

// `GetValue` renders booleans as "1" or "0" and numbers in decimal, with family G3 as 1 and
// Updating as 4.
TEST_F(SensorFwuGridTableTest, CellValuesFollowTheRecord) {
  auto record = makeRecord("zq-2720-0003", "21050003");
  record->setModel("QVR2720");
  record->setCurrentFw("3.0.2");
  record->setUpdate(true);
  record->setEnabled(false);
  record->setFamily(SensorData::G3);
  record->setStatus(SensorData::UPDATING);
  record->setUpdateProgress(35);
  table.AddSensor(record);

  const struct {
    int col;
    const char* text;
  } cells[] = {
      {Col::COL_UPDATE, "1"},
      {Col::COL_SERIAL, "21050003"},
      {Col::COL_MODEL, "QVR2720"},
      {Col::COL_CURRENT_FW, "3.0.2"},
      {Col::COL_STATUS_STR, "Updating: 35%"},
      {Col::COL_STATUS, "4"},
      {Col::COL_UPDATE_PROGRESS, "35"},
      {Col::COL_FAMILY, "1"},
      {Col::COL_ENABLED, "0"},
      {Col::COL_REASON, ""},  // under way: the status says it all
      {Col::COL_ID, "zq-2720-0003"},
  };
  for (const auto& c : cells) EXPECT_EQ(table.GetValue(0, c.col), c.text) << "column " << c.col;

  EXPECT_TRUE(table.GetValueAsBool(0, Col::COL_UPDATE));
  EXPECT_FALSE(table.GetValueAsBool(0, Col::COL_ENABLED));
  EXPECT_EQ(table.GetValueAsLong(0, Col::COL_STATUS), 4);
  EXPECT_EQ(table.GetValueAsLong(0, Col::COL_UPDATE_PROGRESS), 35);
  EXPECT_EQ(table.GetValueAsLong(0, Col::COL_FAMILY), 1);

  // The table reads the record at every query, so later writes show at once.
  record->setUpdate(false);
  record->setFamily(SensorData::Unknown);
  EXPECT_EQ(table.GetValue(0, Col::COL_UPDATE), "0");
  EXPECT_EQ(table.GetValueAsLong(0, Col::COL_FAMILY), -1);

  // Editing is off: a value handed to the table is dropped.
  table.SetValue(0, Col::COL_SERIAL, "changed");
  EXPECT_EQ(record->serial(), "21050003");
}

TEST_F(SensorFwuGridTableTest, QueriesOutsideTheTableGiveNothing) {
  table.AddSensor(makeRecord("a", "serial-a"));
  table.AddSensor(makeRecord("b", "serial-b"));
  const int n = table.GetNumberRows();
  ASSERT_EQ(n, 2);
  // The cases cover one past the last row and column, negative indices on each axis, and both out
  // of range together.
  const struct { int row, col; } outside[] = {{n, 0}, {0, 11}, {-1, 1}, {0, -1}, {n, 11}};
  for (const auto& c : outside) {
    EXPECT_EQ(table.GetValue(c.row, c.col), "") << c.row << "," << c.col;
    EXPECT_FALSE(table.GetValueAsBool(c.row, c.col));
    EXPECT_EQ(table.GetValueAsLong(c.row, c.col), 0);
  }
  // `GetSensor` gives null for -1 and for the row count, but not for the last row.
  EXPECT_EQ(table.GetSensor(-1), nullptr);
  EXPECT_EQ(table.GetSensor(n), nullptr);
  EXPECT_NE(table.GetSensor(n - 1), nullptr);
}

// The lookup scans from the top and returns the first record whose id matches exactly and with the
// same case. Neither a prefix nor the empty string matches anything.
TEST_F(SensorFwuGridTableTest, GetSensorByIdTakesTheUpperRowOfDuplicates) {
  auto upper = makeRecord("dup", "first");
  auto lower = makeRecord("dup", "second");
  table.AddSensor(makeRecord("other"));
  table.AddSensor(upper);
  table.AddSensor(lower);
  EXPECT_EQ(table.GetSensorById("dup"), upper);
  EXPECT_EQ(table.GetSensorById("other"), table.GetSensor(0));
  EXPECT_EQ(table.GetSensorById("DUP"), nullptr);  // exact comparison
  EXPECT_EQ(table.GetSensorById("du"), nullptr);
  EXPECT_EQ(table.GetSensorById(""), nullptr);
}

TEST_F(SensorFwuGridTableTest, RowsComeAndGoOnlyThroughValidCalls) {
  auto a = makeRecord("a");
  auto b = makeRecord("b");
  auto c = makeRecord("c");
  // A null record is ignored, and `Clear` on an empty table leaves it empty.
  table.AddSensor(nullptr);
  EXPECT_EQ(table.GetNumberRows(), 0);
  table.Clear();  // empty: nothing happens
  EXPECT_EQ(table.GetNumberRows(), 0);

  table.AddSensor(a);
  table.AddSensor(b);
  table.AddSensor(c);
  // Deleting a row outside 0 to 2 is ignored, so three rows remain.
  table.DeleteSensor(-1);
  table.DeleteSensor(3);
  ASSERT_EQ(table.GetNumberRows(), 3);

  // Deleting row 1 moves row 2 up, so `c` becomes row 1.
  table.DeleteSensor(1);  // rows below move up
  ASSERT_EQ(table.GetNumberRows(), 2);
  EXPECT_EQ(table.GetSensor(0), a);
  EXPECT_EQ(table.GetSensor(1), c);

  // A removed row's record lives on with whoever still holds it.
  EXPECT_EQ(b->id(), "b");

  table.Clear();
  EXPECT_EQ(table.GetNumberRows(), 0);
  EXPECT_EQ(table.GetSensorById("a"), nullptr);
}

}  // namespace
