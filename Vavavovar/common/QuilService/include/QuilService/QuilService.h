// The guest service's frame: the sub-service descriptor and table, the program's entry, its
// messages, the start and stop of the sub-services, the status it reports to the host, and the
// small utilities the sub-services share (guest properties, file versions).
//
// Adding a sub-service: define its QuilServiceDescriptor in a file of its own, replace the
// placeholder of the same name in QuilServicePlaceholders.cpp, and keep the table's order
// (QuilServiceTable.cpp): it is the order of pre-init, option dispatch, start, stop and term.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include <rt/thread.h>

/** One sub-service, as constant data. Entries may be null where noted. */
struct QuilServiceDescriptor
{
    /** Short name: the enable and disable options, messages and the thread's name. */
    const char *pszName;
    const char *pszDescription;
    /** Usage-screen line, or null. */
    const char *pszUsage;
    /** Usage-screen option help, or null. */
    const char *pszOptions;
    /** Reads what must be known before the options; called once, also when disabled. */
    int (*pfnPreInit)();
    /**
     * Offers one option: 0 handled, -1 not this sub-service's, else an exit code. For a long
     * option ppszShort is null and argv[*pi] is the option; for a short one *ppszShort points
     * at the letter inside argv[*pi] and may be advanced. *pi may be advanced past values.
     */
    int (*pfnOption)(const char **ppszShort, int argc, char **argv, int *pi);
    /** VERR_SERVICE_DISABLED leaves the sub-service out without failing the program. */
    int (*pfnInit)();
    /**
     * Runs on the sub-service's thread; signals it (RTThreadUserSignal) once up, and returns
     * when *pfShutdown becomes true or the stop entry is called.
     */
    int (*pfnWorker)(std::atomic<bool> *pfShutdown);
    /** Wakes the worker; called on another thread. */
    void (*pfnStop)();
    /** Releases what init made; called after the worker ended or was given up on. */
    void (*pfnTerm)();
};

/** A sub-service's place in the table. */
struct QuilServiceEntry
{
    const QuilServiceDescriptor *pDesc;
    RTTHREAD Thread;
    bool fPreInited;
    std::atomic<bool> fShutdown;
    bool fStarted;
    bool fEnabled;
};

/** The number of sub-services. */
inline constexpr unsigned kcQuilServices = 6;
/** The table, in its fixed order: control, timesync, vminfo, memballoon, vmstats, pagesharing. */
extern QuilServiceEntry g_aQuilServices[kcQuilServices];

extern const QuilServiceDescriptor g_QuilServiceControl;
extern const QuilServiceDescriptor g_QuilServiceTimeSync;
extern const QuilServiceDescriptor g_QuilServiceVMInfo;
extern const QuilServiceDescriptor g_QuilServiceMemBalloon;
extern const QuilServiceDescriptor g_QuilServiceVMStats;
extern const QuilServiceDescriptor g_QuilServicePageSharing;

/** The facility the service reports its status for, and the statuses it reports. */
inline constexpr uint32_t kQuilServiceFacility = 100;
inline constexpr uint32_t kQuilServiceStatusInit = 30;
inline constexpr uint32_t kQuilServiceStatusActive = 50;
inline constexpr uint32_t kQuilServiceStatusTerminating = 100;
inline constexpr uint32_t kQuilServiceStatusTerminated = 1;
inline constexpr uint32_t kQuilServiceStatusFailed = 800;
inline constexpr uint32_t kQuilServiceStatusEnded = 101;

/** The program's entry: the process exit code. */
int QuilServiceMain(int argc, char **argv);

/** The program name (file-name part of argv[0]) and the verbosity. */
extern const char *g_pszQuilServiceProgName;
extern int32_t g_cQuilServiceVerbosity;
/** The default interval in seconds (0: not given). */
extern uint32_t g_uQuilServiceDefaultInterval;

int QuilServiceUsage();
int QuilServiceSyntax(const char *pszFormat, ...);
int QuilServiceError(const char *pszFormat, ...);
void QuilServiceVerbose(int iLevel, const char *pszFormat, ...);
int QuilServiceReportStatus(uint32_t uStatus);
/** Parses a sub-service's unsigned 32-bit option value; 0 or an exit code. */
int QuilServiceArgUInt32(int argc, char **argv, const char *psz, int *pi, uint32_t *pu, uint32_t u32Min,
                         uint32_t u32Max);

int QuilServiceStartServices();
int QuilServiceStopServices();
void QuilServiceMainWait();
/** Sets the main-thread stop flag and wakes the main wait (any thread; not signal context). */
void QuilServiceMainStop();

/** Waits the frame makes, in milliseconds: the start wait per sub-service, and one stop step.
 *  A test build may shorten them (QuilServiceSetWaitDivisor). */
uint32_t QuilServiceStartWaitMs();
uint32_t QuilServiceStopStepMs();
void QuilServiceSetWaitDivisor(uint32_t uDivisor);

// Guest properties.
int QuilServiceReadProp(uint32_t idClient, const char *pszName, char **ppszValue, char **ppszFlags,
                        uint64_t *puTimestamp);
int QuilServiceReadPropUInt32(uint32_t idClient, const char *pszName, uint32_t *pu, uint32_t u32Min,
                              uint32_t u32Max);
int QuilServiceWritePropF(uint32_t idClient, const char *pszName, const char *pszValueFormat, ...);

// File versions.
int QuilServiceGetFileVersion(const char *pszFilename, uint32_t *puMajor, uint32_t *puMinor, uint32_t *puBuild,
                              uint32_t *puRevision);
int QuilServiceGetFileVersionString(const char *pszPath, const char *pszFilename, char *pszVersion,
                                    size_t cbVersion);

/** The page-sharing child's entry (the program run with "--pagefusionfork" alone). */
int QuilServicePageSharingInitFork();

// The service glue (win/).
int QuilServiceWinInstall();
int QuilServiceWinUninstall();
int QuilServiceWinEnterCtrlDispatcher();
void QuilServiceWinSetStatus(uint32_t uState, uint32_t uCheckPoint);
void QuilServiceWinSetStopPending(uint32_t uCheckPoint);
