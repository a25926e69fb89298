// Every dialog takes its caption and the texts and tooltips of its controls
// from the string table by number. These tests hold the table of the
// dialogs' controls against the four languages: a control that should carry
// a text or a tooltip has a string of the right form in each of them, and a
// control that the dialog fills at run time has none (which would flash a
// wrong text before the dialog's own value replaces it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MultiLangString.h"
#include "StringUtils.h"

namespace {

const LANGID kLanguages[] = {1031, 1033, 1036, 2070};

// How a control uses its string.
enum class Use {
  Label,         // "Static": the whole string is the text, one line
  Button,        // "Button": a text, no tooltip required
  ButtonTip,     // "Button": "text\ntooltip", both filled
  TipOnly,       // check box or colour button beside its own label: "\ntooltip"
  Combo,         // "ComboBox": "item;item;..." (optionally "\ntooltip")
  Tooltip,       // edit, picker, slider, progress bar: the whole string is the tooltip
  RunTime,       // filled by the dialog at run time: no string
};

struct Control {
  UINT id;
  Use use;
};

struct Dialog {
  const char* name;
  UINT templateId;  // also the number of its caption
  std::vector<Control> controls;
};

std::vector<Control> Many(Use use, std::initializer_list<UINT> ids) {
  std::vector<Control> out;
  for (UINT id : ids) out.push_back({id, use});
  return out;
}

std::vector<Control> Join(std::initializer_list<std::vector<Control>> parts) {
  std::vector<Control> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The chart panel's sensor rows, channel 0 to 8.
const UINT kRowLabel[] = {1458, 1461, 1463, 1465, 1467, 1469, 1471, 1473, 1475};
const UINT kRowTemperature[] = {1070, 1074, 1078, 1082, 1086, 1090, 1095, 1099, 1103};
const UINT kRowTemperatureColor[] = {1069, 1073, 1077, 1081, 1085, 1089, 1094, 1098, 1102};
const UINT kRowHumidity[] = {1072, 1076, 1080, 1084, 1088, 1092, 1097, 1101, 1105};
const UINT kRowHumidityColor[] = {1071, 1075, 1079, 1083, 1087, 1091, 1096, 1100, 1104};

// The eight channel check boxes of the overview-channels and logger settings
// dialogs, and their labels.
const std::initializer_list<UINT> kChannelBoxes = {1362, 1370, 1423, 1419, 1422, 1418, 1421, 1376};
const std::initializer_list<UINT> kChannelLabels = {1361, 1369, 1363, 1371, 1365, 1373, 1367, 1375};

std::vector<Dialog> Dialogs() {
  std::vector<Control> rows;
  for (int r = 0; r < 9; ++r) {
    rows.push_back({kRowTemperature[r], Use::ButtonTip});
    rows.push_back({kRowTemperatureColor[r], Use::TipOnly});
    rows.push_back({kRowHumidity[r], Use::ButtonTip});
    rows.push_back({kRowHumidityColor[r], Use::TipOnly});
    // Row 1's label shares its number with the export dialog's decimal-comma
    // check box; the panel names every row from the logger at its first update.
    if (kRowLabel[r] != 1461) rows.push_back({kRowLabel[r], Use::RunTime});
  }
  return {
      {"About", 100, Join({Many(Use::Button, {1358}), Many(Use::RunTime, {1357})})},
      {"Sensor form", 201,
       Join({Many(Use::Label, {1354, 1355, 1356, 1002, 1053, 1062, 1054, 1005, 1012, 1059, 1055, 1056, 1058, 1057}),
             // The alarm state fields start with the words they show.
             Many(Use::Label, {1324, 1325}), Many(Use::ButtonTip, {1001}),
             Many(Use::RunTime, {1013, 1015, 1016, 1289, 1320, 1290, 1321, 1292, 1293, 1023, 1322, 1291, 1323, 1027,
                                 1326, 1294, 1327})})},
      {"Options", 203,
       Join({Many(Use::Combo, {10213, 1168, 1170, 1156}), Many(Use::Tooltip, {1021}), Many(Use::ButtonTip, {10268}),
             Many(Use::ButtonTip, {1003, 1004, 32807}), Many(Use::Label, {10212, 1166, 1169, 1155, 1020, 1354, 10214}),
             Many(Use::RunTime, {1379})})},
      {"Sensor settings", 206,
       Join({Many(Use::Label, {1002, 1053, 1062, 1012, 1059, 1058, 1057, 1354, 1355, 1356}),
             Many(Use::Tooltip, {1303, 1306, 1307, 1308, 1309}), Many(Use::TipOnly, {1328, 1329, 1330, 1331}),
             Many(Use::ButtonTip, {1318, 1319}),
             Many(Use::RunTime, {1341, 1317, 1016, 1332, 1333, 1334, 1335, 1336, 1337, 1338, 1339, 1340})})},
      {"Alarm event", 207,
       Join({Many(Use::Label, {1345, 1342, 1343, 1346, 1348, 1347, 1350, 1353, 1351}), Many(Use::ButtonTip, {1344}),
             Many(Use::RunTime, {1349, 1030, 1014, 1017, 1032, 1038, 1035})})},
      {"Overview channels", 217,
       Join({Many(Use::TipOnly, kChannelBoxes), Many(Use::Label, kChannelLabels), Many(Use::ButtonTip, {1377, 1378})})},
      {"Switch logger", 223,
       Join({Many(Use::Button, {1006, 1007}), Many(Use::Tooltip, {1411}), Many(Use::RunTime, {1414, 1382, 1384})})},
      {"Export", 224,
       Join({Many(Use::Combo, {1387}), Many(Use::Tooltip, {1389, 1390, 1391, 1392, 1393, 1412}),
             Many(Use::ButtonTip, {1461, 1398, 1399}), Many(Use::Label, {1394, 1395, 1396, 1397})})},
      {"Logger settings", 226,
       Join({Many(Use::Combo, {1266}), Many(Use::TipOnly, kChannelBoxes), Many(Use::Label, kChannelLabels),
             Many(Use::ButtonTip, {1410, 1413, 1416, 1003, 1004, 10255, 32815}),
             Many(Use::Label, {1401, 1403, 1354, 1405, 1406}), Many(Use::RunTime, {1402, 1033, 1404})})},
      {"Chart properties", 229,
       Join({Many(Use::Label, {1444, 1447, 1093, 1448, 1449, 1453, 1457, 1429, 1433, 1432, 1459, 1434, 1435}),
             Many(Use::Combo, {1446, 1450, 1454}),
             Many(Use::Tooltip, {1109, 1110, 1111, 1112, 1108, 1437, 1439, 1441, 1443}),
             Many(Use::ButtonTip, {1431, 1445, 1436, 1438, 1440, 1442}), Many(Use::TipOnly, {1430}), rows})},
      {"Delete", 360, Join({Many(Use::Label, {1008}), Many(Use::Button, {1006, 1007})})},
      {"Synchronize", 361,
       Join({Many(Use::ButtonTip, {10244, 10267}), Many(Use::Label, {10245, 1426}), Many(Use::Combo, {1425})})},
      {"Confirm", 363, Join({Many(Use::Button, {1006, 1007}), Many(Use::Label, {10265})})},
      {"Write configuration", 10253, Join({Many(Use::Label, {10253}), Many(Use::ButtonTip, {10252, 10264})})},
  };
}

std::wstring Text(const std::wstring& s) { return s.substr(0, s.find(L'\n')); }
std::wstring Tip(const std::wstring& s) {
  std::size_t brk = s.find(L'\n');
  return brk == std::wstring::npos ? std::wstring() : s.substr(brk + 1);
}

TEST(DialogStrings, EveryControlHasAStringOfItsKindInEveryLanguage) {
  for (const Dialog& dialog : Dialogs()) {
    for (LANGID language : kLanguages) {
      SCOPED_TRACE(std::string(dialog.name) + " in " + std::to_string(language));
      EXPECT_FALSE(CMultiLangString(language, dialog.templateId).empty()) << "caption " << dialog.templateId;
      for (const Control& c : dialog.controls) {
        CMultiLangString s(language, c.id);
        const bool split = s.find(L'\n') != std::wstring::npos;
        switch (c.use) {
          case Use::Label:
            EXPECT_FALSE(s.empty()) << c.id;
            EXPECT_FALSE(split) << c.id << " would show its tooltip as a second line";
            break;
          case Use::Button:
            EXPECT_FALSE(Text(s).empty()) << c.id;
            break;
          case Use::ButtonTip:
            EXPECT_FALSE(Text(s).empty()) << c.id;
            EXPECT_FALSE(Tip(s).empty()) << c.id;
            break;
          case Use::TipOnly:
            EXPECT_TRUE(split && Text(s).empty()) << c.id << ": its label is a control of its own";
            EXPECT_FALSE(Tip(s).empty()) << c.id;
            break;
          case Use::Combo:
            EXPECT_FALSE(s.empty()) << c.id;
            break;
          case Use::Tooltip:
            EXPECT_FALSE(s.empty()) << c.id;
            EXPECT_NE(s.front(), L'\n') << c.id;
            break;
          case Use::RunTime:
            EXPECT_TRUE(s.empty()) << c.id << " is filled at run time but has the string \"" << WideToUtf8(s) << "\"";
            break;
        }
      }
    }
  }
}

// The panel sets the sensor rows' check boxes to strings 1201 and 1202; the
// texts that the language pass gives them first must not differ.
TEST(DialogStrings, ChartRowCheckBoxesReadLikeTheCategoryNames) {
  for (LANGID language : kLanguages)
    for (int r = 0; r < 9; ++r) {
      EXPECT_EQ(Text(CMultiLangString(language, kRowTemperature[r])), CMultiLangString(language, 1201))
          << "row " << r << " in " << language;
      EXPECT_EQ(Text(CMultiLangString(language, kRowHumidity[r])), CMultiLangString(language, 1202))
          << "row " << r << " in " << language;
    }
}

// Menu and toolbar commands: "menu text\nhelp text"; the status bar shows the
// help text while the item is highlighted and the toolbar shows it as tooltip.
TEST(DialogStrings, CommandsCarryMenuTextAndHelp) {
  const UINT commands[] = {57665, 32816, 32794, 32798, 32814, 32810, 32786, 10257, 32776, 233, 232, 57664, 32785, 32775};
  for (LANGID language : kLanguages)
    for (UINT id : commands) {
      CMultiLangString s(language, id);
      EXPECT_FALSE(Text(s).empty()) << id << " in " << language;
      EXPECT_FALSE(Tip(s).empty()) << id << " in " << language;
      EXPECT_EQ(Tip(s).find(L'\n'), std::wstring::npos) << id << " in " << language;
    }
}

TEST(DialogStrings, MainWindowAndPageTexts) {
  struct Case {
    UINT id;
    std::size_t parts;  // 0: a plain text
  } cases[] = {{128, 0}, {57345, 0}, {35, 0}, {3, 0}, {25, 0}, {26, 0}, {27, 0}, {28, 0}, {2, 5}, {42, 29}};
  for (LANGID language : kLanguages)
    for (const auto& c : cases) {
      CMultiLangString s(language, c.id);
      EXPECT_FALSE(s.empty()) << c.id << " in " << language;
      if (c.parts) {
        EXPECT_EQ(CMultiLangStringParts(language, c.id).PartCount(), c.parts) << c.id << " in " << language;
      }
    }
}

}  // namespace
