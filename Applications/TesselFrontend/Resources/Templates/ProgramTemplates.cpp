#include "ProgramTemplates.h"

#include <map>

namespace {

using namespace Tpl;

// Labels in front of fields share one width per group, so that the fields
// of a group line up.
Node Caption(int id, std::wstring text, int widthDlu) { return Label(id, std::move(text)).Width(widthDlu); }

DialogTemplate About() {
  return Dialog(100, L"About...",
                Column({
                    Centered({Control(1357, L"WTL_CxStatic", 150, 50)}),
                    Group(IDC_STATIC,
                          Column({CenteredLabel(IDC_STATIC,
                                                L"Veldrane Pro\n\nV1.3.3\n\nCopyright \u00a9 brenholt\n"
                                                L"All rights reserved.\nDistributed by Harlund")
                                      .Width(150)})),
                    Buttons({DefPush(1358, L"OK").Width(50)}),
                }));
}

// The form beside a sensor page's list: name, channel and battery, then the
// extremes and alarm limits of both values with their times and states.
DialogTemplate SensorPropertiesForm() {
  const int caption = 52, value = 40, when = 66, state = 40;
  return Dialog(
      201, L"Sensor Properties",
      Column({
          Group(1354,
                Row({Grid(2, {Caption(1002, L"Name:", caption), Label(1013).Width(value + when),
                              Caption(1053, L"Channel:", caption), Label(1015).Width(value),
                              Caption(1062, L"Battery:", caption), Label(1016).Width(value)}),
                     Stretch()}),
                L"General"),
          Group(1355,
                Row({Grid(3, {Caption(1054, L"Maximum:", caption), Label(1289).Width(value), Label(1320).Width(when),
                              Caption(1005, L"Minimum:", caption), Label(1290).Width(value), Label(1321).Width(when),
                              Caption(1012, L"High alarm:", caption), Label(1292).Width(value),
                              Label(1324, L"Enabled").Width(state), Caption(1059, L"Low alarm:", caption),
                              Label(1293).Width(value), Label(1325, L"Disabled").Width(state)}),
                     Stretch()}),
                L"Temperature"),
          Group(1356,
                Row({Grid(3, {Caption(1055, L"Maximum:", caption), Label(1023).Width(value), Label(1322).Width(when),
                              Caption(1056, L"Minimum:", caption), Label(1291).Width(value), Label(1323).Width(when),
                              Caption(1058, L"High alarm:", caption), Label(1027).Width(value), Label(1326).Width(state),
                              Caption(1057, L"Low alarm:", caption), Label(1294).Width(value), Label(1327).Width(state)}),
                     Stretch()}),
                L"Humidity"),
          Row({Push(1001, L"Edit Sensor Settings..."), Stretch()}),
          Stretch(),
      }));
}

DialogTemplate Options() {
  const int caption = 70, list = 100;
  return Dialog(203, L"Options...",
                Column({
                    Group(1354,
                          Grid(2, {Caption(10212, L"Language", caption), DropList(10213, list),
                                   Caption(1166, L"Date Format", caption), DropList(1168, list),
                                   Caption(1169, L"Time Format", caption), DropList(1170, list),
                                   Caption(1155, L"Temperature Unit", caption), DropList(1156, list)}),
                          L"General"),
                    Group(10214,
                          Column({
                              Check(10268, L"Work as service"),
                              Label(1020, L"Automatic Export File"),
                              Edit(1021, 200).Expand(),
                              Paragraph(1379, 200, 2),
                              Row({Push(32807, L"Open Data Folder..."), Stretch()}),
                          }),
                          L"PC Software"),
                    Buttons({DefPush(1003, L"OK").Width(50), Push(1004, L"Cancel").Width(50)}),
                }));
}

// One alarm of the sensor settings: label, limit, unit, switch and the
// switch's state text.
struct AlarmRow {
  int label;
  const wchar_t* text;
  int edit, unit, check, state;
};

Node AlarmGroup(int id, const wchar_t* caption, std::initializer_list<AlarmRow> rows) {
  Node grid = Grid(5, {});
  for (const AlarmRow& r : rows) {
    grid.children.push_back(Caption(r.label, r.text, 52));
    grid.children.push_back(Edit(r.edit, 40));
    grid.children.push_back(Label(r.unit).Width(12));
    grid.children.push_back(Check(r.check));
    grid.children.push_back(Label(r.state).Width(44));
  }
  return Group(id, std::move(grid), caption);
}

DialogTemplate SensorSettings() {
  const int caption = 52;
  return Dialog(
      206, L"Sensor Settings...",
      Column({
          Group(1354,
                Grid(2, {Caption(1002, L"Name:", caption), Row({Edit(1303, 60), Label(1341).Width(70), Stretch()}),
                         Caption(1053, L"Channel:", caption), Label(1317).Width(20),
                         Caption(1062, L"Battery:", caption), Label(1016).Width(40)}),
                L"General"),
          AlarmGroup(1355, L"Temperature",
                     {{1012, L"High alarm:", 1306, 1332, 1328, 1333}, {1059, L"Low alarm:", 1307, 1334, 1329, 1335}}),
          AlarmGroup(1356, L"Humidity",
                     {{1058, L"High alarm:", 1308, 1336, 1330, 1337}, {1057, L"Low alarm:", 1309, 1338, 1331, 1339}}),
          Paragraph(1340, 200, 2),
          Buttons({DefPush(1318, L"OK").Width(50), Push(1319, L"Cancel").Width(50)}),
      }));
}

DialogTemplate AlarmEvent() {
  const int caption = 90, value = 50;
  return Dialog(207, L"Alarm Event",
                Column({
                    Group(1345, Row({Label(1349).Width(120), Stretch()}), L"Time"),
                    Group(1342,
                          Grid(2, {Caption(1346, L"Measured value:", caption), Label(1030).Width(value),
                                   Caption(1348, L"Maximum alarm setting:", caption), Label(1014).Width(value),
                                   Caption(1347, L"Minimum alarm setting:", caption), Label(1017).Width(value)}),
                          L"Temperature"),
                    Group(1343,
                          Grid(2, {Caption(1350, L"Measured value:", caption), Label(1032).Width(value),
                                   Caption(1353, L"Maximum alarm setting:", caption), Label(1038).Width(value),
                                   Caption(1351, L"Minimum alarm setting:", caption), Label(1035).Width(value)}),
                          L"Humidity"),
                    Buttons({DefPush(1344, L"OK").Width(50)}),
                }));
}

// The eight sensor channels as check boxes with their labels, in two
// columns: 1 to 4 on the left, 5 to 8 on the right.
Node ChannelChecks() {
  return Row({Grid(5, {Check(1362), Label(1361, L"Channel 1"), Row({Space(12)}), Check(1422), Label(1365, L"Channel 5"),
                  Check(1370), Label(1369, L"Channel 2"), Row({Space(12)}), Check(1418), Label(1373, L"Channel 6"),
                  Check(1423), Label(1363, L"Channel 3"), Row({Space(12)}), Check(1421), Label(1367, L"Channel 7"),
                  Check(1419), Label(1371, L"Channel 4"), Row({Space(12)}), Check(1376), Label(1375, L"Channel 8")}),
              Stretch()});
}

DialogTemplate OverviewChannels() {
  return Dialog(217, L"Set active channels in device overview...",
                Column({
                    ChannelChecks(),
                    Space(4),
                    Buttons({DefPush(1377, L"OK").Width(50), Push(1378, L"Cancel").Width(50)}),
                }));
}

DialogTemplate SwitchLogger() {
  return Dialog(223, L"Switch logger...",
                Column({
                    Progress(1411, 220).Hidden(),
                    Row({Label(1384).Width(30), Stretch(), RightLabel(1382).Width(30)}),
                    Paragraph(1414, 220, 2),
                    Buttons({DefPush(1006, L"Yes").Width(50), Push(1007, L"No").Width(50)}),
                }));
}

DialogTemplate Export() {
  return Dialog(224, L"Export data...",
                Column({
                    Grid(3, {Label(1394, L"Time Period"), DropList(1387, 110).Span(2),
                             Label(1395, L"Start"), DatePicker(1389, 64), TimePicker(1390, 50),
                             Label(1396, L"End"), DatePicker(1391, 64), TimePicker(1392, 50),
                             Label(1397, L"Target File"), Edit(1393, 180).Expand().Span(2)}),
                    Check(1461, L"Use comma as decimal separator"),
                    Progress(1412, 220),
                    Buttons({DefPush(1398, L"OK").Width(50), Push(1399, L"Cancel").Width(50)}),
                }));
}

DialogTemplate LoggerSettings() {
  const int caption = 40;
  return Dialog(226, L"Logger Settings...",
                Column({
                    Group(1354,
                          Column({
                              Grid(2, {Caption(1401, L"Logger Name", caption), Label(1402).Width(100).Expand(),
                                       Caption(1403, L"Logger Channel", caption), Label(1404).Width(20).Expand()}),
                              Paragraph(1033, 220, 2),
                              Row({Push(10255, L"Reread All History Data..."),
                                   Push(32815, L"Show Automatic Export File..."), Stretch()}),
                          }),
                          L"General"),
                    Group(1405, Row({DropList(1266, 80), Push(1416, L"Reset Min/Max Values..."), Stretch()}),
                          L"Recording Interval"),
                    Group(1406,
                          Column({
                              ChannelChecks(),
                              Check(1410, L"Show dew point"),
                              Check(1413, L"Show alarm events only"),
                          }),
                          L"Device Overview Display"),
                    Buttons({DefPush(1003, L"OK").Width(50), Push(1004, L"Cancel").Width(50)}),
                }));
}

// The chart page's panel: tall and narrow, for a column 245 pixels wide
// that scrolls vertically only, in every language.
DialogTemplate ChartProperties() {
  // Colour buttons are swatches beside their check boxes.
  const int colour = 34;
  // Each channel: its name, then its two check boxes indented beneath it,
  // each with its colour right beside it; the check boxes of all rows
  // share one column so that the colours line up.
  Node sensors = Grid(2, {});
  for (const ChartSensorRow& r : kChartSensorRows) {
    sensors.children.push_back(Label(r.label).Span(2));
    sensors.children.push_back(Row({Space(6), Check(r.temperatureCheck)}));
    sensors.children.push_back(Row({Push(r.temperatureColor).Width(colour), Stretch()}));
    sensors.children.push_back(Row({Space(6), Check(r.humidityCheck)}));
    sensors.children.push_back(Row({Push(r.humidityColor).Width(colour), Stretch()}));
  }
  DialogTemplate t = Dialog(
      229, L"Chart Properties",
      Column({
          Group(1444,
                Column({
                    DropList(1446, 100).Expand(),
                    // Start and end side by side, each a date above a time.
                    Grid(2, {Label(1447, L"Start"), Label(1093, L"End"),
                             DatePicker(1109, 50).Expand(), DatePicker(1111, 50).Expand(),
                             TimePicker(1110, 50).Expand(), TimePicker(1112, 50).Expand()}),
                    Label(1448, L"Selected Period"),
                    Control(1108, L"WTL_RangeSlider", 100, 12).Expand(),
                    Label(1449, L"Data Interval"),
                    DropList(1450, 100).Expand(),
                    Label(1453, L"Break Interval"),
                    DropList(1454, 100).Expand(),
                }),
                L"Period"),
          Group(1457, std::move(sensors), L"Sensors"),
          Group(1429,
                Column({
                    Grid(2, {Label(1433, L"Background"), Row({Push(1430).Width(colour), Stretch()}),
                             Label(1432, L"Grid"), Check(1431, L"Show"),
                             Label(1459, L"Legend"), Check(1445, L"Show")}),
                    Grid(4, {Label(1434, L"Left Axis").Span(4),
                             Check(1436, L"Min"), Edit(1437, 20), Check(1438, L"Max"), Edit(1439, 20),
                             Label(1435, L"Right Axis").Span(4),
                             Check(1440, L"Min"), Edit(1441, 20), Check(1442, L"Max"), Edit(1443, 20)}),
                }),
                L"General"),
          Stretch(),
      }));
  t.marginDlu = 4;
  return t;
}

DialogTemplate ChartDialog() {
  DialogTemplate t = Dialog(230, L"", Column({Control(1428, kChartWindowClass, 309, 176).Expand()}));
  t.marginDlu = 3;
  return t;
}

DialogTemplate Delete() {
  return Dialog(360, L"Delete datasets...",
                Column({
                    Paragraph(1008, 180, 2, L"Do you really want to delete the selected datasets?"),
                    Buttons({DefPush(1006, L"Yes").Width(50), Push(1007, L"No").Width(50)}),
                }));
}

DialogTemplate FirstTimeConfig() {
  return Dialog(361, L"Synchronize...",
                Column({
                    Paragraph(10245, 240, 4),
                    Row({Label(1426, L"Synchronize to"), DropList(1425, 120), Stretch()}),
                    Buttons({DefPush(10244, L"Synchronize").Width(50), Push(10267, L"Cancel").Width(50)}),
                }));
}

DialogTemplate Confirm() {
  return Dialog(363, L"Please confirm overwrite...",
                Column({
                    Paragraph(10265, 180, 2, L"The selected file already exists. Do you want to overwrite the file?")
                        .Style(SS_CENTER),
                    Buttons({DefPush(1006, L"Yes").Width(50), Push(1007, L"No").Width(50)}),
                }));
}

DialogTemplate WriteConfig() {
  return Dialog(10253, L"Updating logger...",
                Column({
                    Paragraph(10253, 220, 2),
                    Buttons({DefPush(10252, L"Try again").Width(50).Hidden(), Push(10264, L"Cancel").Width(50).Hidden()}),
                }));
}

const std::map<int, DialogTemplate>& Templates() {
  static const std::map<int, DialogTemplate> templates = [] {
    std::map<int, DialogTemplate> all;
    for (DialogTemplate t : {About(), SensorPropertiesForm(), Options(), SensorSettings(), AlarmEvent(),
                             OverviewChannels(), SwitchLogger(), Export(), LoggerSettings(), ChartProperties(),
                             ChartDialog(), Delete(), FirstTimeConfig(), Confirm(), WriteConfig()})
      all.emplace(t.id, std::move(t));
    return all;
  }();
  return templates;
}

}  // namespace

const DialogTemplate* ProgramDialogTemplate(int id) {
  auto found = Templates().find(id);
  return found == Templates().end() ? nullptr : &found->second;
}

const std::vector<int>& ProgramDialogTemplateIds() {
  static const std::vector<int> ids = [] {
    std::vector<int> all;
    for (const auto& [id, t] : Templates()) all.push_back(id);
    return all;
  }();
  return ids;
}
