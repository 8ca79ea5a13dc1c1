// Work handed to the GUI thread through Qt's event queue.
//
// Qt's queue synchronises inside Qt's own library, which the ThreadSanitizer build does not
// instrument, so the race detector cannot see that a posted call happens after what the
// posting thread wrote. In that build the post and the start of every delivery also meet on a
// mutex it can see; elsewhere this is a plain queued call.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#if defined(__SANITIZE_THREAD__)
#  define QUIL_GUI_HANDOFF_FOR_TSAN 1
#elif defined(__has_feature)
#  if __has_feature(thread_sanitizer)
#    define QUIL_GUI_HANDOFF_FOR_TSAN 1
#  endif
#endif

#ifdef QUIL_GUI_HANDOFF_FOR_TSAN
#  include <mutex>
#endif

namespace quilgui {

#ifdef QUIL_GUI_HANDOFF_FOR_TSAN
/** The mutex posts and deliveries meet on in ThreadSanitizer builds. */
std::mutex &handoffMutex() noexcept;
#endif

/** Calls fn on pContext's thread, later, through its event queue. */
template <class Fn>
void postToGuiThread(QObject *pContext, Fn &&fn)
{
#ifdef QUIL_GUI_HANDOFF_FOR_TSAN
    std::lock_guard<std::mutex> guard(handoffMutex());
#endif
    QMetaObject::invokeMethod(pContext, std::forward<Fn>(fn), Qt::QueuedConnection);
}

/** Posts the event (which the queue then owns) to the receiver's thread. */
inline void postEventToGuiThread(QObject *pReceiver, QEvent *pEvent)
{
#ifdef QUIL_GUI_HANDOFF_FOR_TSAN
    std::lock_guard<std::mutex> guard(handoffMutex());
#endif
    QCoreApplication::postEvent(pReceiver, pEvent);
}

/** Called first by the application's event filter, before anything reads the event. */
inline void deliveryStarts() noexcept
{
#ifdef QUIL_GUI_HANDOFF_FOR_TSAN
    std::lock_guard<std::mutex> guard(handoffMutex());
#endif
}

} // namespace quilgui
