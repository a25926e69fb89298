// Every dialog and form of the program built from its template in each of
// the four languages: the control ids and kinds, the strings each control
// takes, no text cut by its control, and a screenshot of each.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <variant>

#include "Controls.h"
#include "Dialog.h"
#include "DisplayTexts.h"
#include "LookAndFeelClasses.h"
#include "MultiLangString.h"
#include "Options.h"
#include "ProgramTemplates.h"
#include "QtTranslations.h"
#include "SkinHandler.h"
#include "TooltipHandler.h"
#include "Support/TextFit.h"
#include "TransparentGroupBox.h"

namespace {

using testsupport::CutText;

const LANGID kLanguages[] = {1033, 1031, 1036, 2070};

// A text a dialog puts into a control at run time: a string number of the
// dialog's language or a typical value.
using Sample = std::variant<UINT, std::wstring>;

struct RunTimeText {
  int dialog;
  std::vector<int> ids;
  std::vector<Sample> samples;
};

const std::wstring kTemperature = L"-40.0 \u00b0F", kHumidity = L"100 %", kTime = L"12/31/2024 11:59 PM";

// What the dialogs fill in themselves; every other static, button, check
// box, group box and combo box takes its text from its own string.
const std::vector<RunTimeText>& RunTimeTexts() {
  static const std::vector<RunTimeText> texts = {
      {100, {IDC_STATIC}, {}},
      {201, {1013}, {27u, 28u, std::wstring(L"WOHNZIMMER")}},
      {201, {1015}, {std::wstring(L"8")}},
      {201, {1016}, {61u, 10232u}},
      {201, {1289, 1290, 1292, 1293}, {kTemperature, std::wstring(L"---")}},
      {201, {1023, 1291, 1027, 1294}, {kHumidity}},
      {201, {1320, 1321, 1322, 1323}, {kTime, std::wstring(L"---")}},
      {201, {1324, 1325, 1326, 1327}, {1324u, 1325u}},
      {203, {1379}, {45u, 8u}},
      {206, {1341}, {27u}},
      {206, {1317}, {std::wstring(L"8")}},
      {206, {1016}, {61u, 10232u}},
      {206, {1332, 1334}, {std::wstring(L"\u00b0F")}},
      {206, {1336, 1338}, {std::wstring(L"%")}},
      {206, {1333, 1335, 1337, 1339}, {1324u, 1325u}},
      {206, {1340}, {37u, 1283u, 1284u, 1285u, 1286u, 1287u}},
      {207, {1349}, {kTime}},
      {207, {1030, 1014, 1017}, {kTemperature, 1325u}},
      {207, {1032, 1038, 1035}, {kHumidity, 1325u}},
      {223, {1414}, {47u, 48u}},
      {223, {1382}, {std::wstring(L"123456")}},
      {223, {1384}, {std::wstring(L"0")}},
      {226, {1402}, {std::wstring(L"LOGGER 10")}},
      {226, {1404}, {std::wstring(L"10")}},
      {226, {1033}, {1283u, 1284u, 1285u, 1286u, 1287u}},
      {229, {1458, 1461, 1463, 1465, 1467, 1469, 1471, 1473, 1475}, {27u, std::wstring(L"[8] - WOHNZIMMER")}},
      {229, {1070, 1074, 1078, 1082, 1086, 1090, 1095, 1099, 1103}, {1201u}},
      {229, {1072, 1076, 1080, 1084, 1088, 1092, 1097, 1101, 1105}, {1202u}},
      // Colour buttons show their colour, no text.
      {229, {1430, 1069, 1073, 1077, 1081, 1085, 1089, 1094, 1098, 1102, 1071, 1075, 1079, 1083, 1087, 1091, 1096, 1100, 1104}, {}},
      {230, {1428}, {}},
      {361, {10245}, {10245u, 34u, 58u, 59u, 16u, 17u, 33u, 1284u, 1286u, 1270u}},
      {361, {10244}, {18u}},
      {361, {10267}, {1257u}},
      {363, {10265}, {10265u, 55u, 1415u, 56u}},
      {10253, {10253}, {40u, 1270u, 39u}},
      {10253, {10252}, {36u}},
      {10253, {10264}, {1257u}},
  };
  return texts;
}

const RunTimeText* RunTimeTextOf(int dialog, int id) {
  for (const RunTimeText& t : RunTimeTexts())
    if (t.dialog == dialog && std::find(t.ids.begin(), t.ids.end(), id) != t.ids.end()) return &t;
  return nullptr;
}

// Controls a dialog names itself when it is created, over their strings:
// the chart panel's row labels (1461 is also the export dialog's check box).
bool NamedAtCreation(int dialog, int id) {
  if (dialog != 229) return false;
  for (const ChartSensorRow& row : kChartSensorRows)
    if (row.label == id) return true;
  return false;
}

std::wstring TextOf(const Sample& sample, LANGID language) {
  if (const UINT* id = std::get_if<UINT>(&sample)) return CMultiLangString(language, *id);
  return std::get<std::wstring>(sample);
}

bool TakesLanguageString(const ControlTemplate& c) {
  return c.id > 0 && (c.className == L"Static" || c.className == L"Button" || c.className == L"ComboBox");
}

// The template's kinds of control, as the dialogs' own code expects them.
enum class Kind { Label, Push, DefPush, Check, Group, Edit, DropList, Progress, Date, Time, Other };

Kind KindOf(const ControlTemplate& c) {
  if (c.className == L"Static") return Kind::Label;
  if (c.className == L"Edit") return Kind::Edit;
  if (c.className == L"ComboBox") return Kind::DropList;
  if (c.className == L"msctls_progress32") return Kind::Progress;
  if (c.className == L"SysDateTimePick32") return (c.style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT ? Kind::Time : Kind::Date;
  if (c.className == L"Button") {
    switch (c.style & 0xF) {
      case BS_GROUPBOX: return Kind::Group;
      case BS_AUTOCHECKBOX: return Kind::Check;
      case BS_DEFPUSHBUTTON: return Kind::DefPush;
      default: return Kind::Push;
    }
  }
  return Kind::Other;
}

template <class T>
class NoSkin {
 public:
  void SkinControls() {}
  bool ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD = 0) { return false; }
};

// A dialog of the program as its class sets itself up in WM_INITDIALOG.
template <template <class> class Skin>
class ProgramDialog : public CDialogBase, public CTooltipHandlerImpl<ProgramDialog<Skin>>, public Skin<ProgramDialog<Skin>> {
 public:
  ProgramDialog(int id, LANGID language) : CDialogBase(id), language_(language) {}

