// Texture images: what the image calls say about each level (sizes, formats, component sizes,
// byte counts), their checks, mipmap derivation, and the two read-backs, which go to the
// difference table.
#include "state_internal.h"

#include "cr_mem.h"
#include "cr_pixeldata.h"
#include "cr_spu_dispatch.h"

#include <cstring>

namespace {

bool imgIsProxy(GLenum target)
{
    return target == GL_PROXY_TEXTURE_1D || target == GL_PROXY_TEXTURE_2D || target == GL_PROXY_TEXTURE_3D
        || target == GL_PROXY_TEXTURE_RECTANGLE_NV || target == GL_PROXY_TEXTURE_CUBE_MAP_ARB;
}

bool imgIsCubeFace(GLenum target)
{
    return target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_ARB;
}

GLint imgHighestLevel(const CRTextureState &t, GLenum target)
{
    switch (target)
    {
        case GL_TEXTURE_1D: case GL_TEXTURE_2D: case GL_PROXY_TEXTURE_1D: case GL_PROXY_TEXTURE_2D:
            return t.maxLevel;
        case GL_TEXTURE_3D: case GL_PROXY_TEXTURE_3D:
            return t.max3DLevel;
        case GL_TEXTURE_RECTANGLE_NV: case GL_PROXY_TEXTURE_RECTANGLE_NV:
            return t.maxRectLevel;
        case GL_PROXY_TEXTURE_CUBE_MAP_ARB:
            return t.maxCubeMapLevel;
        default:
            return imgIsCubeFace(target) ? t.maxCubeMapLevel : 0;
    }
}

/** A size in 0..max that, without the non-power-of-two flag, is 0 or a power of two. */
bool imgValidSize(CRContext *g, GLint size, GLint max)
{
    if (size < 0 || size > max)
        return false;
    return g->extensions.ARB_texture_non_power_of_two || (size & (size - 1)) == 0;
}

/** The checks of the image calls; true when the call must stop. */
bool crStateTexImageCheck(CRContext *g, unsigned dims, GLenum target, GLint level, GLsizei width,
                          GLsizei height, GLsizei depth, GLint border)
{
    if (crstate::refusedInBeginEnd(g, dims == 1 ? "glTexImage1D called in Begin/End"
                                   : dims == 2 ? "glTexImage2D called in Begin/End"
                                               : "glTexImage3D called in Begin/End"))
        return true;

    bool const fProxy = imgIsProxy(target);
    bool const fRect = target == GL_TEXTURE_RECTANGLE_NV || target == GL_PROXY_TEXTURE_RECTANGLE_NV;
    bool const fCube = imgIsCubeFace(target) || target == GL_PROXY_TEXTURE_CUBE_MAP_ARB;
    switch (target)
    {
        case GL_TEXTURE_1D: case GL_PROXY_TEXTURE_1D:
        case GL_TEXTURE_2D: case GL_PROXY_TEXTURE_2D:
        case GL_TEXTURE_3D: case GL_PROXY_TEXTURE_3D:
        {
            unsigned const wanted = target == GL_TEXTURE_1D || target == GL_PROXY_TEXTURE_1D ? 1
                                  : target == GL_TEXTURE_2D || target == GL_PROXY_TEXTURE_2D ? 2 : 3;
            if (dims != wanted)
            {
                CRSTATE_ERROR(GL_INVALID_ENUM, "glTexImage(invalid target=0x%x)", target);
                return true;
            }
            break;
        }
        default:
            if (fRect || fCube)
            {
                bool const fFlag = fRect ? g->extensions.NV_texture_rectangle : g->extensions.ARB_texture_cube_map;
                if (dims != 2 || !fFlag)
                {
                    CRSTATE_ERROR(GL_INVALID_ENUM, "glTexImage2D(invalid target=0x%x)", target);
                    return true;
                }
                break;
            }
            CRSTATE_ERROR(GL_INVALID_ENUM, "glTexImage%uD(invalid target=0x%x)", dims, target);
            return true;
    }

    // From here on a proxy target only learns that the image would not fit: no error.
    auto refuse = [&](auto... args) {
        if (!fProxy)
            CRSTATE_ERROR(GL_INVALID_VALUE, args...);
        return true;
    };
    if (level < 0 || level > imgHighestLevel(g->texture, target))
        return refuse("glTexImage%uD(level=%d)", dims, level);
    if (border != 0 && border != 1)
        return refuse("glTexImage%uD(border=%d)", dims, border);
    if (border == 1 && fRect)
        return refuse("glTexImage2D(border=%d)", border);

    const CRLimitsState &l = g->limits;
    GLint const w = width - 2 * border, h = height - 2 * border, d = depth - 2 * border;
    if (fRect)
    {
        if (width < 0 || width > l.maxRectTextureSize || height < 0 || height > l.maxRectTextureSize)
            return refuse("glTexImage2D(width=%d, height=%d)", width, height);
    }
    else if (fCube)
    {
        if (!imgValidSize(g, w, l.maxCubeMapTextureSize) || !imgValidSize(g, h, l.maxCubeMapTextureSize)
            || width != height)
            return refuse("glTexImage2D(width=%d, height=%d)", width, height);
    }
    else if (dims == 1)
    {
        if (!imgValidSize(g, w, l.maxTextureSize))
            return refuse("glTexImage1D(width=%d)", width);
    }
    else if (dims == 2)
    {
        if (!imgValidSize(g, w, l.maxTextureSize) || !imgValidSize(g, h, l.maxTextureSize))
            return refuse("glTexImage2D(width=%d, height=%d)", width, height);
    }
    else if (!imgValidSize(g, w, l.max3DTextureSize) || !imgValidSize(g, h, l.max3DTextureSize)
             || !imgValidSize(g, d, l.max3DTextureSize))
        return refuse("glTexImage3D(width=%d, height=%d, depth=%d)", width, height, depth);
    return false;
}

/** A stopped call on a proxy target resets the proxy object of the call's dimension. */
void imgResetProxy(CRContext *g, unsigned dims, GLenum target)
{
    if (!imgIsProxy(target))
        return;
    CRTextureState &t = g->texture;
    CRTextureObject *proxy = dims == 1 ? &t.proxy1D : dims == 2 ? &t.proxy2D : &t.proxy3D;
    GLenum const kind = dims == 1 ? GL_TEXTURE_1D : dims == 2 ? GL_TEXTURE_2D : GL_TEXTURE_3D;
    crStateDeleteTextureObjectData(proxy);
    crStateTexObjInitDefaults(g, proxy, 0, kind);
}

void imgMark(CRContext *g, CRTextureObject *tobj, CRTextureImage *tl)
{
    crstate::markChanged(g, tobj->dirty);
    crstate::markChanged(g, tobj->imageBit);
    crstate::markChanged(g, tl->dirty);
    crstate::markChanged(g, crstate::g_stateBits->texture.dirty);
}

void crStateTexImageResetLevels(CRTextureObject *tobj)
{
    for (CRTextureImage *faceLevels : tobj->level)
    {
        if (!faceLevels)
            continue;
        for (int k = 0; k < CR_MAX_MIPMAP_LEVELS; k++)
        {
            CRTextureImage &tl = faceLevels[k];
            crFree(tl.img);
            tl.img = nullptr;
            tl.bytes = 0;
            tl.internalFormat = 1;
            tl.format = GL_RGBA;
            tl.type = GL_UNSIGNED_BYTE;
        }
    }
}

void crStateTexImageDeriveMipmaps(CRTextureObject *tobj, GLenum target)
{
    GLint const faceIndex = static_cast<GLint>(target - GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB);
    CRTextureImage *levels = tobj->level[faceIndex >= 0 && faceIndex < 6 ? faceIndex : 0];
    GLint const b = tobj->baseLevel;
    if (!levels || b < 0 || b >= CR_MAX_MIPMAP_LEVELS)
        return;
    const CRTextureImage &base = levels[b];
    GLint w = base.width, h = base.height, d = base.depth;
    for (GLint i = b + 1; i <= tobj->maxLevel && i < CR_MAX_MIPMAP_LEVELS; i++)
    {
        if (w > 1)
            w /= 2;
        if (h > 1)
            h /= 2;
        if (d > 1)
            d /= 2;
        CRTextureImage &tl = levels[i];
        tl.width = w;
        tl.height = h;
        tl.depth = d;
        tl.internalFormat = base.internalFormat;
        tl.format = base.format;
        tl.type = base.type;
        tl.compressed = base.compressed;
        tl.componentSizes = base.componentSizes;
        if (w == 1 && h == 1 && d == 1)
            break;
    }
    levels[b].generateMipmap = GL_TRUE;
}

/** Step 7 of the image calls: derive the lower levels from a new base level, when asked to. */
void imgAfterWrite(CRTextureObject *tobj, CRTextureImage *tl, GLenum target, GLint level)
{
    if (level == tobj->baseLevel && tobj->generateMipmap)
        crStateTexImageDeriveMipmaps(tobj, target);
    else
        tl->generateMipmap = GL_FALSE;
}

/** Looks up the level a checked call writes; the checks guarantee both records. */
void imgLookupChecked(CRContext *g, GLenum target, GLint level, CRTextureObject *&tobj, CRTextureImage *&tl)
{
    crStateTextureTargetLookup(g, target, level, &tobj, &tl);
    CRSTATE_ASSERT(tobj);
    CRSTATE_ASSERT(tl);
}

GLint imgBytesPerPixel(GLint bytes, GLsizei width, GLsizei height)
{
    GLint64 const pixels = static_cast<GLint64>(width) * height;
    return pixels > 0 ? static_cast<GLint>(bytes / pixels) : 0;
}

/** The shared body of the uncompressed image calls. */
void imgTexImage(unsigned dims, GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                 GLsizei depth, GLint border, GLenum format, GLenum type, const GLvoid *pixels)
{
    CRContext *g = crstate::currentContext();
    crstate::flush(g);
    // A 2D image of type 0 or 1 is a named image: its pixel data starts with its name.
    bool const fNamed = dims == 2 && (type == 0 || type == 1);
    if (!fNamed && crStateTexImageCheck(g, dims, target, level, width, height, depth, border))
    {
        imgResetProxy(g, dims, target);
        return;
    }
    CRTextureObject *tobj;
    CRTextureImage *tl;
    if (fNamed)
    {
        // Unchecked, so the lookup may fail: such a call records nothing.
        crStateTextureTargetLookup(g, target, level, &tobj, &tl);
        if (!tobj || !tl)
            return;
    }
    else
        imgLookupChecked(g, target, level, tobj, tl);

    if (dims == 2 && level == tobj->baseLevel && (width != tl->width || height != tl->height))
        crStateTexImageResetLevels(tobj);

    if (imgIsProxy(target))
        tl->bytes = 0;
    else if (fNamed)
    {
        // Without pixel data the name is empty.
        size_t const cchName = pixels ? strlen(static_cast<const char *>(pixels)) : 0;
        tl->bytes = static_cast<GLint>(cchName + 1 + crImageSize(format, GL_UNSIGNED_BYTE, width, height));
    }
    else if (dims == 3)
        tl->bytes = static_cast<GLint>(crTextureSize(format, type, width, height, depth));
    else
        tl->bytes = static_cast<GLint>(crImageSize(format, type, width, height));
    tl->width = width;
    tl->height = height;
    tl->depth = depth;
    tl->internalFormat = internalFormat;
    tl->border = border;
    tl->format = format;
    tl->type = type;
    tl->compressed = GL_FALSE;
    if (dims < 3)
    {
        crStateTexImageChooseFormat(tl, internalFormat);
        tl->bytesPerPixel = fNamed ? 3 : imgBytesPerPixel(tl->bytes, width, height);
    }
    imgAfterWrite(tobj, tl, target, level);
    imgMark(g, tobj, tl);
}

void imgCompressedTexImage(unsigned dims, GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                           GLsizei height, GLsizei depth, GLint border, GLsizei imageSize)
{
    CRContext *g = crstate::currentContext();
    crstate::flush(g);
    if (crStateTexImageCheck(g, dims, target, level, width, height, depth, border))
    {
        imgResetProxy(g, dims, target);
        return;
    }
    CRTextureObject *tobj;
    CRTextureImage *tl;
    imgLookupChecked(g, target, level, tobj, tl);
    tl->bytes = imgIsProxy(target) ? 0 : imageSize;
    tl->width = width;
    tl->height = height;
    tl->depth = depth;
    tl->border = border;
    tl->format = 0;
    tl->type = 0;
    tl->internalFormat = static_cast<GLint>(internalFormat);
    crStateTexImageChooseFormat(tl, static_cast<GLint>(internalFormat));
    tl->compressed = GL_TRUE;
    tl->bytesPerPixel = 0;
    imgAfterWrite(tobj, tl, target, level);
    imgMark(g, tobj, tl);
}

/** The checks of the sub-image calls; true when the call must stop. */
bool crStateTexSubImageCheck(CRContext *g, unsigned dims, GLenum target, GLint level, GLint xoffset, GLint yoffset,
                             GLint zoffset, GLsizei width, GLsizei height, GLsizei depth)
{
    if (crstate::refusedInBeginEnd(g, dims == 1 ? "glTexSubImage1D called in Begin/End"
                                   : dims == 2 ? "glTexSubImage2D called in Begin/End"
                                               : "glTexSubImage3D called in Begin/End"))
        return true;
    bool const fTarget = dims == 1 ? target == GL_TEXTURE_1D
                       : dims == 2 ? target == GL_TEXTURE_2D || target == GL_TEXTURE_RECTANGLE_NV || imgIsCubeFace(target)
                                   : target == GL_TEXTURE_3D;
    if (!fTarget)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glTexSubImage%uD(target=0x%x)", dims, target);
        return true;
    }
    if (level < 0 || level > imgHighestLevel(g->texture, target))
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glTexSubImage%uD(level=%d)", dims, level);
        return true;
    }
    CRTextureObject *tobj;
    CRTextureImage *tl;
    crStateTextureTargetLookup(g, target, level, &tobj, &tl);
    if (!tobj || !tl)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glTexSubImage%uD(target or level)", dims);
        return true;
    }
    // Widened, so that huge offsets and sizes cannot wrap around the comparison.
    GLint64 const b = tl->border;
    if (xoffset < -b || static_cast<GLint64>(xoffset) + width > tl->width)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glTexSubImage%uD(xoffset=%d + width=%d > %d)", dims, xoffset, width,
                      tl->width);
        return true;
    }
    if (dims > 1 && (yoffset < -b || static_cast<GLint64>(yoffset) + height > tl->height))
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glTexSubImage%uD(yoffset=%d + height=%d > %d)", dims, yoffset, height,
                      tl->height);
        return true;
    }
    if (dims > 2 && (zoffset < -b || static_cast<GLint64>(zoffset) + depth > tl->depth))
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glTexSubImage%uD(zoffset=%d and/or depth=%d)", dims, zoffset, depth);
        return true;
    }
    return false;
}

