// The export dialog driven through its controls: the period list and the
// pickers, the overwrite question, the export thread with its progress, a
// failed export reported and the dialog kept open, OK and Cancel while it
// exports, the close box ending the dialog while the export runs on to both
// files, the dialog gone before its export, and Escape.
#include "DataExportDlg.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <thread>

#include "BackgroundExports.h"
#include "ConfirmIds.h"
#include "CsvExport.h"
#include "DialogsTestSupport.h"
#include "RegisteredMessages.h"
#include "StringUtils.h"
#include "Support/FileText.h"
#include "WindowHandles.h"

namespace {

using namespace dlgtest;
using namespace ExportIds;

// Reads date and time of day from one control, down to whole seconds. The date picker and the time
// picker of a pair each hold the complete value, so either can be compared with a full timestamp.
ptime PickerValue(CDialogBase& dialog, int id) {
  const QDateTime value = dialog.Item<DateTimePickerControl>(id)->dateTime();
  return At(value.date().year(), value.date().month(), value.date().day(), value.time().hour(), value.time().minute(),
            value.time().second());
}

// A model whose history cannot be read: the export thread meets an exception.
class BrokenModel : public Model {
 public:
  using Model::Model;
  // Loading the model does not come through here, so a BrokenModel can be filled from files and
  // offered for export like another model. The exception's text comes back in the message box that
  // the test expects.
  void GetHistory(const ptime&, const ptime&, const time_duration&, std::vector<CHistoryDataSet>&) const override {
    throw std::runtime_error("the history is not readable");
  }
};

class ExportDialogTest : public ::testing::Test {
 protected:
  // No export outlives the test's machine.
  void TearDown() override {
    // The order matters, also after a fatal check has left a test halfway. A held export cannot
    // finish, so it is released before anything waits for it; the dialog goes next, and WaitAll
    // then waits for exports that run on without a dialog.
    if (held_) held_->Release();
    if (dialog_) dialog_->DestroyWindow();
    dialog_.reset();
    BackgroundExports::WaitAll();
  }

  // The reference is good until dialog_ is reset or Open is called again, which replaces the
  // object. The creation is checked with EXPECT_TRUE because the fatal ASSERT macros can only be
  // used in functions returning void.
  CDataExportDlg& Open(boost::shared_ptr<Model> model) {
    dialog_ = std::make_unique<CDataExportDlg>(std::move(model));
    EXPECT_TRUE(dialog_->Create(nullptr, false));
    dialog_->show();
    QApplication::processEvents();
    return *dialog_;
  }

  // Writes into the control of dialog_, so Open has to come first.
  void SetTarget(const fs::path& file) { SetWindowText(dialog_->Item(IDC_TARGET), PathToWide(file)); }

  bool WaitForEnd() {
    return ProcessUntil([&] { return dialog_->IsEnded() || !dialog_->Exporting(); });
  }

