/*
 * Shows a Win32-style message box through QMessageBox, translating the type bits into icon and
 * buttons and the pressed button back into an ID code. An installed hook answers instead, before
 * any box is created.
 */
#include "MessageBox.h"

#include <QMessageBox>

#include "Dialog.h"

namespace {
MessageBoxHook g_hook;
}

void SetMessageBoxHook(MessageBoxHook hook) { g_hook = std::move(hook); }

int MessageBox(QWidget* owner, const std::wstring& text, const std::wstring& caption, UINT type) {
  if (g_hook) return g_hook(owner, text, caption, type);
  QMessageBox box(owner);
  // Keeps Qt from detecting markup in the text and rendering it as rich text.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdWString(text));
  box.setWindowTitle(QString::fromStdWString(caption));
  // The icon sits in the second hex digit and the button set in the lowest: MB_YESNO |
  // MB_ICONQUESTION is 0x24, giving 0x20 here and 4 below.
  switch (type & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  switch (type & 0xF) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MB_YESNOCANCEL: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
  }
  // No becomes the answer to Escape too, even when a Cancel button is present.
  if ((type & MB_DEFBUTTON2) && ((type & 0xF) == MB_YESNO || (type & 0xF) == MB_YESNOCANCEL)) {
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
  }
  switch (box.exec()) {
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return (type & 0xF) == MB_OK ? IDOK : IDOK;
  }
}

int MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
  return MessageBox(WidgetOf(owner), text, caption, type);
}
