// Video present networks as a display miniport sees them: the path, source mode, target mode
// and monitor mode records, the interfaces of a network, its topology and its mode sets, the
// monitor interface, and the argument records of the network entry points. Handles are opaque.
#pragma once

#include <dxgk/ddi-shared.h>
#include <dxgk/dxgkrnl.h>

#include <nt/status.h>

#include <cstdint>

// A miniport reads and edits a video present network through opaque handles and tables of function
// pointers. It gets DXGK_VIDPN_INTERFACE from the kernel's query callback, then reaches the
// topology and the mode sets, each handle coming with the table that works on it. Records read are
// const and go back through a release call; a change is made by creating a record or set, filling
// it, and adding or assigning it, which hands over ownership. The argument records at the end
// carry the network's handle into the entry points, which check, recommend, narrow or commit it.
inline constexpr NTSTATUS STATUS_GRAPHICS_MODE_NOT_PINNED = static_cast<NTSTATUS>(0x401E0307);
// The 0x401E codes have the top bit clear, so NT_SUCCESS accepts them although no element was
// returned. Walking a set needs a comparison with this code and the next one; a loop testing
// NT_SUCCESS alone would run past the end.
inline constexpr NTSTATUS STATUS_GRAPHICS_DATASET_IS_EMPTY = static_cast<NTSTATUS>(0x401E034B);
inline constexpr NTSTATUS STATUS_GRAPHICS_NO_MORE_ELEMENTS_IN_DATASET = static_cast<NTSTATUS>(0x401E034C);
// From here on the codes start with 0xC, which makes them negative as NTSTATUS, so NT_SUCCESS
// rejects them.
inline constexpr NTSTATUS STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET = static_cast<NTSTATUS>(0xC01E0314);
inline constexpr NTSTATUS STATUS_GRAPHICS_SOURCE_NOT_IN_TOPOLOGY = static_cast<NTSTATUS>(0xC01E0315);
inline constexpr NTSTATUS STATUS_GRAPHICS_PATH_ALREADY_IN_TOPOLOGY = static_cast<NTSTATUS>(0xC01E0316);
inline constexpr NTSTATUS STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY = static_cast<NTSTATUS>(0xC01E0304);
inline constexpr NTSTATUS STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_SOURCE = static_cast<NTSTATUS>(0xC01E0308);
inline constexpr NTSTATUS STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_TARGET = static_cast<NTSTATUS>(0xC01E0309);
inline constexpr NTSTATUS STATUS_GRAPHICS_MONITOR_NOT_CONNECTED = static_cast<NTSTATUS>(0xC01E0329);
inline constexpr NTSTATUS STATUS_GRAPHICS_NO_RECOMMENDED_VIDPN_TOPOLOGY = static_cast<NTSTATUS>(0xC01E0335);

using D3DDDI_VIDEO_PRESENT_TARGET_ID = UINT;
/** Every source or every target, as a pivot or an affected source. */
inline constexpr UINT D3DDDI_ID_ALL = 0xFFFFFFFD;

using D3DKMDT_HVIDPN = HANDLE;
using D3DKMDT_HVIDPNTOPOLOGY = HANDLE;
using D3DKMDT_HVIDPNSOURCEMODESET = HANDLE;
using D3DKMDT_HVIDPNTARGETMODESET = HANDLE;
using D3DKMDT_HMONITORSOURCEMODESET = HANDLE;

// Passed as Version to DxgkCbQueryVidPnInterface; the monitor constant below goes to
// DxgkCbQueryMonitorInterface in the same way.
inline constexpr UINT DXGK_VIDPN_INTERFACE_VERSION_V1 = 1;
inline constexpr UINT DXGK_MONITOR_INTERFACE_VERSION_V1 = 1;

