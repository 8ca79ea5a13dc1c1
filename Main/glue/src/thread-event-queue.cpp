// Thread event queues over the platform's thread message queues.
//
// Linux notes:
// - The queue keeps only its owner's thread id: posting needs nothing else, so no handle of
//   the owner thread is duplicated and kept.
// - A failure to take a message (which only a bad argument causes here) is VERR_INTERNAL_ERROR.
#include <glue/thread-event-queue.h>

#include <rt/err.h>
#include <rt/types.h>
#include <win/message-queue.h>

namespace com {

namespace {

/** Marks the messages that carry events, so that other WM_USER messages are not mistaken. */
constexpr intptr_t kEventMagic = static_cast<intptr_t>(0xF241B819);

bool isEventMessage(const win::MSG &rMsg)
{
    return !rMsg.hwnd && rMsg.message == win::WM_USER && rMsg.lParam == kEventMagic;
}

} // namespace

ThreadEventQueue::ThreadEventQueue() : m_idOwner(win::GetCurrentThreadId())
{
    win::MSG msg;
    win::PeekMessage(&msg, nullptr, win::WM_USER, win::WM_USER, win::PM_NOREMOVE);
}

bool ThreadEventQueue::postEvent(Event *pEvent) noexcept
{
    return win::PostThreadMessage(m_idOwner, win::WM_USER, reinterpret_cast<uintptr_t>(pEvent), kEventMagic);
}

int ThreadEventQueue::interrupt() noexcept
{
    return postEvent(nullptr) ? VINF_SUCCESS : VERR_INTERNAL_ERROR;
}

int ThreadEventQueue::dispatchMessage(const win::MSG *pMsg, int rc) noexcept
{
    if (isEventMessage(*pMsg))
    {
        Event *pEvent = reinterpret_cast<Event *>(pMsg->wParam);
        if (!pEvent)
            return VERR_INTERRUPTED;
        pEvent->handler();
        delete pEvent;
        return rc;
    }
    win::TranslateMessage(pMsg);
    win::DispatchMessage(pMsg);
    return pMsg->message == win::WM_QUIT ? VERR_INTERRUPTED : rc;
}

int ThreadEventQueue::processPendingEvents() noexcept
{
    int rc = VERR_TIMEOUT;
    win::MSG msg;
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE))
    {
        if (rc == VERR_TIMEOUT)
            rc = VINF_SUCCESS;
        rc = dispatchMessage(&msg, rc);
    }
    return rc;
}

int ThreadEventQueue::processEvents(uint32_t cMsTimeout) noexcept
{
    if (win::GetCurrentThreadId() != m_idOwner)
        return VERR_INVALID_CONTEXT;

    if (cMsTimeout != RT_INDEFINITE_WAIT)
    {
        int rc = processPendingEvents();
        if (rc != VERR_TIMEOUT || cMsTimeout == 0)
            return rc;
        uint32_t const uWait = win::MsgWaitForMultipleObjects(0, nullptr, false, cMsTimeout, win::QS_ALLINPUT);
        if (uWait != win::WAIT_OBJECT_0 && uWait != win::WAIT_TIMEOUT)
            return VERR_INTERNAL_ERROR_4;
        return processPendingEvents();
    }

    int rc = VINF_SUCCESS;
    win::MSG msg;
    while (rc != VERR_INTERRUPTED)
    {
        if (win::GetMessage(&msg, nullptr, win::WM_USER, win::WM_USER) < 0)
            return VERR_INTERNAL_ERROR;
        rc = dispatchMessage(&msg, rc);
    }
    return rc;
}

} // namespace com
