// Message maps as tables: how each row kind takes the parameters apart,
// which instances of a message it takes, and what handled, result and the
// rows after it see.
#include <gtest/gtest.h>

#include <QWidget>
#include <limits>
#include <string>
#include <vector>

#include "MessageMap.h"
#include "RegisteredMessages.h"
#include "Window.h"

namespace {

// Message maps are checked in two steps: first MessageParams alone, which takes wParam and lParam
// apart, then whole tables of rows. ProbeMap is one shared table whose handlers write what they
// were given into Probe::calls. The case table sends single messages through Process, each to a
// fresh Probe, and compares the return value, the result and the calls, which also shows the order
// in which rows are tried. The last tests use small tables of their own for a message number known
// only at run time and for callbacks sent to a real window.
TEST(MessageParams, TakesTheWordsApart) {
  struct Case {
    const char* name;
    WPARAM wParam;
    unsigned low, high;
  };
  // The last case sets the bits above the low 32 as well: with a 64-bit WPARAM, they must not leak
  // into the words, which stay 3 and 4.
  const Case words[] = {
      {"command id and code", MAKEWPARAM(1042, CBN_SELCHANGE), 1042, CBN_SELCHANGE},
      {"largest id and code", MAKEWPARAM(0xFFFF, 0xFFFF), 0xFFFF, 0xFFFF},
      {"menu item and flags", MAKEWPARAM(57664, 0x8090), 57664, 0x8090},
      {"bits above the high word belong to neither",
       (std::numeric_limits<WPARAM>::max() & ~WPARAM(0xFFFFFFFF)) | MAKEWPARAM(3, 4), 3, 4},
  };
  for (const Case& c : words) {
    SCOPED_TRACE(c.name);
    const MessageParams command{WM_COMMAND, c.wParam, 0};
    EXPECT_EQ(command.CommandId(), c.low);
    EXPECT_EQ(command.CommandCode(), c.high);
    // The client size travels in lParam, a signed word pair.
    const MessageParams size{WM_SIZE, 0, static_cast<LPARAM>(c.wParam)};
    // The same number serves as lParam. The word 0xFFFF has to come out as 65535 and not as -1.
    EXPECT_EQ(size.Width(), static_cast<int>(c.low));
    EXPECT_EQ(size.Height(), static_cast<int>(c.high));
  }
  const MessageParams size{WM_SIZE, 0, MAKELPARAM(640, 480)};
  EXPECT_EQ(size.Width(), 640);
  EXPECT_EQ(size.Height(), 480);
  const MessageParams timer{WM_TIMER, 7, 0};
  EXPECT_EQ(timer.TimerId(), 7u);
}

TEST(MessageParams, PointersTravelAsTheyAre) {
  const NMHDR header{nullptr, 1234, DTN_CLOSEUP};
  const MessageParams notify{WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header)};
  EXPECT_EQ(notify.Header(), &header);
  // A zero lParam gives a null header, which a notification row has to decline before it reads the
  // code.
  EXPECT_EQ(MessageParams({WM_NOTIFY, 0, 0}).Header(), nullptr);
  // Only the address of this int matters; it is compared and not used as a window.
  int target = 0;
  const MessageParams browse{WM_USER, reinterpret_cast<WPARAM>(&target), 0};
  EXPECT_EQ(reinterpret_cast<int*>(browse.WindowParam()), &target);
  // Both accessors read the same wParam and differ only in the type they give it.
  EXPECT_EQ(reinterpret_cast<int*>(browse.PainterParam()), &target);
}

// A window of handlers that write down how they were called.
struct Probe {
  // One entry for each handler call, with its arguments, so that a case can check which rows ran,
  // in what order and with what values.
  std::vector<std::string> calls;
  // The timer row holds a pointer to this member, so the id is read from the instance that gets
  // the message and not fixed in the table.
  UINT_PTR ownTimer = 5;
  // Two rows use it in opposite ways: WM_MENUSELECT runs its handler when it is true,
  // WM_ACTIVATEAPP when it is false.
  bool enabled = true;
  // What OnCommand returns, and so whether its row takes the command or declines it.
  bool takeCommands = true;

