// The guest's service control manager as a service program calls it: the manager and service
// handles, creating, changing and deleting service records, the control dispatcher, the
// extended control handler and status reports. Platform error numbers through GetLastError.
#pragma once

#include <cstdint>

struct QuilScHandle;
struct QuilSvcStatusHandle;
using SC_HANDLE = QuilScHandle *;
using SERVICE_STATUS_HANDLE = QuilSvcStatusHandle *;

struct SERVICE_STATUS
{
    uint32_t dwServiceType;
    uint32_t dwCurrentState;
    uint32_t dwControlsAccepted;
    uint32_t dwWin32ExitCode;
    uint32_t dwServiceSpecificExitCode;
    uint32_t dwCheckPoint;
    uint32_t dwWaitHint;
};

using LPSERVICE_MAIN_FUNCTIONA = void (*)(uint32_t dwArgc, char **lpszArgv);
struct SERVICE_TABLE_ENTRYA
{
    const char *lpServiceName;
    LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};
using LPHANDLER_FUNCTION_EX = uint32_t (*)(uint32_t dwControl, uint32_t dwEventType, void *lpEventData, void *lpContext);

struct SERVICE_DESCRIPTIONA
{
    const char *lpDescription;
};

inline constexpr uint32_t SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr uint32_t SERVICE_ALL_ACCESS = 0xF01FF;
inline constexpr uint32_t SERVICE_NO_CHANGE = 0xFFFFFFFF;
inline constexpr uint32_t SERVICE_CONFIG_DESCRIPTION = 1;

inline constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr uint32_t SERVICE_INTERACTIVE_PROCESS = 0x100;
inline constexpr uint32_t SERVICE_AUTO_START = 2;
inline constexpr uint32_t SERVICE_DEMAND_START = 3;
inline constexpr uint32_t SERVICE_ERROR_NORMAL = 1;

inline constexpr uint32_t SERVICE_STOPPED = 1;
inline constexpr uint32_t SERVICE_START_PENDING = 2;
inline constexpr uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr uint32_t SERVICE_RUNNING = 4;

inline constexpr uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr uint32_t SERVICE_CONTROL_SHUTDOWN = 5;
inline constexpr uint32_t SERVICE_CONTROL_SESSIONCHANGE = 0xE;

inline constexpr uint32_t SERVICE_ACCEPT_STOP = 1;
inline constexpr uint32_t SERVICE_ACCEPT_SHUTDOWN = 4;

inline constexpr uint32_t QUIL_SVC_ERROR_SUCCESS = 0;
inline constexpr uint32_t QUIL_SVC_ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t QUIL_SVC_ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t QUIL_SVC_ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t QUIL_SVC_ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t QUIL_SVC_ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t QUIL_SVC_ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr uint32_t QUIL_SVC_ERROR_INVALID_NAME = 123;
inline constexpr uint32_t QUIL_SVC_ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr uint32_t QUIL_SVC_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
inline constexpr uint32_t QUIL_SVC_ERROR_SERVICE_EXISTS = 1073;

/** The calling thread's last platform error, as the calls below leave it. */
uint32_t GetLastError() noexcept;
void SetLastError(uint32_t uError) noexcept;

SC_HANDLE OpenSCManagerA(const char *pszMachine, const char *pszDatabase, uint32_t fAccess) noexcept;
SC_HANDLE OpenServiceA(SC_HANDLE hManager, const char *pszName, uint32_t fAccess) noexcept;
/** Creates the record; ERROR_SERVICE_EXISTS when there is one under that name. Group,
 *  dependencies, account and password are not kept. */
SC_HANDLE CreateServiceA(SC_HANDLE hManager, const char *pszName, const char *pszDisplayName, uint32_t fAccess,
                         uint32_t uType, uint32_t uStart, uint32_t uErrorControl, const char *pszImagePath,
                         const char *pszGroup, uint32_t *pidTag, const char *pszDependencies,
                         const char *pszAccount, const char *pszPassword) noexcept;
/** SERVICE_NO_CHANGE and null leave a field as it is. */
bool ChangeServiceConfigA(SC_HANDLE hService, uint32_t uType, uint32_t uStart, uint32_t uErrorControl,
                          const char *pszImagePath, const char *pszGroup, uint32_t *pidTag,
                          const char *pszDependencies, const char *pszAccount, const char *pszPassword,
                          const char *pszDisplayName) noexcept;
/** SERVICE_CONFIG_DESCRIPTION with a SERVICE_DESCRIPTIONA (null description: removed). */
bool ChangeServiceConfig2A(SC_HANDLE hService, uint32_t uLevel, void *pvInfo) noexcept;
bool DeleteService(SC_HANDLE hService) noexcept;
bool CloseServiceHandle(SC_HANDLE h) noexcept;

/**
 * Runs the service's main entry on a thread of its own and hands it the manager's controls
 * until it reports SERVICE_STOPPED and its main entry returned. Outside the manager (no
 * control channel): ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
 */
bool StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA *paEntries) noexcept;
/** Only inside the dispatcher, for a service its table names. */
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(const char *pszName, LPHANDLER_FUNCTION_EX pfnHandler,
                                                    void *pvContext) noexcept;
bool SetServiceStatus(SERVICE_STATUS_HANDLE hStatus, const SERVICE_STATUS *pStatus) noexcept;

/** The key under HKEY_LOCAL_MACHINE that holds the service records. */
inline constexpr char kszQuilSvcServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";
/** The environment variable that hands the control channel's descriptor to a service. */
inline constexpr char kszQuilSvcChannelEnv[] = "QUIL_SCM_CHANNEL";
