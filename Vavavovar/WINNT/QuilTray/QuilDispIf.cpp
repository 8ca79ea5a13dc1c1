// The display interface's modes, its escape and the display-driver model's resize: the wanted
// modes are offered to the miniport through the video present network's invalidation before
// any mode change, and a change is skipped when the displays already show them.
#include "QuilDispIf.h"

#include <guestgl/display.h>
#include <guestgl/winsys.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kfDispIfModeFields = DM_POSITION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;   // 0x1C0020
constexpr uint32_t kfKmtHardwareAccess = 1;

template <typename T>
void dispIfLookup(T &pfn, QuilGuestModule *hModule, const char *pszName)
{
    pfn = hModule ? reinterpret_cast<T>(GetProcAddress(hModule, pszName)) : nullptr;
}

/** The first display device flagged primary; false when there is none. */
bool dispIfPrimary(const QuilDispIf *pDispIf, DISPLAY_DEVICEA *pDevice)
{
    for (uint32_t i = 0;; i++)
    {
        std::memset(pDevice, 0, sizeof(*pDevice));
        pDevice->cb = sizeof(*pDevice);
        if (!pDispIf->pfnEnumDisplayDevicesA(nullptr, i, pDevice, 0))
            return false;
        if (pDevice->StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)
            return true;
    }
}

void dispIfCloseAdapter(const QuilDispIf *pDispIf, uint32_t hAdapter)
{
    D3DKMT_CLOSEADAPTER close{ hAdapter };
    pDispIf->pfnD3DKMTCloseAdapter(&close);
}

/** The registry mode of a display, or its current one when the registry's has no size. */
bool dispIfReadMode(const char *pszDevice, DEVMODEA *pMode)
{
    std::memset(pMode, 0, sizeof(*pMode));
    pMode->dmSize = sizeof(*pMode);
    if (!EnumDisplaySettingsA(pszDevice, ENUM_REGISTRY_SETTINGS, pMode))
        return false;
    if (pMode->dmPelsWidth == 0 || pMode->dmPelsHeight == 0)
    {
        std::memset(pMode, 0, sizeof(*pMode));
        pMode->dmSize = sizeof(*pMode);
        EnumDisplaySettingsA(pszDevice, ENUM_CURRENT_SETTINGS, pMode);
    }
    return true;
}

/** Whether the displays already show the wanted modes (positions and sizes compared without
 *  their lowest three bits). */
