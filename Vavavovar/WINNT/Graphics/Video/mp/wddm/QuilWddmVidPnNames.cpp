// The platform's names of the video present network values, for the miniport's debug log.
#include "QuilWddmMp.h"

#include <iterator>

namespace {

struct Name
{
    uint32_t uValue;
    const char *pszName;
};

#define N(prefix, name, value) {value, prefix #name}

constexpr Name kaImportance[] = {N("D3DKMDT_VPPI_", UNINITIALIZED, 0), N("D3DKMDT_VPPI_", PRIMARY, 1),
                                 N("D3DKMDT_VPPI_", SECONDARY, 2),     N("D3DKMDT_VPPI_", TERTIARY, 3),
                                 N("D3DKMDT_VPPI_", QUATERNARY, 4),    N("D3DKMDT_VPPI_", QUINARY, 5),
                                 N("D3DKMDT_VPPI_", SENARY, 6),        N("D3DKMDT_VPPI_", SEPTENARY, 7),
                                 N("D3DKMDT_VPPI_", OCTONARY, 8),      N("D3DKMDT_VPPI_", NONARY, 9),
                                 N("D3DKMDT_VPPI_", DENARY, 10)};
constexpr Name kaScaling[] = {N("D3DKMDT_VPPS_", UNINITIALIZED, 0), N("D3DKMDT_VPPS_", IDENTITY, 1),
                              N("D3DKMDT_VPPS_", CENTERED, 2),      N("D3DKMDT_VPPS_", STRETCHED, 3),
                              N("D3DKMDT_VPPS_", UNPINNED, 254),    N("D3DKMDT_VPPS_", NOTSPECIFIED, 255)};
constexpr Name kaRotation[] = {N("D3DKMDT_VPPR_", UNINITIALIZED, 0), N("D3DKMDT_VPPR_", IDENTITY, 1),
                               N("D3DKMDT_VPPR_", ROTATE90, 2),      N("D3DKMDT_VPPR_", ROTATE180, 3),
                               N("D3DKMDT_VPPR_", ROTATE270, 4),     N("D3DKMDT_VPPR_", UNPINNED, 254),
                               N("D3DKMDT_VPPR_", NOTSPECIFIED, 255)};
constexpr Name kaColorBasis[] = {N("D3DKMDT_CB_", UNINITIALIZED, 0), N("D3DKMDT_CB_", INTENSITY, 1),
                                 N("D3DKMDT_CB_", SRGB, 2),          N("D3DKMDT_CB_", SCRGB, 3),
                                 N("D3DKMDT_CB_", YCBCR, 4),         N("D3DKMDT_CB_", YPBPR, 5)};
constexpr Name kaPixelValueAccess[] = {N("D3DKMDT_PVAM_", UNINITIALIZED, 0), N("D3DKMDT_PVAM_", DIRECT, 1),
                                       N("D3DKMDT_PVAM_", PRESETPALETTE, 2), N("D3DKMDT_PVAM_", SETTABLEPALETTE, 3)};
constexpr Name kaContent[] = {N("D3DKMDT_VPPC_", UNINITIALIZED, 0), N("D3DKMDT_VPPC_", GRAPHICS, 1),
                              N("D3DKMDT_VPPC_", VIDEO, 2), N("D3DKMDT_VPPC_", NOTSPECIFIED, 255)};
constexpr Name kaCopyProtection[] = {N("D3DKMDT_VPPMT_", UNINITIALIZED, 0), N("D3DKMDT_VPPMT_", NOPROTECTION, 1),
                                     N("D3DKMDT_VPPMT_", MACROVISION_APSTRIGGER, 2),
                                     N("D3DKMDT_VPPMT_", MACROVISION_FULLSUPPORT, 3),
                                     N("D3DKMDT_VPPMT_", NOTSPECIFIED, 255)};
constexpr Name kaGammaRamp[] = {N("D3DDDI_GAMMARAMP_", UNINITIALIZED, 0), N("D3DDDI_GAMMARAMP_", DEFAULT, 1),
                                N("D3DDDI_GAMMARAMP_", RGB256x3x16, 2), N("D3DDDI_GAMMARAMP_", DXGI_1, 3)};
constexpr Name kaModeType[] = {N("D3DKMDT_RMT_", UNINITIALIZED, 0), N("D3DKMDT_RMT_", GRAPHICS, 1),
                               N("D3DKMDT_RMT_", TEXT, 2)};
constexpr Name kaScanLineOrdering[] = {N("D3DDDI_VSSLO_", UNINITIALIZED, 0), N("D3DDDI_VSSLO_", PROGRESSIVE, 1),
                                       N("D3DDDI_VSSLO_", INTERLACED_UPPERFIELDFIRST, 2),
                                       N("D3DDDI_VSSLO_", INTERLACED_LOWERFIELDFIRST, 3),
                                       N("D3DDDI_VSSLO_", OTHER, 255)};
constexpr Name kaPivot[] = {N("D3DKMDT_EPT_", UNINITIALIZED, 0), N("D3DKMDT_EPT_", VIDPNSOURCE, 1),
                            N("D3DKMDT_EPT_", VIDPNTARGET, 2),   N("D3DKMDT_EPT_", SCALING, 3),
                            N("D3DKMDT_EPT_", ROTATION, 4),      N("D3DKMDT_EPT_", NOPIVOT, 5)};
constexpr Name kaPreference[] = {N("D3DKMDT_MP_", UNINITIALIZED, 0), N("D3DKMDT_MP_", PREFERRED, 1),
                                 N("D3DKMDT_MP_", NOTPREFERRED, 2)};
constexpr Name kaSignalStandard[] = {N("D3DKMDT_VSS_", UNINITIALIZED, 0), N("D3DKMDT_VSS_", VESA_DMT, 1),
                                     N("D3DKMDT_VSS_", VESA_GTF, 2),      N("D3DKMDT_VSS_", VESA_CVT, 3),
                                     N("D3DKMDT_VSS_", IBM, 4),           N("D3DKMDT_VSS_", APPLE, 5),
                                     N("D3DKMDT_VSS_", OTHER, 255)};
constexpr Name kaFormat[] = {N("D3DDDIFMT_", UNKNOWN, 0),   N("D3DDDIFMT_", R8G8B8, 20),   N("D3DDDIFMT_", A8R8G8B8, 21),
                             N("D3DDDIFMT_", X8R8G8B8, 22), N("D3DDDIFMT_", R5G6B5, 23),   N("D3DDDIFMT_", X1R5G5B5, 24),
                             N("D3DDDIFMT_", A1R5G5B5, 25), N("D3DDDIFMT_", P8, 41)};

#undef N

template <size_t c>
const char *lookUp(const Name (&aNames)[c], uint32_t uValue)
{
    for (const Name &n : aNames)
        if (n.uValue == uValue)
            return n.pszName;
    return "Unknown";
}

} // namespace

