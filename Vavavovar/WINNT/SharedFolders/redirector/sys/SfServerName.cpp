// Which UNC server names belong to the shared-folders redirector.
#include "SfServerName.h"

namespace {

char16_t sfServerNameUpper(char16_t wc) noexcept
{
    return wc >= u'a' && wc <= u'z' ? char16_t(wc - (u'a' - u'A')) : wc;
}

bool sfServerNameIs(const char16_t *pwcName, const char16_t *pwszServer) noexcept
{
    for (unsigned i = 0; pwszServer[i]; i++)
        if (sfServerNameUpper(pwcName[1 + i]) != pwszServer[i])
            return false;
    return true;
}

} // namespace

bool SfIsOurServerName(const char16_t *pwcName, uint32_t cbName) noexcept
{
    if (!pwcName || cbName < kcbSfServerPrefix || pwcName[0] != u'\\')
        return false;
    if (!sfServerNameIs(pwcName, u"QUILSVR") && !sfServerNameIs(pwcName, u"QUILSRV"))
        return false;
    uint32_t const cwcName = cbName / sizeof(char16_t);
    return cwcName == 8 || pwcName[8] == u'\\' || pwcName[8] == u'\0';
}
