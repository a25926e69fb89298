/*
 * Runs template dialogs with Win32 behaviour on top of QDialog. Build creates the controls and
 * their layout once, InitDialog then sends WM_INITDIALOG, and DoModal enters Qt's modal loop
 * unless a handler has already ended the dialog. Keys, the close box and Qt's accept and reject
 * become WM_COMMAND messages, so the dialog closes only when a handler calls EndDialog, which
 * stores the result that DoModal returns.
 */
#include "Dialog.h"

#include <cxxabi.h>
#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "Controls.h"
#include "DialogLayout.h"
#include "Tracer.h"
#include "WindowHandles.h"

QWidget* WidgetOf(HWND handle) { return qobject_cast<QWidget*>(WindowLayer::FromHandle(handle)); }

namespace {

std::function<void(CDialogBase&)>& ModalDialogHook() {
  static std::function<void(CDialogBase&)> hook;
  return hook;
}

std::string TypeName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so it is released with free. If demangling
  // fails, the raw type name is used.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : type.name();
}

DialogTemplate TemplateOf(int id) {
  if (const DialogTemplate* found = FindDialogTemplate(id)) return *found;
  // An unknown id still gives a template, empty but for that id, so that construction succeeds and
  // Build can log the number and fail.
  DialogTemplate missing;
  missing.id = id;
  return missing;
}

}  // namespace

CDialogBase::CDialogBase(int templateId) : CDialogBase(TemplateOf(templateId)) {}

CDialogBase::CDialogBase(DialogTemplate dialogTemplate) : template_(std::move(dialogTemplate)) { setModal(false); }

CDialogBase::~CDialogBase() = default;

bool CDialogBase::Build(QWidget* parent, bool asChild) {
  if (built_) return true;
  if (parent) setParent(parent, asChild ? Qt::Widget : Qt::Dialog);
  else if (!asChild) setWindowFlags(Qt::Dialog);
  if (!asChild) setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  for (const ControlTemplate& control : template_.controls) {
    QWidget* widget = CreateControl(control, this);
    if (!widget) {
      Tracer::Instance().Log(1, L"Dialog %d: window class \"%ls\" of control %d is not registered", template_.id,
                             control.className.c_str(), control.id);
      // The controls made so far are removed and built_ stays false, so a later attempt starts
      // from an empty dialog.
      for (QWidget* made : controls_) delete made;
      controls_.clear();
      return false;
    }
    controls_.push_back(widget);
  }
  // An empty template counts as not found only if its id is not registered and it has no caption;
  // one passed in directly may have an unregistered id.
  if (template_.controls.empty() && !FindDialogTemplate(template_.id) && template_.caption.empty()) {
    Tracer::Instance().Log(1, "Dialog template %d not found", template_.id);
    return false;
  }
  QLayout* layout = BuildDialogLayout(this, template_, controls_);
  // A child form may grow with its parent, while a dialog window is held at the size its layout
  // asks for.
  layout->setSizeConstraint(asChild ? QLayout::SetMinimumSize : QLayout::SetFixedSize);
  setLayout(layout);
  if (template_.minWidthDlu > 0) setMinimumWidth(DluX(this, template_.minWidthDlu));
  SetWindowText(this, template_.caption);
  built_ = true;
  return true;
}

void CDialogBase::InitDialog() {
  // Only faults from this WM_INITDIALOG count. ThrowBindError records the first one, so it
  // surfaces here even if the handler or the message map swallowed the exception; it is copied to
  // a local before the window is destroyed.
  bindFault_.clear();
  Dispatch(WM_INITDIALOG, 0, 0);
  if (bindFault_.empty()) return;
  const std::logic_error fault(bindFault_);
  DestroyWindow();
  throw fault;
}

bool CDialogBase::Create(QWidget* parent, bool asChild) {
  if (!Build(parent, asChild)) return false;
  InitDialog();
  if (asChild) show();
  return true;
}

