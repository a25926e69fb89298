// Dialogs built from templates: their controls, order and look-up by id,
// and how Escape, Enter and the close box reach the dialog's commands.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <stdexcept>
#include <string>

#include "Controls.h"
#include "Dialog.h"

namespace {

// The tests here share one template, number 500, and one recording dialog, TestDialog, whose
// message map notes the commands and closes it is given. Create, or DoModal where the dialog runs
// modally, builds the controls and then sends WM_INITDIALOG, so looking up a control or sending
// input comes after it. Keys, clicks and close() then travel through the dialog layer to the map,
// and a test compares the recorded list with IsEnded and Result. Subclasses end the dialog or
// throw in the init step and count WM_DESTROY, to show that the window is taken down.
DialogTemplate TestTemplate() {
  using namespace Tpl;
  return Dialog(
      500, L"Test dialog",
      Column({
          Group(600, Grid(2, {Label(601, L"Name:"), Edit(602, 60), Label(603, L"Channel:"), DropList(604, 60)})),
          Check(605, L"Show"),
          Paragraph(606, 150, 3, L"A long explanation that wraps over several lines of the dialog."),
          Buttons({DefPush(IDOK, L"OK"), Push(IDCANCEL, L"Cancel")}),
      }));
}

// Records the commands and the close message its map sees; handles only
// what the test says.
class TestDialog : public CDialogBase {
 public:
  explicit TestDialog(DialogTemplate t = TestTemplate()) : CDialogBase(std::move(t)) {}
  // In order of arrival. WM_INITDIALOG is counted apart and other messages are not noted, so the
  // expected lists hold commands and closes alone.
  std::vector<std::pair<UINT, unsigned>> seen;  // message, command id
  // When false, IDCANCEL is still recorded but returned as not handled, and the dialog stays open.
  bool mapsCancel = false;
  // Returned as the answer to WM_CLOSE. True uses the close up; false lets the dialog layer turn
  // it into an IDCANCEL command.
  bool mapsClose = false;
  int initDialogs = 0;

  // True means the map has handled the message, false leaves it to the dialog layer. A message is
  // noted before that is decided, so declined ones appear in the list too.
  bool ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result, DWORD) override {
    if (message == WM_INITDIALOG) {
      ++initDialogs;
      result = 1;
      return true;
    }
    if (message == WM_CLOSE) {
      seen.push_back({message, 0});
      return mapsClose;
    }
    if (message == WM_COMMAND) {
      // The low word is the control's id. The notification code in the high word is dropped, so a
      // click on the check box is recorded as {WM_COMMAND, 605}.
      seen.push_back({message, LOWORD(wParam)});
      if (LOWORD(wParam) == IDCANCEL && mapsCancel) {
        EndDialog(IDCANCEL);
        return true;
      }
      // IDOK has no switch: it ends the dialog in each test that sends it.
      if (LOWORD(wParam) == IDOK) {
        EndDialog(IDOK);
        return true;
      }
    }
    return false;
  }
};

}  // namespace

TEST(DialogTemplate, ControlsAreDirectChildrenInTemplateOrder) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create(nullptr, false));
  EXPECT_EQ(dialog.initDialogs, 1);
  // A group comes before its contents: 600, then 601 to 604, then the rest of the column.
  const std::vector<int> ids = {600, 601, 602, 603, 604, 605, 606, IDOK, IDCANCEL};
  // The group box and the check box share the class Button with the push buttons, and the
  // paragraph is a Static like the labels; only the style tells them apart.
  const std::vector<std::wstring> classes = {L"Button", L"Static", L"Edit",   L"Static", L"ComboBox",
                                             L"Button", L"Static", L"Button", L"Button"};
  ASSERT_EQ(dialog.Controls().size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    QWidget* control = dialog.Controls()[i];
    EXPECT_EQ(GetDlgCtrlID(control), ids[i]);
    EXPECT_EQ(GetClassName(control), classes[i]);
    EXPECT_EQ(control->parentWidget(), &dialog) << "control " << ids[i] << " is not a direct child";
    EXPECT_EQ(dialog.Item(ids[i]), control);
    // Look-up by widget and look-up by window handle must lead to the same control.
    EXPECT_EQ(WidgetOf(dialog.GetDlgItem(ids[i])), control);
  }
  // The low bits of a button's style hold its kind; the mask removes the general window flags
  // before the comparison.
  EXPECT_EQ(GetStyle(dialog.Item(600)) & 7, BS_GROUPBOX);
  EXPECT_EQ(GetStyle(dialog.Item(605)) & 3, BS_AUTOCHECKBOX);
  // An id that is not in the template gives null here, whereas Bind throws for it.
  EXPECT_EQ(dialog.Item(9999), nullptr);
  EXPECT_EQ(dialog.DefaultButtonId(), IDOK);
  EXPECT_EQ(GetWindowText(&dialog), L"Test dialog");
  EXPECT_EQ(GetWindowText(dialog.Item(605)), L"Show");
}

