// The validated edit: what Enter and leaving the field make of an entry,
// the notifications to the parent, refused keys, and the name field.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "Dialog.h"
#include "LookAndFeelTestSupport.h"
#include "ValidatedEdit.h"

namespace {

// Feeds entries into number and name fields and checks the text they end up with and the
// notifications their parent receives. The dialog supplies three plain edits, the fixture attaches
// a validating object to each and sets its rules, and the dialog records the WM_NOTIFY messages.
// Refused keys are counted through a hook in place of the beep. The records pile up until a test
// clears them.
DialogTemplate EditTemplate() {
  using namespace Tpl;
  return Dialog(730, L"Edits", Column({Edit(731, 60), Edit(732, 60), Edit(733, 60)}));
}

// hasText keeps a null text pointer apart from an empty string, which look the same in text.
struct Notification {
  UINT code;
  int id;
  int item;
  std::wstring text;
  bool hasText;
};

class EditDialog : public CDialogBase {
 public:
  EditDialog() : CDialogBase(EditTemplate()) {}
  std::vector<Notification> seen;

  bool ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM l, LRESULT&, DWORD) override {
    if (message == WM_NOTIFY) {
      auto* info = reinterpret_cast<NMLVDISPINFO*>(l);
      // The text is copied at once, because the message's pointers belong to the sender and need
      // not outlive the call.
      seen.push_back({info->hdr.code, static_cast<int>(info->hdr.idFrom), info->item.iItem,
                      info->item.pszText ? std::wstring(info->item.pszText) : std::wstring(),
                      info->item.pszText != nullptr});
      return true;
    }
    // WM_INITDIALOG counts as handled, other messages do not.
    return message == WM_INITDIALOG;
  }
};

enum class Field { Temperature, Humidity, Name };

class ValidatedEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dialog.Create(nullptr, false));
    // Temperature: one decimal, -40.0 to 59.9; humidity: whole numbers 1 to 99.
    temperature.SubclassWindow(dialog.Item(731));
    temperature.SetPlainNumberCheck(true);
    temperature.SetAllowNegative(true);
    temperature.SetDecimals(1);
    // Limits are given in units of the last decimal place: with one decimal, -400 means -40.0 and
    // 599 means 59.9. Changing the number of decimals therefore changes what the limits mean.
    temperature.SetMinimum(-400);
    temperature.SetMaximum(599);
    humidity.SubclassWindow(dialog.Item(732));
    humidity.SetPlainNumberCheck(true);
    humidity.SetAllowNegative(false);
    humidity.SetDecimals(0);
    humidity.SetMinimum(1);
    humidity.SetMaximum(99);
    name.SubclassWindow(dialog.Item(733));
    name.SetNameCheck(true);
    // The checks for number format and range are switched off, since a name would not pass them.
    name.SetCheckFormat(false);
    name.SetCheckRange(false);
    SetMessageBeepHook([this](UINT) { ++beeps; });
  }
  // The hook holds a pointer to the fixture and must be gone before the fixture is destroyed.
  void TearDown() override { SetMessageBeepHook({}); }

  QLineEdit* EditOf(Field field) {
    return dialog.Item<QLineEdit>(field == Field::Temperature ? 731 : field == Field::Humidity ? 732 : 733);
  }

  EditDialog dialog;
  // Declared after the dialog, so they are destroyed, and let go of its edits, before the dialog
  // is.
  CValidatedEdit temperature, humidity, name;
  int beeps = 0;
};

// "OFL" stands for a number outside the rules, "---" for a malformed number or an unusable name.
// The limits themselves are allowed: 59.9 is 599 and -40 is -400, and both stay as typed. Numbers
// far too long for an integer must also end as "OFL" instead of wrapping round into the range.
TEST_F(ValidatedEditTest, EnterTurnsEachEntryIntoItsResult) {
  struct Case {
    Field field;
    const char* input;
    const char* result;
  } cases[] = {
      {Field::Temperature, "12.5", "12.5"},
      {Field::Temperature, "12.55", "OFL"},  // too many decimals
      {Field::Temperature, "70", "OFL"},     // 700 > 599
      {Field::Temperature, "-41", "OFL"},    // -410 < -400
      {Field::Temperature, "-40", "-40"},
      {Field::Temperature, "59.9", "59.9"},
      {Field::Temperature, "1-2", "---"},  // a minus sign inside
      {Field::Temperature, "ofl", "OFL"},
      {Field::Temperature, "9999999999", "OFL"},
      {Field::Temperature, "-99999999999999999999999999999999", "OFL"},
      {Field::Temperature, "99999999999999999999999999999999.9", "OFL"},
      {Field::Temperature, "", ""},     // reads 0, inside the range
      {Field::Humidity, "-5", "OFL"},   // no negatives
      {Field::Humidity, "5.0", "OFL"},  // no decimals
      {Field::Humidity, "", "OFL"},     // reads 0, below 1
      {Field::Humidity, "55", "55"},
      {Field::Name, "garden", "GARDEN"},
      {Field::Name, "", "---"},
      {Field::Name, "\u20ac", "---"},
  };
  for (const Case& c : cases) {
    QLineEdit* edit = EditOf(c.field);
    // setText goes past the check on typed keys, so entries such as "ofl" can be tried that could
    // not be typed.
    edit->setText(QString::fromUtf8(c.input));
    dialog.seen.clear();
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(edit->text().toStdString(), c.result) << c.input;
    // One notification per Enter. ASSERT, because the lines below read the first element.
    ASSERT_EQ(dialog.seen.size(), 1u) << c.input;
    EXPECT_EQ(dialog.seen[0].code, LVN_ENDLABELEDIT);
    EXPECT_EQ(dialog.seen[0].id, GetDlgCtrlID(edit));
    EXPECT_EQ(dialog.seen[0].item, 0);
    EXPECT_EQ(QString::fromStdWString(dialog.seen[0].text).toStdString(), c.result) << c.input;
  }
}