  // Declared first and therefore destroyed last, after the members that work with files in its
  // folder.
  Machine machine_;
  // Stops the export of one file just before the new content takes the target's place. It is
  // optional because it needs the target's path, which only the test knows.
  std::optional<HeldCommit> held_;
  std::unique_ptr<CDataExportDlg> dialog_;
};

TEST_F(ExportDialogTest, OpensWithAllDataAndTheStoredChoices) {
  // The options are stored before Open, since the dialog fills its controls from them when it is
  // created.
  Options::SetExportFile(L"/somewhere/export.csv");
  Options::SetUseCommaAsDecimalSeparator(true);
  const auto records = Records(90);
  CDataExportDlg& dialog = Open(machine_.LoadModel(records, {}));
  auto* periods = dialog.Item<QComboBox>(IDC_PERIOD);
  // Entries 0 to 10: the first is all data, the last the specific period. The item data of an
  // entry equals its index, as checked for entry 7 below.
  ASSERT_EQ(periods->count(), 11);
  EXPECT_EQ(periods->currentIndex(), 0);
  EXPECT_EQ(periods->itemText(10), QStringLiteral("Specific Period"));
  EXPECT_EQ(periods->itemData(7).toInt(), 7);
  EXPECT_EQ(TextOf(dialog, IDC_TARGET), L"/somewhere/export.csv");
  EXPECT_TRUE(dialog.Item<QCheckBox>(IDC_COMMA)->isChecked());
  // All data means from the first record to the last, and the date picker and the time picker of
  // each end show the same full timestamp.
  EXPECT_EQ(PickerValue(dialog, IDC_START_DATE), records.front().Timestamp());
  EXPECT_EQ(PickerValue(dialog, IDC_START_TIME), records.front().Timestamp());
  EXPECT_EQ(PickerValue(dialog, IDC_END_DATE), records.back().Timestamp());
  EXPECT_EQ(PickerValue(dialog, IDC_END_TIME), records.back().Timestamp());
  EXPECT_TRUE(dialog.Item<DateTimePickerControl>(IDC_START_TIME)->IsTimeFormat());
  EXPECT_FALSE(dialog.Item<DateTimePickerControl>(IDC_START_DATE)->IsTimeFormat());
  EXPECT_EQ(GetWindowText(&dialog), L"Export data...");
  EXPECT_TRUE(dialog.Item(IDC_OK)->isEnabled());
}

TEST_F(ExportDialogTest, AnEmptyLoggerCannotBeExported) {
  CDataExportDlg& dialog = Open(machine_.LoadModel({}, {}));
  // Without a record there is no first or last timestamp to offer, so the pickers are disabled
  // along with OK.
  for (int id : {IDC_START_DATE, IDC_START_TIME, IDC_END_DATE, IDC_END_TIME, IDC_OK})
    EXPECT_FALSE(dialog.Item(id)->isEnabled()) << id;
  // The window of the first dialog is taken down before Open replaces the object that owns it.
  dialog_->DestroyWindow();
  // A null model is accepted too and leaves OK disabled.
  CDataExportDlg& none = Open(nullptr);
  EXPECT_FALSE(none.Item(IDC_OK)->isEnabled());
}

TEST_F(ExportDialogTest, ThePeriodListAndThePickers) {
  const auto records = Records(30, At(2010, 3, 10, 6));
  CDataExportDlg& dialog = Open(machine_.LoadModel(records, {}));
  // The entries of the list are reckoned from the current time, so a fixed clock makes the
  // expected dates constant.
  dialog.SetClock([] { return At(2010, 3, 14, 22, 10); });  // a Sunday
  auto* periods = dialog.Item<QComboBox>(IDC_PERIOD);
  periods->setCurrentIndex(7);
  // The test sends the selection notification itself. The index is set first because the dialog's
  // handler works from the current entry.
  NotifyCommand(periods, CBN_SELCHANGE);
  // Entry 7 covers seven whole days, from 8 March 00:00:00 to the last second of 14 March, the
  // clock's day. The start is not cut to the first record, which is of 10 March 06:00.
  EXPECT_EQ(dialog.PeriodBegin(), At(2010, 3, 8));
  EXPECT_EQ(dialog.PeriodEnd(), At(2010, 3, 14, 23, 59, 59));
  EXPECT_EQ(PickerValue(dialog, IDC_END_DATE), At(2010, 3, 14, 23, 59, 59));

  // A start later than the end moves back to the end; the list says
  // "Specific Period".
  dialog.Item<DateTimePickerControl>(IDC_START_DATE)->setDateTime(QDateTime(QDate(2010, 3, 20), QTime(9, 0), Qt::UTC));
  EXPECT_EQ(periods->currentIndex(), 10);
  // 20 March 09:00 lies after the end, 14 March 23:59:59, so the start becomes exactly that end
  // and the period shrinks to a single second.
  EXPECT_EQ(dialog.PeriodBegin(), At(2010, 3, 14, 23, 59, 59));
  // The change was made in the date picker; the time picker beside it has to follow.
  EXPECT_EQ(PickerValue(dialog, IDC_START_TIME), At(2010, 3, 14, 23, 59, 59));
  // An end earlier than the start moves forward to the start.
  dialog.Item<DateTimePickerControl>(IDC_END_TIME)->setDateTime(QDateTime(QDate(2010, 3, 1), QTime(7, 0), Qt::UTC));
  // The start is 14 March 23:59:59 by now, so an end of 1 March 07:00 is raised to that same
  // moment and the end looks unchanged.
  EXPECT_EQ(dialog.PeriodEnd(), At(2010, 3, 14, 23, 59, 59));
  // A plain change of the start time.
  dialog.Item<DateTimePickerControl>(IDC_START_TIME)->setDateTime(QDateTime(QDate(2010, 3, 10), QTime(6, 5), Qt::UTC));
  // 10 March 06:05 lies before the end, so it is taken as entered.
  EXPECT_EQ(dialog.PeriodBegin(), At(2010, 3, 10, 6, 5));
  EXPECT_EQ(PickerValue(dialog, IDC_START_DATE), At(2010, 3, 10, 6, 5));
  // "Specific Period" chosen in the list reads the pickers back.
  periods->setCurrentIndex(10);
  NotifyCommand(periods, CBN_SELCHANGE);
  EXPECT_EQ(dialog.PeriodBegin(), At(2010, 3, 10, 6, 5));
  // All data again.
  periods->setCurrentIndex(0);
  NotifyCommand(periods, CBN_SELCHANGE);
  // Choosing all data drops what was entered in the pickers and goes back to the first and last
  // record.
  EXPECT_EQ(dialog.PeriodBegin(), records.front().Timestamp());
  EXPECT_EQ(dialog.PeriodEnd(), records.back().Timestamp());
}

TEST_F(ExportDialogTest, ExportsWithProgressAndEndsWithOk) {
  const auto records = Records(2500);
  CDataExportDlg& dialog = Open(machine_.LoadModel(records, {MakeEvent({records[5].Timestamp(), 3, 1, 1})}));
  const fs::path file = machine_.Dir() / "export.csv";
  SetTarget(file);
  dialog.Item<QCheckBox>(IDC_COMMA)->setChecked(false);
  Click(&dialog, IDC_OK);
  // No event has been processed since the click, so the end of the export, which reaches the
  // dialog through posted messages, cannot have enabled the button again yet.
  EXPECT_FALSE(dialog.Item(IDC_OK)->isEnabled()) << "while it exports";
  ASSERT_TRUE(ProcessUntil([&] { return dialog.IsEnded(); }));
  EXPECT_EQ(dialog.Result(), IDOK);
  auto* bar = dialog.Item<QProgressBar>(IDC_PROGRESS);
  EXPECT_EQ(bar->maximum(), 2500);
  // Progress is reported in steps, and the last one for 2500 records is 2000. The bar therefore
  // stays short of its maximum even when the export succeeds, and a test must not wait for 2500.
  EXPECT_EQ(bar->value(), 2000);
  EXPECT_EQ(Options::GetExportFile(), PathToWide(file));
  EXPECT_FALSE(Options::GetUseCommaAsDecimalSeparator());
  const std::string text = testsupport::ReadFile(file);
  // One line for each of the 2500 records and one for the header.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2501);
  // The 13 characters are the quoted first column name, the semicolon and the opening quote of the
  // second column.
  EXPECT_EQ(testsupport::ReadFile(CsvExport::AlarmFilePath(file)).substr(0, 13), "\"Timestamp\";\"");
}

TEST_F(ExportDialogTest, AnExistingFileIsOnlyReplacedAfterYes) {
  const auto records = Records(20);
  CDataExportDlg& dialog = Open(machine_.LoadModel(records, {}));
  const fs::path file = machine_.Dir() / "there.csv";
  testsupport::WriteFile(file, "keep me");
  SetTarget(file);
  dialog.Item<QCheckBox>(IDC_COMMA)->setChecked(true);
  std::wstring question, caption;
  // Has to be in place before the click: the question is modal, so Click returns only after it has
  // been answered.
  auto watch1 = OnNextModal(
      [&](QWidget* confirm) {
        question = TextOf(*dynamic_cast<CDialogBase*>(confirm), ConfirmIds::IDC_QUESTION);
        caption = GetWindowText(confirm);
        Click(confirm, ConfirmIds::IDC_NO);
      },
      &dialog);
  Click(&dialog, IDC_OK);
  EXPECT_EQ(caption, L"Please confirm overwrite...");
  EXPECT_EQ(question, L"The selected file already exists. Do you want to overwrite the file?");
  EXPECT_FALSE(dialog.IsEnded());
  // After No the dialog is back as it was before OK, with no export started and the old file
  // untouched.
  EXPECT_FALSE(dialog.Exporting());
  EXPECT_EQ(testsupport::ReadFile(file), "keep me");
  EXPECT_TRUE(Options::GetUseCommaAsDecimalSeparator()) << "stored before the question";

  // The earlier answer is not remembered: the second OK asks again and needs a hook of its own.
  auto watch2 = OnNextModal([](QWidget* confirm) { Click(confirm, ConfirmIds::IDC_YES); }, &dialog);
  Click(&dialog, IDC_OK);
  ASSERT_TRUE(ProcessUntil([&] { return dialog.IsEnded(); }));
  EXPECT_EQ(dialog.Result(), IDOK);
  EXPECT_NE(testsupport::ReadFile(file), "keep me");
  EXPECT_NE(testsupport::ReadFile(file).find("\"-20,0\""), std::string::npos) << "with the decimal comma";
}

TEST_F(ExportDialogTest, AFileThatCannotBeOpenedIsReportedAndTheDialogStays) {
  MessageBoxes boxes;
  CDataExportDlg& dialog = Open(machine_.LoadModel(Records(20), {}));
  const fs::path file = machine_.Dir() / "no" / "such" / "folder.csv";
  SetTarget(file);
  Click(&dialog, IDC_OK);
  // No event loop is needed here. The file is opened during the click itself, so the message box
  // has already been shown when Click returns. Errors met later, on the export thread, have to be
  // waited for with ProcessUntil.
  ASSERT_EQ(boxes.shown.size(), 1u);
  // Only the beginning is compared; whatever follows it in the message is left open.
  EXPECT_EQ(
      boxes.shown[0].text.substr(0, std::wstring(L"Opening file " + PathToWide(file) + L" for writing failed").size()),
      L"Opening file " + PathToWide(file) + L" for writing failed");
  EXPECT_EQ(boxes.shown[0].caption, L"Error");
  EXPECT_EQ(boxes.shown[0].type, MB_ICONERROR);
  EXPECT_FALSE(dialog.IsEnded());
  EXPECT_TRUE(dialog.Item(IDC_OK)->isEnabled());
  // The export does not create missing folders, not even the first of them.
  EXPECT_FALSE(fs::exists(machine_.Dir() / "no"));
}

TEST_F(ExportDialogTest, AnExceptionOnTheExportThreadIsReportedAndTheDialogStays) {
  MessageBoxes boxes;
  auto model = boost::make_shared<BrokenModel>(machine_.Db());
  ModelInitializer loader(model, Logger(), L"");
  // The files must be there before the loader runs. The model then has records and a period, OK is
  // enabled, and the failure comes only when the export thread asks for the history.
  Machine::WriteFiles(Logger(), Records(10), {});
  loader.Run();
  CDataExportDlg& dialog = Open(model);
  const fs::path file = machine_.Dir() / "broken.csv";
  SetTarget(file);
  Click(&dialog, IDC_OK);
  // The exception is caught on the export thread but shown by the dialog, so events must be
  // processed until the box appears.
  ASSERT_TRUE(ProcessUntil([&] { return !boxes.shown.empty(); }));
  EXPECT_EQ(boxes.shown[0].text, L"Could not write " + PathToWide(file) + L"\n\nthe history is not readable");
  EXPECT_FALSE(dialog.IsEnded()) << "a failure is no success";
  EXPECT_FALSE(dialog.Exporting());
  EXPECT_TRUE(dialog.Item(IDC_OK)->isEnabled());
  EXPECT_TRUE(dialog.Item(IDC_CANCEL)->isEnabled());
  EXPECT_FALSE(fs::exists(file));
  // Temporaries lie beside the target and their names start with a dot and the target's stem, here
  // ".broken". A failed export must leave neither them nor the target behind.
  for (const auto& entry : fs::directory_iterator(machine_.Dir()))
    EXPECT_EQ(entry.path().filename().string().find(".broken"), std::string::npos) << "a temporary is left";
}

TEST_F(ExportDialogTest, AWriteErrorIsReportedAndTheDialogStays) {
  MessageBoxes boxes;
  const auto records = Records(4000);
  CDataExportDlg& dialog = Open(machine_.LoadModel(records, {}));
  const fs::path file = machine_.Dir() / "large.csv";
  SetTarget(file);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Going over the file size limit raises SIGXFSZ, which by default ends the process. Ignored, it
  // lets the write fail with EFBIG, the error expected in the message.
  const sighandler_t previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = old;
  // 100 KiB is less than the 4000 records need. Only the soft limit is lowered, so it can be
  // raised again afterwards.
  limited.rlim_cur = 100 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &limited);
  Click(&dialog, IDC_OK);
  // Kept in a variable rather than asserted at once: a fatal check leaves the function, and the
  // limit and the signal handling, which apply to the whole process, would then not be restored.
  const bool reported = ProcessUntil([&] { return !boxes.shown.empty(); });
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, previous);
  ASSERT_TRUE(reported);
  EXPECT_EQ(boxes.shown[0].text,
            L"Could not write " + PathToWide(file) + L"\n\n" + Utf8ToWide(std::generic_category().message(EFBIG)));
  EXPECT_FALSE(dialog.IsEnded());
  EXPECT_FALSE(fs::exists(file));
  // The user frees room and tries again.
  Click(&dialog, IDC_OK);
  // The same dialog exports again with the limit lifted. No overwrite question comes up, because
  // the failed attempt left no file at the target.
  ASSERT_TRUE(ProcessUntil([&] { return dialog.IsEnded(); }));
  EXPECT_EQ(dialog.Result(), IDOK);
  EXPECT_TRUE(fs::exists(file));
}

