// Execution switches and facts the machine debugger reads and sets. They change no emulation
// here (none is done); they are kept so that what is set can be read back.
#pragma once

#include <vmm/vm.h>

/** Recompilation of user (ring 3) or supervisor (ring 0) guest code instead of raw execution. */
int QuilVMMSetRecompile(PUVM pUVM, bool fSupervisor, bool fRecompile);
int QuilVMMGetRecompile(PUVM pUVM, bool fSupervisor, bool *pfRecompile);
int QuilVMMSetPatchManager(PUVM pUVM, bool fAllow);
int QuilVMMGetPatchManager(PUVM pUVM, bool *pfEnabled);
int QuilVMMSetCodeScanner(PUVM pUVM, bool fEnable);
int QuilVMMGetCodeScanner(PUVM pUVM, bool *pfEnabled);
/** Virtual time rate in percent, 2 to 20000 (100 = real time). */
int QuilVMMSetTimeWarp(PUVM pUVM, uint32_t uPercent);
uint32_t QuilVMMGetTimeWarp(PUVM pUVM);

/** Hardware virtualisation facts. */
inline constexpr uint32_t QUILVMM_HWVIRT_ENABLED = 0x1;
inline constexpr uint32_t QUILVMM_HWVIRT_NESTED_PAGING = 0x2;
inline constexpr uint32_t QUILVMM_HWVIRT_VPID = 0x4;
inline constexpr uint32_t QUILVMM_HWVIRT_LONG_MODE = 0x8;
int QuilVMMGetHwVirtFlags(PUVM pUVM, uint32_t *pfFlags);
/** The guest's CR4 of a CPU (bit 5: PAE). */
int QuilVMMGetGuestCR4(PUVM pUVM, VMCPUID idCpu, uint64_t *puCr4);

/** Statistics whose name matches the pattern ("*" and "?" wildcards; empty or null: all). */
int QuilVMMStatsReset(PUVM pUVM, const char *pszPattern);
int QuilVMMStatsDump(PUVM pUVM, const char *pszPattern);
/** The matching statistics as text; free it with QuilVMMStatsFree. */
int QuilVMMStatsSnapshot(PUVM pUVM, const char *pszPattern, bool fWithDesc, char **ppszText);
void QuilVMMStatsFree(char *pszText);
