// The guest's platform graphics library as the 3D transport loads it by name: the display
// devices, device contexts and the kernel-mode thunks of the display-driver-model adapter
// (open from a device context, close, device, context, escape; the rest answer "not
// supported"). The miniport behind the escapes keeps shared buffers mapped into the process and
// runs a submission as one call of the host's 3D service through the guest device port's host.
// Only the records the callers fill are defined, with the fields they use.
#pragma once

#include <cstdint>

using QUILNTSTATUS = int32_t;
inline constexpr QUILNTSTATUS QUIL_STATUS_SUCCESS = 0;
inline constexpr QUILNTSTATUS QUIL_STATUS_INVALID_PARAMETER = static_cast<int32_t>(0xC000000D);
inline constexpr QUILNTSTATUS QUIL_STATUS_BUFFER_TOO_SMALL = static_cast<int32_t>(0xC0000023);
inline constexpr QUILNTSTATUS QUIL_STATUS_NOT_SUPPORTED = static_cast<int32_t>(0xC00000BB);
inline constexpr QUILNTSTATUS QUIL_STATUS_INVALID_HANDLE = static_cast<int32_t>(0xC0000008);

/** DISPLAY_DEVICEW::StateFlags: the primary display. */
inline constexpr uint32_t DISPLAY_DEVICE_PRIMARY_DEVICE = 0x4;
/** D3DKMT_ESCAPE::Type: driver-private data. */
inline constexpr uint32_t D3DKMT_ESCAPE_DRIVERPRIVATE = 0;

struct DISPLAY_DEVICEW
{
    uint32_t cb;
    char16_t DeviceName[32];
    char16_t DeviceString[128];
    uint32_t StateFlags;
    char16_t DeviceID[128];
    char16_t DeviceKey[128];
};

struct D3DKMT_OPENADAPTERFROMHDC
{
    void *hDc;
    uint32_t hAdapter;         ///< out
    uint32_t AdapterLuid[2];   ///< out
    uint32_t VidPnSourceId;    ///< out
};

struct D3DKMT_CLOSEADAPTER
{
    uint32_t hAdapter;
};

struct D3DKMT_CREATEDEVICE
{
    uint32_t hAdapter;
    uint32_t Flags;
    uint32_t hDevice;          ///< out
    void *pCommandBuffer;      ///< out
    uint32_t CommandBufferSize;
    void *pAllocationList;     ///< out
    uint32_t AllocationListSize;
    void *pPatchLocationList;  ///< out
    uint32_t PatchLocationListSize;
};

struct D3DKMT_DESTROYDEVICE
{
    uint32_t hDevice;
};

struct D3DKMT_CREATECONTEXT
{
    uint32_t hDevice;
    uint32_t NodeOrdinal;
    uint32_t EngineAffinity;
    uint32_t Flags;
    void *pPrivateDriverData;
    uint32_t PrivateDriverDataSize;
    uint32_t ClientHint;
    uint32_t hContext;         ///< out
    void *pCommandBuffer;      ///< out
    uint32_t CommandBufferSize;
    void *pAllocationList;     ///< out
    uint32_t AllocationListSize;
    void *pPatchLocationList;  ///< out
    uint32_t PatchLocationListSize;
};

struct D3DKMT_DESTROYCONTEXT
{
    uint32_t hContext;
};

struct D3DKMT_ESCAPE
{
    uint32_t hAdapter;
    uint32_t hDevice;
    uint32_t Type;
    uint32_t Flags;
    void *pPrivateDriverData;
    uint32_t PrivateDriverDataSize;
    uint32_t hContext;
};

struct D3DKMT_INVALIDATEACTIVEVIDPN
{
    uint32_t hAdapter;
    const void *pPrivateDriverData;
    uint32_t PrivateDriverDataSize;
};

/** Where the thunks go when a display-driver-model miniport runs in the process: handles are
 *  the back end's; device contexts, adapter listing and the books the stats read stay here. */
