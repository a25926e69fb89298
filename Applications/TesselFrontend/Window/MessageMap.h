#pragma once
// Message maps as tables. A window's map is a list of rows, searched in
// order: a row names the message (registered messages too, so the rows are
// compared at run time), which instances of it it takes (a command id and
// code, a timer id, a notification code, a condition), the handler and how
// the message's parameters reach it, and whether the row marks the message
// handled (its result then the handler's, else 0) or lets it go on to the
// later rows and to whatever the map chains to.
//
//   static const MessageMap<CView> map{
//       MessageMap<CView>::On(WM_CREATE).Returns(&CView::OnCreate),
//       MessageMap<CView>::On(WM_DESTROY).Call(&CView::OnDestroy).LetGo(),
//       MessageMap<CView>::OnCommand(IDC_OK).Call(&CView::OnOK),
//       MessageMap<CView>::Callback(),
//   };
//   return map.Process(*this, message, wParam, lParam, result);
//
// Handlers are member functions or lambdas taking the window first.
#include <functional>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

#include "RegisteredMessages.h"
#include "WindowTypes.h"

class QPainter;

// A message's parameters and the ways the program reads them: the one place
// where the words of wParam and lParam and the notification header are taken
// apart.
struct MessageParams {
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;

  // WM_COMMAND: the control or command id and the notification code;
  // WM_MENUSELECT: the item and the menu flags.
  unsigned CommandId() const { return LOWORD(wParam); }
  unsigned CommandCode() const { return HIWORD(wParam); }
  // WM_TIMER.
  UINT_PTR TimerId() const { return wParam; }
  // WM_SIZE: the client size.
  int Width() const { return static_cast<int>(LOWORD(static_cast<WPARAM>(lParam))); }
  int Height() const { return static_cast<int>(HIWORD(static_cast<WPARAM>(lParam))); }
  // WM_NOTIFY: the header, null when the message carries none.
  const NMHDR* Header() const { return reinterpret_cast<const NMHDR*>(lParam); }
  // A window handle in wParam (the browse request of an edit with a button).
  HWND WindowParam() const { return reinterpret_cast<HWND>(wParam); }
  // WM_PAINT: the painter to paint into, null for a paint cycle of its own.
  QPainter* PainterParam() const { return reinterpret_cast<QPainter*>(wParam); }
};

template <class T>
class MessageMap {
 public:
  class Row {
   public:
    // Which instances of the message the row takes.
    using Match = std::function<bool(const T&, const MessageParams&)>;
    // Runs the handler; false when it declined the message.
    using Action = std::function<bool(T&, const MessageParams&, LRESULT&)>;

    explicit Row(UINT message) : message_(message) {}

    // A further condition: a predicate on the window, or a member that must
    // be set (non-zero, non-null).
    template <typename P>
    Row When(P predicate) && {
      AddMatch(
          [predicate](const T& self, const MessageParams&) { return static_cast<bool>(std::invoke(predicate, self)); });
      return std::move(*this);
    }

    // Handler without arguments; result 0.
    template <typename F>
    Row Call(F handler) && {
      return std::move(*this).Do([handler](T& self, const MessageParams&) { std::invoke(handler, self); });
    }
    // Handler without arguments; result is what it returns.
    template <typename F>
    Row Returns(F handler) && {
      action_ = [handler](T& self, const MessageParams&, LRESULT& result) {
        result = static_cast<LRESULT>(std::invoke(handler, self));
        return true;
      };
      return std::move(*this);
    }
    // Handler of wParam as it stands; result 0.
    template <typename F>
    Row WithWParam(F handler) && {
      return std::move(*this).Do([handler](T& self, const MessageParams& m) { std::invoke(handler, self, m.wParam); });
    }
    // Handler of the timer id; result 0.
    template <typename F>
    Row WithTimerId(F handler) && {
      return std::move(*this).Do(
          [handler](T& self, const MessageParams& m) { std::invoke(handler, self, m.TimerId()); });
    }
    // Handler of the client width and height; result 0.
    template <typename F>
    Row WithSize(F handler) && {
      return std::move(*this).Do(
          [handler](T& self, const MessageParams& m) { std::invoke(handler, self, m.Width(), m.Height()); });
    }
    // Handler of the notification header; result 0.
    template <typename F>
    Row WithHeader(F handler) && {
      return std::move(*this).Do(
          [handler](T& self, const MessageParams& m) { std::invoke(handler, self, *m.Header()); });
    }
    // Handler of the window handle in wParam; result 0.
    template <typename F>
    Row WithWindow(F handler) && {
      return std::move(*this).Do(
          [handler](T& self, const MessageParams& m) { std::invoke(handler, self, m.WindowParam()); });
    }
    // Handler of all parameters; result 0.
    template <typename F>
    Row Do(F handler) && {
      action_ = [handler](T& self, const MessageParams& m, LRESULT& result) {
        std::invoke(handler, self, m);
        result = 0;
        return true;
      };
      return std::move(*this);
    }
    // Handler of all parameters that says whether it took the message: a
    // message it declines goes on as if the row were not there.
    template <typename F>
    Row Decides(F handler) && {
      action_ = [handler](T& self, const MessageParams& m, LRESULT& result) {
        if (!std::invoke(handler, self, m)) return false;
        result = 0;
        return true;
      };
      return std::move(*this);
    }

