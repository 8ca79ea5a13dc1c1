// The integration-device queries both video miniports make: absolute pointer wish, whether a
// mode is supported (per display, falling back to the older single-display request), the host's
// display-change request, the height reduction, and the platform generation.
#include <quilvideo/QuilVideoHostQuery.h>

#include <qugl/QuglReq.h>

#include <QuilDev/RequestHeader.h>
#include <QuilDev/Requests.h>

#include <nt/rtl.h>

#include <rt/err.h>

namespace {

// Asks the host questions by allocating a request, having it answered in place and freeing it.
// Callers get a fallback value or false in place of an error code. The shared allocator returns
// null on failure, and its cast requires each request type to begin with the common header. The
// platform generation is the exception: it comes from the kernel's version and is cached in two
// globals.
template <typename T>
T *allocRequest(uint32_t uType)
{
    VMMDevReqHeader *pHdr = nullptr;
    if (RT_FAILURE(QuglGRAlloc(&pHdr, sizeof(T), uType)))
        return nullptr;
    return reinterpret_cast<T *>(pHdr);
}

uint32_t g_uGeneration = 0;
// A flag of its own, because 0 is also a valid cached answer, for a version the chain below does
// not list.
bool g_fGenerationKnown = false;

} // namespace

bool quilVideoHostWantsAbsolute(int32_t *px, int32_t *py) noexcept
{
    auto *pReq = allocRequest<VMMDevReqMouseStatus>(VMMREQ_MOUSE_STATUS_QUERY);
    if (!pReq)
        return false;
    bool fAbs = false;
    if (RT_SUCCESS(QuglGRPerform(&pReq->header)))
    {
        fAbs = (pReq->fMouseFeatures & 0x2) != 0;
        // The position is stored whenever the request succeeds, even if the result is false; on
        // failure both outputs stay untouched.
        if (px)
            *px = pReq->xPointer;
        if (py)
            *py = pReq->yPointer;
    }
    QuglGRFree(&pReq->header);
    return fAbs;
}

bool quilVideoHostIsModeSupported(uint32_t iDisplay, uint32_t cx, uint32_t cy, uint32_t cBits) noexcept
{
    auto *pReq = allocRequest<VMMDevReqVideoModeCheckDisplay>(VMMREQ_VIDEO_MODE_CHECK_DISPLAY);
    // With no memory for the question the mode counts as supported, whereas a host that fails both
    // requests makes it unsupported.
    if (!pReq)
        return true;
    pReq->iDisplay = iDisplay;
    pReq->cx = cx;
    pReq->cy = cy;
    pReq->cBits = cBits;
    bool fSupported;
    if (RT_SUCCESS(QuglGRPerform(&pReq->header)))
        fSupported = pReq->fSupported != 0;
    else
    {
        // A host without the per-display request: the same buffer as the older request.
        auto *pOld = reinterpret_cast<VMMDevReqVideoModeCheck *>(pReq);
        // The header is rewritten by hand because the buffer is reused, not allocated again; the
        // older request must not be larger than the newer one. The fields are set anew for the
        // other layout, and fSupported is cleared so that bytes left from the first request cannot
        // pass for a yes.
        pOld->header.size = sizeof(VMMDevReqVideoModeCheck);
        pOld->header.version = 0x10001;
        pOld->header.requestType = VMMREQ_VIDEO_MODE_CHECK;
        pOld->header.rc = -1;
        pOld->cx = cx;
        pOld->cy = cy;
        pOld->cBits = cBits;
        pOld->fSupported = 0;
        fSupported = RT_SUCCESS(QuglGRPerform(&pOld->header)) && pOld->fSupported != 0;
    }
    // pOld is only another view of this buffer, so a single free covers both requests.
    QuglGRFree(&pReq->header);
    return fSupported;
}

bool quilVideoHostDisplayChangeRequest(uint32_t *pcx, uint32_t *pcy, uint32_t *pcBits, uint32_t *piDisplay) noexcept
{
    auto *pReq = allocRequest<VMMDevReqDisplayChange>(VMMREQ_DISPLAY_CHANGE_QUERY);
    if (!pReq)
        return false;
    pReq->uEventAck = 0;
    bool const fOk = RT_SUCCESS(QuglGRPerform(&pReq->header));
    // The outputs are written only on success and are not tested for null, so all four pointers
    // are required.
    if (fOk)
    {
        *pcx = pReq->cx;
        *pcy = pReq->cy;
        *pcBits = pReq->cBits;
        *piDisplay = pReq->iDisplay;
    }
    QuglGRFree(&pReq->header);
    return fOk;
}

uint32_t quilVideoHostHeightReduction() noexcept
{
    auto *pReq = allocRequest<VMMDevReqHeightReduction>(VMMREQ_HEIGHT_REDUCTION_QUERY);
    if (!pReq)
        return 0;
    uint32_t const cy = RT_SUCCESS(QuglGRPerform(&pReq->header)) ? pReq->cyReduction : 0;
    QuglGRFree(&pReq->header);
    return cy;
}

uint32_t quilVideoPlatformGeneration() noexcept
{
    if (g_fGenerationKnown)
        return g_uGeneration;
    ULONG uMajor = 0, uMinor = 0, uBuild = 0;
    PsGetVersion(&uMajor, &uMinor, &uBuild, nullptr);
    // Version 5.1 gives 3 and 6.1 gives 5. A version outside the chain, such as 6.2 or 10.0, keeps
    // the initial 0.
    if (uMajor == 4)
        g_uGeneration = 1;
    else if (uMajor == 5)
        g_uGeneration = uMinor == 0 ? 2 : 3;
    else if (uMajor == 6 && uMinor == 0)
        g_uGeneration = 4;
    else if (uMajor == 6 && uMinor == 1)
        g_uGeneration = 5;
    g_fGenerationKnown = true;
    return g_uGeneration;
}
