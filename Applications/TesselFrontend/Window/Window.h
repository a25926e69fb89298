#pragma once
// The window base of the desktop program: a Qt widget whose Qt events and
// layer messages reach one message map (ProcessWindowMessage), with window
// timers by id, creation and destruction messages, and one exception
// boundary around everything a window handles.
#include <QWidget>
#include <exception>
#include <map>
#include <string>
#include <utility>

#include "WindowHandles.h"
#include "WindowMessage.h"

class CMessageMap {
 public:
  virtual ~CMessageMap() = default;
  // True when the message was handled; result is then the message's result.
  virtual bool ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                    DWORD mapId = 0) = 0;
};

class WindowCore : public CMessageMap {
 public:
  HWND m_hWnd = nullptr;

  WindowCore(const WindowCore&) = delete;
  WindowCore& operator=(const WindowCore&) = delete;

  QWidget* Widget() const { return self_; }
  operator HWND() const { return m_hWnd; }

  // Window timers keep their ids; setting an id again restarts it.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMilliseconds);
  bool KillTimer(UINT_PTR id);
  bool HasTimer(UINT_PTR id) const { return byId_.count(id) != 0; }

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  // Runs the message map with the exception boundary; handled tells whether
  // the map took it.
  LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam, bool* handled = nullptr);

  // Sends WM_CREATE; false when the window refused (result -1).
  bool CreateWindowMessages();
  // Sends WM_DESTROY to this window, then to its descendants (depth first),
  // and retires their handles; the objects stay for their owners to delete.
  void DestroyWindow();
  bool IsDestroyed() const { return destroyed_; }

  // The boundary's report of an exception that escaped a handler; the
  // default logs it at level 1.
  virtual void OnMessageMapException(const char* what);

 protected:
  explicit WindowCore(QWidget* self);
  ~WindowCore() override;

  bool ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD) override { return false; }

  // Qt event → message translation; true when the event was consumed.
  bool TranslateEvent(QEvent* event, bool& result);
  // What an unhandled WM_CLOSE does: the default lets Qt close the window.
  virtual bool DefaultClose() { return false; }

  template <typename F>
  auto Guarded(F&& body, decltype(body()) fallback) -> decltype(body()) {
    try {
      return body();
    } catch (const std::exception& e) {
      OnMessageMapException(e.what());
    } catch (...) {
      OnMessageMapException(nullptr);
    }
    return fallback;
  }

 private:
  QWidget* self_;
  std::map<UINT_PTR, int> byId_;
  std::map<int, UINT_PTR> byQtId_;
  bool destroyed_ = false;
};

// QtBase: the Qt widget class the window is (QWidget, QDialog, QTableView...).
template <class QtBase>
class CWindowImpl : public QtBase, public WindowCore {
 public:
  template <typename... Args>
  explicit CWindowImpl(Args&&... args) : QtBase(std::forward<Args>(args)...), WindowCore(this) {}

 protected:
  bool event(QEvent* e) override {
    return Guarded(
        [&] {
          bool result = false;
          if (TranslateEvent(e, result)) return result;
          return QtBase::event(e);
        },
        true);
  }
};

// Sends the message to every descendant of window (not to window itself),
// depth first: each child, then its own descendants, before the next child.
void SendMessageToDescendants(QWidget* window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// The nearest ancestor (or the widget itself) that is a layer window.
WindowCore* WindowOf(QObject* object);
