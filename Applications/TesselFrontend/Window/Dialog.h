#pragma once
// A dialog built from its template: its controls are direct children in
// template order, WM_INITDIALOG runs before it shows, and the keyboard and
// the close box go through the dialog manager's commands: Escape and an
// unhandled WM_CLOSE become IDCANCEL, Enter the default button's command; a
// command nobody maps does nothing.
#include <QDialog>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "DialogTemplate.h"
#include "Window.h"

class CDialogBase : public CWindowImpl<QDialog> {
 public:
  explicit CDialogBase(int templateId);
  explicit CDialogBase(DialogTemplate dialogTemplate);
  ~CDialogBase() override;

  // Builds the dialog, sends WM_INITDIALOG, runs it modally over parent and
  // returns the value given to EndDialog; -1 when it could not be built.
  // A control that Bind could not give in WM_INITDIALOG ends the dialog
  // before it shows, and Create and DoModal throw that std::logic_error.
  int DoModal(QWidget* parent = nullptr);
  int DoModal(HWND parent);
  // Builds it and sends WM_INITDIALOG without running it: a child form
  // inside parent (asChild), or a dialog window that the caller shows.
  bool Create(QWidget* parent, bool asChild = true);

  bool EndDialog(int result);
  bool IsEnded() const { return ended_; }
  int Result() const { return result_; }

  int GetTemplateId() const { return template_.id; }
  const DialogTemplate& Template() const { return template_; }
  // The dialog's own controls in template order (its child windows).
  const std::vector<QWidget*>& Controls() const { return controls_; }
  HWND GetDlgItem(int id) const;
  // The control with the id, nullptr when there is none (or, typed, when it
  // is of another kind): for code that looks at any dialog, such as tests.
  // A dialog's own code binds its controls with Bind.
  QWidget* Item(int id) const;
  template <typename T>
  T* Item(int id) const {
    return dynamic_cast<T*>(Item(id));
  }
  // The control with the id as the kind the dialog's code expects; a
  // missing control or one of another kind is a fault of the template or
  // the code, and throws std::logic_error naming the template and the id.
  template <class T>
  T& Bind(int id) const {
    QWidget* control = Item(id);
    T* typed = dynamic_cast<T*>(control);
    if (!typed) ThrowBindError(id, control, typeid(T));
    return *typed;
  }
  // The id of the template's default push button (IDOK when it has none).
  int DefaultButtonId() const;
  // Centres the dialog over parent (the owner when null) once it is laid out.
  void CenterWindow(QWidget* parent = nullptr);

 protected:
  bool DefaultClose() override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Qt's own ways to end a dialog go through the dialog manager too.
  void reject() override;
  void accept() override;

 private:
  bool Build(QWidget* parent, bool asChild);
  [[noreturn]] void ThrowBindError(int id, const QWidget* found, const std::type_info& expected) const;
  // WM_INITDIALOG; throws the fault of a Bind in it.
  void InitDialog();

  DialogTemplate template_;
  std::vector<QWidget*> controls_;
  bool built_ = false;
  bool ended_ = false;
  int result_ = 0;
  bool centre_ = false;
  QWidget* centreOver_ = nullptr;
  // The message maps catch what they throw: the first Bind fault is kept here.
  mutable std::string bindFault_;
};

// T names its template with an enum IDD.
template <class T>
class CDialogImpl : public CDialogBase {
 public:
  CDialogImpl() : CDialogBase(T::IDD) {}
};

// Tests see each dialog once it is initialised, just before it runs
// modally; an exception from the hook leaves DoModal as a failing dialog
// would. An empty function removes the hook.
void SetModalDialogHook(std::function<void(CDialogBase&)> hook);

// The widget of a handle, on the window thread.
QWidget* WidgetOf(HWND handle);
