// What an extension pack's main module and the program that loads it agree on: the module's
// entry "QuilExtPackRegister", the table of services the program hands the module
// (ExtPackHelpers), the table of hooks the module answers with (ExtPackRegistration), the
// kinds of module files and where the loading program runs.
//
// Self-contained: a pack module includes this header and, for the objects its hooks receive,
// the API's interface header. Hook and helper statuses are runtime status codes (negative is a
// failure).
#pragma once

#include <cstddef>
#include <cstdint>

struct IConsole;
struct IMachine;
struct IQuillstone;
struct IUnknown;
struct RTUUIDVALUE;
struct UVM;

/** Which process a pack's manager serves: also what the module's pfnGetContext answers. */
enum class ExtPackContext : uint32_t
{
    Invalid = 0,
    /** The API server's manager, the only one that installs and removes packs. */
    ServerProcess = 1,
    /** The manager of a VM process's console. */
    VmProcess = 2,
};

/** What kind of module file pfnFindModule looks for; it decides the suffix added. */
enum class ExtPackModuleKind : uint32_t
{
    Invalid = 0,
    /** A guest-context module of the virtual machine monitor (".rc"). */
    GuestContext = 1,
    /** A ring-0 module (".r0"). */
    Ring0 = 2,
    /** A shared library of the host (the platform's suffix, ".so"). */
    Host = 3,
};

/**
 * Extended error information the program passes to the module's entry and its installed hook:
 * a status and a message in the program's buffer. Flags hold kExtPackErrorInfoMagic in the
 * upper half, kExtPackErrorInfoStatic (the buffer is not the record's own) and, once a message
 * was stored, kExtPackErrorInfoSet. The layout is the runtime's error-information record.
 */
struct ExtPackErrorInfo
{
    uint32_t fFlags;
    int32_t rc;
    size_t cbMsg;
    char *pszMsg;
    void *apvReserved[2];
};
inline constexpr uint32_t kExtPackErrorInfoMagic = UINT32_C(0xBABE0000);
inline constexpr uint32_t kExtPackErrorInfoStatic = UINT32_C(0x1);
inline constexpr uint32_t kExtPackErrorInfoSet = UINT32_C(0x4);

struct ExtPackHelpers;
struct ExtPackRegistration;

/** The program's services, handed to the entry; valid while the module is loaded. */
struct ExtPackHelpers
{
    /** kExtPackHelpersVersion. */
    uint32_t version;
    /** The suite's version word (kExtPackSuiteFullVersion). */
    uint32_t suiteFullVersion;
    uint32_t suiteRevision;
    uint32_t reserved;
    /** The suite's version text, "4.1.0_Nox" style. */
    const char *suiteVersion;

    /**
     * The full path of a module file of the pack: without pszExt, pszName plus the kind's
     * suffix in the native build folder, or with ".rel" in the compiler-and-architecture or
     * the architecture folder (*pfNative false); with pszExt (any text), pszName as the whole
     * file name. VERR_FILE_NOT_FOUND, VERR_INVALID_PARAMETER for a kind outside 1 to 3,
     * VERR_BUFFER_OVERFLOW when the path does not fit.
     */
    int (*pfnFindModule)(const ExtPackHelpers *pHlp, const char *pszName, const char *pszExt, ExtPackModuleKind enmKind,
                         char *pszFound, size_t cbFound, bool *pfNative);
    /** The pack folder joined with pszFilename; a buffer of size 0 is VERR_BUFFER_OVERFLOW. */
    int (*pfnGetFilePath)(const ExtPackHelpers *pHlp, const char *pszFilename, char *pszPath, size_t cbPath);
    /** Where the module was loaded; Invalid for a table that is not the program's. */
    ExtPackContext (*pfnGetContext)(const ExtPackHelpers *pHlp);
    /** Room for later services; each answers VERR_NOT_IMPLEMENTED. */
    int (*pfnReserved1)(const ExtPackHelpers *pHlp);
    int (*pfnReserved2)(const ExtPackHelpers *pHlp);
    int (*pfnReserved3)(const ExtPackHelpers *pHlp);
    int (*pfnReserved4)(const ExtPackHelpers *pHlp);
    int (*pfnReserved5)(const ExtPackHelpers *pHlp);
    int (*pfnReserved6)(const ExtPackHelpers *pHlp);
    int (*pfnReserved7)(const ExtPackHelpers *pHlp);
    int (*pfnReserved8)(const ExtPackHelpers *pHlp);
    int (*pfnReserved9)(const ExtPackHelpers *pHlp);

