#pragma once
// Message boxes with the program's captions, texts, icons and owner; the
// buttons speak the language Qt's translations were loaded for.
#include <QWidget>
#include <functional>
#include <string>

#include "WindowTypes.h"

// Returns IDOK, IDCANCEL, IDYES or IDNO.
int MessageBox(QWidget* owner, const std::wstring& text, const std::wstring& caption, UINT type);
int MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type);

// Tests replace the modal box by a function that records the call and
// answers; an empty function restores the real box.
using MessageBoxHook =
    std::function<int(QWidget* owner, const std::wstring& text, const std::wstring& caption, UINT type)>;
void SetMessageBoxHook(MessageBoxHook hook);