// Path values.
inline constexpr UINT D3DKMDT_VPPI_PRIMARY = 1;
// 1 to 3 are real scalings. 0, 254 and 255 are states of the field and have no bit in the support
// record, so handle them before turning a value into a support bit.
inline constexpr UINT D3DKMDT_VPPS_UNINITIALIZED = 0, D3DKMDT_VPPS_IDENTITY = 1, D3DKMDT_VPPS_CENTERED = 2,
                      D3DKMDT_VPPS_STRETCHED = 3, D3DKMDT_VPPS_UNPINNED = 254, D3DKMDT_VPPS_NOTSPECIFIED = 255;
inline constexpr UINT D3DKMDT_VPPR_UNINITIALIZED = 0, D3DKMDT_VPPR_IDENTITY = 1, D3DKMDT_VPPR_ROTATE90 = 2,
                      D3DKMDT_VPPR_ROTATE180 = 3, D3DKMDT_VPPR_ROTATE270 = 4, D3DKMDT_VPPR_UNPINNED = 254,
                      D3DKMDT_VPPR_NOTSPECIFIED = 255;
inline constexpr UINT D3DKMDT_CB_UNINITIALIZED = 0, D3DKMDT_CB_INTENSITY = 1, D3DKMDT_CB_SRGB = 2;
inline constexpr UINT D3DKMDT_VPPC_UNINITIALIZED = 0, D3DKMDT_VPPC_GRAPHICS = 1, D3DKMDT_VPPC_VIDEO = 2,
                      D3DKMDT_VPPC_NOTSPECIFIED = 255;
inline constexpr UINT D3DKMDT_VPPMT_UNINITIALIZED = 0, D3DKMDT_VPPMT_NOPROTECTION = 1;
inline constexpr UINT D3DDDI_GAMMARAMP_UNINITIALIZED = 0, D3DDDI_GAMMARAMP_DEFAULT = 1;

// Mode values.
inline constexpr UINT D3DKMDT_RMT_UNINITIALIZED = 0, D3DKMDT_RMT_GRAPHICS = 1, D3DKMDT_RMT_TEXT = 2;
// Direct means that a pixel holds its colour; the palette modes make it an index into a colour
// table.
inline constexpr UINT D3DKMDT_PVAM_UNINITIALIZED = 0, D3DKMDT_PVAM_DIRECT = 1, D3DKMDT_PVAM_PRESETPALETTE = 2,
                      D3DKMDT_PVAM_SETTABLEPALETTE = 3;
inline constexpr UINT D3DKMDT_VSS_VESA_DMT = 1;
inline constexpr UINT D3DDDI_VSSLO_PROGRESSIVE = 1;
inline constexpr UINT D3DKMDT_MP_UNINITIALIZED = 0, D3DKMDT_MP_PREFERRED = 1, D3DKMDT_MP_NOTPREFERRED = 2;
inline constexpr UINT D3DKMDT_MCO_DRIVER = 5;
// The values jump from 2 to 5, so compare with the constants and don't test a range.
inline constexpr UINT D3DKMDT_EPT_VIDPNSOURCE = 1, D3DKMDT_EPT_VIDPNTARGET = 2, D3DKMDT_EPT_NOPIVOT = 5;

struct D3DKMDT_2DREGION
{
    UINT cx, cy;
};


struct D3DDDI_COLOR_COEFF_DYNAMIC_RANGES
{
    UINT FirstChannel, SecondChannel, ThirdChannel, FourthChannel;
};

// A set of scalings, where the Scaling field holds a single one. The bit for a value is 1 <<
// (value - 1): D3DKMDT_VPPS_STRETCHED is 3 and its bit is 4, so identity plus stretched reads as
// 5.
struct D3DKMDT_VIDPN_PRESENT_PATH_SCALING_SUPPORT
{
    UINT Identity : 1;
    UINT Centered : 1;
    UINT Stretched : 1;
};

// Same mapping as for scaling: D3DKMDT_VPPR_ROTATE270 is 4 and its bit is 1 << 3 = 8.
struct D3DKMDT_VIDPN_PRESENT_PATH_ROTATION_SUPPORT
{
    UINT Identity : 1;
    UINT Rotate90 : 1;
    UINT Rotate180 : 1;
    UINT Rotate270 : 1;
};