int CDialogBase::DoModal(QWidget* parent) {
  if (!parent) parent = QApplication::activeWindow();
  if (!Build(parent, false)) return -1;
  setWindowModality(Qt::ApplicationModal);
  InitDialog();
  // A handler may call EndDialog during WM_INITDIALOG; the dialog then never shows and its result
  // is returned directly.
  if (!ended_) {
    adjustSize();
    if (ModalDialogHook()) {
      try {
        ModalDialogHook()(*this);
      } catch (...) {
        DestroyWindow();
        throw;
      }
    }
    exec();
  }
  DestroyWindow();
  return result_;
}

void SetModalDialogHook(std::function<void(CDialogBase&)> hook) { ModalDialogHook() = std::move(hook); }

int CDialogBase::DoModal(HWND parent) { return DoModal(WidgetOf(parent)); }

bool CDialogBase::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  // done is called directly because accept and reject are overridden to send commands: an IDOK
  // handler that ended the dialog through accept would receive IDOK again.
  QDialog::done(result);
  return true;
}

HWND CDialogBase::GetDlgItem(int id) const { return WindowLayer::HandleOf(Item(id)); }

QWidget* CDialogBase::Item(int id) const {
  // If several controls share an id, the first in template order is returned.
  for (QWidget* control : controls_)
    if (GetDlgCtrlID(control) == id) return control;
  return nullptr;
}

void CDialogBase::ThrowBindError(int id, const QWidget* found, const std::type_info& expected) const {
  std::string what = "dialog template " + std::to_string(template_.id) + ": control " + std::to_string(id);
  if (!found) what += " is missing";
  else what += " is a " + TypeName(typeid(*found)) + ", not a " + TypeName(expected);
  if (bindFault_.empty()) bindFault_ = what;
  throw std::logic_error(what);
}

// The template decides, not the live controls: a later SetStyle does not move the default button.
int CDialogBase::DefaultButtonId() const {
  for (const ControlTemplate& control : template_.controls)
    if (control.className == L"Button" && (control.style & 0xF) == BS_DEFPUSHBUTTON) return control.id;
  return IDOK;
}

void CDialogBase::CenterWindow(QWidget* parent) {
  // The request is kept until the dialog shows, so parent must live until then. A dialog already
  // visible is moved at once; the null event tells showEvent to skip Qt's part.
  centre_ = true;
  centreOver_ = parent;
  if (isVisible()) showEvent(nullptr);
}

bool CDialogBase::DefaultClose() {
  Dispatch(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  return true;
}

void CDialogBase::keyPressEvent(QKeyEvent* event) {
  // Enter on the numeric keypad carries KeypadModifier, so it is accepted as well.
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
    switch (event->key()) {
      case Qt::Key_Escape: Dispatch(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); return;
      case Qt::Key_Return:
      case Qt::Key_Enter: {
        const int id = DefaultButtonId();
        QWidget* button = Item(id);
        // A disabled default button swallows Enter. Without a button for the id, the command is
        // sent all the same, so IDOK still reaches its handler.
        if (!button || button->isEnabled())
          Dispatch(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), BN_CLICKED),
                   reinterpret_cast<LPARAM>(WindowLayer::HandleOf(button)));
        return;
      }
      default: break;
    }
  }
  // QWidget's handler is called instead of QDialog's, which has its own treatment of Enter and
  // Escape.
  QWidget::keyPressEvent(event);
}

void CDialogBase::showEvent(QShowEvent* event) {
  if (event) QDialog::showEvent(event);
  if (!centre_ || !isWindow()) return;
  // Cleared at the first use, so that hiding and showing the dialog again does not undo a move by
  // the user.
  centre_ = false;
  QWidget* over = centreOver_ ? centreOver_->window() : (parentWidget() ? parentWidget()->window() : nullptr);
  QRect area = over && over->isVisible() ? over->frameGeometry() : (screen() ? screen()->availableGeometry() : QRect());
  if (area.isEmpty()) return;
  QRect frame = frameGeometry();
  // Over a frame at (100, 100) of 800 by 600, a dialog of 300 by 200 gets its top left corner at
  // (350, 300).
  frame.moveCenter(area.center());
  move(frame.topLeft());
}

void CDialogBase::reject() { Dispatch(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }
void CDialogBase::accept() { Dispatch(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }
