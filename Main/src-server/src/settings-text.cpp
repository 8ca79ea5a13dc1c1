#include "settings-text.h"

#include <cstddef>
#include <cstdint>

bool isSettingsText(CBSTR bstr) noexcept
{
    if (!bstr)
        return true;
    for (size_t i = 0; bstr[i]; ++i)
    {
        uint16_t const wc = static_cast<uint16_t>(bstr[i]);
        if (wc >= 0xD800 && wc <= 0xDBFF)
        {
            uint16_t const wcNext = static_cast<uint16_t>(bstr[i + 1]);
            if (wcNext < 0xDC00 || wcNext > 0xDFFF)
                return false;
            ++i;
            continue;
        }
        if (wc >= 0xDC00 && wc <= 0xDFFF)
            return false;
        if (wc < 0x20 && wc != '\t' && wc != '\n' && wc != '\r')
            return false;
        if (wc == 0xFFFE || wc == 0xFFFF)
            return false;
    }
    return true;
}
