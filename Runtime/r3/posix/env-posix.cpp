// The process environment.
//
// Linux notes:
// - An empty value is stored as it is (""): the variable stays defined without a stand-in blank.
// - Removing uses unsetenv, and puts copy the caller's text (setenv), so the environment never
//   points into caller memory.
// - Names are case-sensitive.
#include <rt/env.h>
#include <rt/err.h>
#include <rt/string.h>
#include "../../common/alloc/mem-deleters.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

int setenvStatus(const char *pszVar, const char *pszValue) noexcept
{
    if (setenv(pszVar, pszValue, 1) != 0)
        return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    return VINF_SUCCESS;
}

} // namespace

const char *RTEnvGet(const char *pszVar) noexcept
{
    return std::getenv(pszVar);
}

bool RTEnvExist(const char *pszVar) noexcept
{
    return RTEnvGet(pszVar) != nullptr;
}

int RTEnvSet(const char *pszVar, const char *pszValue) noexcept
{
    return setenvStatus(pszVar, pszValue);
}

int RTEnvUnset(const char *pszVar) noexcept
{
    if (std::strchr(pszVar, '='))
        return VERR_INVALID_PARAMETER;
    if (!RTEnvExist(pszVar))
        return VINF_ENV_VAR_NOT_FOUND;
    if (unsetenv(pszVar) != 0)
        return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    return VINF_SUCCESS;
}

int RTEnvPut(const char *pszVarEqualValue) noexcept
{
    const char *pszEq = std::strchr(pszVarEqualValue, '=');
    if (!pszEq)
        return RTEnvUnset(pszVarEqualValue);
    std::unique_ptr<char, RTStrDeleter> pszVar(
        RTStrDupNTag(pszVarEqualValue, static_cast<size_t>(pszEq - pszVarEqualValue), RTMEM_TAG_HERE));
    if (!pszVar)
        return VERR_NO_MEMORY;
    return setenvStatus(pszVar.get(), pszEq + 1);
}
