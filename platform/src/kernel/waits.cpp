// Waits: every wait checks the signal states under the kernel lock and sleeps on the shared
// condition until a state changes or the time-out passes. Wait-all takes all objects at once. A
// message wait also looks at the thread's message queue, as one more object after the handles.
#include <chrono>
#include <vector>

#include "jxplat/errhandling.h"
#include "jxplat/winbase.h"
#include "jxplat/winerror.h"
#include "jxplat/winmsg.h"
#include "kernel/objects.h"
#include "user/messagequeue.h"

namespace jxplat {
namespace {

// WAIT_TIMEOUT when nothing can be taken yet; called with KernelLock() held.
DWORD _WaitTry(const std::vector<std::shared_ptr<CKernelObject>>& objects, bool waitAll, DWORD threadId) {
    if (waitAll) {
        for (size_t index = 0; index < objects.size(); ++index) {
            if (!objects[index]->IsSignaled(threadId)) {
                for (size_t claimed = 0; claimed < index; ++claimed)
                    objects[claimed]->Unclaim(threadId);
                return WAIT_TIMEOUT;
            }
        }
        bool abandoned = false;
        for (const auto& object : objects)
            abandoned = object->Satisfy(threadId) || abandoned;
        return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
    }
    for (DWORD index = 0; index < objects.size(); ++index) {
        if (objects[index]->IsSignaled(threadId))
            return (objects[index]->Satisfy(threadId) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + index;
    }
    return WAIT_TIMEOUT;
}

// _WaitTry with the message queue as the object after the last handle: WAIT_OBJECT_0 + count
// when a new message counts (with `waitAll`, only once every object is signalled too; the objects
// are then taken).
// `postsWake`: the wait's mask lets a posted message end it.
DWORD _WaitTryWithMessages(const std::vector<std::shared_ptr<CKernelObject>>& objects, bool waitAll,
                           bool postsWake, DWORD threadId) {
    const bool message = postsWake && MessageQueueHasNewInput(threadId);
    if (waitAll) {
        if (!message)
            return WAIT_TIMEOUT;
        if (objects.empty())
            return WAIT_OBJECT_0;
        const DWORD taken = _WaitTry(objects, true, threadId);
        return taken == WAIT_TIMEOUT ? WAIT_TIMEOUT : WAIT_OBJECT_0 + static_cast<DWORD>(objects.size());
    }
    const DWORD taken = objects.empty() ? WAIT_TIMEOUT : _WaitTry(objects, false, threadId);
    if (taken != WAIT_TIMEOUT || !message)
        return taken;
    return WAIT_OBJECT_0 + static_cast<DWORD>(objects.size());
}

enum class CMessageWait { None, Quiet, Posts };

// The one wait behind WaitForMultipleObjects and MsgWaitForMultipleObjects (Quiet: its mask lets
// no posted message end it); the handles are checked.
DWORD _WaitFor(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, CMessageWait messages) {
    const DWORD threadId = GetCurrentThreadId();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::vector<std::shared_ptr<CKernelObject>> objects;
    objects.reserve(count);

    std::unique_lock<std::mutex> held(KernelLock());
    // A terminated thread ends at any wait, also one that would fail at once.
    KernelEndIfTerminated();
    for (DWORD index = 0; index < count; ++index) {
        auto object = ReferenceKernelHandleLocked(handles[index]);
        if (!object || !object->IsWaitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Windows refuses to wait for all of a list that names one object twice.
        if (waitAll) {
            for (const auto& earlier : objects) {
                if (earlier == object) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
            }
        }
        objects.push_back(std::move(object));
    }
    auto attempt = [&] {
        return messages == CMessageWait::None
                   ? _WaitTry(objects, waitAll, threadId)
                   : _WaitTryWithMessages(objects, waitAll, messages == CMessageWait::Posts, threadId);
    };
    bool polling = false;
    for (const auto& object : objects)
        polling = polling || object->NeedsPolling();
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        KernelEndIfTerminated();
        result = attempt();
        if (result != WAIT_TIMEOUT || milliseconds == 0)
            break;
        if (polling) {
            const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
            if (milliseconds != INFINITE && deadline <= slice) {
                KernelCondition().wait_until(held, deadline);
                result = attempt();
                break;
            }
            KernelCondition().wait_until(held, slice);
        } else if (milliseconds == INFINITE) {
            KernelCondition().wait(held);
        } else if (KernelCondition().wait_until(held, deadline) == std::cv_status::timeout) {
            result = attempt();
            break;
        }
    }
    // A thread suspended while it waited goes on only once it is resumed.
    KernelHoldWhileSuspended(held);
    return result;
}

} // namespace
} // namespace jxplat

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return jxplat::_WaitFor(count, handles, waitAll != FALSE, milliseconds, jxplat::CMessageWait::None);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
    // One slot of the wait's list belongs to the message queue.
    if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count > 0 && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    const bool posts = (wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0;
    return jxplat::_WaitFor(count, handles, waitAll != FALSE, milliseconds,
                            posts ? jxplat::CMessageWait::Posts : jxplat::CMessageWait::Quiet);
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}
