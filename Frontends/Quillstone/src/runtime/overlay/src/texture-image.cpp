// QuilVHWATextureImage: a surface's textures, drawn through a display list with the program of
// its colour conversion and destination key.
#include <overlay/QuilGLCaps.h>
#include <overlay/QuilVHWAProgramCache.h>
#include <overlay/QuilVHWATextureImage.h>

#include <rt/err.h>

namespace {

/** The half rectangle of the chroma planes of a YV12 rectangle. */
QRect chromaRect(const QRect &rect)
{
    return QRect(QPoint(rect.left() / 2, rect.top() / 2), QSize(rect.width() / 2, rect.height() / 2));
}

// Turns the lower bound of the key into colour components, using the masks of the format the key's
// pixels are stored in.
void keyColor(const QuilVHWAPixelFormat &format, const QuilVHWAKeyRange &key, float &r, float &g, float &b)
{
    r = format.r.colorf(key.lower);
    g = format.g.colorf(key.lower);
    b = format.b.colorf(key.lower);
}

} // namespace

// One texture is enough for every format but YV12, which has a full-size plane followed by two
// planes of half the width, height and pitch.
QuilVHWATextureImage::QuilVHWATextureImage(const QRect &rect, const QuilVHWAPixelFormat &format,
                                           QuilVHWAProgramCache *pCache, uint32_t fFlags)
    : m_pProgramCache(pCache), m_format(format)
{
    uint32_t const cbLine = format.pitch(uint32_t(rect.width()));
    m_apTextures[0].reset(createTexture(rect, format, cbLine, fFlags));
    if (format.fourcc == QUIL_FOURCC_YV12)
    {
        QRect const half = chromaRect(rect);
        m_apTextures[1].reset(createTexture(half, format, cbLine / 2, fFlags));
        m_apTextures[2].reset(createTexture(half, format, cbLine / 2, fFlags));
        m_cTextures = 3;
    }
}

// Deleting the list calls GL, so the context must still be current here.
QuilVHWATextureImage::~QuilVHWATextureImage()
{
    deleteDisplayList();
}

uint32_t QuilVHWATextureImage::memorySize() const
{
    uint32_t cb = 0;
    for (int i = 0; i < m_cTextures; ++i)
        cb += m_apTextures[i]->memSize();
    return cb;
}

// The planes lie one after another in a single block, so each texture starts where the one before
// it ends. A null address stays null for all planes instead of becoming a small bogus pointer.
void QuilVHWATextureImage::init(uint8_t *pvMem)
{
    for (int i = 0; i < m_cTextures; ++i)
    {
        m_apTextures[i]->init(pvMem);
        if (pvMem)
            pvMem += m_apTextures[i]->memSize();
    }
}

// Only moves the pointers, with the same plane layout as init. The texture contents change at the
// next update.
void QuilVHWATextureImage::setAddress(uint8_t *pvMem)
{
    for (int i = 0; i < m_cTextures; ++i)
    {
        m_apTextures[i]->setAddress(pvMem);
        if (pvMem)
            pvMem += m_apTextures[i]->memSize();
    }
}

// The rectangle is in pixels of the full-size plane and is halved for the chroma planes. Null
// means everything and is passed on as null.
void QuilVHWATextureImage::update(const QRect *pRect)
{
    m_apTextures[0]->update(pRect);
    if (m_cTextures == 3)
    {
        QRect const half = pRect ? chromaRect(*pRect) : QRect();
        m_apTextures[1]->update(pRect ? &half : nullptr);
        m_apTextures[2]->update(pRect ? &half : nullptr);
    }
}

// Returns how many coordinate sets were used, so that the caller knows where the destination's
// sets begin. The two chroma planes have the same size and share one set, hence 2 and not 3 for
// YV12.
int QuilVHWATextureImage::multiTexCoord(unsigned uUnit, int x, int y)
{
    m_apTextures[0]->multiTexCoord(uUnit, x, y);
    if (m_cTextures == 3)
    {
        m_apTextures[1]->multiTexCoord(uUnit + 1, x / 2, y / 2);
        return 2;
    }
    return 1;
}

// This image takes the first units and the destination the ones after it: with YV12 the planes use
// units 0 to 2 and the destination starts at unit 3.
void QuilVHWATextureImage::bindTextures(QuilVHWATextureImage *pDst)
{
    const QuilGLFunctions &gl = quilGL();
    /* Without multitexturing only the first unit exists. */
    if (QuilGLCaps::record().multiTexUnits >= 2)
    {
        for (int i = 1; i < m_cTextures; ++i)
        {
            gl.glActiveTexture(GL_TEXTURE0 + unsigned(i));
            gl.glBindTexture(m_apTextures[i]->target(), m_apTextures[i]->texture());
        }
        if (pDst)
            for (int j = 0; j < pDst->m_cTextures; ++j)
            {
                gl.glActiveTexture(GL_TEXTURE0 + unsigned(m_cTextures + j));
                gl.glBindTexture(pDst->m_apTextures[j]->target(), pDst->m_apTextures[j]->texture());
            }
        // Unit 0 is made current again before its own texture is bound, and it stays current for
        // the caller.
        gl.glActiveTexture(GL_TEXTURE0);
    }
    gl.glBindTexture(m_apTextures[0]->target(), m_apTextures[0]->texture());
}

