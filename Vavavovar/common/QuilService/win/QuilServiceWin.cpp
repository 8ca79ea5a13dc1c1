// The service glue: installation and removal of the service record, the control dispatcher,
// the service's main entry, its control handler and its status reports.
//
// Linux notes:
// - The manager is the platform stand-in (Platform/winsvc): the record lives in the guest
//   registry, and QuilSCM starts the program with the control channel the dispatcher needs.
// - The program's own path is the running executable's.
#include <QuilService/QuilService.h>

#include "QuilServiceWinInternal.h"

#include <winreg/winreg.h>
#include <winsvc/winsvc.h>

#include <rt/err.h>
#include <rt/process.h>

#include <mutex>

namespace {

constexpr char kszServiceName[] = "QuilService";
constexpr char kszDisplayName[] = "Quillstone Duver Edorazuvi Service";
constexpr char kszDescription[] = "Manages VM runtime information, time synchronization, remote sysprep execution and "
                                  "miscellaneous utilities for guest operating systems.";

std::mutex g_statusLock;
SERVICE_STATUS_HANDLE g_hStatus = nullptr;
uint32_t g_uLastState = SERVICE_STOPPED;

uint32_t quilServiceWinCtrlHandler(uint32_t uControl, uint32_t uEventType, void *, void *)
{
    QuilServiceVerbose(2, "Control handler: Control=%#x, EventType=%#x\n", uControl, uEventType);
    switch (uControl)
    {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
        {
            QuilServiceWinSetStopPending(0);
            int const rc = QuilServiceStopServices();
            if (RT_FAILURE(rc))
            {
                QuilServiceWinSetStatus(SERVICE_STOPPED, 0);
                return QUIL_SVC_ERROR_GEN_FAILURE;
            }
            QuilServiceReportStatus(kQuilServiceStatusEnded);
            QuilServiceWinSetStatus(SERVICE_STOPPED, 0);
            return QUIL_SVC_ERROR_SUCCESS;
        }
        case SERVICE_CONTROL_INTERROGATE:
        {
            uint32_t uState;
            {
                std::lock_guard<std::mutex> guard(g_statusLock);
                uState = g_uLastState;
            }
            QuilServiceWinSetStatus(uState, 0);
            return QUIL_SVC_ERROR_SUCCESS;
        }
        case SERVICE_CONTROL_SESSIONCHANGE:
            return QUIL_SVC_ERROR_SUCCESS;
        default:
            QuilServiceVerbose(1, "Service control function not implemented: %#x\n", uControl);
            return QUIL_SVC_ERROR_CALL_NOT_IMPLEMENTED;
    }
}

int quilServiceWinStart()
{
    int rc = VINF_SUCCESS;
    uint32_t const uErr = QuilServiceWinGrantRedirectorAccess();
    if (uErr != QUIL_SVC_ERROR_SUCCESS && uErr != QUIL_SVC_ERROR_FILE_NOT_FOUND)
        rc = RTErrConvertFromWin32(uErr);
    if (RT_SUCCESS(rc))
    {
        rc = QuilServiceStartServices();
        if (RT_FAILURE(rc))
        {
            // The sub-services started before the failure still run: they are stopped, waited
            // for and terminated before the dispatcher returns and the program exits under them.
            QuilServiceStopServices();
            QuilServiceWinSetStatus(SERVICE_STOPPED, 0);
        }
        else
        {
            QuilServiceWinSetStatus(SERVICE_RUNNING, 0);
            QuilServiceMainWait();
        }
    }
    if (RT_FAILURE(rc))
        QuilServiceError("Service failed to start with rc=%Rrc!\n", rc);
    return rc;
}

void quilServiceWinMain(uint32_t, char **)
{
    QuilServiceVerbose(2, "Registering service control handler ...\n");
    SERVICE_STATUS_HANDLE const hStatus = RegisterServiceCtrlHandlerExA(kszServiceName, quilServiceWinCtrlHandler, nullptr);
    if (!hStatus)
    {
        uint32_t const uErr = GetLastError();
        if (uErr == QUIL_SVC_ERROR_INVALID_NAME)
            QuilServiceError("Invalid service name!\n");
        else if (uErr == QUIL_SVC_ERROR_SERVICE_DOES_NOT_EXIST)
            QuilServiceError("Service does not exist!\n");
        else
            QuilServiceError("Could not register service control handle! Error: %ld\n", static_cast<long>(uErr));
        return;
    }
    {
        std::lock_guard<std::mutex> guard(g_statusLock);
        g_hStatus = hStatus;
    }
    QuilServiceVerbose(2, "Service control handler registered.\n");
    quilServiceWinStart();
}

} // namespace

