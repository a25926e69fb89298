/*
 * Checks Property, a store of named values with an integer, a text and a binary part, on a
 * database made by the creation script. Values go in through Property and are read back through it
 * or, where the stored form matters, through RawQuery. Two further subjects are moving a Property
 * to another database and the functions that build key names from a channel number.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "Database.h"
#include "DatabaseTestSupport.h"
#include "Property.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Bytes = std::vector<unsigned char>;

class PropertyTest : public OpenDatabaseTest {};

TEST_F(PropertyTest, SetBinaryKeepsOneRowPerKey) {
  Property property(db_);
  EXPECT_FALSE(property.Exists(L"MainFrm"));
  property.SetBinary(L"MainFrm", Bytes(44, 7));
  // Shorter than the first value on purpose: nothing of the 44 bytes may remain behind the new
  // three.
  property.SetBinary(L"MainFrm", Bytes{1, 2, 3});
  EXPECT_TRUE(property.Exists(L"MainFrm"));
  // SetBinary fills the other columns with 0 and an empty text; a NULL there would appear as
  // "<null>".
  EXPECT_EQ(RawQuery(DbPath(), "SELECT KeyName, IntValue, hex(BinaryValue), StringValue FROM Property"),
            (Rows{{"MainFrm", "0", "010203", ""}}));
  Bytes value;
  property.GetBinary(L"MainFrm", value);
  EXPECT_EQ(value, (Bytes{1, 2, 3}));
}

TEST_F(PropertyTest, MissingKeysAndNullValuesLeaveOutputsAlone) {
  Property property(db_);
  Bytes value;
  property.GetBinary(L"SensorDataColumns3", value);
  EXPECT_TRUE(value.empty());
  // Starting from a filled vector shows that a missing key does not clear the output, which an
  // empty one could not reveal.
  value = {9, 9};
  property.GetBinary(L"SensorDataColumns3", value);
  EXPECT_EQ(value, (Bytes{9, 9}));

  // An empty value is stored as NULL and reads back as nothing.
  property.SetBinary(L"SensorDataColumns3", Bytes{});
  EXPECT_EQ(RawQuery(DbPath(), "SELECT typeof(BinaryValue) FROM Property"), (Rows{{"null"}}));
  Bytes empty;
  property.GetBinary(L"SensorDataColumns3", empty);
  EXPECT_TRUE(empty.empty());

  std::int64_t intValue = 42;
  std::wstring stringValue = L"kept";
  Bytes binary{5};
  property.Get(L"nothing", intValue, stringValue, binary);
  EXPECT_EQ(intValue, 42);
  EXPECT_EQ(stringValue, L"kept");
  EXPECT_EQ(binary, Bytes{5});
  // A missing key gives the same 0 as a stored 0, so only Exists can tell the two apart.
  EXPECT_EQ(property.GetInt(L"nothing"), 0);
  EXPECT_EQ(property.GetString(L"nothing"), L"");
}

TEST_F(PropertyTest, InsertUpdateDelete) {
  Property property(db_);
  property.Insert(L"A", -5, L"Gr\u00fc\u00dfe \u20ac", Bytes{0, 255});
  property.Insert(L"B", 7, L"", Bytes{});
  EXPECT_EQ(property.GetInt(L"A"), -5);
  EXPECT_EQ(property.GetString(L"A"), L"Gr\u00fc\u00dfe \u20ac");
  // UTF-8 in the file: C3BC and C39F are the two German letters, E282AC is the euro sign.
  EXPECT_EQ(RawQuery(DbPath(), "SELECT hex(StringValue) FROM Property WHERE KeyName = 'A'"),
            (Rows{{"4772C3BCC39F6520E282AC"}}));

  property.Update(L"A", 9, L"neu", Bytes{1});
  std::int64_t intValue = 0;
  std::wstring stringValue;
  Bytes binary;
  property.Get(L"A", intValue, stringValue, binary);
  EXPECT_EQ(intValue, 9);
  EXPECT_EQ(stringValue, L"neu");
  EXPECT_EQ(binary, Bytes{1});

  // Keys are bound, never part of the SQL text.
  const std::wstring odd = L"x' OR '1'='1";
  // Pasted into the SQL text, this key would make the condition true for each row and empty the
  // table. As a bound value it matches no key, so both rows stay.
  property.Delete(odd);
  EXPECT_EQ(RawQuery(DbPath(), "SELECT count(*) FROM Property"), (Rows{{"2"}}));
  property.Delete(L"A");
  EXPECT_EQ(RawQuery(DbPath(), "SELECT KeyName FROM Property"), (Rows{{"B"}}));
  property.DeleteAll();
  EXPECT_EQ(RawQuery(DbPath(), "SELECT count(*) FROM Property"), (Rows{{"0"}}));
}

TEST_F(PropertyTest, SwitchingTheDatabaseUsesTheNewOne) {
  Property property(db_);
  // One write and one read run on the first database, so that statements for it have been used
  // before the switch.
  property.SetBinary(L"MainFrm", Bytes{1});
  Bytes value;
  property.GetBinary(L"MainFrm", value);

  auto other = Database::Create();
  other->OpenOrCreate(DbPath("other.db"), DatabaseCreationScript());
  property.SetDatabase(other);
  db_.reset();  // the first connection closes for good (the sanitizer build finds leaks)
  property.SetBinary(L"MainFrm", Bytes{2});
  EXPECT_EQ(RawQuery(DbPath("other.db"), "SELECT hex(BinaryValue) FROM Property"), (Rows{{"02"}}));
  // The old file keeps its 01: the write after the switch went to the new database alone.
  EXPECT_EQ(RawQuery(DbPath(), "SELECT hex(BinaryValue) FROM Property"), (Rows{{"01"}}));
}

TEST_F(PropertyTest, KeysNameTheChannelInPlainDecimal) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because the next setlocale call may overwrite the text the pointer refers to.
  const std::string saved = old ? old : "C";
  // A failed setlocale changes nothing, so the test can leave here without restoring anything.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale";
  std::locale::global(std::locale("de_DE.UTF-8"));
  EXPECT_EQ(SensorDataColumnsKey(0), L"SensorDataColumns0");
  // With the digit grouping of this locale the key would end in 1.234, and a layout stored under
  // another locale would not be found again.
  EXPECT_EQ(SensorDataColumnsKey(1234), L"SensorDataColumns1234");
  EXPECT_EQ(DeviceOverviewColumnsKey(12), L"DeviceOverviewColumns12");
  EXPECT_EQ(std::wstring(MainFrmPropertyKey), L"MainFrm");
  std::locale::global(std::locale::classic());
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