void imgTexSubImage(unsigned dims, GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset,
                    GLsizei width, GLsizei height, GLsizei depth)
{
    CRContext *g = crstate::currentContext();
    crstate::flush(g);
    if (crStateTexSubImageCheck(g, dims, target, level, xoffset, yoffset, zoffset, width, height, depth))
        return;
    CRTextureObject *tobj;
    CRTextureImage *tl;
    imgLookupChecked(g, target, level, tobj, tl);
    imgAfterWrite(tobj, tl, target, level);
    imgMark(g, tobj, tl);
}

} // namespace

extern "C" void crStateTexImage1D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLint border,
                                  GLenum format, GLenum type, const GLvoid *pixels)
{
    imgTexImage(1, target, level, internalFormat, width, 1, 1, border, format, type, pixels);
}

extern "C" void crStateTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                                  GLint border, GLenum format, GLenum type, const GLvoid *pixels)
{
    imgTexImage(2, target, level, internalFormat, width, height, 1, border, format, type, pixels);
}

extern "C" void crStateTexImage3D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                                  GLsizei depth, GLint border, GLenum format, GLenum type, const GLvoid *pixels)
{
    imgTexImage(3, target, level, internalFormat, width, height, depth, border, format, type, pixels);
}

extern "C" void crStateTexImage3DEXT(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                     GLsizei height, GLsizei depth, GLint border, GLenum format, GLenum type,
                                     const GLvoid *pixels)
{
    crStateTexImage3D(target, level, static_cast<GLint>(internalFormat), width, height, depth, border, format, type,
                      pixels);
}

