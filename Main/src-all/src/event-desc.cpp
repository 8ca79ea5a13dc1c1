// EventDesc and the event classes generated from the API description.
#include "event-class-support.h"

#include <glue/bstr.h>

#include <QuilEventClasses.h>

static_assert(std::size(g_aEventClasses) == QuilEventType_Last - QuilEventType_OnMachineStateChanged);

namespace {

const EventClassEntry *eventClassOf(QuilEventType aType) noexcept
{
    if (aType < QuilEventType_OnMachineStateChanged || aType >= QuilEventType_Last)
        return nullptr;
    return &g_aEventClasses[aType - QuilEventType_OnMachineStateChanged];
}

/** Whether every value fits its attribute: strings, interfaces and arrays also take null. */
bool valuesFit(std::span<const EventAttrKind> aKinds, std::span<const EventArg> aValues) noexcept
{
    if (aKinds.size() != aValues.size())
        return false;
    for (size_t i = 0; i < aKinds.size(); i++)
    {
        EventArg::Kind const enmGiven = aValues[i].kind();
        bool fFits = false;
        switch (aKinds[i])
        {
            case EventAttrKind::String:
                fFits = enmGiven == EventArg::String || enmGiven == EventArg::Null;
                break;
            case EventAttrKind::Int32:
            case EventAttrKind::Int64:
                fFits = enmGiven == EventArg::Int32 || enmGiven == EventArg::Int64;
                break;
            case EventAttrKind::Interface:
                fFits = enmGiven == EventArg::Interface || enmGiven == EventArg::Null;
                break;
            case EventAttrKind::ByteArray:
            case EventAttrKind::Int32Array:
                fFits = enmGiven == EventArg::Array || enmGiven == EventArg::Null;
                break;
        }
        if (!fFits)
            return false;
    }
    return true;
}

} // namespace

EventArg::EventArg(const com::Bstr &rStr) noexcept : m_enmKind(rStr.raw() ? String : Null)
{
    m_u.pwsz = rStr.raw();
}

const EventTypeInfo *eventTypeInfo(QuilEventType aType) noexcept
{
    EventClassEntry const *pEntry = eventClassOf(aType);
    return pEntry ? &pEntry->info : nullptr;
}

EventDesc::~EventDesc() = default;

HRESULT EventDesc::initV(IEventSource *aSource, QuilEventType aType, std::span<const EventArg> aValues)
{
    mEventSource = aSource;
    EventClassEntry const *pEntry = eventClassOf(aType);
    if (!pEntry)
        return S_OK;
    if (!valuesFit(pEntry->info.attrs, aValues))
        return E_INVALIDARG;
    ComPtr<IEvent> pEvent;
    HRESULT const hrc = pEntry->pfnCreate(aSource, aType, pEntry->fWaitable, aValues, pEvent);
    if (FAILED(hrc))
        return hrc;
    mEvent = pEvent;
    return S_OK;
}

HRESULT EventDesc::reinitV(QuilEventType aType, std::span<const EventArg> aValues)
{
    if (aType != QuilEventType_OnGuestMouse)
        return S_OK;
    // Only an event this descriptor made itself is held, so the class can be told by a cast.
    auto *pMouse = dynamic_cast<GuestMouseEvent *>(static_cast<IEvent *>(mEvent));
    if (!pMouse)
        return E_FAIL;
    if (!valuesFit(GuestMouseEvent::s_aAttrKinds, aValues))
        return E_INVALIDARG;
    pMouse->Reuse();
    return pMouse->assign(aValues);
}

HRESULT EventDesc::fire(LONG aTimeout, BOOL *pfDelivered)
{
    BOOL fDelivered = FALSE;
    HRESULT hrc = S_OK;
    if (mEvent.isNotNull() && mEventSource.isNotNull())
        hrc = mEventSource->FireEvent(mEvent, aTimeout, &fDelivered);
    if (pfDelivered)
        *pfDelivered = fDelivered;
    return hrc;
}
