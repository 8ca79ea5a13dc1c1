// The acceleration ring's writers: the display driver's reference writer, which reports what it
// draws record by record, and the display-driver-model miniport's writer, one ring per video
// source, which reports the rectangles its presents update. Both write the same ring format
// (QuilDev/QLVA.h) and announce and withdraw the ring with channel messages.
#pragma once

#include <QuilDev/QLVA.h>

#include <cstdint>

struct HGSMIGuestContext;
struct QuilHGSMICommon;

struct QLVABufferContext
{
    uint32_t offVRAMBuffer;   ///< the ring's video memory offset
    uint32_t cbBuffer;        ///< the ring's size
    bool fHwBufferOverflow;   ///< a record could not be written whole; later writes fail
    uint32_t *pRecord;        ///< the current record's slot; null outside an update
    QLVABuffer *pQLVA;        ///< the ring's mapping; null while disabled
};

// The reference writer.
void QuilQLVASetupBufferContext(QLVABufferContext *pCtx, uint32_t offVRAMBuffer, uint32_t cbBuffer) noexcept;
bool QuilQLVAEnable(QLVABufferContext *pCtx, HGSMIGuestContext *pHGSMICtx, QLVABuffer *pQLVA,
                    int32_t cScreen) noexcept;
void QuilQLVADisable(QLVABufferContext *pCtx, HGSMIGuestContext *pHGSMICtx, int32_t cScreen) noexcept;
bool QuilQLVABufferBeginUpdate(QLVABufferContext *pCtx, HGSMIGuestContext *pHGSMICtx) noexcept;
void QuilQLVABufferEndUpdate(QLVABufferContext *pCtx) noexcept;
bool QuilQLVAWrite(QLVABufferContext *pCtx, HGSMIGuestContext *pHGSMICtx, const void *pv, uint32_t cb) noexcept;
bool QuilQLVAOrderSupported(QLVABufferContext *pCtx, unsigned code) noexcept;

/** One video source's ring in the display-driver-model miniport. */
struct QuilQLVASource
{
    QLVABufferContext Ctx;
    uint32_t idScreen;          ///< the screen index its messages carry
    int32_t xOrigin, yOrigin;   ///< the source's place on the desktop, added to every rectangle
};

/** A dirty rectangle: left, top, right, bottom. */
struct QuilQLVARect
{
    int32_t left, top, right, bottom;
};

// The display-driver-model writer; the adapter's channel record stands for the device extension.
int quilQLVACreate(QuilHGSMICommon *pCommon, QuilQLVASource *pSrc, uint32_t offBuffer, uint32_t cbBuffer,
                   uint32_t idScreen) noexcept;
int quilQLVADestroy(QuilHGSMICommon *pCommon, QuilQLVASource *pSrc) noexcept;
int quilQLVAInformHost(QuilHGSMICommon *pCommon, QuilQLVASource *pSrc, bool fEnable) noexcept;
int quilQLVAEnable(QuilHGSMICommon *pCommon, QuilQLVASource *pSrc) noexcept;
int quilQLVADisable(QuilHGSMICommon *pCommon, QuilQLVASource *pSrc) noexcept;
void quilHwBufferFlush(QuilHGSMICommon *pCommon) noexcept;
bool quilHwBufferBeginUpdate(QuilHGSMICommon *pCommon, QuilQLVASource *pSrc) noexcept;
void quilHwBufferEndUpdate(QuilHGSMICommon *pCommon, QuilQLVASource *pSrc) noexcept;
int quilHwBufferWrite(QuilHGSMICommon *pCommon, QuilQLVASource *pSrc, const void *pv, uint32_t cb) noexcept;
int quilQLVAReportDirtyRect(QuilHGSMICommon *pCommon, QuilQLVASource *pSrc, const QuilQLVARect *pRect) noexcept;