// Enter validates and leaves the focus where it is. Tab validates a new entry on the way out.
// Neither may notify twice.
TEST_F(ValidatedEditTest, EnterAndLeavingTheFieldValidateOnceEach) {
  dialog.show();
  dialog.activateWindow();
  QLineEdit* edit = EditOf(Field::Temperature);
  edit->setFocus();
  // Focus may arrive after the window has been activated, which takes turns of the event loop.
  ASSERT_TRUE(lftest::ProcessUntil([&] { return edit->hasFocus(); }));
  edit->setText(QStringLiteral("70"));
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(dialog.seen.size(), 1u);
  EXPECT_TRUE(edit->hasFocus());

  edit->setText(QStringLiteral("12.55"));
  dialog.seen.clear();
  QTest::keyClick(edit, Qt::Key_Tab);
  ASSERT_TRUE(lftest::ProcessUntil([&] { return !edit->hasFocus(); }));
  // Handles what is still queued, so that a late second notification would be counted.
  QApplication::processEvents();
  ASSERT_EQ(dialog.seen.size(), 1u);
  EXPECT_EQ(dialog.seen[0].text, L"OFL");
  EXPECT_EQ(edit->text(), QStringLiteral("OFL"));
}

// Of "1a2,3/" the letter, the comma and the slash are refused with one beep each, which leaves
// "123". Keys are judged by character alone: "-.5" goes in after "12", although the result is no
// number. Its form is judged at validation.
TEST_F(ValidatedEditTest, RefusedKeysBeepAndInsertNothing) {
  QLineEdit* edit = EditOf(Field::Temperature);
  edit->setFocus();
  QTest::keyClicks(edit, QStringLiteral("1a2,3/"));
  EXPECT_EQ(edit->text(), QStringLiteral("123"));
  EXPECT_EQ(beeps, 3);
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(edit->text(), QStringLiteral("12"));
  QTest::keyClicks(edit, QStringLiteral("-.5"));
  EXPECT_EQ(edit->text(), QStringLiteral("12-.5"));
  EXPECT_EQ(beeps, 3);
}

// The eleventh character is refused with a beep. Capitals are made on Enter, and until then the
// text stays as typed.
TEST_F(ValidatedEditTest, NameFieldTakesTenDisplayCharactersInAnyCase) {
  QLineEdit* edit = EditOf(Field::Name);
  QTest::keyClicks(edit, QStringLiteral("abcdefghij"));
  EXPECT_EQ(edit->text(), QStringLiteral("abcdefghij"));
  EXPECT_EQ(beeps, 0);
  QTest::keyClick(edit, Qt::Key_K);
  EXPECT_EQ(edit->text(), QStringLiteral("abcdefghij"));
  EXPECT_EQ(beeps, 1);
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(edit->text(), QStringLiteral("ABCDEFGHIJ"));
}

// With Enter, "12.55" would become "OFL". Escape skips the validation, and the parent recognises
// the cancel by item -1 and a null text pointer.
TEST_F(ValidatedEditTest, EscapeNotifiesTheCancelAndKeepsTheText) {
  QLineEdit* edit = EditOf(Field::Temperature);
  edit->setText(QStringLiteral("12.55"));
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_EQ(edit->text(), QStringLiteral("12.55"));
  ASSERT_EQ(dialog.seen.size(), 1u);
  EXPECT_EQ(dialog.seen[0].item, -1);
  EXPECT_FALSE(dialog.seen[0].hasText);
}

// A minus sign may stand at the front once and one decimal point is allowed; a plus sign or an
// exponent is not. The empty text counts as plain, which fits the empty fields above being read as
// 0 and judged by their range.
TEST(PlainNumber, Forms) {
  struct Case {
    const wchar_t* text;
    bool plain;
  } cases[] = {{L"", true},     {L"12", true},   {L"-1.5", true}, {L"1.2.3", false},
               {L"1-2", false}, {L"--1", false}, {L"+1", false},  {L"1e3", false}};
  for (const Case& c : cases) EXPECT_EQ(CValidatedEdit::IsPlainNumber(c.text), c.plain) << c.text;
}

}  // namespace