extern "C" void crStateCopyTexImage2D(GLenum target, GLint level, GLenum internalFormat, GLint, GLint, GLsizei width,
                                      GLsizei height, GLint border)
{
    CRContext *g = crstate::currentContext();
    CRTextureObject *tobj;
    CRTextureImage *tl;
    crStateTextureTargetLookup(g, target, level, &tobj, &tl);
    if (!tobj || !tl)
        return;
    crStateTexImageResetLevels(tobj);
    tl->bytes = static_cast<GLint>(crImageSize(GL_RGBA, GL_UNSIGNED_BYTE, width, height));
    tl->width = width;
    tl->height = height;
    tl->depth = 1;
    tl->format = GL_RGBA;
    tl->internalFormat = static_cast<GLint>(internalFormat);
    crStateTexImageChooseFormat(tl, static_cast<GLint>(internalFormat));
    tl->border = border;
    tl->type = GL_UNSIGNED_BYTE;
    tl->compressed = GL_FALSE;
    tl->bytesPerPixel = imgBytesPerPixel(tl->bytes, width, height);
    imgAfterWrite(tobj, tl, target, level);
}

extern "C" void crStateTexSubImage1D(GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum, GLenum,
                                     const GLvoid *)
{
    imgTexSubImage(1, target, level, xoffset, 0, 0, width, 1, 1);
}

