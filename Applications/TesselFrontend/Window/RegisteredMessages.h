#pragma once
// The program's registered window messages, under their fixed texts, and the
// cross-thread call UWM_CALLBACK: a function object on the heap whose
// ownership travels with the message; the receiving window runs it on its
// own thread and frees it, a message that is never handled frees it unrun.
#include <boost/function.hpp>

#include "WindowHandles.h"
#include "WindowMessage.h"

inline const UINT UWM_UPDATEVIEW_MSG =
    RegisterWindowMessage(L"UWM_UPDATEVIEW_MSG{86E13B70-16F6-425d-9B25-5E640A86E711}Messages");
inline const UINT UWM_STARTTIMERS =
    RegisterWindowMessage(L"UWM_STARTTIMERS{C1940052-CE9C-4f74-9100-0B5EE0B0772A}Messages");
inline const UINT UWM_STOPTIMERS =
    RegisterWindowMessage(L"UWM_STOPTIMERS{0845A12B-19CF-4351-AE6F-7470CC38C755}Messages");
inline const UINT UWM_CLEARSTATUS =
    RegisterWindowMessage(L"UWM_CLEARSTATUS{86E13B70-16F6-425d-9B25-5E640A86E711}Messages");
inline const UINT UWM_SHOWSTATUS =
    RegisterWindowMessage(L"UWM_SHOWSTATUS{E1729490-C525-4a33-96D6-93D6036E29A7}Messages");
inline const UINT UWM_INITIALIZE = RegisterWindowMessage(L"UWM_INITIALIZE-{354A525B-37D2-47e1-8EF1-A51FA974E01E}");
inline const UINT UWM_CALLBACK = RegisterWindowMessage(L"UWM_CALLBACK-{53196B9D-506B-4fc6-902D-6F620A69E050}");
inline const UINT UWM_WORKFINISHED_MSG =
    RegisterWindowMessage(L"UWM_WORKFINISHED_MSG{30B9CE91-BCF1-46cc-A505-31092D24EBD2}");
inline const UINT UWM_RANGE_CHANGED =
    RegisterWindowMessage(L"UWM_RANGE_CHANGED{2E7439A4-12DB-42a2-BB95-3462B3EC39CE}CRangeSlider");

// Bits of UWM_UPDATEVIEW_MSG's wParam.
constexpr WPARAM UPDATEVIEW_FORMATS = WPARAM(1) << 0;  // date, time or temperature format changed
constexpr WPARAM UPDATEVIEW_NAMES = WPARAM(1) << 3;    // sensor names changed
constexpr WPARAM UPDATEVIEW_VALUES = WPARAM(1) << 4;   // new values were read

using CallbackFunction = boost::function<void()>;

// Delivers the function to the window: sent (waits until it ran) or posted.
LRESULT SendCallback(HWND window, CallbackFunction function);
bool PostCallback(HWND window, CallbackFunction function);
// The receiving window's handler: runs the function of lParam and frees it.
LRESULT RunCallback(LPARAM lParam);