// The names in the folder that are the export's temporaries of file.
std::vector<std::string> Temporaries(const fs::path& file) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 can only match at the very start, so this is a prefix test: for
    // big.csv it finds names beginning with ".big".
    if (name.rfind("." + file.stem().string(), 0) == 0) found.push_back(name);
  }
  return found;
}

// Both files of the same export made without a window, to compare with.
std::pair<std::string, std::string> ExpectedFiles(const boost::shared_ptr<Model>& model, const fs::path& file,
                                                  const ptime& begin, const ptime& end) {
  // Both flags are false, which is why the tests that compare with these files clear the comma box
  // first.
  CCsvExport job(model, file, begin, end, false, false);
  fs::path failed;
  std::string reason;
  std::atomic<bool> never{false};
  // Open must succeed before Run. The check is not fatal because this function returns a value.
  EXPECT_TRUE(job.Open(failed, reason)) << reason;
  EXPECT_EQ(job.Run(never, {}).outcome, CCsvExport::Outcome::Succeeded);
  return {testsupport::ReadFile(file), testsupport::ReadFile(CsvExport::AlarmFilePath(file))};
}

// The export held when both files are written, the progress shown: OK and
// Cancel are disabled, Escape and Cancel do nothing, and the close box ends
// the dialog with IDCANCEL while the export runs on to both files whole.
TEST_F(ExportDialogTest, WhileItExportsOnlyTheCloseBoxEndsTheDialogAndTheExportRunsOn) {
  const auto records = Records(2500);
  const auto model = machine_.LoadModel(records, {MakeEvent({records[5].Timestamp(), 3, 1, 1})});
  // Made under another name and before the commit is held, so it runs through at once and gives
  // the content that the dialog's export must match byte for byte.
  const auto expected =
      ExpectedFiles(model, machine_.Dir() / "expected.csv", records.front().Timestamp(), records.back().Timestamp());
  CDataExportDlg& dialog = Open(model);
  const fs::path file = machine_.Dir() / "big.csv";
  // Old content at the target shows later whether the export touched the file before its commit.
  testsupport::WriteFile(file, "the last export");
  SetTarget(file);
  dialog.Item<QCheckBox>(IDC_COMMA)->setChecked(false);
  // Placed before the click, otherwise the thread could be past its commit before there is
  // anything to hold it.
  held_.emplace(file);
  auto yes = OnNextModal([](QWidget* confirm) { Click(confirm, ConfirmIds::IDC_YES); }, &dialog);
  Click(&dialog, IDC_OK);
  ASSERT_TRUE(dialog.Exporting());
  EXPECT_FALSE(dialog.Item(IDC_OK)->isEnabled());
  EXPECT_FALSE(dialog.Item(IDC_CANCEL)->isEnabled());
  auto* bar = dialog.Item<QProgressBar>(IDC_PROGRESS);
  // Two independent things are awaited: the thread reaching its commit, and the dialog handling
  // the progress messages posted to it. Either can come first.
  ASSERT_TRUE(ProcessUntil([&] { return held_->Reached() && bar->value() == 2000; }));
  EXPECT_EQ(bar->maximum(), 2500);
  EXPECT_FALSE(dialog.Item(IDC_OK)->isEnabled());
  EXPECT_FALSE(dialog.Item(IDC_CANCEL)->isEnabled());

  Click(&dialog, IDC_CANCEL);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&dialog, &escape);
  EXPECT_FALSE(dialog.IsEnded());
  EXPECT_TRUE(dialog.Exporting());

  dialog.close();
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  // False although the thread is still held at its commit: closing hands the export over to
  // BackgroundExports, which counts it as its one pending job.
  EXPECT_FALSE(dialog.Exporting()) << "the export is no longer the dialog's";
  EXPECT_EQ(testsupport::ReadFile(file), "the last export") << "not yet committed";
  EXPECT_EQ(BackgroundExports::Pending(), 1u);

  // Released before WaitAll, since a held export cannot finish.
  held_->Release();
  ASSERT_TRUE(BackgroundExports::WaitAll());
  // Compared inside EXPECT_TRUE, so a mismatch does not print two files of 2500 records.
  EXPECT_TRUE(testsupport::ReadFile(file) == expected.first) << "the history file is whole";
  EXPECT_EQ(testsupport::ReadFile(CsvExport::AlarmFilePath(file)), expected.second);
  EXPECT_EQ(Temporaries(file), std::vector<std::string>{});
  // What the thread still posted to the ended dialog changes nothing.
  for (int round = 0; round < 3; ++round) QApplication::processEvents();
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  // The target was stored when the export started, so it stays stored although the dialog ended
  // with IDCANCEL.
  EXPECT_EQ(Options::GetExportFile(), PathToWide(file));
}

