// The host of the cross-process tests: serves an event source and a progress object over
// inherited sockets, and takes commands from its standard input, one per line, answering
// each with one line:
//
//     quilmain-event-host --fd N [--fd M ...]
//         fire-waitable      fires a waitable event without a time limit: "processed <0|1>"
//         fire-veto          fires an extra-data veto check with 3000 ms: "vetoed <0|1> <reason>"
//         fire               fires a machine state change: "registrations <count>"
//         complete-progress  a worker fails the progress with a chain of two errors: "completed"
//     quilmain-event-host --client-fd N
//         a client: registers an active listener for every type on the host's source over
//         socket N (the listener reads two attributes of each event), offers that listener
//         itself, says "ready" and waits to be killed
#include "event-host.h"

#include <main/error-preserve-scope.h>
#include <main/event-desc.h>
#include <main/event-source.h>
#include <main/progress.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/utf8str.h>

#include <com/activation.h>
#include <com/local-server.h>
#include <com/classfactory.h>
#include <com/rpc/channel.h>
#include <com/safearray.h>
#include <QuilAPIProxies.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

/** Hands out one object, the same each time; lives as long as the process. */
class SingleObjectFactory final : public IClassFactory
{
public:
    explicit SingleObjectFactory(IUnknown *pObject) : m_pObject(pObject) {}
    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        if (iid == IID_IUnknown || iid == IID_IClassFactory)
        {
            *ppv = static_cast<IClassFactory *>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppv) override
    {
        if (pUnkOuter)
            return CLASS_E_NOAGGREGATION;
        return m_pObject->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ComPtr<IUnknown> m_pObject;
};

/** The progress's own registry: none, the host plays no root object. */
class NoRegistry : public ProgressRegistry
{
public:
    HRESULT addProgress(IProgress *) override { return S_OK; }
    HRESULT removeProgress(const com::Guid &) override { return S_OK; }
    IUnknown *registryOwner() override { return nullptr; }
};

class ClientListener final : public IEventListener
{
public:
    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IEventListener)
        {
            *ppv = static_cast<IEventListener *>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT *) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *) override
    {
        return E_NOTIMPL;
    }
    /** Reads two attributes back from the firer, as a window's listener does; null: nothing. */
    HRESULT HandleEvent(IEvent *aEvent) override
    {
        if (!aEvent)
            return S_OK;
        QuilEventType enmType = QuilEventType_Invalid;
        BOOL fWaitable = FALSE;
        aEvent->get_Type(&enmType);
        aEvent->get_Waitable(&fWaitable);
        return S_OK;
    }
};

int runClient(int fd)
{
    auto pChannel = com::rpc::openChannel(fd);
    ComPtr<IClassFactory> pFactory;
    if (!pChannel
        || FAILED(com::rpc::getRemoteClassObject(*pChannel, CLSID_TestHostEventSource, IID_IClassFactory,
                                                 reinterpret_cast<void **>(pFactory.asOutParam()))))
        return 1;
    ComPtr<IEventSource> pSource;
    if (FAILED(pFactory->CreateInstance(nullptr, IID_IEventSource, reinterpret_cast<void **>(pSource.asOutParam()))))
        return 1;
    static ClientListener s_listener;
    static SingleObjectFactory s_listenerFactory(&s_listener);
    DWORD dwCookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_TestHostListener, &s_listenerFactory, CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &dwCookie)))
        return 1;
    SAFEARRAY *psa = SafeArrayCreateVector(VT_I4, 0, 1);
    void *pv = nullptr;
    SafeArrayAccessData(psa, &pv);
    *static_cast<int32_t *>(pv) = QuilEventType_Any;
    SafeArrayUnaccessData(psa);
    HRESULT const hrc = pSource->RegisterListener(&s_listener, psa, TRUE);
    SafeArrayDestroy(psa);
    if (FAILED(hrc))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char **argv)
{
    registerQuilAPIProxies();
    if (argc == 3 && !std::strcmp(argv[1], "--client-fd"))
        return runClient(std::atoi(argv[2]));

    ComObjPtr<EventSource> pSource;
    if (FAILED(pSource.createObject()) || FAILED(pSource->init()))
        return 1;
    static NoRegistry s_registry;
    ComObjPtr<Progress> pProgress;
    if (FAILED(pProgress.createObject())
        || FAILED(pProgress->init(&s_registry, nullptr, com::Bstr("host work").raw(), TRUE, 2, 2,
                                  com::Bstr("first").raw(), 1)))
        return 1;
    static SingleObjectFactory s_sourceFactory(static_cast<IEventSource *>(pSource));
    static SingleObjectFactory s_progressFactory(static_cast<IProgress *>(pProgress));
    DWORD dwCookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_TestHostEventSource, &s_sourceFactory, CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &dwCookie))
        || FAILED(CoRegisterClassObject(CLSID_TestHostProgress, &s_progressFactory, CLSCTX_LOCAL_SERVER,
                                        REGCLS_MULTIPLEUSE, &dwCookie)))
        return 1;
    std::vector<std::shared_ptr<com::rpc::Connection>> channels;
    for (int i = 1; i + 1 < argc; i += 2)
        if (!std::strcmp(argv[i], "--fd"))
            channels.push_back(com::rpc::openChannel(std::atoi(argv[i + 1])));

    std::string strLine;
    while (std::getline(std::cin, strLine))
    {
        if (strLine == "fire-waitable")
        {
            EventDesc evDesc;
            evDesc.init(pSource, QuilEventType_OnEventSourceChanged, nullptr, TRUE);
            BOOL fProcessed = FALSE;
            evDesc.fire(-1, &fProcessed);
            std::printf("processed %d\n", fProcessed ? 1 : 0);
        }
        else if (strLine == "fire-veto")
        {
            EventDesc evDesc;
            evDesc.init(pSource, QuilEventType_OnExtraDataCanChange, u"vm", u"key", u"value");
            evDesc.fire(3000);
            ComPtr<IVetoEvent> pVeto(evDesc.event());
            BOOL fVetoed = FALSE;
            pVeto->IsVetoed(&fVetoed);
            SAFEARRAY *psa = nullptr;
            pVeto->GetVetos(&psa);
            std::string strReason;
            if (psa && psa->rgsabound[0].cElements)
            {
                void *pv = nullptr;
                SafeArrayAccessData(psa, &pv);
                strReason = com::Utf8Str(static_cast<BSTR *>(pv)[0]).c_str();
                SafeArrayUnaccessData(psa);
            }
            SafeArrayDestroy(psa);
            std::printf("vetoed %d %s\n", fVetoed ? 1 : 0, strReason.c_str());
        }
        else if (strLine == "fire")
        {
            EventDesc evDesc;
            evDesc.init(pSource, QuilEventType_OnMachineStateChanged, u"vm", MachineState_Running);
            evDesc.fire(0);
            std::printf("registrations %zu\n", pSource->registrationCount());
        }
        else if (strLine == "complete-progress")
        {
            std::thread([&] {
                {
                    ErrorPreserveScope preserve;
                    pProgress->setError(E_ACCESSDENIED, "outer failure");
                    pProgress->setError(E_ACCESSDENIED, "inner failure");
                }
                pProgress->notifyComplete(E_ACCESSDENIED);
            }).join();
            std::printf("completed\n");
        }
        else
            std::printf("unknown\n");
        std::fflush(stdout);
    }
    // Detached pool threads may still run: leave without running destructors under them.
    std::fflush(nullptr);
    ::_exit(0);
}
