// %RDtimespec: a time spec as its signed nanosecond count.
#include "format-rt-internal.h"

namespace rt::fmt {

void formatTimeSpec(RtOutput &out, RtDirective &dir) noexcept
{
    static constexpr char s_szName[] = "Dtimespec";
    if (std::strncmp(dir.psz, s_szName, sizeof(s_szName) - 1) != 0)
    {
        dir.psz++;
        return;
    }
    dir.psz += sizeof(s_szName) - 1;
    const void *pvTime = va_arg(*dir.pArgs, const void *);
    if (!RT_VALID_PTR(pvTime))
    {
        out.put("<null>");
        return;
    }
    int64_t i64Nano;
    std::memcpy(&i64Nano, pvTime, sizeof(i64Nano));
    out.putNumber(static_cast<uint64_t>(i64Nano), 10, -1, -1,
                  RTSTRFMT_VALSIGNED | RTSTRFMT_64BIT | RTSTRFMT_THOUSAND_SEP);
    out.put(" ns", 3);
}

} // namespace rt::fmt
