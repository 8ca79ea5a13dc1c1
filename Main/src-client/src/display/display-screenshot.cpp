// Screenshots of a running machine's screens: into the caller's buffer, as RGBA bytes or as a
// PNG file image. The picture is taken on an emulation thread while this thread holds no
// display lock; a busy device is asked again up to five times.
#include "display-internal.h"

#include <client/console.h>
#include <client/vm-users.h>

#include <main/auto-caller.h>
#include <main/display-png.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <vmm/vmreq.h>

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/thread.h>

#include <cstring>
#include <memory>
#include <new>

// Turns a screenshot request into a capture on an emulation thread and a copy in the caller's size
// and format. The public methods check their arguments and reach takeScreenShotWorker through
// takeScreenShotCommon; the worker queues emtCapture, which casts the integer arguments back and
// enters captureEMT. The two array methods share takeScreenShotToBuffer and differ only in how
// they convert the 32-bit pixels afterwards. The captured picture is a separate buffer whose owner
// depends on the screen, so the worker releases it in two different ways.
int Display::emtCapture(uintptr_t uDisplay, uintptr_t uScreenId, uintptr_t ppu8Data, uintptr_t pcbData, uintptr_t pcx,
                        uintptr_t pcy)
{
    return reinterpret_cast<Display *>(uDisplay)->captureEMT(unsigned(uScreenId), reinterpret_cast<uint8_t **>(ppu8Data),
                                                             reinterpret_cast<size_t *>(pcbData),
                                                             reinterpret_cast<uint32_t *>(pcx),
                                                             reinterpret_cast<uint32_t *>(pcy));
}

// Success with *ppu8Data still null means that the screen has no picture. For screens other than 0
// the buffer comes from new[] and passes to the caller.
int Display::captureEMT(unsigned uScreenId, uint8_t **ppu8Data, size_t *pcbData, uint32_t *pcx, uint32_t *pcy)
{
    // Held for the whole capture, which keeps drawToScreenEMT and invalidateAndUpdateEMT out, as
    // both take it first. The object lock covers only the reading of the port.
    std::lock_guard<std::recursive_mutex> guard(mQLVALock);
    PDMIDISPLAYPORT *pPort = nullptr;
    {
        util::AutoWriteLock alock(this);
        pPort = mpDrv ? mpDrv->pUpPort : nullptr;
    }
    if (!pPort)
        return VERR_INVALID_STATE;
    // The device supplies this buffer, so it must go back through pfnFreeScreenshot, not delete[].
    if (uScreenId == 0)
        return pPort->pfnTakeScreenshot(pPort, ppu8Data, pcbData, pcx, pcy);
    if (uScreenId >= mcMonitors)
        return VERR_INVALID_PARAMETER;

    DISPLAYFBINFO const &rFb = maFramebuffers[uScreenId];
    uint32_t const w = rFb.w, h = rFb.h;
    if (w == 0 || h == 0 || !rFb.pu8FramebufferVRAM)
        return VINF_SUCCESS; // nothing to show, and no picture
    // The first factor is widened so that the product is formed in size_t; 1024x768 needs 3145728
    // bytes.
    size_t const cb = size_t(w) * h * 4;
    auto *pu8 = new (std::nothrow) uint8_t[cb];
    if (!pu8)
        return VERR_NO_MEMORY;
    // Converts from the guest's depth and line length to 32 bits per pixel with lines of exactly w
    // * 4 bytes, the layout the worker expects.
    int const vrc = pPort->pfnCopyRect(pPort, w, h, rFb.pu8FramebufferVRAM, 0, 0, w, h, rFb.u32LineSize,
                                       rFb.u16BitsPerPixel, pu8, 0, 0, w, h, w * 4, 32);
    if (RT_FAILURE(vrc))
    {
        // The out parameters are set only after a successful copy, so the worker never sees the
        // pointer freed here.
        delete[] pu8;
        return vrc;
    }
    *ppu8Data = pu8;
    *pcbData = cb;
    *pcx = w;
    *pcy = h;
    return VINF_SUCCESS;
}