TEST(DialogTemplate, GroupBoxFramesItsControlsWithoutParentingThem) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create(nullptr, false));
  dialog.show();
  // Geometry is read only after the dialog is shown and the pending events have run, so that the
  // layout has placed the controls.
  QApplication::processEvents();
  // The group box and the controls are siblings, so their geometries share the dialog's
  // coordinates and can be compared without mapping.
  const QRect frame = dialog.Item(600)->geometry();
  for (int id : {601, 602, 603, 604}) {
    EXPECT_TRUE(frame.contains(dialog.Item(id)->geometry())) << id;
  }
  // The check box follows the group in the column. Without this check, a frame that covered the
  // whole dialog would pass too.
  EXPECT_FALSE(frame.contains(dialog.Item(605)->geometry()));
  // The frame lies beneath what it frames: clicks reach the controls.
  const QPoint inEdit = dialog.Item(602)->geometry().center();
  // childAt gives the topmost child at a point, so a frame lying above its controls would be
  // returned here instead of the edit.
  EXPECT_EQ(dialog.childAt(inEdit), dialog.Item(602));
}

TEST(DialogTemplate, AnUnknownWindowClassFailsTheDialog) {
  using namespace Tpl;
  // The label before the unknown class is valid, yet it must not remain either: a failed Create
  // leaves an empty control list and sends no WM_INITDIALOG.
  TestDialog dialog(Dialog(501, L"Broken", Column({Label(1, L"x"), Control(2, L"NoSuchClass", 20, 20)})));
  EXPECT_FALSE(dialog.Create(nullptr, false));
  EXPECT_EQ(dialog.initDialogs, 0);
  EXPECT_TRUE(dialog.Controls().empty());
}

TEST(DialogKeys, EscapeAndCloseBecomeCancelThatAnUnmappedDialogIgnores) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create(nullptr, false));
  dialog.show();
  QTest::keyClick(&dialog, Qt::Key_Escape);
  dialog.close();
  QApplication::processEvents();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.IsEnded());
  // Escape gives the first IDCANCEL. The close box gives WM_CLOSE first and, as the map declines
  // that, a second IDCANCEL; neither is mapped, so the dialog stays visible.
  const std::vector<std::pair<UINT, unsigned>> expected = {
      {WM_COMMAND, IDCANCEL}, {WM_CLOSE, 0}, {WM_COMMAND, IDCANCEL}};
  EXPECT_EQ(dialog.seen, expected);
}

TEST(DialogKeys, MappedCancelEndsAndAHandledCloseStaysWithTheDialog) {
  {
    TestDialog dialog;
    dialog.mapsCancel = true;
    ASSERT_TRUE(dialog.Create(nullptr, false));
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_EQ(dialog.Result(), IDCANCEL);
  }
  {
    TestDialog dialog;
    // Cancel is mapped here on purpose: had an IDCANCEL followed the handled WM_CLOSE, it would
    // have ended the dialog and IsEnded would be true.
    dialog.mapsCancel = true;
    dialog.mapsClose = true;
    ASSERT_TRUE(dialog.Create(nullptr, false));
    dialog.show();
    dialog.close();
    EXPECT_FALSE(dialog.IsEnded());
    EXPECT_EQ(dialog.seen, (std::vector<std::pair<UINT, unsigned>>{{WM_CLOSE, 0}}));
  }
}

TEST(DialogKeys, EnterSendsTheDefaultButtonsCommand) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create(nullptr, false));
  dialog.show();
  // The focus is on the check box, not on OK, so Enter has to find the default button by itself.
  dialog.Item(605)->setFocus();
  QTest::keyClick(dialog.Item(605), Qt::Key_Return);
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(dialog.Result(), IDOK);
}

TEST(DialogControls, ClicksAndEditsReachTheMapAsCommands) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create(nullptr, false));
  dialog.show();
  QCheckBox* box = dialog.Item<QCheckBox>(605);
  // The click lands near the left edge, on the box itself, because a check box reacts only over
  // its box and text and the widget may be wider than both.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  QTest::mouseClick(dialog.Item<QPushButton>(IDCANCEL), Qt::LeftButton);
  // mapsCancel is false, so the Cancel click is recorded without ending the dialog.
  EXPECT_EQ(dialog.seen, (std::vector<std::pair<UINT, unsigned>>{{WM_COMMAND, 605}, {WM_COMMAND, IDCANCEL}}));
}

TEST(DialogModal, EndDialogDuringInitReturnsAtOnceAndDestroys) {
  class Quick : public TestDialog {
   public:
    bool ProcessWindowMessage(HWND h, UINT message, WPARAM w, LPARAM l, LRESULT& r, DWORD id) override {
      if (message == WM_INITDIALOG) {
        // Returning here skips TestDialog's own init branch. The value 42 is no button id used by
        // the template, so DoModal can only have it from this call.
        EndDialog(42);
        return true;
      }
      // Counted and then passed on, so that the base class still sees the message.
      if (message == WM_DESTROY) ++destroys;
      return TestDialog::ProcessWindowMessage(h, message, w, l, r, id);
    }
    int destroys = 0;
  } dialog;
  EXPECT_EQ(dialog.DoModal(static_cast<QWidget*>(nullptr)), 42);
  EXPECT_EQ(dialog.destroys, 1);
  // The C++ object is still alive here, but its handle must no longer name a window.
  EXPECT_FALSE(WindowLayer::IsWindow(dialog.m_hWnd));
}

