// The console library's listener object: IEventListener over a handler and a plain owner pointer.
#include "console-listener.h"

#include <com/dispatch-impl.h>
#include <com/object.h>

#include <mutex>

namespace {

class QuilCListenerImpl : public com::ComObjectRoot, public com::DispatchImpl<IEventListener>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {
            com::interfaceEntry<QuilCListenerImpl, IEventListener>(),
            com::interfaceEntry<QuilCListenerImpl, IDispatch, IEventListener>(),
        };
        return s_aMap;
    }

    void attach(ConsoleEventListener::Handler pfnHandler, void *pvOwner)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pfnHandler = pfnHandler;
        m_pvOwner = pvOwner;
    }

    HRESULT HandleEvent(IEvent *aEvent) override
    {
        if (!aEvent)
            return E_POINTER;
        QuilEventType enmType = QuilEventType_Invalid;
        HRESULT const hrc = aEvent->get_Type(&enmType);
        if (FAILED(hrc))
            return hrc;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pfnHandler && m_pvOwner)
            return m_pfnHandler(m_pvOwner, enmType, aEvent);
        return S_OK;
    }

private:
    std::mutex m_lock;
    ConsoleEventListener::Handler m_pfnHandler = nullptr;
    void *m_pvOwner = nullptr;
};

} // namespace

HRESULT ConsoleEventListener::create(Handler pfnHandler, void *pvOwner, ComPtr<IEventListener> &rListener)
{
    CComObject<QuilCListenerImpl> *pObj = nullptr;
    HRESULT const hrc = CComObject<QuilCListenerImpl>::createInstance(&pObj);
    if (FAILED(hrc))
        return hrc;
    pObj->attach(pfnHandler, pvOwner);
    rListener = static_cast<IEventListener *>(pObj);
    return S_OK;
}

void ConsoleEventListener::detach(IEventListener *pListener)
{
    // Only listeners made by create reach here (the library keeps no other).
    static_cast<QuilCListenerImpl *>(pListener)->attach(nullptr, nullptr);
}