// The dialog object goes while its export runs (closed first, or destroyed
// outright as when the program ends under it): the thread touches nothing
// of it and still writes both files.
TEST_F(ExportDialogTest, TheDialogMayGoBeforeItsExport) {
  const auto records = Records(2500);
  const auto model = machine_.LoadModel(records, {MakeEvent({records[7].Timestamp(), 2, 4, 4})});
  const auto expected =
      ExpectedFiles(model, machine_.Dir() / "expected.csv", records.front().Timestamp(), records.back().Timestamp());
  for (const bool closeFirst : {true, false}) {
    SCOPED_TRACE(closeFirst ? "closed, then destroyed" : "destroyed while exporting");
    // Each round has its own target. The second one thus meets no overwrite question, and the
    // first round's file cannot pass for its result.
    const fs::path file = machine_.Dir() / (closeFirst ? "closed.csv" : "destroyed.csv");
    CDataExportDlg& dialog = Open(model);
    SetTarget(file);
    dialog.Item<QCheckBox>(IDC_COMMA)->setChecked(false);
    held_.emplace(file);
    Click(&dialog, IDC_OK);
    ASSERT_TRUE(dialog.Exporting());
    // From here the thread stands at its commit, so the dialog is certain to go while the export
    // is unfinished.
    ASSERT_TRUE(ProcessUntil([&] { return held_->Reached(); }));
    if (closeFirst) dialog.close();
    dialog_->DestroyWindow();
    // The object is freed before the thread is released. What the thread does afterwards, the
    // commit of both files and its last messages, has to work without the dialog.
    dialog_.reset();
    held_->Release();
    ASSERT_TRUE(BackgroundExports::WaitAll());
    // Messages still queued for the dialog that is gone are handled here and must do no harm.
    for (int round = 0; round < 3; ++round) QApplication::processEvents();
    EXPECT_TRUE(testsupport::ReadFile(file) == expected.first) << "the history file is whole";
    EXPECT_EQ(testsupport::ReadFile(CsvExport::AlarmFilePath(file)), expected.second);
    EXPECT_EQ(Temporaries(file), std::vector<std::string>{});
    held_.reset();
  }
}