// Scaling and Rotation say what the path uses now, the two support members what it could use.
// pfnUpdatePathSupportInfo takes over the support members, so a miniport fills those before
// calling it.
struct D3DKMDT_VIDPN_PRESENT_PATH_TRANSFORMATION
{
    UINT Scaling;
    D3DKMDT_VIDPN_PRESENT_PATH_SCALING_SUPPORT ScalingSupport;
    UINT Rotation;
    D3DKMDT_VIDPN_PRESENT_PATH_ROTATION_SUPPORT RotationSupport;
};

/** Copy-protection support bits: bit 0 no protection. */
inline constexpr UINT D3DKMDT_VPPCPS_NOPROTECTION = 0x1;

// The embedded 256-byte array brings this to 4 + 4 + 256 + 4 = 268 bytes, which each copy of a
// path carries along; pass paths by pointer where stack space is tight, as in kernel code.
struct D3DKMDT_VIDPN_PRESENT_PATH_COPYPROTECTION
{
    UINT CopyProtectionType;
    UINT APSTriggerBits;
    uint8_t OEMCopyProtection[256];
    UINT CopyProtectionSupport;
};

// DataSize is the byte count behind pData. Copying the record, or a path holding it, copies just
// the pointer, so both copies share one ramp and its memory must outlive them.
struct D3DKMDT_GAMMA_RAMP
{
    UINT Type;
    SIZE_T DataSize;
    void *pData;
};

// Source and target id together identify a path: pfnAcquirePathInfo and pfnRemovePath look it up
// by that pair. One source may feed several targets, so the source id alone is not a key.
struct D3DKMDT_VIDPN_PRESENT_PATH
{
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
    D3DDDI_VIDEO_PRESENT_TARGET_ID VidPnTargetId;
    UINT ImportanceOrdinal;
    D3DKMDT_VIDPN_PRESENT_PATH_TRANSFORMATION ContentTransformation;
    // Both offsets use unsigned members, so a negative shift can't be expressed; it would turn
    // into a huge value.
    D3DKMDT_2DREGION VisibleFromActiveTLOffset;
    D3DKMDT_2DREGION VisibleFromActiveBROffset;
    UINT VidPnTargetColorBasis;
    D3DDDI_COLOR_COEFF_DYNAMIC_RANGES VidPnTargetColorCoeffDynamicRanges;
    UINT Content;
    D3DKMDT_VIDPN_PRESENT_PATH_COPYPROTECTION CopyProtection;
    D3DKMDT_GAMMA_RAMP GammaRamp;
};

// PrimSurfSize is the whole primary surface and VisibleRegionSize the part that is shown. Stride
// counts bytes per row, not pixels: 1024 pixels of 32 bits need at least 4096, and alignment may
// raise it.
struct D3DKMDT_GRAPHICS_RENDERING_FORMAT
{
    D3DKMDT_2DREGION PrimSurfSize;
    D3DKMDT_2DREGION VisibleRegionSize;
    SIZE_T Stride;
    UINT PixelFormat;
    UINT ColorBasis;
    UINT PixelValueAccessMode;
};

// Id identifies the mode within its set and is what pfnPinMode takes. Check Type before reading
// Format: the union has a member for graphics modes but none for D3DKMDT_RMT_TEXT.
struct D3DKMDT_VIDPN_SOURCE_MODE
{
    UINT Id;
    UINT Type;
    union
    {
        D3DKMDT_GRAPHICS_RENDERING_FORMAT Graphics;
    } Format;
};

// TotalSize includes the blanking, ActiveSize just the visible part, and the rates follow from the
// total. With 800 x 525 total at 60 Hz, HSyncFreq is 525 * 60 = 31500 Hz and PixelRate is 800 *
// 31500 = 25200000. Rational frequencies keep rates such as 60000/1001 exact.
struct D3DKMDT_VIDEO_SIGNAL_INFO
{
    UINT VideoStandard;
    D3DKMDT_2DREGION TotalSize;
    D3DKMDT_2DREGION ActiveSize;
    D3DDDI_RATIONAL VSyncFreq;
    D3DDDI_RATIONAL HSyncFreq;
    SIZE_T PixelRate;
    UINT ScanLineOrdering;
};

