// The callback events of the root object and the queue of its "EventHandler" thread.
#pragma once

#include <server/root/quillstone.h>

#include <glue/bstr.h>
#include <glue/guid.h>
#include <glue/thread-event-queue.h>

#include <rt/thread.h>

#include <atomic>

class EventDesc;

/** One notification, handled once on the "EventHandler" thread. */
class Quillstone::CallbackEvent : public com::Event
{
public:
    CallbackEvent(Quillstone *aRoot, QuilEventType aType) : mRoot(aRoot), mType(aType) {}
    /** Fires the API event on the root object's source, unless the root object went away. */
    void *handler() override;

protected:
    /** Builds the API event; a type the class does not fire builds nothing. */
    virtual HRESULT fillEventDesc(IEventSource *aSource, EventDesc &aDesc) = 0;

    Quillstone *mRoot; // not counted: the root object stops the thread before it goes
    QuilEventType mType;
};

/** The thread and the queue it runs, as the root object keeps them. */
struct CallbackEventHandler
{
    RTTHREAD hThread = NIL_RTTHREAD;
    std::atomic<com::ThreadEventQueue *> pQueue{nullptr};
};