extern "C" void crStateTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width,
                                     GLsizei height, GLenum, GLenum, const GLvoid *)
{
    imgTexSubImage(2, target, level, xoffset, yoffset, 0, width, height, 1);
}

extern "C" void crStateTexSubImage3D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset,
                                     GLsizei width, GLsizei height, GLsizei depth, GLenum, GLenum, const GLvoid *)
{
    imgTexSubImage(3, target, level, xoffset, yoffset, zoffset, width, height, depth);
}

extern "C" void crStateCompressedTexImage1DARB(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                               GLint border, GLsizei imageSize, const GLvoid *)
{
    imgCompressedTexImage(1, target, level, internalFormat, width, 1, 1, border, imageSize);
}

extern "C" void crStateCompressedTexImage2DARB(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                               GLsizei height, GLint border, GLsizei imageSize, const GLvoid *)
{
    imgCompressedTexImage(2, target, level, internalFormat, width, height, 1, border, imageSize);
}

extern "C" void crStateCompressedTexImage3DARB(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                               GLsizei height, GLsizei depth, GLint border, GLsizei imageSize,
                                               const GLvoid *)
{
    imgCompressedTexImage(3, target, level, internalFormat, width, height, depth, border, imageSize);
}

extern "C" void crStateCompressedTexSubImage1DARB(GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum,
                                                  GLsizei, const GLvoid *)
{
    imgTexSubImage(1, target, level, xoffset, 0, 0, width, 1, 1);
}