  bool ProcessWindowMessage(HWND h, UINT message, WPARAM w, LPARAM l, LRESULT& result, DWORD map) override {
    if (message == WM_INITDIALOG) {
      this->SetLanguage(language_);
      this->Activate(true);
      this->SetMaxTipWidth(300);
      this->SetAutoPopDelay(20000);
      this->SkinControls();
      result = 1;
      return true;
    }
    return Skin<ProgramDialog<Skin>>::ProcessWindowMessage(h, message, w, l, result, map);
  }

 private:
  LANGID language_;
};

class ChartStandIn : public QWidget {
 public:
  using QWidget::QWidget;
  QSize sizeHint() const override { return QSize(300, 200); }
};

class TemplatesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterLookAndFeelWindowClasses();
    RegisterWindowClass(kChartWindowClass, [](const ControlTemplate&, QWidget* parent) -> QWidget* {
      auto* chart = new ChartStandIn(parent);
      chart->setAutoFillBackground(true);
      chart->setPalette(QPalette(Qt::white));
      chart->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
      return chart;
    });
    SetDialogTemplateSource(ProgramDialogTemplate);
  }
  static void TearDownTestSuite() {
    SetDialogTemplateSource(nullptr);
    LoadQtTranslations(1033);
    Options::SetLangID(1033);
  }
};

