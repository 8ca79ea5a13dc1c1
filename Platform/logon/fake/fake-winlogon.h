// The stand-in Winlogon: loads a logon module, hands it the function table, and drives its
// entry points in Winlogon's order; its dialog-box function runs the platform module's dialogs
// on the dialog model. Every call it makes or receives is recorded (names, numbers and
// outcomes only: never a password).
#pragma once

#include <logon/logon-system.h>
#include <logon/winlogon.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace logon {

/** The module's entry points, from a loaded module or from code linked in. */
struct WlxEntries
{
    PFNWLXNEGOTIATE pfnNegotiate = nullptr;
    PFNWLXINITIALIZE pfnInitialize = nullptr;
    PFNWLXDISPLAYSASNOTICE pfnDisplaySASNotice = nullptr;
    PFNWLXLOGGEDOUTSAS pfnLoggedOutSAS = nullptr;
    PFNWLXACTIVATEUSERSHELL pfnActivateUserShell = nullptr;
    PFNWLXLOGGEDONSAS pfnLoggedOnSAS = nullptr;
    PFNWLXDISPLAYLOCKEDNOTICE pfnDisplayLockedNotice = nullptr;
    PFNWLXISLOCKOK pfnIsLockOk = nullptr;
    PFNWLXWKSTALOCKEDSAS pfnWkstaLockedSAS = nullptr;
    PFNWLXISLOGOFFOK pfnIsLogoffOk = nullptr;
    PFNWLXLOGOFF pfnLogoff = nullptr;
    PFNWLXSHUTDOWN pfnShutdown = nullptr;
};
/** The entries a module exports; false when one is missing. */
bool wlxEntriesOf(HMODULE hModule, WlxEntries *pEntries);

class FakeWinlogon
{
public:
    explicit FakeWinlogon(const WlxEntries &entries);
    ~FakeWinlogon();

    // Winlogon's order.
    bool Negotiate(uint32_t uVersion);
    bool Initialize();
    void DisplaySASNotice();
    /** Waits until the module or the keyboard gave the secure-attention sequence. */
    bool WaitForSas(uint32_t cMsTimeout);
    /** The user pressed the sequence (what the test does when nothing automatic happens). */
    void PressSas();
    int LoggedOutSAS();
    bool ActivateUserShell();
    bool IsLockOk();
    void DisplayLockedNotice();
    int WkstaLockedSAS();
    bool IsLogoffOk();
    void Logoff();
    void Shutdown();

    /** Dialogs end with -1 after this long when nobody confirms them (default 10 s). */
    void SetDialogTimeout(uint32_t cMs) { m_cMsDialogTimeout = cMs; }
    /** Runs once each dialog has been initialised (on the dialog's thread). */
    void OnDialogOpened(std::function<void(int iTemplate)> fn) { m_fnDialogOpened = std::move(fn); }

    /** The calls so far, one line each. */
    std::vector<std::string> Calls();
    /** Secure-attention notices received. */
    int SasCount();
    /** The last dialog's controls as they were when it ended. */
    DialogOutcome LastDialog();
    /** The table the module received (tests look at its dialog-box entry). */
    const WLX_DISPATCH_VERSION_1_0 &Table() const { return m_table; }

private:
    static void sasNotify(HANDLE hWlx, uint32_t dwSasType);
    static int dialogBoxParam(HANDLE hWlx, HINSTANCE hInst, LPCWSTR lpszTemplate, HWND hwndOwner, DLGPROC dlgprc,
                              LPARAM dwInitParam);
    void record(const std::string &line);

    WlxEntries m_entries;
    WLX_DISPATCH_VERSION_1_0 m_table{};
    PVOID m_pvContext = nullptr;
    uint32_t m_cMsDialogTimeout = 10000;
    std::function<void(int)> m_fnDialogOpened;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_calls;
    int m_cSas = 0;
    DialogOutcome m_lastDialog;
};

/** The platform module's dialogs as the stand-in's dialog model builds them: logon 1450/1500
 *  (user name, password, domain list) and unlock 1850/1950 (password), the domain list's items
 *  from setDomainList. Empty for other numbers. */
std::vector<ControlTemplate> platformDialogTemplate(int iTemplate);
void setDomainList(const std::vector<std::u16string> &domains);

} // namespace logon
