// Runtime initialisation of a program and the termination-callback registry.
#pragma once

#include <rt/types.h>

/** Initialises the runtime; the program path comes from the platform. Counted: call it any number of times. */
int RTR3Init() noexcept;
/** Initialises the runtime with the given UTF-8 program path (taken as it is). */
int RTR3InitWithProgramPath(const char *pszProgramPath) noexcept;
/** iVersion must be 0 (else VERR_NOT_SUPPORTED); a nil path asks the platform. */
int RTR3InitEx(uint32_t iVersion, const char *pszProgramPath) noexcept;
/** No support library is attached to user-mode programs: these are RTR3Init and RTR3InitWithProgramPath. */
int RTR3InitAndSUPLib() noexcept;
int RTR3InitAndSUPLibWithProgramPath(const char *pszProgramPath) noexcept;

/** Called when the runtime is shut down; reason and status are whatever RTTermRunCallbacks was given. */
using PFNRTTERMCALLBACK = void (*)(uint32_t enmReason, int32_t iStatus, void *pvUser);

int RTTermRegisterCallback(PFNRTTERMCALLBACK pfnCallback, void *pvUser) noexcept;
/** Removes the most recent registration of the pair; VERR_NOT_FOUND when there is none. */
int RTTermDeregisterCallback(PFNRTTERMCALLBACK pfnCallback, void *pvUser) noexcept;
/** Calls and removes every registered callback, the last registered first. */
int RTTermRunCallbacks(uint32_t enmReason, int32_t iStatus) noexcept;