// The expected control ids and kinds of each template, in template order
// where the order matters to nobody but the layout: compared as sets.
const std::map<int, std::map<int, Kind>>& ExpectedControls() {
  static const std::map<int, std::map<int, Kind>> expected = [] {
    std::map<int, std::map<int, Kind>> all;
    auto labels = [](std::map<int, Kind>& m, std::initializer_list<int> ids) {
      for (int id : ids) m[id] = Kind::Label;
    };
    auto kinds = [](std::map<int, Kind>& m, Kind kind, std::initializer_list<int> ids) {
      for (int id : ids) m[id] = kind;
    };
    {
      auto& m = all[100];
      m[1358] = Kind::DefPush;
      m[1357] = Kind::Other;
      m[IDC_STATIC] = Kind::Label;  // and its group box
    }
    {
      auto& m = all[201];
      kinds(m, Kind::Group, {1354, 1355, 1356});
      labels(m, {1002, 1013, 1053, 1015, 1062, 1016, 1054, 1289, 1320, 1005, 1290, 1321, 1012, 1292, 1324, 1059, 1293,
                 1325, 1055, 1023, 1322, 1056, 1291, 1323, 1058, 1027, 1326, 1057, 1294, 1327});
      m[1001] = Kind::Push;
    }
    {
      auto& m = all[203];
      kinds(m, Kind::Group, {1354, 10214});
      kinds(m, Kind::DropList, {10213, 1168, 1170, 1156});
      labels(m, {10212, 1166, 1169, 1155, 1020, 1379});
      m[10268] = Kind::Check;
      m[1021] = Kind::Edit;
      m[32807] = Kind::Push;
      m[1003] = Kind::DefPush;
      m[1004] = Kind::Push;
    }
    {
      auto& m = all[206];
      kinds(m, Kind::Group, {1354, 1355, 1356});
      labels(m, {1002, 1341, 1053, 1317, 1062, 1016, 1012, 1332, 1333, 1059, 1334, 1335, 1058, 1336, 1337, 1057, 1338,
                 1339, 1340});
      kinds(m, Kind::Edit, {1303, 1306, 1307, 1308, 1309});
      kinds(m, Kind::Check, {1328, 1329, 1330, 1331});
      m[1318] = Kind::DefPush;
      m[1319] = Kind::Push;
    }
    {
      auto& m = all[207];
      kinds(m, Kind::Group, {1345, 1342, 1343});
      labels(m, {1349, 1346, 1030, 1348, 1014, 1347, 1017, 1350, 1032, 1353, 1038, 1351, 1035});
      m[1344] = Kind::DefPush;
    }
    auto channels = [&](std::map<int, Kind>& m) {
      kinds(m, Kind::Check, {1362, 1370, 1423, 1419, 1422, 1418, 1421, 1376});
      labels(m, {1361, 1369, 1363, 1371, 1365, 1373, 1367, 1375});
    };
    {
      auto& m = all[217];
      channels(m);
      m[1377] = Kind::DefPush;
      m[1378] = Kind::Push;
    }
    {
      auto& m = all[223];
      m[1006] = Kind::DefPush;
      m[1007] = Kind::Push;
      m[1411] = Kind::Progress;
      labels(m, {1414, 1382, 1384});
    }
    {
      auto& m = all[224];
      labels(m, {1394, 1395, 1396, 1397});
      m[1387] = Kind::DropList;
      kinds(m, Kind::Date, {1389, 1391});
      kinds(m, Kind::Time, {1390, 1392});
      m[1393] = Kind::Edit;
      m[1461] = Kind::Check;
      m[1412] = Kind::Progress;
      m[1398] = Kind::DefPush;
      m[1399] = Kind::Push;
    }
    {
      auto& m = all[226];
      kinds(m, Kind::Group, {1354, 1405, 1406});
      labels(m, {1401, 1402, 1403, 1404, 1033});
      kinds(m, Kind::Push, {10255, 32815, 1416, 1004});
      m[1266] = Kind::DropList;
      channels(m);
      kinds(m, Kind::Check, {1410, 1413});
      m[1003] = Kind::DefPush;
    }
    {
      auto& m = all[229];
      kinds(m, Kind::Group, {1444, 1457, 1429});
      kinds(m, Kind::DropList, {1446, 1450, 1454});
      labels(m, {1447, 1093, 1448, 1449, 1453, 1433, 1432, 1459, 1434, 1435});
      kinds(m, Kind::Date, {1109, 1111});
      kinds(m, Kind::Time, {1110, 1112});
      m[1108] = Kind::Other;
      m[1430] = Kind::Push;
      kinds(m, Kind::Check, {1431, 1445, 1436, 1438, 1440, 1442});
      kinds(m, Kind::Edit, {1437, 1439, 1441, 1443});
      labels(m, {1458, 1461, 1463, 1465, 1467, 1469, 1471, 1473, 1475});
      kinds(m, Kind::Check, {1070, 1074, 1078, 1082, 1086, 1090, 1095, 1099, 1103, 1072, 1076, 1080, 1084, 1088, 1092,
                             1097, 1101, 1105});
      kinds(m, Kind::Push, {1069, 1073, 1077, 1081, 1085, 1089, 1094, 1098, 1102, 1071, 1075, 1079, 1083, 1087, 1091,
                            1096, 1100, 1104});
    }
    all[230][1428] = Kind::Other;
    {
      auto& m = all[360];
      m[1008] = Kind::Label;
      m[1006] = Kind::DefPush;
      m[1007] = Kind::Push;
    }
    {
      auto& m = all[361];
      labels(m, {10245, 1426});
      m[1425] = Kind::DropList;
      m[10244] = Kind::DefPush;
      m[10267] = Kind::Push;
    }
    {
      auto& m = all[363];
      m[10265] = Kind::Label;
      m[1006] = Kind::DefPush;
      m[1007] = Kind::Push;
    }
    {
      auto& m = all[10253];
      m[10253] = Kind::Label;
      m[10252] = Kind::DefPush;
      m[10264] = Kind::Push;
    }
    return all;
  }();
  return expected;
}

