// What the machine's saved state shows of its screens: the saved size of each screen, and the
// thumbnail and the PNG screenshot of the first one. A snapshot's machine object answers with
// its snapshot's saved state. The path is taken under the read lock; the file is opened, read
// and closed without it, on every call.
#include "machine-data.h"

#include <server/machine/saved-display.h>

#include <main/auto-caller.h>
#include <main/display-png.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/err.h>
#include <rt/mem.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>

/** A picture read from the saved state, released with the reader's release. */
struct Machine::SavedPicture
{
    SavedPicture() = default;
    ~SavedPicture() { releaseSavedDisplayScreenshot(pu8Data); }
    SavedPicture(const SavedPicture &) = delete;
    SavedPicture &operator=(const SavedPicture &) = delete;

    uint8_t *pu8Data = nullptr;
    uint32_t cbData = 0;
    uint32_t cx = 0;
    uint32_t cy = 0;
};

namespace {

/** The shared argument check over several outputs in turn: the first null one fails. */
HRESULT savedPictureOutputsCheck(QuillstoneBase *pObj,
                                 std::initializer_list<std::pair<const void *, const char *>> outputs)
{
    for (auto const &[pvOut, pszName] : outputs)
    {
        HRESULT const hrc = pObj->argumentNotNullCheck(pvOut, pszName);
        if (FAILED(hrc))
            return hrc;
    }
    return S_OK;
}

} // namespace

com::Utf8Str Machine::savedStateFileForReading()
{
    util::AutoReadLock alock(this);
    return mSSData->strStateFilePath;
}

HRESULT Machine::QuerySavedGuestSize(ULONG aScreenId, ULONG *aWidth, ULONG *aHeight)
{
    HRESULT const hrc = savedPictureOutputsCheck(this, {{aWidth, "puWidth"}, {aHeight, "puHeight"}});
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    // Any screen is asked for: the file tells how many it saved.
    uint32_t cx = 0, cy = 0;
    int const vrc = readSavedGuestSize(savedStateFileForReading(), aScreenId, &cx, &cy);
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_RUNTIME_ERROR, "Saved guest size is not available (%Rrc)", vrc);
    *aWidth = cx;
    *aHeight = cy;
    return S_OK;
}

HRESULT Machine::readSavedPicture(ULONG aScreenId, uint32_t uType, const char *pszError, SavedPicture &rPicture)
{
    if (aScreenId != 0)
        return E_NOTIMPL; // only the first screen has saved pictures
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    int const vrc = readSavedDisplayScreenshot(savedStateFileForReading(), uType, &rPicture.pu8Data,
                                               &rPicture.cbData, &rPicture.cx, &rPicture.cy);
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_RUNTIME_ERROR, pszError, vrc);
    return S_OK;
}

HRESULT Machine::querySavedPictureSize(ULONG aScreenId, uint32_t uType, ULONG *aSize, ULONG *aWidth, ULONG *aHeight)
{
    HRESULT hrc = savedPictureOutputsCheck(this, {{aSize, "aSize"}, {aWidth, "aWidth"}, {aHeight, "aHeight"}});
    SavedPicture picture;
    if (SUCCEEDED(hrc))
        hrc = readSavedPicture(aScreenId, uType, "Saved screenshot data is not available (%Rrc)", picture);
    if (FAILED(hrc))
        return hrc;
    *aSize = picture.cbData;
    *aWidth = picture.cx;
    *aHeight = picture.cy;
    return S_OK;
}

HRESULT Machine::readSavedPictureForArray(ULONG aScreenId, uint32_t uType, ULONG *aWidth, ULONG *aHeight,
                                          SAFEARRAY **aData, SavedPicture &rPicture)
{
    HRESULT hrc = savedPictureOutputsCheck(this, {{aWidth, "aWidth"}, {aHeight, "aHeight"}});
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aData, "aData");
    // The screenshot's failure names the thumbnail, the thumbnail's the screenshot: clients
    // match the texts as they stand.
    if (SUCCEEDED(hrc))
        hrc = readSavedPicture(aScreenId, uType,
                               uType == kSavedScreenshotPNG ? "Saved screenshot thumbnail data is not available (%Rrc)"
                                                            : "Saved screenshot data is not available (%Rrc)",
                               rPicture);
    if (FAILED(hrc))
        return hrc;
    *aWidth = rPicture.cx;
    *aHeight = rPicture.cy;
    return S_OK;
}