    /** kExtPackHelpersVersion again. */
    uint32_t endMarker;
};

/**
 * The module's hooks, owned by the module and read by the program. Any hook may be null. The
 * root object is null in a VM process; statuses of the hooks without one are not asked for.
 */
struct ExtPackRegistration
{
    /** Major version in the upper 16 bits; the program takes major 1 (kExtPackRegistrationVersion). */
    uint32_t version;

    /** After installation; a failure fails the installation, its message goes into pErrInfo. */
    int (*pfnInstalled)(const ExtPackRegistration *pThis, IQuillstone *pRoot, ExtPackErrorInfo *pErrInfo);
    /** Before the pack is removed or replaced (not on a forced removal); a failure stops it. */
    int (*pfnUninstall)(const ExtPackRegistration *pThis, IQuillstone *pRoot);
    /** Once per loading, when the server is ready. */
    void (*pfnServerReady)(const ExtPackRegistration *pThis, IQuillstone *pRoot);
    /** Once per loading, when a VM process's console is ready. */
    void (*pfnConsoleReady)(const ExtPackRegistration *pThis, IConsole *pConsole);
    /** Before the module is unloaded. */
    void (*pfnUnload)(const ExtPackRegistration *pThis);
    /** A machine was created. */
    void (*pfnVMCreated)(const ExtPackRegistration *pThis, IQuillstone *pRoot, IMachine *pMachine);
    /** While the VM's configuration is built; a failure ends the start. */
    int (*pfnVMConfigureVMM)(const ExtPackRegistration *pThis, IConsole *pConsole, UVM *pVM);
    /** Before the VM runs; a failure ends the start. */
    int (*pfnVMPowerOn)(const ExtPackRegistration *pThis, IConsole *pConsole, UVM *pVM);
    /** The VM was powered off, or its start failed after it was created. */
    void (*pfnVMPowerOff)(const ExtPackRegistration *pThis, IConsole *pConsole, UVM *pVM);
    /**
     * The module's object of that id, or null. The reference returned is the caller's: the
     * module adds one for it, the caller releases it.
     */
    IUnknown *(*pfnQueryObject)(const ExtPackRegistration *pThis, const RTUUIDVALUE *pObjectId);

    /** The same as version. */
    uint32_t endMarker;
};

/**
 * The entry the main module exports under kszExtPackRegisterEntry: keep pHlp, put the hook
 * table in *ppReg and return a success status; on failure describe it in pErrInfo.
 */
using PFNEXTPACKREGISTER = int (*)(const ExtPackHelpers *pHlp, const ExtPackRegistration **ppReg,
                                   ExtPackErrorInfo *pErrInfo);

inline constexpr char kszExtPackRegisterEntry[] = "QuilExtPackRegister";
inline constexpr uint32_t kExtPackHelpersVersion = UINT32_C(0x00010000);
inline constexpr uint32_t kExtPackRegistrationVersion = UINT32_C(0x00010000);
inline constexpr uint32_t kExtPackSuiteFullVersion = UINT32_C(0x04010001);

static_assert(sizeof(void *) != 8 || sizeof(ExtPackHelpers) == 128);
static_assert(sizeof(void *) != 8 || sizeof(ExtPackRegistration) == 96);
static_assert(offsetof(ExtPackRegistration, pfnInstalled) == 8);
static_assert(offsetof(ExtPackHelpers, suiteVersion) == 16);
