#pragma once
// How a message reaches the handler of a live window (layer internal).
#include <QObject>

#include "WindowMessage.h"

namespace WindowLayer {

// Hands the message to the window's message map; the payload belongs to the
// window when it handled the message, else the event frees it.
LRESULT DeliverMessage(QObject* target, WindowMessageEvent& event);

}  // namespace WindowLayer
