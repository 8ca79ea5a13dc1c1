// The 3D output redirect: the host's 3D service hands each guest 3D window's frames to the
// glue, which shows them to the clients as images of the module's "IMAGE" interface.
#include "qrdp-internal.h"

#include <client/console.h>
#include <client/vmmdev.h>

#include "../console-log.h"

#include <glue/bstr.h>
#include <glue/com-ptr.h>

#include <hgsvc/shared-cr-opengl-svc.h>

#include <QuilAPI.h>

#include <rt/err.h>
#include <rt/utf8.h>

#include <cstring>
#include <vector>

// Shows guest 3D windows to remote clients as images of the server module. remote3DRedirect hands
// the 3D service a table of the functions here with the server as context; begin makes an
// H3DORInstance for a stream it accepts, and geometry, visibleRegion, frame and end get that
// instance back. Geometry has to come first, because it creates the image that regions and frames
// need. Frames are dropped until fCreated is set, by geometry when creation finishes at once or by
// qrdeImageNotify when it finishes later.
struct QRDP3DRedirect
{
    static QRDPImageState *image(ConsoleQRDPServer *pThis) { return pThis->mpImage; }
    static HQRDESERVER server(ConsoleQRDPServer *pThis) { return pThis->mhServer; }

    // Index 0 is the pixel format that begin accepts. The needed size is stored before the buffer
    // is checked, so a call with a null buffer still learns it although it gets
    // VERR_BUFFER_OVERFLOW.
    static int contextProperty(const void *, uint32_t index, void *pvBuffer, uint32_t cbBuffer, uint32_t *pcbOut)
    {
        if (index != 0)
            return VERR_NOT_SUPPORTED;
        uint32_t const cb = sizeof(H3DOR_FMT_RGBA_TOPDOWN);
        if (pcbOut)
            *pcbOut = cb;
        if (!pvBuffer || cbBuffer < cb)
            return VERR_BUFFER_OVERFLOW;
        std::memcpy(pvBuffer, H3DOR_FMT_RGBA_TOPDOWN, cb);
        return VINF_SUCCESS;
    }

    static int begin(const void *pvContext, void **ppvInstance, const char *pszFormat)
    {
        *ppvInstance = nullptr;
        // Another format is no error: the call succeeds with a null instance, and the functions
        // that take an instance return at once on null, so such a stream is simply not shown.
        if (!pszFormat || RTStrICmp(pszFormat, H3DOR_FMT_RGBA_TOPDOWN) != 0)
            return VINF_SUCCESS;
        auto *pInstance = new (std::nothrow) H3DORInstance;
        if (!pInstance)
            return VERR_NO_MEMORY;
        pInstance->pThis = const_cast<ConsoleQRDPServer *>(static_cast<const ConsoleQRDPServer *>(pvContext));
        *ppvInstance = pInstance;
        return VINF_SUCCESS;
    }

    static void geometry(void *pvInstance, int32_t x, int32_t y, uint32_t w, uint32_t h)
    {
        auto *pInstance = static_cast<H3DORInstance *>(pvInstance);
        // An empty window neither creates an image nor changes an existing one, which keeps its
        // last geometry.
        if (!pInstance || w == 0 || h == 0)
            return;
        QRDPImageState *pImage = image(pInstance->pThis);
        if (!pImage || !pImage->fUsable)
            return;
        QRDERECT const rect{x, y, x + int32_t(w), y + int32_t(h)};
        if (pInstance->hImage)
        {
            if (pInstance->x == x && pInstance->y == y && pInstance->w == w && pInstance->h == h)
                return;
            // A move or resize first tries to keep the handle. If the module refuses, the old
            // image is closed and a new one is made below; fCreated is cleared so that frames wait
            // for the new image.
            if (RT_SUCCESS(pImage->iface.ImageGeometrySet(pInstance->hImage, &rect)))
            {
                pInstance->x = x, pInstance->y = y, pInstance->w = w, pInstance->h = h;
                return;
            }
            pImage->iface.ImageHandleClose(std::exchange(pInstance->hImage, 0));
            pInstance->fCreated = false;
        }
        uint32_t fu32Completion = 0;
        HQRDEIMAGE hImage = 0;
        int const rc = pImage->iface.ImageHandleCreate(server(pInstance->pThis), &hImage, pInstance, 0,
                                                       QRDE_IMAGE_F_CREATE_FLAGS, &rect, QRDE_IMAGE_FMT_BITMAP_BGRA8,
                                                       nullptr, 0, &fu32Completion);
        if (RT_FAILURE(rc))
        {
            // With the handle at 0, the next geometry call skips the update branch and tries the
            // creation again.
            pInstance->hImage = 0;
            pInstance->w = pInstance->h = 0;
            return;
        }
        pInstance->hImage = hImage;
        pInstance->x = x, pInstance->y = y, pInstance->w = w, pInstance->h = h;
        // Without the async flag the image is ready on return. With it, fCreated is left for
        // qrdeImageNotify to set, which finds this instance through the user pointer passed above.
        if (!(fu32Completion & QRDE_IMAGE_F_COMPLETE_ASYNC))
            pInstance->fCreated = true;
    }