struct DisplayBackend
{
    void *pvUser;
    QUILNTSTATUS (*pfnOpenAdapter)(void *pvUser, uint32_t *phAdapter, uint32_t *piSource);
    QUILNTSTATUS (*pfnCloseAdapter)(void *pvUser, uint32_t hAdapter);
    QUILNTSTATUS (*pfnCreateDevice)(void *pvUser, uint32_t hAdapter, uint32_t *phDevice);
    QUILNTSTATUS (*pfnDestroyDevice)(void *pvUser, uint32_t hDevice);
    QUILNTSTATUS (*pfnCreateContext)(void *pvUser, const D3DKMT_CREATECONTEXT *pArgs, uint32_t *phContext);
    QUILNTSTATUS (*pfnDestroyContext)(void *pvUser, uint32_t hContext);
    QUILNTSTATUS (*pfnEscape)(void *pvUser, const D3DKMT_ESCAPE *pArgs);
    QUILNTSTATUS (*pfnInvalidateActiveVidPn)(void *pvUser, const D3DKMT_INVALIDATEACTIVEVIDPN *pArgs);
};

using PFND3DKMT_OPENADAPTERFROMHDC = QUILNTSTATUS (*)(D3DKMT_OPENADAPTERFROMHDC *);
using PFND3DKMT_CLOSEADAPTER = QUILNTSTATUS (*)(const D3DKMT_CLOSEADAPTER *);
using PFND3DKMT_CREATEDEVICE = QUILNTSTATUS (*)(D3DKMT_CREATEDEVICE *);
using PFND3DKMT_DESTROYDEVICE = QUILNTSTATUS (*)(const D3DKMT_DESTROYDEVICE *);
using PFND3DKMT_CREATECONTEXT = QUILNTSTATUS (*)(D3DKMT_CREATECONTEXT *);
using PFND3DKMT_DESTROYCONTEXT = QUILNTSTATUS (*)(const D3DKMT_DESTROYCONTEXT *);
using PFND3DKMT_ESCAPE = QUILNTSTATUS (*)(const D3DKMT_ESCAPE *);
using PFND3DKMT_INVALIDATEACTIVEVIDPN = QUILNTSTATUS (*)(const D3DKMT_INVALIDATEACTIVEVIDPN *);
/** The thunks the transport resolves but never calls. */
using PFND3DKMT_UNUSED = QUILNTSTATUS (*)(void *);
using PFNENUMDISPLAYDEVICESW = int (*)(const char16_t *pszDevice, uint32_t iDevNum, DISPLAY_DEVICEW *pDevice,
                                       uint32_t fFlags);
using PFNCREATEDCW = void *(*)(const char16_t *pszDriver, const char16_t *pszDevice, const char16_t *pszOutput,
                               const void *pInitData);
using PFNDELETEDC = int (*)(void *hDc);

namespace guestdev {

/** What the display's stand-in has seen and holds, for tests. */
struct DisplayStats
{
    uint32_t cEscapes;          ///< escapes the miniport took (refused ones too)
    uint32_t cSubmits;          ///< submissions run
    uint32_t cAllocations;      ///< shared buffers alive
    uint32_t cAdapters;         ///< adapters open
    uint32_t cDevices;
    uint32_t cContexts;
    uint32_t cDcs;              ///< device contexts alive
    uint32_t uLastClientHint;   ///< of the last context created
    uint8_t abLastContextData[24];
    uint32_t cbLastContextData;
};

/** Offers a primary display on the suite's display-driver-model adapter, or none (the default). */
void DisplaySetPrimary(bool fPrimary);
DisplayStats DisplayGetStats();
/** Sends the thunks to a back end (null: the library's own answers again). The back end must
 *  outlive its use; the adapters, devices and contexts open on it are forgotten when it goes. */
void DisplaySetBackend(const DisplayBackend *pBackend);

} // namespace guestdev
