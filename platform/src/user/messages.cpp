// Thread message queues of the stand-in.
#include <deque>
#include <map>
#include <mutex>

#include "jxplat/errhandling.h"
#include "jxplat/winbase.h"
#include "jxplat/winerror.h"
#include "jxplat/winmsg.h"
#include "kernel/objects.h"
#include "user/messagequeue.h"

namespace {

struct CMessageQueue {
    std::deque<MSG> messages;
    bool newInput = false; // posted since the thread last looked with PeekMessageW
};

struct CMessageQueues {
    std::mutex lock;
    std::map<DWORD, CMessageQueue> queues;
    std::function<void(const MSG&)> capture;
};

// Deliberately never destroyed: work-item threads may post while the process ends.
CMessageQueues& _msg_Queues() {
    static auto* queues = new CMessageQueues;
    return *queues;
}

} // namespace

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    if (threadId == 0) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    auto& q = _msg_Queues();
    {
        std::lock_guard<std::mutex> hold(q.lock);
        CMessageQueue& queue = q.queues[threadId];
        queue.messages.push_back(MSG{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}});
        queue.newInput = true;
    }
    // A waiter looks at the queue with the kernel lock held: taking it once orders this post after
    // any look that missed it, so the waiter is asleep and the notice reaches it.
    { std::lock_guard<std::mutex> kernel(jxplat::KernelLock()); }
    jxplat::KernelNotifyAll();
    return TRUE;
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMessage) {
    if (!msg || hwnd) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& q = _msg_Queues();
    std::lock_guard<std::mutex> hold(q.lock);
    auto it = q.queues.find(GetCurrentThreadId());
    if (it == q.queues.end())
        return FALSE;
    // Every look counts: what was there is no longer new to a message wait.
    it->second.newInput = false;
    const bool all = filterMin == 0 && filterMax == 0;
    for (auto m = it->second.messages.begin(); m != it->second.messages.end(); ++m) {
        if (!all && (m->message < filterMin || m->message > filterMax))
            continue;
        *msg = *m;
        if (removeMessage & PM_REMOVE)
            it->second.messages.erase(m);
        return TRUE;
    }
    return FALSE;
}

BOOL TranslateMessage(const MSG*) {
    return FALSE; // no keyboard messages here
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg)
        return 0;
    std::function<void(const MSG&)> capture;
    {
        auto& q = _msg_Queues();
        std::lock_guard<std::mutex> hold(q.lock);
        capture = q.capture;
    }
    if (capture)
        capture(*msg);
    return 0;
}

namespace jxplat {

bool MessageQueueHasNewInput(DWORD threadId) {
    auto& q = _msg_Queues();
    std::lock_guard<std::mutex> hold(q.lock);
    auto it = q.queues.find(threadId);
    return it != q.queues.end() && it->second.newInput;
}

void SetDispatchCapture(std::function<void(const MSG&)> capture) {
    auto& q = _msg_Queues();
    std::lock_guard<std::mutex> hold(q.lock);
    q.capture = std::move(capture);
}
} // namespace jxplat
