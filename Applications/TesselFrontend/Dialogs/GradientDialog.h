#pragma once
// The base of the program's modal dialogs with the gradient skin: the
// dialog from template T::IDD with the text and tooltip mixin and the skin
// mixin, and the message map they all start and end alike: WM_INITDIALOG
// goes to T::OnInitDialog, everything else to T::ProcessDialogMessage and,
// when that does not handle it, to the skin's map.
#include "Dialog.h"
#include "MessageMap.h"
#include "SkinHandler.h"
#include "TooltipHandler.h"

template <class T>
class CGradientDialog : public CDialogImpl<T>, public CTooltipHandlerImpl<T>, public CSkinHandlerGradient<T> {
 public:
  bool ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override {
    if (mapId != 0) return false;
    result = 0;
    static const MessageMap<T> map{MessageMap<T>::On(WM_INITDIALOG).Returns(&T::OnInitDialog)};
    T& dialog = static_cast<T&>(*this);
    if (map.Process(dialog, message, wParam, lParam, result)) return true;
    if (dialog.ProcessDialogMessage(message, wParam, lParam, result)) return true;
    return CSkinHandlerGradient<T>::ProcessWindowMessage(hWnd, message, wParam, lParam, result, mapId);
  }
};