TEST_F(ExportDialogTest, EscapeDoesNothingAndTheCloseBoxCancels) {
  CDataExportDlg& dialog = Open(machine_.LoadModel(Records(10), {}));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&dialog, &escape);
  EXPECT_FALSE(dialog.IsEnded());
  dialog.close();
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(dialog.Result(), IDCANCEL);
}

TEST_F(ExportDialogTest, TheBrowseButtonTakesTheChosenPath) {
  CDataExportDlg& dialog = Open(machine_.LoadModel(Records(10), {}));
  SetTarget("/start/here.csv");
  std::wstring proposed;
  // Stands in for the file chooser: it receives the current target in path, writes the chosen one
  // back and returns true for a choice made.
  SetBrowseForFileHook([&](QWidget*, std::wstring& path) {
    proposed = path;
    path = L"/chosen/place.csv";
    return true;
  });
  auto* edit = dialog.Item<QLineEdit>(IDC_TARGET);
  QAction* browse = edit->findChild<QAction*>(QStringLiteral("browse"));
  ASSERT_NE(browse, nullptr);
  browse->trigger();
  // The hook refers to a local variable of this test, so it must not stay installed beyond it.
  SetBrowseForFileHook({});
  EXPECT_EQ(proposed, L"/start/here.csv");
  EXPECT_EQ(edit->text(), QStringLiteral("/chosen/place.csv"));
  // The new path is selected as a whole, so typing would replace it.
  EXPECT_EQ(edit->selectedText(), edit->text());
}

TEST_F(ExportDialogTest, ALongTargetPathIsNotCut) {
  // The path grows by folders of 50 characters until it has at least 300. One long name would not
  // do, since file systems commonly limit a single name to 255 bytes.
  fs::path folder = machine_.Dir();
  while (folder.string().size() < 300) folder /= std::string(50, 'x');
  fs::create_directories(folder);
  const fs::path file = folder / "export.csv";
  CDataExportDlg& dialog = Open(machine_.LoadModel(Records(10), {}));
  SetTarget(file);
  Click(&dialog, IDC_OK);
  ASSERT_TRUE(ProcessUntil([&] { return dialog.IsEnded(); }));
  EXPECT_EQ(dialog.Result(), IDOK);
  EXPECT_TRUE(fs::exists(file));
  // The full path must also survive being stored as an option, not only the writing of the file.
  EXPECT_EQ(Options::GetExportFile(), PathToWide(file));
}

}  // namespace