TEST_F(TemplatesTest, EveryDialogHasTheControlIdsAndKindsItsCodeUses) {
  std::vector<int> ids;
  for (const auto& [id, controls] : ExpectedControls()) ids.push_back(id);
  EXPECT_EQ(ProgramDialogTemplateIds(), ids);
  for (const auto& [id, expected] : ExpectedControls()) {
    const DialogTemplate* t = ProgramDialogTemplate(id);
    ASSERT_NE(t, nullptr) << id;
    std::map<int, Kind> actual;
    std::map<int, int> count;
    for (const ControlTemplate& c : t->controls) {
      ++count[c.id];
      if (c.id == IDC_STATIC) continue;
      actual[c.id] = KindOf(c);
      EXPECT_EQ(count[c.id], 1) << "dialog " << id << " holds control " << c.id << " twice";
    }
    for (const auto& [control, kind] : expected) {
      if (control == IDC_STATIC) continue;
      auto found = actual.find(control);
      if (found == actual.end()) {
        ADD_FAILURE() << "dialog " << id << " lacks control " << control;
        continue;
      }
      EXPECT_EQ(static_cast<int>(found->second), static_cast<int>(kind)) << "dialog " << id << " control " << control;
    }
    for (const auto& [control, kind] : actual)
      EXPECT_TRUE(expected.count(control)) << "dialog " << id << " has an extra control " << control;
  }
  // Hidden at start, as the dialogs expect.
  EXPECT_TRUE(ProgramDialogTemplate(223)->Find(1411)->hidden);
  EXPECT_TRUE(ProgramDialogTemplate(10253)->Find(10252)->hidden);
  EXPECT_TRUE(ProgramDialogTemplate(10253)->Find(10264)->hidden);
  EXPECT_EQ(ProgramDialogTemplate(1234), nullptr);
}

