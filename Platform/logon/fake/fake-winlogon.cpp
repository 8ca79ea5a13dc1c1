// The stand-in Winlogon and the platform module's dialog templates.
#include "fake-winlogon.h"

#include <logon/logon-system.h>
#include <logon/recording.h>

#include <chrono>
#include <type_traits>

namespace logon {

namespace {

std::mutex g_domainsMutex;
std::vector<std::u16string> g_domains;

} // namespace

void setDomainList(const std::vector<std::u16string> &domains)
{
    std::lock_guard<std::mutex> lock(g_domainsMutex);
    g_domains = domains;
}

std::vector<ControlTemplate> platformDialogTemplate(int iTemplate)
{
    std::vector<std::u16string> domains;
    {
        std::lock_guard<std::mutex> lock(g_domainsMutex);
        domains = g_domains;
    }
    switch (iTemplate)
    {
        case 1450:
            return {{1453, ControlKind::Edit, {}}, {1454, ControlKind::Password, {}}, {1455, ControlKind::List, domains}};
        case 1500:
            return {{1502, ControlKind::Edit, {}}, {1503, ControlKind::Password, {}}, {1504, ControlKind::List, domains}};
        case 1850:
        case 1950:
            return {{1954, ControlKind::Password, {}}};
        default:
            return {};
    }
}

bool wlxEntriesOf(HMODULE hModule, WlxEntries *p)
{
    auto get = [&](auto &pfn, const char *pszName) {
        pfn = reinterpret_cast<std::remove_reference_t<decltype(pfn)>>(GetProcAddress(hModule, pszName));
        return pfn != nullptr;
    };
    return get(p->pfnNegotiate, "WlxNegotiate") && get(p->pfnInitialize, "WlxInitialize")
        && get(p->pfnDisplaySASNotice, "WlxDisplaySASNotice") && get(p->pfnLoggedOutSAS, "WlxLoggedOutSAS")
        && get(p->pfnActivateUserShell, "WlxActivateUserShell") && get(p->pfnLoggedOnSAS, "WlxLoggedOnSAS")
        && get(p->pfnDisplayLockedNotice, "WlxDisplayLockedNotice") && get(p->pfnIsLockOk, "WlxIsLockOk")
        && get(p->pfnWkstaLockedSAS, "WlxWkstaLockedSAS") && get(p->pfnIsLogoffOk, "WlxIsLogoffOk")
        && get(p->pfnLogoff, "WlxLogoff") && get(p->pfnShutdown, "WlxShutdown");
}

FakeWinlogon::FakeWinlogon(const WlxEntries &entries)
    : m_entries(entries)
{
    m_table.WlxSasNotify = sasNotify;
    m_table.WlxDialogBoxParam = dialogBoxParam;
}

FakeWinlogon::~FakeWinlogon() = default;

void FakeWinlogon::record(const std::string &line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(line);
}

std::vector<std::string> FakeWinlogon::Calls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

int FakeWinlogon::SasCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cSas;
}

DialogOutcome FakeWinlogon::LastDialog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastDialog;
}

void FakeWinlogon::sasNotify(HANDLE hWlx, uint32_t dwSasType)
{
    auto *pThis = static_cast<FakeWinlogon *>(hWlx);
    std::lock_guard<std::mutex> lock(pThis->m_mutex);
    pThis->m_calls.push_back("SasNotify " + std::to_string(dwSasType));
    pThis->m_cSas++;
    pThis->m_cv.notify_all();
}

