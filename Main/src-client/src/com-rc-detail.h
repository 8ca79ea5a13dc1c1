// The detail line of an assertion report about a failed API call: its result by name and number.
#pragma once

#include <com/hresult.h>
#include <glue/utf8str.h>

inline com::Utf8Str comRcDetail(HRESULT hrc)
{
    return com::Utf8StrFmt("COM RC = %Rhrc (0x%08X)", hrc, static_cast<unsigned>(hrc));
}