namespace {

// Message text of what f throws as std::logic_error; empty when it throws nothing.
template <class F>
std::string LogicErrorOf(F&& f) {
  // Only std::logic_error is turned into text; another exception passes through and fails the
  // test.
  try {
    f();
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return {};
}

}  // namespace

TEST(DialogBind, GivesTheControlOfItsKindAndThrowsNamingTemplateAndIdOtherwise) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create(nullptr, false));
  EXPECT_EQ(&dialog.Bind<QCheckBox>(605), dialog.Item(605));
  // A base class is accepted too: the OK button binds as a QAbstractButton, and the label below as
  // a plain QWidget.
  EXPECT_EQ(&dialog.Bind<QAbstractButton>(IDOK), dialog.Item(IDOK));
  EXPECT_EQ(&dialog.Bind<QWidget>(601), dialog.Item(601));

  // The template's own ids end at 606, so 607 does not exist.
  EXPECT_EQ(LogicErrorOf([&] { dialog.Bind<QCheckBox>(607); }), "dialog template 500: control 607 is missing");
  // The text between the two checked parts names the actual class and is left open.
  const std::string wrongKind = LogicErrorOf([&] { dialog.Bind<QCheckBox>(602); });
  EXPECT_NE(wrongKind.find("dialog template 500: control 602 is a "), std::string::npos) << wrongKind;
  EXPECT_NE(wrongKind.find("not a QCheckBox"), std::string::npos) << wrongKind;
  // A group box is no push button, though both are buttons in a template.
  EXPECT_FALSE(LogicErrorOf([&] { dialog.Bind<QPushButton>(600); }).empty());
}

namespace {

// A dialog whose init step binds a control its template lacks: the message
// map swallows what it throws, so the dialog layer takes the fault out.
class MisboundDialog : public TestDialog {
 public:
  explicit MisboundDialog(int id) : id_(id) {}
  bool ProcessWindowMessage(HWND h, UINT message, WPARAM w, LPARAM l, LRESULT& r, DWORD map) override {
    if (message == WM_INITDIALOG) {
      // With 602, an edit, this succeeds. With 604 it throws for the wrong kind and with 699 for a
      // missing control, before the result is set.
      Bind<QLineEdit>(id_);
      r = 1;
      return true;
    }
    if (message == WM_DESTROY) ++destroys;
    return TestDialog::ProcessWindowMessage(h, message, w, l, r, map);
  }
  int destroys = 0;

 private:
  int id_;
};

}  // namespace

TEST(DialogBind, AFaultInTheInitStepEndsTheDialogBeforeItShowsAndReachesTheCaller) {
  {
    MisboundDialog dialog(602);
    // The counterpart to the failures below: a binding that fits lets Create succeed and leaves
    // the window standing.
    ASSERT_TRUE(dialog.Create(nullptr, false));
    EXPECT_EQ(dialog.destroys, 0);
  }
  {
    MisboundDialog dialog(604);  // a combo box
    // rfind with position 0 finds the text only at the very start, so the comparison with 0 checks
    // a prefix.
    EXPECT_EQ(LogicErrorOf([&] { dialog.Create(nullptr, false); }).rfind("dialog template 500: control 604 is a ", 0),
              0u);
    EXPECT_EQ(dialog.destroys, 1);
    EXPECT_FALSE(dialog.isVisible());
  }
  {
    bool hookRan = false;
    // The hook must not be reached, because the fault ends the dialog before it is shown.
    SetModalDialogHook([&](CDialogBase&) { hookRan = true; });
    MisboundDialog dialog(699);
    EXPECT_EQ(LogicErrorOf([&] { dialog.DoModal(static_cast<QWidget*>(nullptr)); }),
              "dialog template 500: control 699 is missing");
    // The hook refers to the local hookRan, so it has to be taken out before this block ends.
    SetModalDialogHook(nullptr);
    EXPECT_FALSE(hookRan);
    EXPECT_EQ(dialog.destroys, 1);
    EXPECT_FALSE(WindowLayer::IsWindow(dialog.m_hWnd));
  }
}

TEST(DialogLook, GrabsToAPicture) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create(nullptr, false));
  dialog.show();
  QApplication::processEvents();
  const QImage image = dialog.grab().toImage();
  EXPECT_FALSE(image.isNull());
  // The picture is written only when the variable is set; otherwise the test just checks that the
  // grab gives an image.
  if (const char* folder = getenv("VELDRANE_SCREENSHOT_DIR")) {
    QDir().mkpath(QString::fromLocal8Bit(folder));
    image.save(QString::fromLocal8Bit(folder) + QStringLiteral("/window-test-dialog.png"));
  }
}
