// pm::GuestStatsSource: the guest object of the VM process, reached through the machine's
// session control.
#include <server/pm/guest-stats-source.h>

#include <QuilAPI.h>

#include <server/machine/machine.h>
#include <server/session/session-machine.h>

#include <main/auto-caller.h>

#include <algorithm>

namespace pm {

GuestStatsSource::GuestStatsSource(Machine *pMachine, RTPROCESS process) : m_pMachine(pMachine), m_process(process)
{
    if (m_pMachine)
        m_pMachine->AddRef();
}

GuestStatsSource::~GuestStatsSource()
{
    m_pGuest.setNull();
    m_pConsole.setNull();
    if (m_pMachine)
        m_pMachine->Release();
}

HRESULT GuestStatsSource::enableStats()
{
    m_fEnabled = true;
    if (!m_pMachine)
        return E_POINTER;
    ComPtr<IInternalSessionControl> pControl;
    {
        AutoCaller autoCaller(m_pMachine);
        if (FAILED(autoCaller.rc()))
            return autoCaller.rc();
        ComObjPtr<SessionMachine> pSessionMachine;
        m_pMachine->isSessionOpen(pSessionMachine, &pControl, nullptr, false /*aAllowClosing*/);
    }
    if (!pControl)
        return E_ACCESSDENIED;
    m_pConsole.setNull();
    HRESULT hrc = pControl->GetRemoteConsole(m_pConsole.asOutParam());
    if (hrc != S_OK)
        return hrc;
    m_pGuest.setNull();
    hrc = m_pConsole->get_Guest(m_pGuest.asOutParam());
    if (hrc != S_OK)
        return hrc;
    return m_pGuest->put_StatisticsUpdateInterval(1);
}

HRESULT GuestStatsSource::disableStats()
{
    m_fEnabled = false;
    if (m_pGuest)
        m_pGuest->put_StatisticsUpdateInterval(0);
    m_fValid = false;
    return S_OK;
}

HRESULT GuestStatsSource::refresh()
{
    if (!m_pGuest)
        return S_OK;
    static_assert(sizeof(ULONG) == sizeof(uint32_t));
    std::array<ULONG, StatCount> aFetched{};
    HRESULT const hrc = m_pGuest->InternalGetStatistics(
        &aFetched[CpuUser], &aFetched[CpuKernel], &aFetched[CpuIdle], &aFetched[MemTotal], &aFetched[MemFree],
        &aFetched[MemBalloon], &aFetched[MemShared], &aFetched[MemCache], &aFetched[PagedTotal],
        &aFetched[VmmAllocTotal], &aFetched[VmmFreeTotal], &aFetched[VmmBalloonTotal], &aFetched[VmmSharedTotal]);
    if (SUCCEEDED(hrc))
    {
        std::copy(aFetched.begin(), aFetched.end(), m_aStats.begin());
        m_fValid = true;
    }
    return S_OK;
}

} // namespace pm