// The strings every template needs, per language: the caption (numbered
// like the template) and each control that takes its text from a string.
TEST_F(TemplatesTest, TheStringTablesHoldEveryTextTheTemplatesTake) {
  std::map<LANGID, std::set<UINT>> missing;
  for (int id : ProgramDialogTemplateIds()) {
    const DialogTemplate* t = ProgramDialogTemplate(id);
    std::vector<UINT> needed;
    if (id != 230) needed.push_back(static_cast<UINT>(id));
    for (const ControlTemplate& c : t->controls)
      if (TakesLanguageString(c) && !RunTimeTextOf(id, c.id)) needed.push_back(static_cast<UINT>(c.id));
    for (LANGID language : kLanguages)
      for (UINT number : needed)
        if (CMultiLangString(language, number).empty()) missing[language].insert(number);
  }
  for (const auto& [language, numbers] : missing)
    ADD_FAILURE() << "language " << language << " lacks the strings " << ::testing::PrintToString(numbers);
}

struct Built {
  std::unique_ptr<QWidget> host;  // the window that is shown (the dialog, or the form's host)
  CDialogBase* dialog = nullptr;
  QScrollArea* scroll = nullptr;
};

Built Build(int id, LANGID language) {
  Built built;
  auto make = [&](bool child) -> CDialogBase* {
    CDialogBase* dialog = nullptr;
    if (id == 207) dialog = new ProgramDialog<NoSkin>(id, language);
    else if (id == 229) dialog = new ProgramDialog<CSkinHandler>(id, language);
    else dialog = new ProgramDialog<CSkinHandlerGradient>(id, language);
    EXPECT_TRUE(dialog->Create(nullptr, child)) << id;
    return dialog;
  };
  if (id == 229) {
    // The chart page's right column: 245 pixels with the panel scrolling.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->resize(245, 700);
    built.dialog = make(true);
    // The panel names its rows when it is created (no logger's names yet).
    int channel = 0;
    for (const ChartSensorRow& row : kChartSensorRows)
      SetWindowText(built.dialog->Item(row.label), ChannelDisplayName(CDeviceConfig(), channel++));
    scroll->setWidget(built.dialog);
    built.host.reset(scroll);
    built.scroll = scroll;
  } else if (id == 201 || id == 230) {
    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    built.dialog = make(true);
    layout->addWidget(built.dialog);
    built.host.reset(host);
    if (id == 230) host->resize(500, 300);
  } else {
    built.dialog = make(false);
    built.host.reset(built.dialog);
  }
  return built;
}

void SetRunTimeText(QWidget* control, const std::wstring& text) {
  if (auto* combo = qobject_cast<QComboBox*>(control)) {
    combo->clear();
    combo->addItem(QString::fromStdWString(text));
  } else {
    SetWindowText(control, text);
  }
}