// Draws one rectangle, with pDst adding the coordinates of the pixels being covered, which a
// destination key test needs.
void QuilVHWATextureImage::drawQuad(QuilVHWATextureImage *pDst, const QRect &dstRect, const QRect &srcRect)
{
    const QuilGLFunctions &gl = quilGL();
    // QRect::right() is the last pixel inside, so the outer edge needs the 1 added: left 10 and
    // width 100 give right 109 and an edge at 110.
    QPoint const aTarget[4] = {{dstRect.left(), dstRect.top()},
                               {dstRect.left(), dstRect.bottom() + 1},
                               {dstRect.right() + 1, dstRect.bottom() + 1},
                               {dstRect.right() + 1, dstRect.top()}};
    QPoint const aSource[4] = {{srcRect.left(), srcRect.top()},
                               {srcRect.left(), srcRect.bottom() + 1},
                               {srcRect.right() + 1, srcRect.bottom() + 1},
                               {srcRect.right() + 1, srcRect.top()}};
    gl.glBegin(GL_QUADS);
    for (int i = 0; i < 4; ++i)
    {
        int const cSets = multiTexCoord(GL_TEXTURE0, aSource[i].x(), aSource[i].y());
        if (pDst)
            pDst->multiTexCoord(GL_TEXTURE0 + unsigned(cSets), aTarget[i].x(), aTarget[i].y());
        // The vertex comes last because glVertex takes the texture coordinates that are current at
        // that moment.
        gl.glVertex2i(aTarget[i].x(), aTarget[i].y());
    }
    gl.glEnd();
}

// fCovers matters only together with a key; alone it adds no bit.
uint32_t QuilVHWATextureImage::programType(QuilVHWATextureImage *, const QuilVHWAKeyRange *pDstCKey,
                                           const QuilVHWAKeyRange *pSrcCKey, bool fCovers) const
{
    uint32_t uType = 0;
    if (pDstCKey)
        uType |= QUIL_VHWA_PROGRAM_DSTCOLORKEY;
    if (pSrcCKey)
        uType |= QUIL_VHWA_PROGRAM_SRCCOLORKEY;
    if (fCovers && (pDstCKey || pSrcCKey))
        uType |= QUIL_VHWA_PROGRAM_COLORKEYNODISCARD;
    return uType;
}

// Null means that the fixed GL pipeline is enough, or that there is no cache to ask. A plain RGB
// image without keys ends with type 0 and gets null, while a fourcc format gets a conversion
// program even without keys.
QuilVHWAGlProgramVHWA *QuilVHWATextureImage::program(QuilVHWATextureImage *pDst, const QuilVHWAKeyRange *pDstCKey,
                                                     const QuilVHWAKeyRange *pSrcCKey, bool fCovers)
{
    uint32_t uType = programType(pDst, pDstCKey, pSrcCKey, fCovers);
    if (m_format.fourcc)
        uType = (uType & 0xf) | QUIL_VHWA_PROGRAM_COLORCONV;
    else
        uType &= QUIL_VHWA_PROGRAM_DSTCOLORKEY | QUIL_VHWA_PROGRAM_SRCCOLORKEY | QUIL_VHWA_PROGRAM_COLORKEYNODISCARD;
    if (!(uType & (QUIL_VHWA_PROGRAM_DSTCOLORKEY | QUIL_VHWA_PROGRAM_SRCCOLORKEY)))
        uType &= ~QUIL_VHWA_PROGRAM_COLORKEYNODISCARD;
    if (!uType || !m_pProgramCache)
        return nullptr;
    return m_pProgramCache->get(uType, m_format.fourcc, true);
}

// The program must be started, since uniforms go to the current program. The destination key is
// decoded with the destination's format because it is compared with pixels of that image, not of
// this one.
void QuilVHWATextureImage::setKeyColors(QuilVHWATextureImage *pDst, QuilVHWAGlProgramVHWA *pProgram,
                                        const QuilVHWAKeyRange *pDstCKey, const QuilVHWAKeyRange *pSrcCKey)
{
    float r, g, b;
    if (pSrcCKey)
    {
        keyColor(m_format, *pSrcCKey, r, g, b);
        pProgram->setSourceColor(r, g, b);
    }
    if (pDstCKey && pDst)
    {
        keyColor(pDst->m_format, *pDstCKey, r, g, b);
        pProgram->setDestinationColor(r, g, b);
    }
}