    // No handler: the message is taken as it is; result 0.
    Row Swallow() && {
      return std::move(*this).Do([](T&, const MessageParams&) {});
    }

    // The raw form: the action sets result and says whether it took the
    // message.
    Row Handles(Action action) && {
      action_ = std::move(action);
      return std::move(*this);
    }

    // The handler runs, the message stays unhandled and goes on; result
    // untouched.
    Row LetGo() && {
      letGo_ = true;
      return std::move(*this);
    }

    bool Matches(const T& self, const MessageParams& m) const {
      return m.message == message_ && (!match_ || match_(self, m));
    }
    // True when the row handled the message.
    bool Run(T& self, const MessageParams& m, LRESULT& result) const {
      LRESULT own = 0;
      if (!action_(self, m, own)) return false;
      if (letGo_) return false;
      result = own;
      return true;
    }

    // The building block of the selectors below.
    Row&& AddMatch(Match match) {
      if (match_) {
        match_ = [first = std::move(match_), second = std::move(match)](const T& self, const MessageParams& m) {
          return first(self, m) && second(self, m);
        };
      } else {
        match_ = std::move(match);
      }
      return std::move(*this);
    }

   private:
    UINT message_;
    Match match_;
    Action action_ = [](T&, const MessageParams&, LRESULT& result) {
      result = 0;
      return true;
    };
    bool letGo_ = false;
  };

  // Every instance of the message.
  static Row On(UINT message) { return Row(message); }
  // WM_COMMAND of one id, any code.
  template <typename Id>
  static Row OnCommand(Id id) {
    return Row(WM_COMMAND).AddMatch([id](const T&, const MessageParams& m) {
      return m.CommandId() == static_cast<unsigned>(id);
    });
  }
  // WM_COMMAND of one id with one notification code.
  template <typename Id>
  static Row OnCommand(Id id, unsigned code) {
    return Row(WM_COMMAND).AddMatch([id, code](const T&, const MessageParams& m) {
      return m.CommandId() == static_cast<unsigned>(id) && m.CommandCode() == code;
    });
  }
  // WM_TIMER of any id.
  static Row OnTimer() { return Row(WM_TIMER); }
  // WM_TIMER of one id: a constant, or a member of the window that holds it.
  static Row OnTimer(UINT_PTR id) {
    return Row(WM_TIMER).AddMatch([id](const T&, const MessageParams& m) { return m.TimerId() == id; });
  }
  static Row OnTimer(UINT_PTR T::*id) {
    return Row(WM_TIMER).AddMatch([id](const T& self, const MessageParams& m) { return m.TimerId() == self.*id; });
  }
  // WM_NOTIFY with a header of the code.
  static Row OnNotify(UINT code) {
    return Row(WM_NOTIFY).AddMatch(
        [code](const T&, const MessageParams& m) { return m.Header() && m.Header()->code == code; });
  }
  // WM_NOTIFY with any header.
  static Row OnNotify() {
    return Row(WM_NOTIFY).AddMatch([](const T&, const MessageParams& m) { return m.Header() != nullptr; });
  }
  // UWM_CALLBACK: runs and frees the function of lParam; result is its
  // result.
  static Row Callback() {
    return Row(UWM_CALLBACK).Handles([](T&, const MessageParams& m, LRESULT& result) {
      result = RunCallback(m.lParam);
      return true;
    });
  }

  MessageMap(std::initializer_list<Row> rows) : rows_(rows) {}

  // The first row that matches and handles the message decides; false when
  // none does (result then as the rows left it).
  bool Process(T& self, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) const {
    const MessageParams m{message, wParam, lParam};
    for (const Row& row : rows_) {
      if (row.Matches(self, m) && row.Run(self, m, result)) return true;
    }
    return false;
  }

 private:
  std::vector<Row> rows_;
};
