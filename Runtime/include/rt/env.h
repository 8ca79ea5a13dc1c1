// Environment variables: the process environment, and environment blocks (private UTF-8 sets
// of variables, usually a changed clone of the process environment handed to a child).
#pragma once

#include <rt/types.h>

struct RTENVBLOCK;
/** An environment block; RTENV_DEFAULT stands for the process environment. */
using RTENV = RTENVBLOCK *;
inline constexpr RTENV NIL_RTENV = nullptr;
inline RTENV const RTENV_DEFAULT = reinterpret_cast<RTENV>(~uintptr_t(0));

int RTEnvCreate(RTENV *pEnv) noexcept;
int RTEnvClone(RTENV *pEnv, RTENV EnvToClone) noexcept;
int RTEnvDestroy(RTENV Env) noexcept;
/** Sets NAME to a value; names compare byte for byte. */
int RTEnvSetEx(RTENV Env, const char *pszVar, const char *pszValue) noexcept;
/** VINF_ENV_VAR_NOT_FOUND when there was no such variable. */
int RTEnvUnsetEx(RTENV Env, const char *pszVar) noexcept;
/** "NAME=value" sets the variable, a bare "NAME" removes it. */
int RTEnvPutEx(RTENV Env, const char *pszVarEqualValue) noexcept;
/**
 * Copies a value into the buffer (may be null when pcchActual is given) and reports its length.
 * VERR_BUFFER_OVERFLOW when the value and its terminator do not fit.
 */
int RTEnvGetEx(RTENV Env, const char *pszVar, char *pszValue, size_t cbValue, size_t *pcchActual) noexcept;
bool RTEnvExistEx(RTENV Env, const char *pszVar) noexcept;
/**
 * The variables as NAME=value strings in the current code page, null-terminated, for starting
 * a process. A block owns the array until the next call or its destruction.
 */
char const *const *RTEnvGetExecEnvP(RTENV Env) noexcept;
/** The variables sorted, each UTF-16 with its terminator, then two more zeros. */
int RTEnvQueryUtf16Block(RTENV Env, PRTUTF16 *ppwszzBlock) noexcept;
void RTEnvFreeUtf16Block(PRTUTF16 pwszzBlock) noexcept;

// The process environment; names and values in the current code page.

/** The value, valid until the environment changes, or null. */
const char *RTEnvGet(const char *pszVar) noexcept;
bool RTEnvExist(const char *pszVar) noexcept;
/** "NAME=value" sets (the text is copied), a bare "NAME" removes. */
int RTEnvPut(const char *pszVarEqualValue) noexcept;
int RTEnvSet(const char *pszVar, const char *pszValue) noexcept;
/** VINF_ENV_VAR_NOT_FOUND when it was not set; a name with '=' is VERR_INVALID_PARAMETER. */
int RTEnvUnset(const char *pszVar) noexcept;