  void OnPlain() { calls.push_back("plain"); }
  LRESULT OnCreate() {
    calls.push_back("create");
    // Differs from the 0 that rows without a returned value leave and from the starting 77, so the
    // case shows that the handler's own value gets through.
    return -1;
  }
  void OnUpdate(WPARAM what) { calls.push_back("update " + std::to_string(what)); }
  void OnTimer(UINT_PTR id) { calls.push_back("timer " + std::to_string(id)); }
  void OnOwnTimer() { calls.push_back("own timer"); }
  void OnSize(int width, int height) {
    calls.push_back("size " + std::to_string(width) + "x" + std::to_string(height));
  }
  void OnOk() { calls.push_back("ok"); }
  void OnPeriodChanged() { calls.push_back("period changed"); }
  void OnPeriodOther() { calls.push_back("period other"); }
  void OnDestroy() { calls.push_back("destroy"); }
  void OnDateTime(const NMHDR& header) { calls.push_back("datetime " + std::to_string(header.idFrom)); }
  void OnGuarded() { calls.push_back("guarded"); }
  // The call is written down before the answer is given, so a declined command still shows that
  // the handler ran.
  bool OnCommand(unsigned id) {
    calls.push_back("command " + std::to_string(id));
    return takeCommands;
  }
  // The handle is only tested for null, since the test passes the address of an int.
  void OnBrowse(HWND edit) { calls.push_back(edit ? "browse" : "browse none"); }
};

using Map = MessageMap<Probe>;

const Map& ProbeMap() {
  // Built once and shared by the cases; what varies lives in the Probe. Order counts, as the first
  // row that takes a message ends the search unless it lets go. The row for 1042 with
  // CBN_SELCHANGE therefore stands before the one for 1042 with any code, and the row for all
  // commands stands after both; the other way round, the narrower rows would not be reached.
  static const Map map{
      Map::On(WM_CREATE).Returns(&Probe::OnCreate),
      Map::On(WM_DESTROY).Call(&Probe::OnDestroy).LetGo(),
      Map::On(UWM_UPDATEVIEW_MSG).WithWParam(&Probe::OnUpdate),
      Map::On(UWM_INITIALIZE).Call(&Probe::OnPlain),
      Map::OnTimer(&Probe::ownTimer).Call(&Probe::OnOwnTimer),
      Map::OnTimer(9).WithTimerId(&Probe::OnTimer),
      Map::On(WM_SIZE).WithSize(&Probe::OnSize),
      Map::On(WM_MENUSELECT).When(&Probe::enabled).Call(&Probe::OnGuarded),
      Map::On(WM_ACTIVATEAPP).When([](const Probe& p) { return !p.enabled; }).Call(&Probe::OnGuarded),
      Map::OnCommand(1).Call(&Probe::OnOk),
      Map::OnCommand(1042, CBN_SELCHANGE).Call(&Probe::OnPeriodChanged),
      Map::OnCommand(1042).Call(&Probe::OnPeriodOther),
      Map::On(WM_COMMAND).Decides([](Probe& p, const MessageParams& m) { return p.OnCommand(m.CommandId()); }),
      Map::OnNotify(DTN_DATETIMECHANGE).WithHeader(&Probe::OnDateTime),
      Map::On(WM_USER + 1).WithWindow(&Probe::OnBrowse),
      // Reached only by what the rows above let go.
      Map::On(WM_DESTROY).Call(&Probe::OnPlain),
  };
  return map;
}

