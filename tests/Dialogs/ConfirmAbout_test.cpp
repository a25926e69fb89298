// The confirmation and About dialogs: texts, results, Escape and the close
// box.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "AboutDlg.h"
#include "ConfirmDlg.h"
#include "DialogsTestSupport.h"
#include "ImageStatic.h"
#include "StringIds.h"

namespace {

using namespace dlgtest;

// QApplication::sendEvent delivers the key before it returns and does not take the event over, so
// the event can live on the stack and the caller can check the dialog's state on its next line.
void PressEscape(QWidget* dialog) {
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(dialog, &escape);
}

class ConfirmAboutTest : public ::testing::Test {
 protected:
  Machine machine_;
};

TEST_F(ConfirmAboutTest, ConfirmShowsTheCallersTextsInTheUserInterfaceLanguage) {
  for (LANGID language : {1033, 1031}) {
    // Set before the dialog exists: the caption and the question come ready made from the caller,
    // but the dialog looks up the texts of Yes and No itself.
    Options::SetLangID(language);
    CConfirmDlg dialog(CMultiLangString(language, StringIds::IDS_DELETE_LOGGER_CAPTION),
                       CMultiLangString(language, StringIds::IDS_DELETE_LOGGER));
    ASSERT_TRUE(dialog.Create(nullptr, false));
    EXPECT_EQ(GetWindowText(&dialog), CMultiLangString(language, StringIds::IDS_DELETE_LOGGER_CAPTION));
    EXPECT_EQ(TextOf(dialog, ConfirmIds::IDC_QUESTION), CMultiLangString(language, StringIds::IDS_DELETE_LOGGER));
    // The ID of the button is also the ID of its text in the string table.
    EXPECT_EQ(TextOf(dialog, ConfirmIds::IDC_YES), CMultiLangString(language, ConfirmIds::IDC_YES));
    EXPECT_EQ(TextOf(dialog, ConfirmIds::IDC_NO), CMultiLangString(language, ConfirmIds::IDC_NO));
    EXPECT_EQ(dialog.DefaultButtonId(), ConfirmIds::IDC_YES);
    dialog.DestroyWindow();
  }
  // The comparisons in the loop take their expected texts from the same table; this literal ties
  // one of them to real words.
  EXPECT_EQ(CMultiLangString(1033, StringIds::IDS_DELETE_LOGGER_CAPTION), L"Delete Logger...");
}

TEST_F(ConfirmAboutTest, OnlyYesAndNoEndTheConfirmation) {
  CConfirmDlg dialog(L"Caption", L"Question?");
  ASSERT_TRUE(dialog.Create(nullptr, false));
  dialog.show();
  PressEscape(&dialog);
  dialog.close();
  EXPECT_FALSE(dialog.IsEnded()) << "Escape and the close box do nothing";
  EXPECT_TRUE(dialog.isVisible());
  Click(&dialog, ConfirmIds::IDC_NO);
  EXPECT_TRUE(dialog.IsEnded());
  // No is reported as IDCANCEL, not as the button's own ID.
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  dialog.DestroyWindow();

  // Modally, as the callers run it: Enter is the default button, Yes.
  CConfirmDlg modal(L"Caption", L"Question?");
  // Installed before DoModal, which does not return until the dialog has ended.
  auto watch1 = OnNextModal([](QWidget* shown) {
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(shown, &enter);
  });
  EXPECT_EQ(modal.DoModal(static_cast<QWidget*>(nullptr)), IDOK);
}

TEST_F(ConfirmAboutTest, AboutShowsTheLogoAndEndsWithTheCommandsId) {
  CAboutDlg about;
  ASSERT_TRUE(about.Create(nullptr, false));
  // A fatal check, because the next line follows the pointer.
  ASSERT_NE(about.Picture(), nullptr);
  EXPECT_FALSE(about.Picture()->Image().isNull()) << "the logo";
  EXPECT_EQ(GetWindowText(&about), L"About...");
  about.show();
  PressEscape(&about);
  EXPECT_TRUE(about.IsEnded());
  // Unlike in the confirmation, Escape ends this dialog.
  EXPECT_EQ(about.Result(), IDCANCEL);
  about.DestroyWindow();

  CAboutDlg closed;
  ASSERT_TRUE(closed.Create(nullptr, false));
  closed.show();
  closed.close();
  EXPECT_EQ(closed.Result(), IDCANCEL);
  closed.DestroyWindow();

  CAboutDlg ok;
  auto watch2 = OnNextModal([](QWidget* shown) { Click(shown, AboutIds::IDC_OK); });
  // OK gives the ID of the clicked button, whereas Escape and the close box give IDCANCEL.
  EXPECT_EQ(ok.DoModal(static_cast<QWidget*>(nullptr)), AboutIds::IDC_OK);
}

}  // namespace