    static void visibleRegion(void *pvInstance, uint32_t cRects, const QUILCRGLRECT *paRects)
    {
        auto *pInstance = static_cast<H3DORInstance *>(pvInstance);
        QRDPImageState *pImage = pInstance ? image(pInstance->pThis) : nullptr;
        if (!pImage || !pInstance->hImage)
            return;
        // No list means the whole window is visible. The rectangle starts at 0,0 and not at the
        // window's x,y.
        if (cRects == 0 || !paRects)
        {
            QRDERECT const rect{0, 0, int32_t(pInstance->w), int32_t(pInstance->h)};
            pImage->iface.ImageRegionSet(pInstance->hImage, 1, &rect);
            return;
        }
        std::vector<QRDERECT> rects(cRects);
        for (uint32_t i = 0; i < cRects; ++i)
            rects[i] = QRDERECT{paRects[i].xLeft, paRects[i].yTop, paRects[i].xRight, paRects[i].yBottom};
        pImage->iface.ImageRegionSet(pInstance->hImage, cRects, rects.data());
    }

    static void frame(void *pvInstance, void *pvData, uint32_t cbData)
    {
        auto *pInstance = static_cast<H3DORInstance *>(pvInstance);
        QRDPImageState *pImage = pInstance ? image(pInstance->pThis) : nullptr;
        if (!pImage || !pInstance->hImage || !pInstance->fCreated)
            return;
        // Rows are four bytes a pixel without padding. The size_t arithmetic matters on a 64-bit
        // host: 65536 by 16384 pixels need 4 GiB, which would wrap to 0 in 32 bits and let a short
        // buffer pass the check.
        size_t const cbLine = size_t(pInstance->w) * 4;
        if (!pvData || size_t(cbData) < cbLine * pInstance->h)
            return; // a frame shorter than the geometry would be read past its end
        QRDEIMAGEBITMAP bitmap;
        bitmap.cWidth = pInstance->w;
        bitmap.cHeight = pInstance->h;
        bitmap.pvData = pvData;
        bitmap.cbData = cbData;
        bitmap.pvScanLine0 = static_cast<uint8_t *>(pvData) + cbLine * (pInstance->h - 1);
        bitmap.iScanDelta = -int32_t(cbLine);
        pImage->iface.ImageUpdate(pInstance->hImage, pInstance->x, pInstance->y, pInstance->w, pInstance->h, &bitmap,
                                  sizeof(bitmap));
    }

    static void end(void *pvInstance)
    {
        auto *pInstance = static_cast<H3DORInstance *>(pvInstance);
        if (!pInstance)
            return;
        QRDPImageState *pImage = image(pInstance->pThis);
        // The image holds this instance as its user pointer and qrdeImageNotify writes through it,
        // so the handle is closed before the memory goes.
        if (pImage && pInstance->hImage)
            pImage->iface.ImageHandleClose(pInstance->hImage);
        delete pInstance;
    }
};

H3DOutputRedirect qrdp3DOutputRedirect(ConsoleQRDPServer *pThis) noexcept
{
    return H3DOutputRedirect{pThis,
                             QRDP3DRedirect::begin,
                             QRDP3DRedirect::geometry,
                             QRDP3DRedirect::visibleRegion,
                             QRDP3DRedirect::frame,
                             QRDP3DRedirect::end,
                             QRDP3DRedirect::contextProperty};
}

int qrdeImageNotify(void *, void *pvUser, HQRDEIMAGE, uint32_t u32Id, void *pvData, uint32_t cbData)
{
    if (u32Id != QRDE_IMAGE_NOTIFY_HANDLE_CREATE)
        return VINF_SUCCESS;
    if (cbData != sizeof(uint32_t) || !pvData)
        return VERR_INVALID_PARAMETER;
    uint32_t u32Created = 0;
    std::memcpy(&u32Created, pvData, sizeof(u32Created));
    // A zero value leaves fCreated as it was, so frame goes on dropping the stream's pictures.
    if (u32Created)
        if (auto *pInstance = static_cast<H3DORInstance *>(pvUser))
            pInstance->fCreated = true;
    return VINF_SUCCESS;
}

// Needs a usable image interface, since geometry could create nothing without one. The redirect is
// off unless the machine turns it on.
void ConsoleQRDPServer::remote3DRedirect()
{
    if (!mpImage || !mpImage->fUsable || !mConsole)
        return;
    std::string strEnabled;
    if (IMachine *pMachine = mConsole->machine())
    {
        ComPtr<IQRDEServer> pServer;
        com::Bstr bstrValue;
        if (SUCCEEDED(pMachine->get_QRDEServer(pServer.asOutParam())) && pServer
            && SUCCEEDED(pServer->GetQRDEProperty(com::Bstr("H3DRedirect/Enabled").raw(), bstrValue.asOutParam())))
            strEnabled = com::Utf8Str(bstrValue).c_str();
    }
    // A missing server object or a failed query leaves the string empty, which counts as off.
    // "TRUE" and "1" turn the redirect on; "yes" does not.
    if (RTStrICmp(strEnabled.c_str(), "true") != 0 && strEnabled != "1")
        return;
    VMMDev *pVMMDev = mConsole->getVMMDev();
    if (!pVMMDev)
        return;
    // The service keeps a copy of the table.
    H3DOutputRedirect outputRedirect = qrdp3DOutputRedirect(this);
    HGCMServiceParameter parm{};
    parm.type = QUIL_HGCM_SVC_PARM_PTR;
    parm.u.pointer.addr = &outputRedirect;
    parm.u.pointer.size = sizeof(outputRedirect);
    int const rc = pVMMDev->hgcmHostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_SET_OUTPUT_REDIRECT, 1, &parm);
    if (RT_SUCCESS(rc))
        quilcLogRel("QRDE: Enabled 3D redirect.\n");
}