// Describes the signal sent to the monitor, while a source mode describes the surface in memory.
// The two sizes may differ when the path scales.
struct D3DKMDT_VIDPN_TARGET_MODE
{
    UINT Id;
    D3DKMDT_VIDEO_SIGNAL_INFO VideoSignalInfo;
    UINT Preference;
};

// A target mode with the monitor's colour description and an origin added. The layouts differ
// after VideoSignalInfo, so copy the signal member and not the whole record.
struct D3DKMDT_MONITOR_SOURCE_MODE
{
    UINT Id;
    D3DKMDT_VIDEO_SIGNAL_INFO VideoSignalInfo;
    UINT ColorBasis;
    D3DDDI_COLOR_COEFF_DYNAMIC_RANGES ColorCoeffDynamicRanges;
    // Tells who supplied the mode; a mode that the miniport adds itself is marked
    // D3DKMDT_MCO_DRIVER.
    UINT Origin;
    UINT Preference;
};

// Path operations. The first argument is the topology's handle from pfnGetTopology, not the
// network's. Handle types here are aliases of HANDLE, so the compiler accepts one in place of the
// other.
struct DXGK_VIDPNTOPOLOGY_INTERFACE
{
    NTSTATUS (*pfnGetNumPaths)(D3DKMDT_HVIDPNTOPOLOGY, SIZE_T *pcPaths);
    NTSTATUS (*pfnGetNumPathsFromSource)(D3DKMDT_HVIDPNTOPOLOGY, D3DDDI_VIDEO_PRESENT_SOURCE_ID, SIZE_T *pcPaths);
    // iPath counts from 0 and must stay below what pfnGetNumPathsFromSource reports for the same
    // source.
    NTSTATUS (*pfnEnumPathTargetsFromSource)(D3DKMDT_HVIDPNTOPOLOGY, D3DDDI_VIDEO_PRESENT_SOURCE_ID, SIZE_T iPath,
                                             D3DDDI_VIDEO_PRESENT_TARGET_ID *pTargetId);
    NTSTATUS (*pfnAcquirePathInfo)(D3DKMDT_HVIDPNTOPOLOGY, D3DDDI_VIDEO_PRESENT_SOURCE_ID,
                                   D3DDDI_VIDEO_PRESENT_TARGET_ID, const D3DKMDT_VIDPN_PRESENT_PATH **ppPath);
    NTSTATUS (*pfnAcquireFirstPathInfo)(D3DKMDT_HVIDPNTOPOLOGY, const D3DKMDT_VIDPN_PRESENT_PATH **ppFirst);
    // The current path is the position of the walk, so keep it until this call returns and then
    // release it. Moving on does not release it, and leaving the loop early still leaves one path
    // to give back.
    NTSTATUS (*pfnAcquireNextPathInfo)(D3DKMDT_HVIDPNTOPOLOGY, const D3DKMDT_VIDPN_PRESENT_PATH *pCurrent,
                                       const D3DKMDT_VIDPN_PRESENT_PATH **ppNext);
    /** Takes the path's scaling and rotation support into the topology. */
    NTSTATUS (*pfnUpdatePathSupportInfo)(D3DKMDT_HVIDPNTOPOLOGY, const D3DKMDT_VIDPN_PRESENT_PATH *pPath);
    NTSTATUS (*pfnReleasePathInfo)(D3DKMDT_HVIDPNTOPOLOGY, const D3DKMDT_VIDPN_PRESENT_PATH *pPath);
    // Yields a writable record, unlike the acquire calls. It is not part of the topology until
    // pfnAddPath succeeds.
    NTSTATUS (*pfnCreateNewPathInfo)(D3DKMDT_HVIDPNTOPOLOGY, D3DKMDT_VIDPN_PRESENT_PATH **ppPath);
    /** Takes the new path over on success; the caller releases it otherwise. */
    NTSTATUS (*pfnAddPath)(D3DKMDT_HVIDPNTOPOLOGY, D3DKMDT_VIDPN_PRESENT_PATH *pPath);
    NTSTATUS (*pfnRemovePath)(D3DKMDT_HVIDPNTOPOLOGY, D3DDDI_VIDEO_PRESENT_SOURCE_ID, D3DDDI_VIDEO_PRESENT_TARGET_ID);
};

