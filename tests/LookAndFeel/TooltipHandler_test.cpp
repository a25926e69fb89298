// Captions, control texts, combo lists and tooltips of a dialog from its
// strings, re-translation, the combo item data helpers and the tooltips'
// width, duration and activation.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocument>
#include <QToolTip>

#include "Controls.h"
#include "Dialog.h"
#include "LookAndFeelTestSupport.h"
#include "TooltipHandler.h"

namespace {

// Checks how a dialog takes its texts from a string table by language and control id. The fixture
// fills the shared table and creates the dialog, SetLanguage then loads the texts, and small
// helpers read back what the controls, lists and tooltips hold. Texts starting with "tpl" come
// from the template, so a control that still shows one was not given a string. A string changed
// later takes effect when SetLanguage is called after the change.
DialogTemplate TextTemplate() {
  using namespace Tpl;
  return Dialog(700, L"template caption",
                Column({
                    Check(701, L"tpl check"),
                    Row({DropList(702, 40), DropList(703, 40)}),
                    Label(704, L"tpl label"),
                    Edit(705, 60),
                    Push(706, L"tpl push"),
                    Label(0, L"id zero"),
                    Label(707, L"tpl missing"),
                    Label(708, L"tpl empty"),
                    Buttons({DefPush(IDOK, L"tpl ok")}),
                }));
}

// Combines a plain dialog with the tooltip handler, which gets the tests' string list as its
// source of strings.
class TextDialog : public CDialogBase, public CTooltipHandlerImpl<TextDialog, lftest::TestStringList> {
 public:
  TextDialog() : CDialogBase(TextTemplate()) {}
  using CTooltipHandlerImpl::LoadTexts;
};

class TooltipHandlerTest : public ::testing::Test {
 protected:
  // The strings cover the different forms: text and tip parted by a newline, a leading newline for
  // a tip without text, semicolons between list entries, a written backslash and n, and an empty
  // string. 707 has no string at all.
  void SetUp() override {
    auto& s = lftest::Strings();
    // The table is static and outlives a test, so entries of the previous one are removed first.
    s.clear();
    s[{1033, 700}] = L"Test caption";
    s[{1033, IDOK}] = L"OK\nApplies the new settings and closes the dialog.";
    s[{1033, 701}] = L"\nSwitches the alarm on or off";
    s[{1033, 702}] = L"\u00b0C;\u00b0F\nUnit of the temperatures";
    s[{1033, 703}] = L"a;;b;";
    s[{1033, 704}] = L"Line one\nLine two";
    s[{1033, 705}] = L"Name of the sensor\nsecond line of the tip";
    s[{1033, 706}] = L"Apply\\nWith a backslash and n";
    s[{1033, 0}] = L"must not appear";
    s[{1033, 708}] = L"";
    s[{1031, 700}] = L"Testtitel";
    s[{1031, IDOK}] = L"OK\nÜbernimmt die Einstellungen und schließt den Dialog.";
    s[{1031, 701}] = L"\nSchaltet den Alarm ein oder aus";
    s[{1031, 702}] = L"Celsius;Fahrenheit\nEinheit der Temperaturen";
    s[{1031, 703}] = L"x;y";
    s[{1031, 704}] = L"Zeile eins";
    s[{1031, 705}] = L"Name des Sensors";
    s[{1031, 706}] = L"Anwenden\nMit Zeilenumbruch";
    ASSERT_TRUE(dialog.Create(nullptr, false));
  }

  QString Text(int id) { return QString::fromStdWString(GetWindowText(dialog.Item(id))); }
  QComboBox* Combo(int id) { return dialog.Item<QComboBox>(id); }
  // Asks the tooltip object for the plain tip. The widget's own toolTip() holds it as wrapped rich
  // text.
  std::wstring Tip(int id) { return dialog.ToolTip()->TipOf(dialog.Item(id)); }
  static QStringList Items(QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
  }