void QuilServiceWinSetStatus(uint32_t uState, uint32_t uCheckPoint)
{
    std::lock_guard<std::mutex> guard(g_statusLock);
    if (!g_hStatus)
        return;
    QuilServiceVerbose(2, "Setting service status to: %ld\n", static_cast<long>(uState));
    g_uLastState = uState;
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = uState;
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    status.dwCheckPoint = uCheckPoint;
    status.dwWaitHint = 3000;
    SetServiceStatus(g_hStatus, &status);
}

void QuilServiceWinSetStopPending(uint32_t uCheckPoint)
{
    QuilServiceWinSetStatus(SERVICE_STOP_PENDING, uCheckPoint);
}

int QuilServiceWinEnterCtrlDispatcher()
{
    static const SERVICE_TABLE_ENTRYA s_aTable[] = {{kszServiceName, quilServiceWinMain}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherA(s_aTable))
        return 0;
    return QuilServiceError("StartServiceCtrlDispatcher: %u. Please start %s with option -f (foreground)!\n",
                            GetLastError(), g_pszQuilServiceProgName);
}

int QuilServiceWinInstall()
{
    QuilServiceVerbose(1, "Installing service ...\n");
    char szPath[260];
    if (!RTProcGetExecutablePath(szPath, sizeof(szPath)))
        return QuilServiceError("Could not open SCM! Error: %ld\n", static_cast<long>(QUIL_SVC_ERROR_INVALID_PARAMETER));
    SC_HANDLE hManager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!hManager)
        return QuilServiceError("Could not open SCM! Error: %ld\n", static_cast<long>(GetLastError()));
    int rcExit = 0;
    SC_HANDLE hService = CreateServiceA(hManager, kszServiceName, kszDisplayName, SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_DEMAND_START,
                                        SERVICE_ERROR_NORMAL, szPath, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (hService)
        QuilServiceVerbose(0, "Service successfully installed!\n");
    else if (GetLastError() == QUIL_SVC_ERROR_SERVICE_EXISTS)
    {
        QuilServiceVerbose(1, "Service already exists, just updating the service config.\n");
        hService = OpenServiceA(hManager, kszServiceName, SERVICE_ALL_ACCESS);
        if (!hService)
            rcExit = QuilServiceError("Could not open service! Error: %ld\n", static_cast<long>(GetLastError()));
        else if (!ChangeServiceConfigA(hService, SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, szPath, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, kszDisplayName))
            rcExit = QuilServiceError("Could not change service config! Error: %ld\n", static_cast<long>(GetLastError()));
        else
            QuilServiceVerbose(1, "The service config has been successfully updated.\n");
    }
    else
        rcExit = QuilServiceError("Could not create service! Error: %ld\n", static_cast<long>(GetLastError()));

    if (!rcExit)
    {
        SERVICE_DESCRIPTIONA desc = {kszDescription};
        if (!ChangeServiceConfig2A(hService, SERVICE_CONFIG_DESCRIPTION, &desc))
            rcExit = QuilServiceError("Cannot set the service description! Error: %ld\n", static_cast<long>(GetLastError()));
    }
    if (hService)
        CloseServiceHandle(hService);
    CloseServiceHandle(hManager);
    return rcExit;
}

int QuilServiceWinUninstall()
{
    QuilServiceVerbose(1, "Uninstalling service ...\n");
    SC_HANDLE hManager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!hManager)
        return QuilServiceError("Could not open SCM! Error: %d\n", static_cast<int>(GetLastError()));
    SC_HANDLE hService = OpenServiceA(hManager, kszServiceName, SERVICE_ALL_ACCESS);
    if (!hService)
    {
        int const rcExit = QuilServiceError("Could not open service! Error: %d\n", static_cast<int>(GetLastError()));
        CloseServiceHandle(hManager);
        return rcExit;
    }
    if (!DeleteService(hService))
    {
        int const rcExit = QuilServiceError("Could not remove service! Error: %d\n", static_cast<int>(GetLastError()));
        CloseServiceHandle(hService);
        CloseServiceHandle(hManager);
        return rcExit;
    }
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System", 0, KEY_WRITE, &hKey)
        == QUIL_REG_ERROR_SUCCESS)
    {
        RegDeleteKeyA(hKey, kszServiceName);   // failures ignored
        RegCloseKey(hKey);
    }
    QuilServiceVerbose(0, "Service successfully uninstalled!\n");
    CloseServiceHandle(hService);
    CloseServiceHandle(hManager);
    return 0;
}