void Screenshot(QWidget* window, const QString& name) {
  const char* folder = std::getenv("VELDRANE_SCREENSHOT_DIR");
  if (!folder) return;
  QDir().mkpath(QString::fromLocal8Bit(folder));
  window->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

TEST_F(TemplatesTest, EveryDialogInEveryLanguageShowsItsTextsUncut) {
  for (LANGID language : kLanguages) {
    LoadQtTranslations(language);
    Options::SetLangID(language);
    for (int id : ProgramDialogTemplateIds()) {
      SCOPED_TRACE("dialog " + std::to_string(id) + " in " + std::to_string(language));
      Built built = Build(id, language);
      CDialogBase* dialog = built.dialog;
      ASSERT_NE(dialog, nullptr);
      const DialogTemplate& t = dialog->Template();

      // The caption and every control with a string of its own show it.
      if (id != 230 && id != 201 && id != 229) {
        const CMultiLangString caption(language, static_cast<UINT>(id));
        if (!caption.empty()) {
          EXPECT_EQ(GetWindowText(dialog), caption);
        }
      }
      for (std::size_t i = 0; i < t.controls.size(); ++i) {
        const ControlTemplate& c = t.controls[i];
        QWidget* control = dialog->Controls()[i];
        if (!TakesLanguageString(c) || NamedAtCreation(id, c.id)) continue;
        const CMultiLangString string(language, static_cast<UINT>(c.id));
        if (string.empty()) continue;  // reported by the string test
        std::wstring text, tip;
        LookAndFeel::SplitTextAndTip(string, text, tip);
        if (c.className == L"Static") {
          EXPECT_EQ(GetWindowText(control), string) << c.id;
        } else if (c.className == L"Button") {
          EXPECT_EQ(GetWindowText(control), text) << c.id;
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
          const QStringList items = QString::fromStdWString(text).split(QLatin1Char(';'), Qt::SkipEmptyParts);
          ASSERT_EQ(combo->count(), items.size()) << c.id;
          for (int item = 0; item < combo->count(); ++item) EXPECT_EQ(combo->itemText(item), items[item]) << c.id;
        }
        if (c.className != L"Static" && !tip.empty()) {
          EXPECT_FALSE(control->toolTip().isEmpty()) << c.id;
        }
        // Nothing that should show a text is left empty.
        if (c.className == L"Static" || (c.className == L"Button" && !text.empty())) {
          EXPECT_FALSE(GetWindowText(control).empty()) << c.id;
        }
      }

      built.host->show();
      QApplication::processEvents();
      const QString name = QStringLiteral("dialog-%1-%2").arg(id).arg(language);
      Screenshot(built.host.get(), name);

      // Cut texts of the shown controls; before the run-time texts are in,
      // only of the controls that keep their template's or string's text.
      auto checkAll = [&](const std::string& when, bool runTimeFilled = true) {
        for (int round = 0; round < 3; ++round) QApplication::processEvents();
        for (QWidget* control : dialog->Controls()) {
          if (!control->isVisibleTo(dialog)) continue;
          if (!runTimeFilled && RunTimeTextOf(id, GetDlgCtrlID(control))) continue;
          const std::string cut = CutText(control);
          EXPECT_TRUE(cut.empty()) << when << ": " << cut;
        }
        if (built.scroll && runTimeFilled) {
          EXPECT_LE(dialog->minimumSizeHint().width(), built.scroll->viewport()->width())
              << when << ": the panel needs a horizontal scroll bar";
        }
      };
      checkAll("template texts", false);
      if (id == 229) {
        // The plain skin: static texts and check boxes on a background of
        // their own in the panel's colour.
        for (QWidget* control : dialog->Controls()) {
          if (GetClassName(control) != L"Static" && !qobject_cast<QCheckBox*>(control)) continue;
          EXPECT_TRUE(control->autoFillBackground()) << GetDlgCtrlID(control);
          EXPECT_EQ(control->palette().color(QPalette::Window), QColor(207, 218, 231)) << GetDlgCtrlID(control);
        }
      }

      // The texts the dialog fills in at run time, each in turn.
      for (const RunTimeText& r : RunTimeTexts()) {
        if (r.dialog != id || r.samples.empty()) continue;
        for (const Sample& sample : r.samples) {
          std::wstring text = TextOf(sample, language);
          if (r.dialog == 361 && text.empty()) continue;
          for (int control : r.ids) SetRunTimeText(dialog->Item(control), text);
          checkAll("run-time text of " + std::to_string(r.ids.front()));
        }
      }
      if (id == 361) {
        const std::wstring item = CMultiLangString(language, 1403) + L" 10 (LOGGER 10)";
        SetRunTimeText(dialog->Item(1425), item);
        checkAll("channel list");
      }
      // Hidden controls as they show later.
      bool hidden = false;
      for (QWidget* control : dialog->Controls())
        if (!control->isVisibleTo(dialog)) {
          control->setVisible(true);
          hidden = true;
        }
      if (hidden) checkAll("hidden controls shown");
      // The whole panel, not only what a chart page shows of it at once.
      if (built.scroll) built.scroll->resize(built.scroll->width(), dialog->minimumSizeHint().height() + 4);
      QApplication::processEvents();
      Screenshot(built.host.get(), name + QStringLiteral("-filled"));
      if (built.host.get() == dialog) dialog->DestroyWindow();
    }
  }
}

}  // namespace
