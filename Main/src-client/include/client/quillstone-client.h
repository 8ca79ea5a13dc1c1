// QuillstoneClient: the in-process object through which a client program reaches the API
// server. It holds the server's root object, hands out new sessions and watches the server
// ("QuilSVCWatcher"): when the server stops answering it drops the root object and fires
// QuilSVCAvailabilityChanged (FALSE); when a server answers again it takes a new root object
// and fires it with TRUE. One per process.
#pragma once

#include <main/quillstone-base.h>

#include <com/dispatch-impl.h>
#include <glue/com-ptr.h>

#include <QuilAPI.h>
#include <rt/semevent.h>
#include <rt/thread.h>

class EventSource;

class QuillstoneClient : public QuillstoneBase, public com::DispatchImpl<IQuillstoneClient>
{
public:
    QUIL_API_OBJECT(QuillstoneClient, IQuillstoneClient)

    HRESULT FinalConstruct() noexcept;
    void FinalRelease() noexcept;
    HRESULT init();
    void uninit() override;

    // IQuillstoneClient
    HRESULT get_Quillstone(IQuillstone **aQuillstone) override;
    HRESULT get_Session(ISession **aSession) override;
    HRESULT get_EventSource(IEventSource **aEventSource) override;

    /**
     * For the tests: makes the root object in place of activating the API server's class
     * (null: activation again). Set while no client of the process exists.
     */
    using PFNMAKEROOT = HRESULT (*)(IQuillstone **ppRoot);
    static void setRootMakerForTests(PFNMAKEROOT pfnMakeRoot) noexcept;

protected:
    QuillstoneClient();
    ~QuillstoneClient() override;

private:
    static int watcherThread(RTTHREAD hThread, void *pvUser) noexcept;
    /** One round of the watcher; the next wait in ms. */
    uint32_t watchOnce(uint32_t cMsInterval);
    void fireAvailability(BOOL fAvailable);

    ComPtr<IQuillstone> mQuillstone;
    ComObjPtr<EventSource> mEventSource;
    RTTHREAD mWatcherThread = NIL_RTTHREAD;
    RTSEMEVENT mWatcherEvent = NIL_RTSEMEVENT;
};