extern "C" void crStateCompressedTexSubImage2DARB(GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                                  GLsizei width, GLsizei height, GLenum, GLsizei, const GLvoid *)
{
    imgTexSubImage(2, target, level, xoffset, yoffset, 0, width, height, 1);
}

extern "C" void crStateCompressedTexSubImage3DARB(GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                                  GLint zoffset, GLsizei width, GLsizei height, GLsizei depth, GLenum,
                                                  GLsizei, const GLvoid *)
{
    imgTexSubImage(3, target, level, xoffset, yoffset, zoffset, width, height, depth);
}

extern "C" void crStateGetTexImage(GLenum target, GLint level, GLenum format, GLenum type, GLvoid *pixels)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetTexImage called in begin/end"))
        return;
    CRTextureObject *tobj;
    CRTextureImage *tl;
    crStateTextureTargetLookup(g, target, level, &tobj, &tl);
    if (!tobj || !tl)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetTexImage(invalid target or level)");
        return;
    }
    if (tl->compressed)
    {
        crWarning("glGetTexImage cannot decompress a compressed texture!");
        return;
    }
    if (format < GL_RED || format > GL_LUMINANCE_ALPHA)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetTexImage called with bogus format: %d", format);
        return;
    }
    if (type < GL_BYTE || type > GL_FLOAT)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetTexImage called with bogus type: %d", type);
        return;
    }
    // Without a difference table there is no one to ask: the pixels stay as they were.
    if (crstate::g_diffDispatch.GetTexImage)
        crstate::g_diffDispatch.GetTexImage(target, level, format, type, pixels);
}

extern "C" void crStateGetCompressedTexImageARB(GLenum target, GLint level, GLvoid *img)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetCompressedTexImage called in begin/end"))
        return;
    CRTextureObject *tobj;
    CRTextureImage *tl;
    crStateTextureTargetLookup(g, target, level, &tobj, &tl);
    if (!tobj || !tl)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetCompressedTexImage(invalid target or level)");
        return;
    }
    if (!tl->compressed)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glGetCompressedTexImage(not a compressed texture)");
        return;
    }
    if (crstate::g_diffDispatch.GetCompressedTexImageARB)
        crstate::g_diffDispatch.GetCompressedTexImageARB(target, level, img);
}