/** A mode set's operations; a new mode is taken over by a successful add, else released. */
template <typename Mode, typename Handle>
struct DXGK_MODESET_INTERFACE_T
{
    // An empty set is normal: the count is 0 and the first acquisition answers
    // STATUS_GRAPHICS_DATASET_IS_EMPTY.
    NTSTATUS (*pfnGetNumModes)(Handle, SIZE_T *pcModes);
    NTSTATUS (*pfnAcquireFirstModeInfo)(Handle, const Mode **ppFirst);
    NTSTATUS (*pfnAcquireNextModeInfo)(Handle, const Mode *pCurrent, const Mode **ppNext);
    // Check the pointer as well as the status before reading the mode. A pinned mode returned here
    // has to be released like an enumerated one.
    NTSTATUS (*pfnAcquirePinnedModeInfo)(Handle, const Mode **ppPinned);   ///< null and success when none
    NTSTATUS (*pfnReleaseModeInfo)(Handle, const Mode *pMode);
    NTSTATUS (*pfnCreateNewModeInfo)(Handle, Mode **ppNew);
    // The pointer is const, yet success ends the caller's ownership: releasing the mode afterwards
    // would give it back twice. After a failure such as STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET
    // the caller still has to release it.
    NTSTATUS (*pfnAddMode)(Handle, const Mode *pMode);
    // Takes the mode's Id, not its pointer, so save the Id before pfnAddMode takes the record
    // over.
    NTSTATUS (*pfnPinMode)(Handle, UINT ModeId);
};
using DXGK_VIDPNSOURCEMODESET_INTERFACE = DXGK_MODESET_INTERFACE_T<D3DKMDT_VIDPN_SOURCE_MODE, D3DKMDT_HVIDPNSOURCEMODESET>;
using DXGK_VIDPNTARGETMODESET_INTERFACE = DXGK_MODESET_INTERFACE_T<D3DKMDT_VIDPN_TARGET_MODE, D3DKMDT_HVIDPNTARGETMODESET>;

// Works like the mode set table above but in another member order and without pinning, so the two
// can't be cast to each other.
struct DXGK_MONITORSOURCEMODESET_INTERFACE
{
    NTSTATUS (*pfnCreateNewModeInfo)(D3DKMDT_HMONITORSOURCEMODESET, D3DKMDT_MONITOR_SOURCE_MODE **ppNew);
    NTSTATUS (*pfnAddMode)(D3DKMDT_HMONITORSOURCEMODESET, const D3DKMDT_MONITOR_SOURCE_MODE *pMode);
    NTSTATUS (*pfnReleaseModeInfo)(D3DKMDT_HMONITORSOURCEMODESET, const D3DKMDT_MONITOR_SOURCE_MODE *pMode);
    NTSTATUS (*pfnGetNumModes)(D3DKMDT_HMONITORSOURCEMODESET, SIZE_T *pcModes);
    NTSTATUS (*pfnAcquireFirstModeInfo)(D3DKMDT_HMONITORSOURCEMODESET, const D3DKMDT_MONITOR_SOURCE_MODE **ppFirst);
    NTSTATUS (*pfnAcquireNextModeInfo)(D3DKMDT_HMONITORSOURCEMODESET, const D3DKMDT_MONITOR_SOURCE_MODE *pCurrent,
                                       const D3DKMDT_MONITOR_SOURCE_MODE **ppNext);
};