void QuilVHWATextureImage::setupProgram(QuilVHWATextureImage *pDst, QuilVHWAGlProgramVHWA *pProgram,
                                        const QuilVHWAKeyRange *pDstCKey, const QuilVHWAKeyRange *pSrcCKey)
{
    if (!pProgram)
        return;
    pProgram->start();
    setKeyColors(pDst, pProgram, pDstCKey, pSrcCKey);
    pProgram->stop();
}

// Records the texture bindings and the quad, with the rectangles as fixed numbers, so any change
// to them needs a new list. The program is not recorded; draw starts it around the list.
int QuilVHWATextureImage::compileDisplayList(QuilVHWATextureImage *pDst, const QRect &dstRect, const QRect &srcRect,
                                             unsigned &uList)
{
    const QuilGLFunctions &gl = quilGL();
    /* Drop errors of earlier calls (bounded: a lost context repeats its error forever). */
    for (int i = 0; i < 32 && gl.glGetError() != GL_NO_ERROR; ++i)
        ;
    uList = gl.glGenLists(1);
    if (gl.glGetError() != GL_NO_ERROR)
        return VERR_GENERAL_FAILURE;
    // Zero is not a valid list name, so one more attempt is made before giving up.
    if (!uList)
    {
        uList = gl.glGenLists(1);
        if (gl.glGetError() != GL_NO_ERROR || !uList)
            return VERR_GENERAL_FAILURE;
    }
    gl.glNewList(uList, GL_COMPILE);
    bindTextures(pDst);
    drawQuad(pDst, dstRect, srcRect);
    gl.glEndList();
    return VINF_SUCCESS;
}

// The outputs are written only on success, so a caller's values survive a failure.
int QuilVHWATextureImage::createDisplayList(QuilVHWATextureImage *pDst, const QRect &dstRect, const QRect &srcRect,
                                            const QuilVHWAKeyRange *pDstCKey, const QuilVHWAKeyRange *,
                                            bool fCovers, unsigned &uList, QuilVHWAGlProgramVHWA *&pProgram)
{
    /* A destination key needs a destination; the source key is never drawn. */
    if (!pDst)
        pDstCKey = nullptr;
    QuilVHWAGlProgramVHWA *pNewProgram = program(pDst, pDstCKey, nullptr, fCovers);
    setupProgram(pDst, pNewProgram, pDstCKey, nullptr);
    unsigned uNewList = 0;
    // The program was stopped by setupProgram before this point, so the list holds no trace of it.
    int const rc = compileDisplayList(pDst, dstRect, srcRect, uNewList);
    if (RT_FAILURE(rc))
        return rc;
    uList = uNewList;
    pProgram = pNewProgram;
    return rc;
}

void QuilVHWATextureImage::deleteDisplayList()
{
    if (m_uDisplayList)
    {
        quilGL().glDeleteLists(m_uDisplayList, 1);
        // The zero lets this be called repeatedly and tells draw to use the direct path.
        m_uDisplayList = 0;
    }
}

// Asks for the program that the new parameters would need and compares it with the current one. As
// in createDisplayList, a destination key without a destination does not count.
bool QuilVHWATextureImage::keepsProgram(QuilVHWATextureImage *pDst, const QuilVHWAKeyRange *pDstCKey, bool fCovers)
{
    return program(pDst, pDst ? pDstCKey : nullptr, nullptr, fCovers) == m_pProgram;
}

// Changes key values without recompiling, as the list does not contain them. The copies are what
// draw sends to the program later.
void QuilVHWATextureImage::setKeys(const QuilVHWAKeyRange *pDstCKey, const QuilVHWAKeyRange *pSrcCKey)
{
    setupProgram(m_pDst, m_pProgram, pDstCKey, pSrcCKey);
    m_dstCKey = pDstCKey ? std::optional(*pDstCKey) : std::nullopt;
    m_srcCKey = pSrcCKey ? std::optional(*pSrcCKey) : std::nullopt;
}

