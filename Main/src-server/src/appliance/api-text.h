// Texts the appliance objects hand out: an empty text is an empty string, never a null one.
#pragma once

#include <com/bstr.h>
#include <glue/utf8str.h>

inline void applianceTextTo(const com::Utf8Str &rStr, BSTR *pbstr)
{
    if (rStr.isEmpty())
        *pbstr = SysAllocString(u"");
    else
        rStr.cloneTo(pbstr);
}