const char *quilVidPnName(QuilVidPnNameKind enmKind, uint32_t uValue) noexcept
{
    switch (enmKind)
    {
        case QuilVidPnNameKind::Importance: return lookUp(kaImportance, uValue);
        case QuilVidPnNameKind::Scaling: return lookUp(kaScaling, uValue);
        case QuilVidPnNameKind::Rotation: return lookUp(kaRotation, uValue);
        case QuilVidPnNameKind::ColorBasis: return lookUp(kaColorBasis, uValue);
        case QuilVidPnNameKind::PixelValueAccess: return lookUp(kaPixelValueAccess, uValue);
        case QuilVidPnNameKind::Content: return lookUp(kaContent, uValue);
        case QuilVidPnNameKind::CopyProtection: return lookUp(kaCopyProtection, uValue);
        case QuilVidPnNameKind::GammaRamp: return lookUp(kaGammaRamp, uValue);
        case QuilVidPnNameKind::ModeType: return lookUp(kaModeType, uValue);
        case QuilVidPnNameKind::ScanLineOrdering: return lookUp(kaScanLineOrdering, uValue);
        case QuilVidPnNameKind::Pivot: return lookUp(kaPivot, uValue);
        case QuilVidPnNameKind::Preference: return lookUp(kaPreference, uValue);
        case QuilVidPnNameKind::SignalStandard: return lookUp(kaSignalStandard, uValue);
        case QuilVidPnNameKind::Format: return lookUp(kaFormat, uValue);
    }
    return "Unknown";
}