// pu8Dst must have room for w * h * 4 bytes.
int Display::takeScreenShotWorker(VM *pVM, unsigned uScreenId, uint8_t *pu8Dst, uint32_t w, uint32_t h)
{
    uint8_t *pu8Data = nullptr;
    size_t cbData = 0;
    uint32_t cx = 0, cy = 0;
    int vrc = VERR_TRY_AGAIN;
    // Only VERR_TRY_AGAIN leads to another round; other results end the loop at once. Five busy
    // answers cost about 50 ms of sleep and leave VERR_TRY_AGAIN for takeScreenShotCommon to
    // translate.
    for (unsigned cTries = 0; cTries < 5; cTries++)
    {
        // The addresses of locals are passed along, which works because this thread waits here
        // until the request has been carried out.
        vrc = VMR3ReqCallWait(pVM, DISPLAY_ANY_CPU, reinterpret_cast<PFNRT>(emtCapture), 6,
                              reinterpret_cast<uintptr_t>(this), uintptr_t(uScreenId),
                              reinterpret_cast<uintptr_t>(&pu8Data), reinterpret_cast<uintptr_t>(&cbData),
                              reinterpret_cast<uintptr_t>(&cx), reinterpret_cast<uintptr_t>(&cy));
        if (vrc != VERR_TRY_AGAIN)
            break;
        RTThreadSleep(10);
    }
    if (RT_FAILURE(vrc) || !pu8Data)
        return vrc;

    if (cbData >= size_t(cx) * cy * 4)
    {
        // Equal sizes need no scaling because both sides have lines without padding.
        if (cx == w && cy == h)
            std::memcpy(pu8Dst, pu8Data, size_t(w) * h * 4);
        else
            DisplayScaleBitmap(pu8Dst, w, h, pu8Data, size_t(cx) * 4, cx, cy);
    }
    // Must mirror captureEMT: the device frees what it allocated for screen 0, and the other
    // screens' buffers came from new[]. The port is read again under the lock but called without
    // it.
    if (uScreenId == 0)
    {
        PDMIDISPLAYPORT *pPort = nullptr;
        {
            util::AutoReadLock alock(this);
            pPort = mpDrv ? mpDrv->pUpPort : nullptr;
        }
        if (pPort)
            pPort->pfnFreeScreenshot(pPort, pu8Data);
    }
    else
        delete[] pu8Data;
    return vrc;
}

/** The checks the three methods share: E_INVALIDARG with the condition's text. */
static HRESULT displayCheckScreenshotSize(QuillstoneBase *pThis, ULONG aWidth, ULONG aHeight)
{
    // The first failing check decides the error. Limiting both sides to 32767 keeps the largest
    // buffer at 4294705156 bytes, which still fits in 32 unsigned bits.
    HRESULT hrc = pThis->argumentConditionCheck(aWidth != 0, "width", "width != 0");
    if (SUCCEEDED(hrc))
        hrc = pThis->argumentConditionCheck(aWidth <= 32767, "width", "width <= 32767");
    if (SUCCEEDED(hrc))
        hrc = pThis->argumentConditionCheck(aHeight != 0, "height", "height != 0");
    if (SUCCEEDED(hrc))
        hrc = pThis->argumentConditionCheck(aHeight <= 32767, "height", "height <= 32767");
    return hrc;
}

HRESULT Display::takeScreenShotCommon(ULONG aScreenId, uint8_t *pu8Dst, ULONG aWidth, ULONG aHeight, bool fArray)
{
    // Lives until this method returns, so the VM stays held throughout the capture and its
    // retries.
    std::optional<SafeVMPointer> ptrVM;
    if (HRESULT const hrc = enterVM(ptrVM); FAILED(hrc))
        return hrc;
    int const vrc = takeScreenShotWorker(ptrVM->vm(), aScreenId, pu8Dst, aWidth, aHeight);
    if (RT_SUCCESS(vrc))
        return S_OK;
    if (vrc == VERR_NOT_IMPLEMENTED)
        return setError(E_NOTIMPL, "This feature is not implemented");
    // A device that stayed busy gives E_UNEXPECTED to TakeScreenShot, while the array methods fall
    // through to the runtime error below.
    if (vrc == VERR_TRY_AGAIN && !fArray)
        return setError(E_UNEXPECTED, "This feature is not available at this time");
    return setError(QUIL_E_RUNTIME_ERROR, "Could not take a screenshot (%Rrc)", vrc);
}