TEST(MessageMap, RowsTakeTheirMessagesAndUnpackTheirParameters) {
  // Both headers carry the same id and differ only in the code, so the code alone decides whether
  // the row takes them.
  const NMHDR dateTime{nullptr, 1085, DTN_DATETIMECHANGE};
  const NMHDR closeUp{nullptr, 1085, DTN_CLOSEUP};
  int edit = 0;
  struct Case {
    const char* name;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool handled;
    LRESULT result;  // 77: untouched
    std::vector<std::string> calls;
    // These two stand last with defaults, so that only the cases that need another value spell
    // them out.
    bool enabled = true;
    bool takeCommands = true;
  };
  // MAKEWPARAM(0, 1) shows how a command falls through: its low word is 0, so the row for id 1
  // passes it by although the high word is 1, neither 1042 row fits, and the deciding row gets it
  // as "command 0". WM_DESTROY runs two handlers, because its first row lets go and the last row
  // then takes it.
  const Case cases[] = {
      {"handler's result", WM_CREATE, 0, 0, true, -1, {"create"}},
      {"let go runs and goes on to the later rows", WM_DESTROY, 0, 0, true, 0, {"destroy", "plain"}},
      {"registered message with wParam", UWM_UPDATEVIEW_MSG, 24, 0, true, 0, {"update 24"}},
      {"registered message without arguments", UWM_INITIALIZE, 3, 4, true, 0, {"plain"}},
      {"timer id held by the window", WM_TIMER, 5, 0, true, 0, {"own timer"}},
      {"constant timer id", WM_TIMER, 9, 0, true, 0, {"timer 9"}},
      {"other timer id", WM_TIMER, 6, 0, false, 77, {}},
      {"size", WM_SIZE, 0, MAKELPARAM(300, 200), true, 0, {"size 300x200"}},
      {"condition met", WM_MENUSELECT, 0, 0, true, 0, {"guarded"}},
      {"condition not met", WM_MENUSELECT, 0, 0, false, 77, {}, false},
      {"lambda condition", WM_ACTIVATEAPP, 0, 0, true, 0, {"guarded"}, false},
      {"command by id whatever the code", WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), 0, true, 0, {"ok"}},
      {"command by id and code", WM_COMMAND, MAKEWPARAM(1042, CBN_SELCHANGE), 0, true, 0, {"period changed"}},
      {"other code of that id", WM_COMMAND, MAKEWPARAM(1042, CBN_CLOSEUP), 0, true, 0, {"period other"}},
      {"id in the high word is not the id", WM_COMMAND, MAKEWPARAM(0, 1), 0, true, 0, {"command 0"}},
      {"a row that takes it", WM_COMMAND, MAKEWPARAM(32776, 0), 0, true, 0, {"command 32776"}},
      {"a row that declines it", WM_COMMAND, MAKEWPARAM(32776, 0), 0, false, 77, {"command 32776"}, true, false},
      {"notification of the code", WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&dateTime), true, 0, {"datetime 1085"}},
      {"notification of another code", WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&closeUp), false, 77, {}},
      {"notification without header", WM_NOTIFY, 0, 0, false, 77, {}},
      {"window handle in wParam", WM_USER + 1, reinterpret_cast<WPARAM>(&edit), 0, true, 0, {"browse"}},
      {"message without a row", WM_PAINT, 1, 2, false, 77, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Probe for each case keeps the calls of one from showing up in the next.
    Probe probe;
    probe.enabled = c.enabled;
    probe.takeCommands = c.takeCommands;
    // No handler gives 77, so finding it afterwards proves that a message not handled leaves the
    // result alone, even when a deciding row has run and declined.
    LRESULT result = 77;
    EXPECT_EQ(ProbeMap().Process(probe, c.message, c.wParam, c.lParam, result), c.handled);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(probe.calls, c.calls);
  }
}

// A registered message's number is known only at run time; the row compares
// with the number the process registered.
TEST(MessageMap, RegisteredMessagesCompareWithTheirRunTimeNumbers) {
  const UINT message = RegisterWindowMessage(L"MessageMapTest{a row of its own}");
  // Zero is what a failed registration returns.
  ASSERT_NE(message, 0u);
  // As a local static the table is built when this line runs, after the number has been obtained.
  static const Map map{Map::On(message).Call(&Probe::OnPlain)};
  Probe probe;
  // Starts at 1 so that the 0 written by the row can be seen.
  LRESULT result = 1;
  // Registering the same text again gives the same number, so the row must match it.
  EXPECT_TRUE(map.Process(probe, RegisterWindowMessage(L"MessageMapTest{a row of its own}"), 0, 0, result));
  EXPECT_EQ(result, 0);
  // The neighbouring number has no row; the single entry checked below confirms that no handler
  // ran for it.
  EXPECT_FALSE(map.Process(probe, message + 1, 0, 0, result));
  EXPECT_EQ(probe.calls, std::vector<std::string>{"plain"});
}

// The callback row runs the function of a sent or posted UWM_CALLBACK once
// and frees it; a window that does not have the row leaves it to the event.
class CallbackWindow : public CWindowImpl<QWidget> {
 public:
  // When false, the table is bypassed and the message goes back as not handled.
  bool withRow = true;

  bool ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD) override {
    static const MessageMap<CallbackWindow> map{MessageMap<CallbackWindow>::Callback()};
    return withRow && map.Process(*this, message, wParam, lParam, result);
  }
};

TEST(MessageMap, CallbackRowRunsAndFreesTheFunction) {
  for (const bool withRow : {true, false}) {
    SCOPED_TRACE(withRow ? "with the row" : "without it");
    CallbackWindow window;
    window.withRow = withRow;
    // The function keeps a copy of this token, so the count is 2 while the function exists and
    // falls back to 1 once it is destroyed.
    auto token = std::make_shared<int>(0);
    int runs = 0;
    SendCallback(window.m_hWnd, [&runs, keep = token] { ++runs; });
    // Checked without running the event loop, as the sent message has been dealt with by the time
    // SendCallback returns.
    EXPECT_EQ(runs, withRow ? 1 : 0);
    // Holds in both rounds: the function is freed whether or not it was run.
    EXPECT_EQ(token.use_count(), 1);
  }
}

}  // namespace