HRESULT Machine::QuerySavedThumbnailSize(ULONG aScreenId, ULONG *aSize, ULONG *aWidth, ULONG *aHeight)
{
    return querySavedPictureSize(aScreenId, kSavedScreenshotThumbnail, aSize, aWidth, aHeight);
}

HRESULT Machine::QuerySavedScreenshotPNGSize(ULONG aScreenId, ULONG *aSize, ULONG *aWidth, ULONG *aHeight)
{
    return querySavedPictureSize(aScreenId, kSavedScreenshotPNG, aSize, aWidth, aHeight);
}

HRESULT Machine::ReadSavedThumbnailToArray(ULONG aScreenId, BOOL aBGR, ULONG *aWidth, ULONG *aHeight,
                                           SAFEARRAY **aData)
{
    SavedPicture picture;
    HRESULT const hrc = readSavedPictureForArray(aScreenId, kSavedScreenshotThumbnail, aWidth, aHeight, aData, picture);
    if (FAILED(hrc))
        return hrc;
    // Stored blue, green, red and an unused byte; handed out opaque, in the order asked for.
    com::SafeArray<BYTE> data;
    if (!data.resize(picture.cbData))
        return E_OUTOFMEMORY;
    const uint8_t *pu8Src = picture.pu8Data;
    BYTE *pbDst = data.raw();
    for (uint32_t i = 0; i + 4 <= picture.cbData; i += 4, pu8Src += 4, pbDst += 4)
    {
        pbDst[0] = aBGR ? pu8Src[0] : pu8Src[2];
        pbDst[1] = pu8Src[1];
        pbDst[2] = aBGR ? pu8Src[2] : pu8Src[0];
        pbDst[3] = 0xFF;
    }
    data.detachTo(aData);
    return S_OK;
}

HRESULT Machine::ReadSavedThumbnailPNGToArray(ULONG aScreenId, ULONG *aWidth, ULONG *aHeight, SAFEARRAY **aData)
{
    SavedPicture picture;
    HRESULT const hrc = readSavedPictureForArray(aScreenId, kSavedScreenshotThumbnail, aWidth, aHeight, aData, picture);
    if (FAILED(hrc))
        return hrc;
    // A thumbnail that cannot be encoded gives an empty array, and still S_OK.
    com::SafeArray<BYTE> data(size_t(0));
    uint8_t *pu8PNG = nullptr;
    uint32_t cbPNG = 0, cxPNG = 0, cyPNG = 0;
    if (picture.pu8Data
        && RT_SUCCESS(DisplayMakePNG(picture.pu8Data, picture.cx, picture.cy, &pu8PNG, &cbPNG, &cxPNG, &cyPNG, false)))
    {
        std::unique_ptr<uint8_t, decltype(&RTMemFree)> const pPNG(pu8PNG, RTMemFree);
        if (!data.resize(cbPNG))
            return E_OUTOFMEMORY;
        std::memcpy(data.raw(), pPNG.get(), cbPNG);
    }
    data.detachTo(aData);
    return S_OK;
}

HRESULT Machine::ReadSavedScreenshotPNGToArray(ULONG aScreenId, ULONG *aWidth, ULONG *aHeight, SAFEARRAY **aData)
{
    SavedPicture picture;
    HRESULT const hrc = readSavedPictureForArray(aScreenId, kSavedScreenshotPNG, aWidth, aHeight, aData, picture);
    if (FAILED(hrc))
        return hrc;
    com::SafeArray<BYTE> data;
    if (!data.resize(picture.cbData))
        return E_OUTOFMEMORY;
    if (picture.cbData)
        std::memcpy(data.raw(), picture.pu8Data, picture.cbData);
    data.detachTo(aData);
    return S_OK;
}
