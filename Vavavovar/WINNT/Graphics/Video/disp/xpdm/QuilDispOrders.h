// Remote-display drawing orders: each hooked call turned into orders appended to its ring
// record, or, where that cannot be done, the changed pixels themselves.
#pragma once

#include "QuilDisp.h"

/** The clip of one call: the destination, that cut to the screen and the clip's bounds, and one
 *  batch of the clip's rectangles (0: no clip, or too complex). */
struct DispClip
{
    RECTL rcDst;
    RECTL rcClipped;
    ULONG c;
    RECTL arc[64];
};

enum class DispClipResult
{
    Empty,
    TooComplex,
    Ready,
};

/** The source point, when given, chooses the direction the rectangles come in. */
DispClipResult quilDispPrepareClip(const DispPdev *pDev, const RECTL &rc, CLIPOBJ *pco, const POINTL *pptSrc,
                                   DispClip *pClip) noexcept;
/** The changed pixels of a rectangle cut to the screen (nothing when that is empty). */
void quilDispOrdersDirty(DispPdev *pDev, const RECTL &rc) noexcept;

void quilDispOrdersLineTo(DispPdev *pDev, CLIPOBJ *pco, BRUSHOBJ *pbo, LONG x1, LONG y1, LONG x2, LONG y2,
                          const RECTL &rcBounds, MIX mix) noexcept;
void quilDispOrdersStrokePath(DispPdev *pDev, PATHOBJ *ppo, CLIPOBJ *pco, BRUSHOBJ *pbo, LINEATTRS *plineattrs,
                              const RECTL &rcBounds, MIX mix) noexcept;
void quilDispOrdersTextOut(DispPdev *pDev, STROBJ *pstro, FONTOBJ *pfo, CLIPOBJ *pco, RECTL *prclExtra,
                           RECTL *prclOpaque, BRUSHOBJ *pboFore, BRUSHOBJ *pboOpaque) noexcept;
void quilDispOrdersBitBlt(DispPdev *pDev, SURFOBJ *psoSrc, CLIPOBJ *pco, const RECTL &rcTrg, const POINTL *pptlSrc,
                          BRUSHOBJ *pbo, const POINTL *pptlBrush, ROP4 rop4) noexcept;
/** A save (the new identifier) or a restore (with the restored area's pixels). */
void quilDispOrdersSaveScreen(DispPdev *pDev, const RECTL &rc, ULONG_PTR ident, bool fRestore) noexcept;