// To change modes, create a new set, add modes to it and assign it. A new set belongs to the
// caller until it is assigned; if a step fails before that, release it with the release call for
// its kind.
struct DXGK_VIDPN_INTERFACE
{
    UINT Version;
    // Has no matching release: the topology handle stays tied to the network and is not given
    // back.
    NTSTATUS (*pfnGetTopology)(D3DKMDT_HVIDPN, D3DKMDT_HVIDPNTOPOLOGY *phTopology,
                               const DXGK_VIDPNTOPOLOGY_INTERFACE **ppInterface);
    // Pairs with pfnReleaseSourceModeSet. Modes acquired from the set are counted separately, so
    // release them first and the set after them.
    NTSTATUS (*pfnAcquireSourceModeSet)(D3DKMDT_HVIDPN, D3DDDI_VIDEO_PRESENT_SOURCE_ID, D3DKMDT_HVIDPNSOURCEMODESET *phSet,
                                        const DXGK_VIDPNSOURCEMODESET_INTERFACE **ppInterface);
    NTSTATUS (*pfnReleaseSourceModeSet)(D3DKMDT_HVIDPN, D3DKMDT_HVIDPNSOURCEMODESET);
    NTSTATUS (*pfnCreateNewSourceModeSet)(D3DKMDT_HVIDPN, D3DDDI_VIDEO_PRESENT_SOURCE_ID, D3DKMDT_HVIDPNSOURCEMODESET *phSet,
                                          const DXGK_VIDPNSOURCEMODESET_INTERFACE **ppInterface);
    /** Replaces the source's set; a new set assigned is the network's from then on. */
    NTSTATUS (*pfnAssignSourceModeSet)(D3DKMDT_HVIDPN, D3DDDI_VIDEO_PRESENT_SOURCE_ID, D3DKMDT_HVIDPNSOURCEMODESET);
    NTSTATUS (*pfnAcquireTargetModeSet)(D3DKMDT_HVIDPN, D3DDDI_VIDEO_PRESENT_TARGET_ID, D3DKMDT_HVIDPNTARGETMODESET *phSet,
                                        const DXGK_VIDPNTARGETMODESET_INTERFACE **ppInterface);
    NTSTATUS (*pfnReleaseTargetModeSet)(D3DKMDT_HVIDPN, D3DKMDT_HVIDPNTARGETMODESET);
    NTSTATUS (*pfnCreateNewTargetModeSet)(D3DKMDT_HVIDPN, D3DDDI_VIDEO_PRESENT_TARGET_ID, D3DKMDT_HVIDPNTARGETMODESET *phSet,
                                          const DXGK_VIDPNTARGETMODESET_INTERFACE **ppInterface);
    NTSTATUS (*pfnAssignTargetModeSet)(D3DKMDT_HVIDPN, D3DDDI_VIDEO_PRESENT_TARGET_ID, D3DKMDT_HVIDPNTARGETMODESET);
};

// Takes the adapter's DeviceHandle where the network interface takes a network's handle, because
// monitors belong to the adapter and not to one network.
struct DXGK_MONITOR_INTERFACE
{
    UINT Version;
    /** STATUS_GRAPHICS_MONITOR_NOT_CONNECTED for a target without a monitor. */
    NTSTATUS (*pfnAcquireMonitorSourceModeSet)(HANDLE DeviceHandle, D3DDDI_VIDEO_PRESENT_TARGET_ID,
                                               D3DKMDT_HMONITORSOURCEMODESET *phSet,
                                               const DXGK_MONITORSOURCEMODESET_INTERFACE **ppInterface);
    // Needed for each successful acquire; Adapter::MonitorSetsHeld counts the sets still out.
    NTSTATUS (*pfnReleaseMonitorSourceModeSet)(HANDLE DeviceHandle, D3DKMDT_HMONITORSOURCEMODESET);
};


// The network entry points' arguments.
struct DXGKARG_ISSUPPORTEDVIDPN
{
    D3DKMDT_HVIDPN hDesiredVidPn;
    // The verdict goes here and the return status tells whether the check could be made, so an
    // unsupported network is still a successful call. This is why the entry point takes a
    // non-const record, unlike the other five.
    BOOLEAN IsVidPnSupported;         ///< out
};

