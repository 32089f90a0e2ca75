// Thread message queues: PostThreadMessageW, PeekMessageW, TranslateMessage, DispatchMessageW, and
// the wait that also wakes on a thread message, MsgWaitForMultipleObjects.
// The stand-in has no windows: a message is only ever a thread message, and DispatchMessageW hands
// it to the capture a test may install (Windows would call the window procedure of msg.hwnd).
#pragma once

#include <functional>

#include "jxplat/winuser_windows.h" // WPARAM, LPARAM, LRESULT and POINT

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define WM_NULL 0x0000
#define WM_USER 0x0400
#define WM_APP 0x8000

// Queue states for the wake mask of MsgWaitForMultipleObjects. The stand-in's queues hold only
// posted thread messages: only a mask with QS_POSTMESSAGE or QS_ALLPOSTMESSAGE wakes on them.
#define QS_KEY 0x0001
#define QS_MOUSEMOVE 0x0002
#define QS_MOUSEBUTTON 0x0004
#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_PAINT 0x0020
#define QS_SENDMESSAGE 0x0040
#define QS_HOTKEY 0x0080
#define QS_ALLPOSTMESSAGE 0x0100
#define QS_RAWINPUT 0x0400
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY | QS_RAWINPUT)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE)

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// hwnd must be null (the thread's messages); the filter range 0, 0 takes every message.
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMessage);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
// As WaitForMultipleObjects (up to MAXIMUM_WAIT_OBJECTS - 1 handles, none with a null list), and
// also ends with WAIT_OBJECT_0 + count when a message of `wakeMask` was posted to the calling
// thread since it last looked at its queue with PeekMessageW; a message that was already there
// then does not end it. With `waitAll`, all objects and such a message are needed.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);

namespace jxplat {
// Installs (or with an empty function removes) a capture of every dispatched message of the process.
void SetDispatchCapture(std::function<void(const MSG&)> capture);
} // namespace jxplat
