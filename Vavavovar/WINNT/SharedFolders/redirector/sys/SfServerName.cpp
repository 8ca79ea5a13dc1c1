// Which UNC server names belong to the shared-folders redirector.
#include "SfServerName.h"

#include <nt/status.h>

#include <cstddef>
#include <cstring>

namespace {

// Folds ASCII letters only, so other characters must match exactly.
char16_t sfServerNameUpper(char16_t wc) noexcept
{
    return wc >= u'a' && wc <= u'z' ? char16_t(wc - (u'a' - u'A')) : wc;
}

// Reads from index 1, behind the leading backslash, for the length of pwszServer. The caller must
// have checked that many characters, and pwszServer must be upper case.
bool sfServerNameIs(const char16_t *pwcName, const char16_t *pwszServer) noexcept
{
    for (unsigned i = 0; pwszServer[i]; i++)
        if (sfServerNameUpper(pwcName[1 + i]) != pwszServer[i])
            return false;
    return true;
}

/** The extended query's input: the path as a counted string behind two records of the router. */
struct SfQueryPathEx
{
    void *pvSecurityContext;
    ULONG cbEa;
    void *pvEa;
    UNICODE_STRING PathName;
};
#if UINTPTR_MAX == UINT32_MAX
static_assert(offsetof(SfQueryPathEx, PathName) == 12 && offsetof(SfQueryPathEx, PathName.Buffer) == 16);
#endif
constexpr uint32_t kcbSfQueryPathMin = 12;
constexpr uint32_t kcbSfQueryPathExMin = 40;
constexpr uint32_t koffSfQueryPathName = 8;

} // namespace

bool SfIsOurServerName(const char16_t *pwcName, uint32_t cbName) noexcept
{
    // The length test guards the reads at indexes 0 to 7 that follow.
    if (!pwcName || cbName < kcbSfServerPrefix || pwcName[0] != u'\\')
        return false;
    if (!sfServerNameIs(pwcName, u"QUILSVR") && !sfServerNameIs(pwcName, u"QUILSRV"))
        return false;
    uint32_t const cwcName = cbName / sizeof(char16_t);
    // The length is tested first, so index 8 is read only when it exists. "\quilsrv\docs" passes,
    // "\QUILSVR2" does not.
    return cwcName == 8 || pwcName[8] == u'\\' || pwcName[8] == u'\0';
}

bool SfAnswerPathQuery(uint32_t uCode, const void *pvIn, uint32_t cbIn, void *pvOut, NTSTATUS *prc) noexcept
{
    const char16_t *pwcPath;
    uint32_t cbPath;
    if (uCode == IOCTL_REDIR_QUERY_PATH && pvIn && cbIn >= kcbSfQueryPathMin)
    {
        // The length is the first field and the path starts at offset 8. An input of 28 bytes that
        // claims 100 is cut to 20; the minimum of 12 keeps the subtraction from wrapping.
        std::memcpy(&cbPath, pvIn, sizeof(cbPath));
        // The path lies inside the input: a longer length than the input holds is not believed.
        if (cbPath > cbIn - koffSfQueryPathName)
            cbPath = cbIn - koffSfQueryPathName;
        pwcPath = reinterpret_cast<const char16_t *>(static_cast<const uint8_t *>(pvIn) + koffSfQueryPathName);
    }
    else if (uCode == IOCTL_REDIR_QUERY_PATH_EX && pvIn && cbIn >= kcbSfQueryPathExMin)
    {
        auto const *pReq = static_cast<const SfQueryPathEx *>(pvIn);
        cbPath = pReq->PathName.Length;
        pwcPath = pReq->PathName.Buffer;
    }
    else
        return false;
    // A foreign name is turned down before pvOut is looked at; a missing output buffer matters
    // only for our own names.
    if (!SfIsOurServerName(pwcPath, cbPath))
        *prc = STATUS_BAD_NETWORK_NAME;
    else if (!pvOut)
        *prc = STATUS_INVALID_PARAMETER;
    else
    {
        ULONG const cbAccepted = kcbSfServerPrefix;
        std::memcpy(pvOut, &cbAccepted, sizeof(cbAccepted));
        *prc = STATUS_SUCCESS;
    }
    return true;
}