// Rebuilds the list only if the destination, a rectangle, fCovers, the presence of a key or the
// program changed. A key that merely has a new value goes through setKeys. The parameters are
// stored even on failure, so that draw can still work without a list and the next call tries
// again.
int QuilVHWATextureImage::setDisplay(QuilVHWATextureImage *pDst, const QRect &dstRect, const QRect &srcRect,
                                     const QuilVHWAKeyRange *pDstCKey, const QuilVHWAKeyRange *pSrcCKey, bool fCovers)
{
    if (m_uDisplayList && pDst == m_pDst && dstRect == m_dstRect && srcRect == m_srcRect && fCovers == m_fCovers
        && bool(pDstCKey) == m_dstCKey.has_value() && bool(pSrcCKey) == m_srcCKey.has_value()
        && keepsProgram(pDst, pDstCKey, fCovers))
    {
        // The comparison is by value against stored copies, because a caller may reuse the same
        // key object with new contents.
        if ((pDstCKey && *pDstCKey != *m_dstCKey) || (pSrcCKey && *pSrcCKey != *m_srcCKey))
            setKeys(pDstCKey, pSrcCKey);
        return VINF_SUCCESS;
    }
    // The old list and program are dropped first, so a failed rebuild cannot leave a stale list to
    // be drawn.
    deleteDisplayList();
    m_pProgram = nullptr;
    unsigned uList = 0;
    QuilVHWAGlProgramVHWA *pProgram = nullptr;
    int const rc = createDisplayList(pDst, dstRect, srcRect, pDstCKey, pSrcCKey, fCovers, uList, pProgram);
    if (RT_SUCCESS(rc))
    {
        m_uDisplayList = uList;
        m_pProgram = pProgram;
    }
    m_pDst = pDst;
    m_dstRect = dstRect;
    m_srcRect = srcRect;
    m_dstCKey = pDstCKey ? std::optional(*pDstCKey) : std::nullopt;
    m_srcCKey = pSrcCKey ? std::optional(*pSrcCKey) : std::nullopt;
    m_fCovers = fCovers;
    return rc;
}

void QuilVHWATextureImage::draw()
{
    // No list exists, for instance after a failed compilation, so the same picture is drawn with
    // immediate calls from the stored parameters.
    if (!m_uDisplayList)
    {
        drawDirect(m_pDst, m_dstRect, m_srcRect, m_dstCKey ? &*m_dstCKey : nullptr,
                   m_srcCKey ? &*m_srcCKey : nullptr, m_fCovers);
        return;
    }
    if (m_pProgram)
    {
        m_pProgram->start();
        /* The key colours are uniforms of the program, which every image of the same kind
         * shares: two overlays with different keys would otherwise both draw with the key of
         * the one set up last (the program keeps the last colours, so this costs nothing when
         * only one image uses it). */
        setKeyColors(m_pDst, m_pProgram, m_dstCKey ? &*m_dstCKey : nullptr, m_srcCKey ? &*m_srcCKey : nullptr);
    }
    quilGL().glCallList(m_uDisplayList);
    if (m_pProgram)
        m_pProgram->stop();
}

// Does the work of a list without recording it: program and key colours first, then textures and
// quad. It stores nothing, so the image's own display settings stay as they were.
void QuilVHWATextureImage::drawDirect(QuilVHWATextureImage *pDst, const QRect &dstRect, const QRect &srcRect,
                                      const QuilVHWAKeyRange *pDstCKey, const QuilVHWAKeyRange *, bool fCovers)
{
    QuilVHWAGlProgramVHWA *pProgram = program(pDst, pDst ? pDstCKey : nullptr, nullptr, fCovers);
    if (pProgram)
    {
        pProgram->start();
        setKeyColors(pDst, pProgram, pDst ? pDstCKey : nullptr, nullptr);
    }
    bindTextures(pDst);
    drawQuad(pDst, dstRect, srcRect);
    if (pProgram)
        pProgram->stop();
}

// Reduces the requested flags to what the format and the GL support, then picks the class. The
// caller owns the returned object.
QuilVHWATextureImage *createTextureImage(const QRect &rect, const QuilVHWAPixelFormat &format,
                                         QuilVHWAProgramCache *pCache, uint32_t fFlags)
{
    const QuilGLCaps &caps = QuilGLCaps::instance();
    // Only fourcc formats need the conversion pass; RGB can be filtered directly.
    if (!format.fourcc)
        fFlags &= ~QUIL_VHWA_IMAGE_FBO;
    if (!caps.pboSupported)
        fFlags &= ~QUIL_VHWA_IMAGE_PBO;
    fFlags &= ~QUIL_VHWA_IMAGE_NEVER;
    if (!caps.fboSupported)
        fFlags &= ~QUIL_VHWA_IMAGE_FBO;
    // This test precedes the removal of the linear flag, because the FBO image needs it for its
    // RGB side.
    if (fFlags & QUIL_VHWA_IMAGE_FBO)
        return new QuilVHWATextureImageFBO<QuilVHWATextureImage>(rect, format, pCache, fFlags);
    /* Packed video data is never filtered linearly. */
    if (format.fourcc)
        fFlags &= ~QUIL_VHWA_IMAGE_LINEAR;
    return new QuilVHWATextureImage(rect, format, pCache, fFlags);
}
