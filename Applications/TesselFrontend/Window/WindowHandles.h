#pragma once
// Window handles and the two ways a message travels: posted (queued, from
// any thread, to a guarded target) and sent (a direct call on the window
// thread; from another thread a wait on a queue the window thread serves).
#include <QObject>

#include "WindowMessage.h"

class Event;

namespace WindowLayer {

// The thread that runs the windows (the application's main thread).
bool IsWindowThread();

// Gives the object a handle (window thread only); the handle dies with the
// object or with UnregisterHandle, whichever comes first.
HWND RegisterHandle(QObject* window);
void UnregisterHandle(HWND handle);
// The live object of a handle; nullptr when it is gone. Window thread only.
QObject* FromHandle(HWND handle);
// The handle an object was given; nullptr when it has none.
HWND HandleOf(const QObject* object);
// True while the handle names a live window; any thread.
bool IsWindow(HWND handle);

// Serves the messages other threads have sent to this thread's windows.
// Window thread only; returns the number served.
int ServeSentMessages();
// Signalled while messages sent from other threads wait to be served, so a
// window thread that must wait for a worker can wake up and serve them.
Event& SentMessageSignal();
// Ends sending: waiting and later senders get 0 at once, payloads are freed.
// Called when the application goes down.
void CloseSentMessages();

}  // namespace WindowLayer

// Queues the message for the window; false (and the payload freed) when the
// window is gone. Any thread.
bool PostMessage(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0, PayloadDeleter deleter = {});

// Delivers the message and returns the window's result. On the window thread
// a direct call; from another thread it waits until the window thread has
// handled it. A dead window gives 0 and frees the payload.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0, PayloadDeleter deleter = {});