int FakeWinlogon::dialogBoxParam(HANDLE hWlx, HINSTANCE hInst, LPCWSTR lpszTemplate, HWND hwndOwner, DLGPROC dlgprc,
                                 LPARAM dwInitParam)
{
    (void)hInst;
    (void)hwndOwner;
    auto *pThis = static_cast<FakeWinlogon *>(hWlx);
    int const iTemplate = IS_INTRESOURCE(lpszTemplate) ? static_cast<int>(reinterpret_cast<uintptr_t>(lpszTemplate)) : -1;
    pThis->record("DialogBoxParam " + std::to_string(iTemplate));
    DialogOutcome outcome = runDialog(platformDialogTemplate(iTemplate), dlgprc, dwInitParam, pThis->m_cMsDialogTimeout,
                                      [&] {
                                          if (pThis->m_fnDialogOpened)
                                              pThis->m_fnDialogOpened(iTemplate);
                                      });
    pThis->record("DialogBoxParam " + std::to_string(iTemplate) + " ended " + std::to_string(outcome.iResult));
    std::lock_guard<std::mutex> lock(pThis->m_mutex);
    pThis->m_lastDialog = outcome;
    return static_cast<int>(outcome.iResult);
}

bool FakeWinlogon::Negotiate(uint32_t uVersion)
{
    uint32_t uDllVersion = 0;
    bool const fOk = m_entries.pfnNegotiate(uVersion, &uDllVersion);
    record(std::string("Negotiate ") + (fOk ? "ok" : "refused"));
    return fOk;
}

bool FakeWinlogon::Initialize()
{
    char16_t wszStation[] = u"WinSta0";
    bool const fOk = m_entries.pfnInitialize(wszStation, this, nullptr, &m_table, &m_pvContext);
    record(std::string("Initialize ") + (fOk ? "ok" : "failed"));
    return fOk;
}

void FakeWinlogon::DisplaySASNotice()
{
    record("DisplaySASNotice");
    m_entries.pfnDisplaySASNotice(m_pvContext);
}

bool FakeWinlogon::WaitForSas(uint32_t cMsTimeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    bool const fGot = m_cv.wait_for(lock, std::chrono::milliseconds(cMsTimeout), [&] { return m_cSas > 0; });
    if (fGot)
        m_cSas--;
    return fGot;
}

void FakeWinlogon::PressSas()
{
    sasNotify(this, WLX_SAS_TYPE_CTRL_ALT_DEL);
}

int FakeWinlogon::LoggedOutSAS()
{
    uint32_t fOptions = 0;
    HANDLE hToken = nullptr;
    PVOID pvProfile = nullptr;
    int const iAction = m_entries.pfnLoggedOutSAS(m_pvContext, WLX_SAS_TYPE_CTRL_ALT_DEL, nullptr, nullptr, &fOptions,
                                                  &hToken, nullptr, &pvProfile);
    record("LoggedOutSAS " + std::to_string(iAction));
    return iAction;
}

bool FakeWinlogon::ActivateUserShell()
{
    char16_t wszDesktop[] = u"Default";
    return m_entries.pfnActivateUserShell(m_pvContext, wszDesktop, nullptr, nullptr);
}

bool FakeWinlogon::IsLockOk()
{
    return m_entries.pfnIsLockOk(m_pvContext);
}

void FakeWinlogon::DisplayLockedNotice()
{
    record("DisplayLockedNotice");
    m_entries.pfnDisplayLockedNotice(m_pvContext);
}

int FakeWinlogon::WkstaLockedSAS()
{
    int const iAction = m_entries.pfnWkstaLockedSAS(m_pvContext, WLX_SAS_TYPE_CTRL_ALT_DEL);
    record("WkstaLockedSAS " + std::to_string(iAction));
    return iAction;
}

bool FakeWinlogon::IsLogoffOk()
{
    bool const fOk = m_entries.pfnIsLogoffOk(m_pvContext);
    record(std::string("IsLogoffOk ") + (fOk ? "yes" : "no"));
    return fOk;
}

void FakeWinlogon::Logoff()
{
    record("Logoff");
    m_entries.pfnLogoff(m_pvContext);
}

void FakeWinlogon::Shutdown()
{
    record("Shutdown");
    m_entries.pfnShutdown(m_pvContext, 0);
}

} // namespace logon
