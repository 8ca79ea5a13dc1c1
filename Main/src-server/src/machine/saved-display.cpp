// Reading the screen pictures and sizes of a saved-state file through the saved-state reader.
//
// The file may come from anywhere (a copied or imported machine), so what it claims is checked
// before it is trusted: a picture block above 64 MiB is refused before anything is allocated (a
// thumbnail is 64 pixels on its longer side and the screenshot at most 1,024), and a thumbnail
// shorter than its width × height × 4 bytes is refused, since its users read that much.
#include <server/machine/saved-display.h>

#include <vmm/ssm.h>

#include <glue/utf8str.h>

#include <rt/err.h>
#include <rt/mem.h>

#include <memory>

namespace {

constexpr const char *kScreenshotUnit = "DisplayScreenshot";
constexpr uint32_t kScreenshotInstance = 1100;
constexpr uint32_t kScreenshotVersion = 0x10001;

constexpr const char *kDisplayDataUnit = "DisplayData";
constexpr uint32_t kDisplayDataVersion5 = 0x10002;   ///< 5 values per monitor
constexpr uint32_t kDisplayDataVersion8 = 0x10003;   ///< 8 values per monitor

/** Width, height and at least one byte: a smaller block carries no picture. */
constexpr uint32_t kBlockHeaderSize = 8;
constexpr uint32_t kMaxBlockSize = 64 * 1024 * 1024;

/** An open saved-state handle, closed on every path. */
class SavedStateFile
{
public:
    SavedStateFile() = default;
    ~SavedStateFile()
    {
        if (m_pSSM)
            SSMR3Close(m_pSSM);
    }
    SavedStateFile(const SavedStateFile &) = delete;
    SavedStateFile &operator=(const SavedStateFile &) = delete;

    /** Opens the file and seeks the unit; an empty path is VERR_NOT_SUPPORTED. */
    int openAtUnit(const com::Utf8Str &strPath, const char *pszUnit, uint32_t iInstance, uint32_t *puVersion)
    {
        if (strPath.isEmpty())
            return VERR_NOT_SUPPORTED;
        int const rc = SSMR3Open(strPath.c_str(), 0, &m_pSSM);
        return RT_SUCCESS(rc) ? SSMR3Seek(m_pSSM, pszUnit, iInstance, puVersion) : rc;
    }
    PSSMHANDLE get() const noexcept { return m_pSSM; }

private:
    PSSMHANDLE m_pSSM = nullptr;
};

struct SavedPictureFree
{
    void operator()(uint8_t *pu8) const noexcept { releaseSavedDisplayScreenshot(pu8); }
};
using SavedPictureBuffer = std::unique_ptr<uint8_t, SavedPictureFree>;

/** Reads the body of a wanted block: width, height and the picture. */
int readSavedPictureBlock(PSSMHANDLE pSSM, uint32_t u32Type, uint32_t cbBlock, SavedPictureBuffer &rpData,
                          uint32_t &rcbData, uint32_t &rcx, uint32_t &rcy)
{
    if (cbBlock <= kBlockHeaderSize)
        return VERR_NOT_SUPPORTED;
    if (cbBlock > kMaxBlockSize)
        return VERR_SSM_UNEXPECTED_DATA;
    uint32_t const cbData = cbBlock - kBlockHeaderSize;
    rpData.reset(static_cast<uint8_t *>(RTMemAlloc(cbData)));
    if (!rpData)
        return VERR_NO_MEMORY;
    int rc = SSMR3GetU32(pSSM, &rcx);
    if (RT_SUCCESS(rc))
        rc = SSMR3GetU32(pSSM, &rcy);
    if (RT_SUCCESS(rc))
        rc = SSMR3GetMem(pSSM, rpData.get(), cbData);
    if (RT_SUCCESS(rc) && u32Type == kSavedScreenshotThumbnail
        && (cbData % 4 != 0 || cbData < uint64_t(rcx) * rcy * 4))
        rc = VERR_SSM_UNEXPECTED_DATA;
    rcbData = cbData;
    return rc;
}

} // namespace

int readSavedDisplayScreenshot(const com::Utf8Str &strStateFilePath, uint32_t u32Type, uint8_t **ppu8Data,
                               uint32_t *pcbData, uint32_t *pu32Width, uint32_t *pu32Height)
{
    SavedStateFile file;
    uint32_t uVersion = 0;
    int rc = file.openAtUnit(strStateFilePath, kScreenshotUnit, kScreenshotInstance, &uVersion);
    PSSMHANDLE const pSSM = file.get();
    if (RT_SUCCESS(rc) && uVersion != kScreenshotVersion)
        rc = VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION;

    SavedPictureBuffer pData;
    uint32_t cbData = 0, cx = 0, cy = 0;
    uint32_t cBlocks = 0;
    if (RT_SUCCESS(rc))
        rc = SSMR3GetU32(pSSM, &cBlocks);
    for (uint32_t i = 0; i < cBlocks && RT_SUCCESS(rc); i++)
    {
        uint32_t cbBlock = 0, uType = 0;
        rc = SSMR3GetU32(pSSM, &cbBlock);
        if (RT_SUCCESS(rc))
            rc = SSMR3GetU32(pSSM, &uType);
        if (RT_FAILURE(rc))
            break;
        if (uType == u32Type)
        {
            rc = readSavedPictureBlock(pSSM, u32Type, cbBlock, pData, cbData, cx, cy);
            break;
        }
        if (cbBlock > kBlockHeaderSize)
            rc = SSMR3Skip(pSSM, cbBlock);
    }
    if (RT_FAILURE(rc))
        return rc;
    // No block of the wanted type is a success with nothing in it.
    *ppu8Data = pData.release();
    *pcbData = *ppu8Data ? cbData : 0;
    *pu32Width = *ppu8Data ? cx : 0;
    *pu32Height = *ppu8Data ? cy : 0;
    return VINF_SUCCESS;
}

void releaseSavedDisplayScreenshot(uint8_t *pu8Data)
{
    RTMemFree(pu8Data);
}

int readSavedGuestSize(const com::Utf8Str &strStateFilePath, uint32_t u32ScreenId, uint32_t *pu32Width,
                       uint32_t *pu32Height)
{
    SavedStateFile file;
    uint32_t uVersion = 0;
    int rc = file.openAtUnit(strStateFilePath, kDisplayDataUnit, 0, &uVersion);
    if (RT_FAILURE(rc))
        return rc;
    PSSMHANDLE const pSSM = file.get();

    uint32_t cx = 0, cy = 0;
    if (uVersion == kDisplayDataVersion5 || uVersion == kDisplayDataVersion8)
    {
        uint32_t cMonitors = 0;
        rc = SSMR3GetU32(pSSM, &cMonitors);
        if (RT_SUCCESS(rc) && u32ScreenId >= cMonitors)
            rc = VERR_INVALID_PARAMETER;
        // The records before the screen's own, then the first three values of its own.
        size_t const cbRecord = uVersion == kDisplayDataVersion5 ? 5 * sizeof(uint32_t) : 8 * sizeof(uint32_t);
        if (RT_SUCCESS(rc))
            rc = SSMR3Skip(pSSM, u32ScreenId * cbRecord + 3 * sizeof(uint32_t));
        if (RT_SUCCESS(rc))
            rc = SSMR3GetU32(pSSM, &cx);
        if (RT_SUCCESS(rc))
            rc = SSMR3GetU32(pSSM, &cy);
        if (RT_FAILURE(rc))
            return rc;
    }
    *pu32Width = cx;
    *pu32Height = cy;
    return VINF_SUCCESS;
}