struct DXGKARG_RECOMMENDFUNCTIONALVIDPN
{
    UINT NumberOfVidPnTargets;
    // Holds NumberOfVidPnTargets ids, the most important target first.
    const D3DDDI_VIDEO_PRESENT_TARGET_ID *pVidPnTargetPrioritizationVector;
    // The record is const, but the network behind the handle is the output: the miniport builds
    // its recommendation in it through the interface.
    D3DKMDT_HVIDPN hRecommendedFunctionalVidPn;
    UINT RequestReason;
    const void *pPrivateDriverData;
    UINT PrivateDriverDataSize;
};

struct DXGKARG_ENUMVIDPNCOFUNCMODALITY
{
    D3DKMDT_HVIDPN hConstrainingVidPn;
    UINT EnumPivotType;
    // EnumPivotType tells which id counts: a source pivot uses VidPnSourceId, a target pivot
    // VidPnTargetId. The pivot's own mode set must stay as it is while the others are narrowed to
    // fit it; with D3DKMDT_EPT_NOPIVOT no set is exempt on that ground.
    struct
    {
        D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
        D3DDDI_VIDEO_PRESENT_TARGET_ID VidPnTargetId;
    } EnumPivot;
};

struct DXGKARG_COMMITVIDPN
{
    D3DKMDT_HVIDPN hFunctionalVidPn;
    // May be D3DDDI_ID_ALL, so test for it before using the value as an index; 0xFFFFFFFD would
    // land far outside a per-source array.
    D3DDDI_VIDEO_PRESENT_SOURCE_ID AffectedVidPnSourceId;
    UINT MonitorConnectivityChecks;
    HANDLE hPrimaryAllocation;        ///< the miniport's allocation, or null
    UINT Flags;
};

struct DXGKARG_RECOMMENDMONITORMODES
{
    D3DDDI_VIDEO_PRESENT_TARGET_ID VideoPresentTargetId;
    D3DKMDT_HMONITORSOURCEMODESET hMonitorSourceModeSet;
    // The set comes with its table, so the miniport adds modes without asking for the monitor
    // interface and has no set of its own to release.
    const DXGK_MONITORSOURCEMODESET_INTERFACE *pMonitorSourceModeSetInterface;
};

struct DXGKARG_RECOMMENDVIDPNTOPOLOGY
{
    // The network to fill with paths. A miniport without a suggestion answers
    // STATUS_GRAPHICS_NO_RECOMMENDED_VIDPN_TOPOLOGY, which is an error code and not an empty
    // success.
    D3DKMDT_HVIDPN hVidPn;
    UINT VidPnSourceId;
    UINT RequestReason;
    const void *pPrivateDriverData;
    UINT PrivateDriverDataSize;
};

using DXGKDDI_ISSUPPORTEDVIDPN_FN = NTSTATUS (*)(HANDLE, DXGKARG_ISSUPPORTEDVIDPN *);
using DXGKDDI_RECOMMENDFUNCTIONALVIDPN_FN = NTSTATUS (*)(HANDLE, const DXGKARG_RECOMMENDFUNCTIONALVIDPN *);
using DXGKDDI_ENUMVIDPNCOFUNCMODALITY_FN = NTSTATUS (*)(HANDLE, const DXGKARG_ENUMVIDPNCOFUNCMODALITY *);
using DXGKDDI_COMMITVIDPN_FN = NTSTATUS (*)(HANDLE, const DXGKARG_COMMITVIDPN *);
using DXGKDDI_RECOMMENDMONITORMODES_FN = NTSTATUS (*)(HANDLE, const DXGKARG_RECOMMENDMONITORMODES *);
using DXGKDDI_RECOMMENDVIDPNTOPOLOGY_FN = NTSTATUS (*)(HANDLE, const DXGKARG_RECOMMENDVIDPNTOPOLOGY *);