  TextDialog dialog;
};

// The class of a control decides what becomes of its string. A push button is split into text and
// tip, a static shows everything, an edit takes everything as its tip, and a combo box turns the
// first part into its entries.
TEST_F(TooltipHandlerTest, TextsTipsAndListsByClass) {
  dialog.SetLanguage(1033);
  EXPECT_EQ(GetWindowText(&dialog), L"Test caption");

  struct Case {
    int id;
    QString text;
    std::wstring tip;
  } cases[] = {
      {IDOK, QStringLiteral("OK"), L"Applies the new settings and closes the dialog."},
      {701, QString(), L"Switches the alarm on or off"},  // the visible label is a static of its own
      {704, QStringLiteral("Line one\nLine two"), L""},   // statics show the whole string
      {706, QStringLiteral("Apply"), L"With a backslash and n"},
      {707, QStringLiteral("tpl missing"), L""},  // missing: template text, no tip
      {708, QStringLiteral("tpl empty"), L""},    // empty counts as missing
  };
  // Control 701 has an empty first part, so its text is cleared and "tpl check" is gone, while 707
  // and 708 keep their template text.
  for (const Case& c : cases) {
    EXPECT_EQ(Text(c.id), c.text) << c.id;
    EXPECT_EQ(Tip(c.id), c.tip) << c.id;
  }
  // An edit keeps its text; the whole string is its tip.
  EXPECT_EQ(Text(705), QString());
  EXPECT_EQ(Tip(705), L"Name of the sensor\nsecond line of the tip");

  EXPECT_EQ(Items(Combo(702)), (QStringList{QStringLiteral("\u00b0C"), QStringLiteral("\u00b0F")}));
  EXPECT_EQ(Tip(702), L"Unit of the temperatures");
  // The string "a;;b;" gives two entries: the empty pieces between and after the semicolons are
  // dropped.
  EXPECT_EQ(Items(Combo(703)), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(Tip(703), L"");
  // Filling a list selects nothing.
  EXPECT_EQ(Combo(702)->currentIndex(), -1);

  // Id 0 is never touched.
  EXPECT_EQ(GetWindowText(dialog.Controls()[6]), L"id zero");
  // 703, 704, 707 and 708 have no tip and must not be registered as tools either.
  EXPECT_EQ(dialog.ToolTip()->ToolCount(), 5);  // OK, 701, 702, 705, 706
}

// The inner control has the same id, 704, as a label of the dialog. Just the dialog's direct child
// gets the string.
TEST_F(TooltipHandlerTest, ControlsOfChildWindowsAreLeftAlone) {
  QWidget holder(&dialog);
  ControlTemplate inner;
  inner.id = 704;
  inner.className = L"Static";
  inner.text = L"inside a child window";
  QWidget* grandchild = CreateControl(inner, &holder);
  dialog.SetLanguage(1033);
  EXPECT_EQ(GetWindowText(grandchild), L"inside a child window");
  EXPECT_EQ(Text(704), QStringLiteral("Line one\nLine two"));
}

// The program keeps its own values in the item data, so a change of language may replace the
// entries' texts but not their data or the selection. Both lists have two entries in either
// language, so entries correspond by position.
TEST_F(TooltipHandlerTest, ASecondLanguageKeepsItemDataSelectionAndTools) {
  dialog.SetLanguage(1033);
  // Gives the entries the data 0 and 1 and selects the second.
  dialog.InitComboItemData(Combo(702), 1);
  Combo(703)->setItemData(0, 41);
  Combo(703)->setItemData(1, 42);
  Combo(703)->setCurrentIndex(1);
  // Taken after the first load: the second load must update the tools that exist instead of adding
  // new ones.
  const int tools = dialog.ToolTip()->ToolCount();

  dialog.SetLanguage(1031);
  EXPECT_EQ(dialog.GetLanguage(), 1031);
  EXPECT_EQ(GetWindowText(&dialog), L"Testtitel");
  EXPECT_EQ(Text(IDOK), QStringLiteral("OK"));
  EXPECT_EQ(Tip(IDOK), L"Übernimmt die Einstellungen und schließt den Dialog.");
  EXPECT_EQ(Text(706), QStringLiteral("Anwenden"));
  EXPECT_EQ(Items(Combo(702)), (QStringList{QStringLiteral("Celsius"), QStringLiteral("Fahrenheit")}));
  EXPECT_EQ(Combo(702)->currentIndex(), 1);
  EXPECT_EQ(Combo(702)->itemData(0).toInt(), 0);
  EXPECT_EQ(Combo(702)->itemData(1).toInt(), 1);
  EXPECT_EQ(Items(Combo(703)), (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
  EXPECT_EQ(Combo(703)->currentIndex(), 1);
  EXPECT_EQ(Combo(703)->itemData(0).toInt(), 41);
  EXPECT_EQ(Combo(703)->itemData(1).toInt(), 42);
  EXPECT_EQ(dialog.ToolTip()->ToolCount(), tools);
}

// No language is set here, so the list holds just the three entries added below.
TEST_F(TooltipHandlerTest, ComboItemDataHelpers) {
  QComboBox* combo = Combo(703);
  combo->addItems({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
  combo->setCurrentIndex(-1);
  dialog.InitComboItemData(combo, 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(combo->itemData(i).toInt(), i);
  EXPECT_EQ(combo->currentIndex(), 2);
  // 7 lies outside the entries 0 to 2, so the selection stays at 2.
  dialog.InitComboItemData(combo, 7);
  EXPECT_EQ(combo->currentIndex(), 2);

  combo->setItemData(0, 30);
  combo->setItemData(1, 60);
  combo->setItemData(2, 60);
  // Two entries carry 60 and the first of them, at index 1, is chosen. A value that is not found,
  // such as 99, leaves the selection alone.
  dialog.SelectComboItemByData(combo, 60);
  EXPECT_EQ(combo->currentIndex(), 1);
  dialog.SelectComboItemByData(combo, 99);
  EXPECT_EQ(combo->currentIndex(), 1);
}

TEST_F(TooltipHandlerTest, TipsWrapAtTheMaximumWidthAndShowOnlyWhileActive) {
  // Replaced before SetLanguage, which is what reads the table.
  lftest::Strings()[{1033, 705}] =
      L"A long tip that explains the field in many words, far more than fit on one line of three hundred pixels.";
  dialog.SetLanguage(1033);
  dialog.Activate(true);
  // The width and the delay are set after the tips were loaded, so they have to reach tips that
  // already exist.
  dialog.SetMaxTipWidth(300);
  dialog.SetAutoPopDelay(20000);
  QWidget* edit = dialog.Item(705);
  EXPECT_EQ(edit->toolTipDuration(), 20000);

  // Rich text, one paragraph per line, each within 300 pixels.
  QTextDocument document;
  // Parsing the rich text gives back the lines as shown. A line break inside a paragraph appears
  // as U+2028 and one between paragraphs as a newline, so the split accepts both.
  document.setHtml(edit->toolTip());
  const QStringList lines = document.toPlainText().split(QRegularExpression(QStringLiteral("[\\x{2028}\\n]")));
  EXPECT_GT(lines.size(), 1);
  const QFontMetrics metrics(QToolTip::font());
  for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), 300) << line.toStdString();
  // Joined with blanks, the lines must give the original tip again: breaks fall at blanks, and no
  // word is lost or cut.
  EXPECT_EQ(lines.join(QLatin1Char(' ')), QString::fromStdWString(Tip(705)));

  dialog.show();
  const QPoint inside(4, 4);
  // The help event is what Qt sends after the pointer has rested on a widget. Sending it by hand
  // avoids the waiting time.
  QHelpEvent help(QEvent::ToolTip, inside, edit->mapToGlobal(inside));
  dialog.Activate(false);
  QApplication::sendEvent(edit, &help);
  EXPECT_FALSE(QToolTip::isVisible());
  dialog.Activate(true);
  // A second event object, because the first has already been through event handling and carries
  // its result.
  QHelpEvent again(QEvent::ToolTip, inside, edit->mapToGlobal(inside));
  QApplication::sendEvent(edit, &again);
  EXPECT_TRUE(QToolTip::isVisible());
  // The tip is a window of its own and would otherwise stay open for the tests that follow.
  QToolTip::hideText();

  // The delay travels in 16 bits.
  dialog.SetAutoPopDelay(70000);
  // 70000 - 65536 = 4464 milliseconds remain.
  EXPECT_EQ(edit->toolTipDuration(), 70000 & 0xFFFF);
}

// The function returns whether it found a separator. A newline anywhere takes precedence, even
// when a written backslash and n comes earlier.
TEST(SplitTextAndTip, NewlineFirstThenBackslashN) {
  struct Case {
    std::wstring source, text, tip;
    bool split;
  } cases[] = {
      {L"OK\nTip", L"OK", L"Tip", true}, {L"\nOnly a tip", L"", L"Only a tip", true},
      {L"A\\nB", L"A", L"B", true},      {L"A\\nB\nC", L"A\\nB", L"C", true},  // a real newline wins
      {L"A\nB\nC", L"A", L"B\nC", true},                                       // later newlines stay in the tip
      {L"Plain", L"Plain", L"", false},
  };
  for (const Case& c : cases) {
    // Both outputs start with a value, so the case without a separator shows that the tip is
    // cleared and not just left as it was.
    std::wstring text = L"old", tip = L"old";
    EXPECT_EQ(LookAndFeel::SplitTextAndTip(c.source, text, tip), c.split);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(tip, c.tip);
  }
}

}  // namespace
