// Debugger facilities: info handlers, guest core dumps, guest OS detection, named registers.
#pragma once

#include <vmm/vm.h>

#include <cstdarg>

/** Output of an info handler. */
struct DBGFINFOHLP
{
    void (*pfnPrintf)(const DBGFINFOHLP *pHlp, const char *pszFormat, ...);
    void (*pfnPrintfV)(const DBGFINFOHLP *pHlp, const char *pszFormat, va_list va);
};

/** An info handler registered from outside the monitor; it writes through pHlp. */
using PFNDBGFHANDLEREXT = void (*)(void *pvUser, const DBGFINFOHLP *pHlp, const char *pszArgs);

/** Runs the named info handler ("cpuid", "help" or a registered one); VERR_NOT_FOUND for others. */
int DBGFR3Info(PUVM pUVM, const char *pszName, const char *pszArgs, const DBGFINFOHLP *pHlp);
/** Registers an info handler for the VM's life; VERR_ALREADY_EXISTS for a name taken. */
int DBGFR3InfoRegisterExternal(PUVM pUVM, const char *pszName, const char *pszDesc, PFNDBGFHANDLEREXT pfnHandler,
                               void *pvUser);
/**
 * Writes a core file of the guest, readable and writable by its owner only; without
 * fReplaceFile an existing file is never replaced (VERR_ALREADY_EXISTS).
 */
int DBGFR3CoreWrite(PUVM pUVM, const char *pszFilename, bool fReplaceFile);
/** VINF_DBGF_OS_NOT_DETCTED until the guest has named its OS; then its name. */
int DBGFR3OSDetect(PUVM pUVM, char *pszName, size_t cchName);
int DBGFR3OSQueryNameAndVersion(PUVM pUVM, char *pszName, size_t cchName, char *pszVersion, size_t cchVersion);
/** The guest names its operating system (as guest additions would report it). */
int DBGFR3OSSetGuestReport(PUVM pUVM, const char *pszName, const char *pszVersion);

enum DBGFREGVALTYPE : uint32_t
{
    DBGFREGVALTYPE_INVALID = 0,
    DBGFREGVALTYPE_U16,
    DBGFREGVALTYPE_U32,
    DBGFREGVALTYPE_U64,
};

union DBGFREGVAL
{
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
};

struct DBGFREGENTRYNM
{
    const char *pszName;
    DBGFREGVALTYPE enmType;
    DBGFREGVAL Val;
};

/** A register by name ("rip", or "cpu1.rip" for another CPU than idDefCpu). */
int DBGFR3RegNmQuery(PUVM pUVM, VMCPUID idDefCpu, const char *pszReg, DBGFREGVAL *pValue, DBGFREGVALTYPE *penmType);
/** The number of named registers of all CPUs. */
int DBGFR3RegNmQueryAllCount(PUVM pUVM, size_t *pcRegs);
/** Every named register of every CPU, "cpu<n>.<name>"; VERR_BUFFER_OVERFLOW when cRegs is short. */
int DBGFR3RegNmQueryAll(PUVM pUVM, DBGFREGENTRYNM *paRegs, size_t cRegs);

/** Injects a non-maskable interrupt into a CPU. */
int RAVAZIR3InjectNMI(PUVM pUVM, VMCPUID idCpu);

/** Memory of all VMs: allocated, free, ballooned and shared bytes. */
int PGMR3QueryGlobalMemoryStats(PUVM pUVM, uint64_t *pcbAllocMem, uint64_t *pcbFreeMem, uint64_t *pcbBallonedMem,
                                uint64_t *pcbSharedMem);
/** Memory of this VM: total, private, shared and zero bytes. */
int PGMR3QueryMemoryStats(PUVM pUVM, uint64_t *pcbTotalMem, uint64_t *pcbPrivateMem, uint64_t *pcbSharedMem,
                          uint64_t *pcbZeroMem);