HRESULT Display::TakeScreenShot(ULONG aScreenId, BYTE *aAddress, ULONG aWidth, ULONG aHeight)
{
    HRESULT hrc = argumentNotNullCheck(aAddress, "address");
    if (SUCCEEDED(hrc))
        hrc = displayCheckScreenshotSize(this, aWidth, aHeight);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    return takeScreenShotCommon(aScreenId, aAddress, aWidth, aHeight, false);
}

// aScreenData is only checked here; the callers fill it after converting the pixels. The
// AutoCaller ends on return, and from then on they work on local buffers alone.
HRESULT Display::takeScreenShotToBuffer(ULONG aScreenId, ULONG aWidth, ULONG aHeight, SAFEARRAY **aScreenData,
                                       std::unique_ptr<uint8_t[]> &rpu8Data)
{
    HRESULT hrc = displayCheckScreenshotSize(this, aWidth, aHeight);
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aScreenData, "aScreenData");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    rpu8Data.reset(new (std::nothrow) uint8_t[size_t(aWidth) * aHeight * 4]);
    if (!rpu8Data)
        return E_OUTOFMEMORY;
    return takeScreenShotCommon(aScreenId, rpu8Data.get(), aWidth, aHeight, true);
}

HRESULT Display::TakeScreenShotToArray(ULONG aScreenId, ULONG aWidth, ULONG aHeight, SAFEARRAY **aScreenData)
{
    std::unique_ptr<uint8_t[]> pu8Data;
    HRESULT const hrc = takeScreenShotToBuffer(aScreenId, aWidth, aHeight, aScreenData, pu8Data);
    if (FAILED(hrc))
        return hrc;
    size_t const cbData = size_t(aWidth) * aHeight * 4;
    com::SafeArray<BYTE> screenData(cbData);
    // An array of the wrong size means that its allocation failed, and it must be caught before
    // the loop writes through the raw pointer.
    if (screenData.size() != cbData)
        return E_OUTOFMEMORY;
    // Blue, green, red, x becomes red, green, blue, opaque.
    uint8_t *pu8Out = screenData.raw();
    // The bytes 10 20 30 00 become 30 20 10 ff; the fourth source byte is ignored.
    for (size_t off = 0; off < cbData; off += 4)
    {
        pu8Out[off + 0] = pu8Data[off + 2];
        pu8Out[off + 1] = pu8Data[off + 1];
        pu8Out[off + 2] = pu8Data[off + 0];
        pu8Out[off + 3] = 0xff;
    }
    // Passes ownership to the caller; until then an early return would free the array with the
    // local object.
    screenData.detachTo(aScreenData);
    return S_OK;
}

HRESULT Display::TakeScreenShotPNGToArray(ULONG aScreenId, ULONG aWidth, ULONG aHeight, SAFEARRAY **aScreenData)
{
    std::unique_ptr<uint8_t[]> pu8Data;
    HRESULT const hrc = takeScreenShotToBuffer(aScreenId, aWidth, aHeight, aScreenData, pu8Data);
    if (FAILED(hrc))
        return hrc;
    uint8_t *pu8PNG = nullptr;
    uint32_t cbPNG = 0, cxPNG = 0, cyPNG = 0;
    int const vrc = DisplayMakePNG(pu8Data.get(), aWidth, aHeight, &pu8PNG, &cbPNG, &cxPNG, &cyPNG, false);
    // An encoding that failed gives an empty array.
    com::SafeArray<BYTE> screenData(RT_SUCCESS(vrc) ? cbPNG : 0);
    if (RT_SUCCESS(vrc) && cbPNG)
    {
        // The encoder's output is not owned by a smart pointer, so this early return has to free
        // it by hand.
        if (screenData.size() != cbPNG)
        {
            RTMemFree(pu8PNG);
            return E_OUTOFMEMORY;
        }
        std::memcpy(screenData.raw(), pu8PNG, cbPNG);
    }
    RTMemFree(pu8PNG);
    screenData.detachTo(aScreenData);
    return S_OK;
}