bool dispIfModesMatch(const QuilDispIf *pDispIf, const DISPLAY_DEVICEA *paDevices, const DEVMODEA *paModes,
                      uint32_t cDevModes)
{
    uint32_t cMatched = 0;
    DISPLAY_DEVICEA device;
    for (uint32_t i = 0;; i++)
    {
        std::memset(&device, 0, sizeof(device));
        device.cb = sizeof(device);
        if (!pDispIf->pfnEnumDisplayDevicesA(nullptr, i, &device, 0))
            break;
        if (!(device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) && (device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER))
            continue;
        if (cMatched >= cDevModes)
            return false;
        DEVMODEA mode;
        if (!dispIfReadMode(device.DeviceName, &mode))
            return false;
        uint32_t j = 0;
        while (j < cDevModes && std::strncmp(paDevices[j].DeviceName, device.DeviceName, 32) != 0)
            j++;
        if (j == cDevModes)
            return false;
        DEVMODEA const &want = paModes[j];
        auto const same = [](int64_t a, int64_t b) { return ((a ^ b) & 0xFFF8) == 0; };
        if (want.dmBitsPerPel != mode.dmBitsPerPel || !same(want.dmPelsWidth, mode.dmPelsWidth)
            || !same(want.dmPelsHeight, mode.dmPelsHeight) || !same(want.dmPosition.x, mode.dmPosition.x)
            || !same(want.dmPosition.y, mode.dmPosition.y)
            || (paDevices[j].StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)
                   != (device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
            return false;
        cMatched++;
    }
    return cMatched == cDevModes;
}

/** Offers the wanted modes to the miniport: the video present network's private data is the
 *  display count, then {source id, width, height, bits per pixel} per display. */
void dispIfOfferModes(const QuilDispIf *pDispIf, const DISPLAY_DEVICEA *paDevices, const DEVMODEA *paModes,
                      uint32_t cDevModes)
{
    std::vector<uint32_t> data(1 + 4 * size_t(cDevModes));
    data[0] = cDevModes;
    uint32_t hFirst = 0;
    bool fOk = true;
    for (uint32_t i = 0; i < cDevModes && fOk; i++)
    {
        void *const hDc = CreateDCA(nullptr, paDevices[i].DeviceName, nullptr, nullptr);
        D3DKMT_OPENADAPTERFROMHDC open{};
        open.hDc = hDc;
        fOk = hDc && pDispIf->pfnD3DKMTOpenAdapterFromHdc(&open) == QUIL_STATUS_SUCCESS;
        if (hDc)
            DeleteDC(hDc);
        if (!fOk)
            break;
        if (i == 0)
            hFirst = open.hAdapter;
        else
            dispIfCloseAdapter(pDispIf, open.hAdapter);
        uint32_t *const p = &data[1 + 4 * size_t(i)];
        p[0] = open.VidPnSourceId;
        p[1] = paModes[i].dmPelsWidth;
        p[2] = paModes[i].dmPelsHeight;
        p[3] = paModes[i].dmBitsPerPel;
    }
    if (fOk && cDevModes)
    {
        D3DKMT_INVALIDATEACTIVEVIDPN inv{ hFirst, data.data(), static_cast<uint32_t>(data.size() * sizeof(uint32_t)) };
        pDispIf->pfnD3DKMTInvalidateActiveVidPn(&inv);
    }
    if (hFirst)
        dispIfCloseAdapter(pDispIf, hFirst);
}

/** Stages every display's mode, then applies them together. */
long dispIfApply(const QuilDispIf *pDispIf, const DISPLAY_DEVICEA *paDevices, DEVMODEA *paModes, uint32_t cDevModes)
{
    for (uint32_t i = 0; i < cDevModes; i++)
    {
        paModes[i].dmFields = kfDispIfModeFields;
        pDispIf->pfnChangeDisplaySettingsExA(paDevices[i].DeviceName, &paModes[i], nullptr,
                                             CDS_UPDATEREGISTRY | CDS_NORESET, nullptr);
    }
    return pDispIf->pfnChangeDisplaySettingsExA(nullptr, nullptr, nullptr, 0, nullptr);
}

} // namespace

void QuilDispIfInit(QuilDispIf *pDispIf, uint32_t uOsMajor)
{
    *pDispIf = QuilDispIf();
    pDispIf->uMode = QUILDISPIF_MODE_OLDER;
    pDispIf->uOsMajor = uOsMajor;
    if (uOsMajor < 5)
        return;
    QuilGuestModule *const hUser = GetModuleHandleA("USER32");
    dispIfLookup(pDispIf->pfnChangeDisplaySettingsExA, hUser, "ChangeDisplaySettingsExA");
    dispIfLookup(pDispIf->pfnEnumDisplayDevicesA, hUser, "EnumDisplayDevicesA");
    if (uOsMajor < 6)
        return;
    QuilGuestModule *const hGdi = GetModuleHandleA("gdi32");
    dispIfLookup(pDispIf->pfnD3DKMTOpenAdapterFromHdc, hGdi, "D3DKMTOpenAdapterFromHdc");
    dispIfLookup(pDispIf->pfnD3DKMTOpenAdapterFromGdiDisplayName, hGdi, "D3DKMTOpenAdapterFromGdiDisplayName");
    dispIfLookup(pDispIf->pfnD3DKMTCloseAdapter, hGdi, "D3DKMTCloseAdapter");
    dispIfLookup(pDispIf->pfnD3DKMTEscape, hGdi, "D3DKMTEscape");
    dispIfLookup(pDispIf->pfnD3DKMTInvalidateActiveVidPn, hGdi, "D3DKMTInvalidateActiveVidPn");
}

uint32_t QuilDispIfSwitchMode(QuilDispIf *pDispIf, uint32_t uNewMode, uint32_t *puOldMode)
{
    if (puOldMode)
        *puOldMode = pDispIf->uMode;
    if (uNewMode == pDispIf->uMode)
        return 0;
    switch (uNewMode)
    {
        case QUILDISPIF_MODE_NT4:
            break;
        case QUILDISPIF_MODE_OLDER:
            if (pDispIf->uOsMajor < 5 || !pDispIf->pfnChangeDisplaySettingsExA)
                return QUILDISPIF_ERROR_NOT_SUPPORTED;
            break;
        case QUILDISPIF_MODE_DRIVER_MODEL:
            if (pDispIf->uOsMajor < 6 || !pDispIf->pfnChangeDisplaySettingsExA || !pDispIf->pfnEnumDisplayDevicesA
                || !pDispIf->pfnD3DKMTOpenAdapterFromHdc || !pDispIf->pfnD3DKMTOpenAdapterFromGdiDisplayName
                || !pDispIf->pfnD3DKMTCloseAdapter || !pDispIf->pfnD3DKMTEscape
                || !pDispIf->pfnD3DKMTInvalidateActiveVidPn)
                return QUILDISPIF_ERROR_NOT_SUPPORTED;
            break;
        default:
            return QUILDISPIF_ERROR_INVALID_PARAMETER;
    }
    pDispIf->uMode = uNewMode;
    return 0;
}

uint32_t QuilDispIfEscape(const QuilDispIf *pDispIf, const QuilDispIfEscapeHead *pRecord, uint32_t cbData)
{
    switch (pDispIf->uMode)
    {
        case QUILDISPIF_MODE_NT4:
        case QUILDISPIF_MODE_OLDER:
        {
            HDC const hDc = GetDC(nullptr);
            auto const *pbData = reinterpret_cast<const char *>(pRecord + 1);
            int const iRc = ExtEscape(hDc, static_cast<int>(pRecord->uEscapeCode), static_cast<int>(cbData),
                                      cbData ? pbData : nullptr, 0, nullptr);
            if (hDc)
                ReleaseDC(nullptr, hDc);
            return iRc > 0 ? 0 : iRc < 0 ? QUILDISPIF_ERROR_GEN_FAILURE : QUILDISPIF_ERROR_NOT_SUPPORTED;
        }
        case QUILDISPIF_MODE_DRIVER_MODEL:
        {
            DISPLAY_DEVICEA device;
            if (!dispIfPrimary(pDispIf, &device))
                return QUILDISPIF_ERROR_GEN_FAILURE;
            void *const hDc = CreateDCA(nullptr, device.DeviceName, nullptr, nullptr);
            D3DKMT_OPENADAPTERFROMHDC open{};
            open.hDc = hDc;
            if (!hDc || pDispIf->pfnD3DKMTOpenAdapterFromHdc(&open) != QUIL_STATUS_SUCCESS)
            {
                if (hDc)
                    DeleteDC(hDc);
                return QUILDISPIF_ERROR_GEN_FAILURE;
            }
            D3DKMT_ESCAPE escape{};
            escape.hAdapter = open.hAdapter;
            escape.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
            escape.Flags = kfKmtHardwareAccess;
            escape.pPrivateDriverData = const_cast<QuilDispIfEscapeHead *>(pRecord);
            escape.PrivateDriverDataSize = cbData + sizeof(*pRecord);
            QUILNTSTATUS const rcNt = pDispIf->pfnD3DKMTEscape(&escape);
            dispIfCloseAdapter(pDispIf, open.hAdapter);
            DeleteDC(hDc);
            return rcNt == QUIL_STATUS_SUCCESS         ? 0
                 : rcNt == QUIL_STATUS_NOT_SUPPORTED ? QUILDISPIF_ERROR_NOT_SUPPORTED
                                                     : QUILDISPIF_ERROR_GEN_FAILURE;
        }
        default:
            return QUILDISPIF_ERROR_INVALID_PARAMETER;
    }
}

uint32_t QuilDispIfResizeModes(const QuilDispIf *pDispIf, const DISPLAY_DEVICEA *paDevices, DEVMODEA *paModes,
                               uint32_t cDevModes)
{
    switch (pDispIf->uMode)
    {
        case QUILDISPIF_MODE_NT4:
        case QUILDISPIF_MODE_OLDER:
            return QUILDISPIF_ERROR_NOT_SUPPORTED;   // the older model changes the modes directly
        case QUILDISPIF_MODE_DRIVER_MODEL:
            break;
        default:
            return QUILDISPIF_ERROR_INVALID_PARAMETER;
    }
    dispIfOfferModes(pDispIf, paDevices, paModes, cDevModes);
    if (dispIfModesMatch(pDispIf, paDevices, paModes, cDevModes))
        return 0;
    long const lRc = dispIfApply(pDispIf, paDevices, paModes, cDevModes);
    return lRc == DISP_CHANGE_SUCCESSFUL ? 0 : lRc == DISP_CHANGE_BADMODE ? QUILDISPIF_ERROR_RETRY
                                                                          : QUILDISPIF_ERROR_GEN_FAILURE;
}
