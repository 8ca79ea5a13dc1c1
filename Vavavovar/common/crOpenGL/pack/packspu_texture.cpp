// Texture images and texture objects. One- and two-dimensional images are checked against
// the formats, types and internal formats the host takes: with image data a call that fails
// is dropped with a warning; without, the failing values are replaced so that the host still
// allocates the image.
#include "packspu.h"

#include "cr_error.h"
#include "cr_glstate.h"
#include "cr_packfunctions.h"

namespace {

bool packspuInRange(GLenum value, GLenum first, GLenum last)
{
    return value >= first && value <= last;
}

} // namespace

// The range from GL_DEPTH_COMPONENT to GL_LUMINANCE_ALPHA is inclusive and takes in the single
// channels, GL_RGB and GL_RGBA. GL_STENCIL_INDEX (0x1901) lies between GL_COLOR_INDEX (0x1900) and
// the range's start (0x1902), so it is refused.
bool packspuCheckFormat(GLenum format)
{
    return format == GL_COLOR_INDEX || packspuInRange(format, GL_DEPTH_COMPONENT, GL_LUMINANCE_ALPHA)
        || format == GL_BGR || format == GL_BGRA || format == GL_DEPTH_STENCIL;
}

// The ranges rely on the numeric order of the GL enums: GL_BYTE to GL_FLOAT is 0x1400 to 0x1406,
// which leaves out GL_HALF_FLOAT (0x140B). The two packed runs are apart in value and need a test
// each.
bool packspuCheckType(GLenum type)
{
    return packspuInRange(type, GL_BYTE, GL_FLOAT) || type == GL_BITMAP
        || packspuInRange(type, GL_UNSIGNED_BYTE_3_3_2, GL_UNSIGNED_INT_10_10_10_2)
        || packspuInRange(type, GL_UNSIGNED_BYTE_2_3_3_REV, GL_UNSIGNED_INT_2_10_10_10_REV)
        || type == GL_UNSIGNED_INT_24_8;
}

// Each row is an inclusive first and last value, with single values written twice. The plain
// numbers 1 to 4 are the old component counts. 0x804E is refused because one run ends at 0x804D
// and the next starts at 0x804F.
bool packspuCheckInternalFormat(GLint internalFormat)
{
    static const GLenum s_aRuns[][2] = {
        {1, 4}, {GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT}, {GL_ALPHA, GL_LUMINANCE_ALPHA}, {GL_R3_G3_B2, GL_R3_G3_B2},
        {0x803B, 0x804D}, {0x804F, 0x805B}, {0x81A5, 0x81A7}, {0x83F0, 0x83F3}, {0x84E9, 0x84EE},
        {0x8814, 0x881F}, {0x88F0, 0x88F0}, {0x8C40, 0x8C47}, {0x8C4C, 0x8C4F}};
    // The cast makes a negative argument a very large unsigned value: -1 becomes 0xFFFFFFFF, which
    // lies beyond every run and is refused.
    for (const auto &run : s_aRuns)
        if (packspuInRange(static_cast<GLenum>(internalFormat), run[0], run[1]))
            return true;
    return false;
}

// The three values are judged one by one; whether format and type fit each other is not compared
// here.
bool packspuCheckTexImageArgs(GLint internalFormat, GLenum format, GLenum type)
{
    return packspuCheckFormat(format) && packspuCheckType(type) && packspuCheckInternalFormat(internalFormat);
}

bool packspuCheckFormatAndType(GLenum format, GLenum type)
{
    return packspuCheckFormat(format) && packspuCheckType(type);
}

namespace {

/**
 * The check of a one- or two-dimensional image: false when the call is dropped; otherwise
 * the values to send, replaced where they fail and no image data travels.
 */
bool packspuCheckTexImage(const char *name, GLint *internalFormat, GLenum *format, GLenum *type, const GLvoid *pixels)
{
    if (packspuCheckTexImageArgs(*internalFormat, *format, *type))
        return true;
    // With an unpack buffer bound, pixels is an offset into it, so even a null pointer means that
    // image data exists, and replacing the format would misread that data.
    if (pixels || crStateIsBufferBound(GL_PIXEL_UNPACK_BUFFER_ARB))
    {
        crWarning("%s invalid internalFormat(%x)/format(%x)/type(%x)", name, *internalFormat, *format, *type);
        return false;
    }
    // Only the failing value changes. With null pixels, internal format 0x881A, GL_RGBA and type
    // 0x140B, the type becomes GL_UNSIGNED_BYTE while the other two travel as given.
    if (!packspuCheckInternalFormat(*internalFormat))
        *internalFormat = GL_RGBA;
    if (!packspuCheckFormat(*format))
        *format = GL_RGBA;
    if (!packspuCheckType(*type))
        *type = GL_UNSIGNED_BYTE;
    return true;
}

// A sub-image allocates nothing, so there is no reason to send replaced values: a failing call is
// dropped whether or not it has data. It has no internal format to check.
bool packspuCheckTexSubImage(const char *name, GLenum format, GLenum type)
{
    if (packspuCheckFormatAndType(format, type))
        return true;
    crWarning("%s invalid format(%x)/type(%x)", name, format, type);
    return false;
}

// The address points into the state of the context current at the time of the call, so it is
// fetched anew for each packed image and not kept.
const CRPixelStoreState *packspuUnpack()
{
    return &crStateGetCurrent()->client.unpack;
}

/** Waits for an image query's answer; with a pack buffer the host writes there instead. */
void packspuFinishImageQuery(int *writeback)
{
    // Returning here leaves the query unsent in the command buffer until something else flushes
    // it.
    if (crStateIsBufferBound(GL_PIXEL_PACK_BUFFER_ARB))
        return;
    packspuFlushAndWait(packspuThread(), writeback);
}

} // namespace

extern "C" void APIENTRY packspu_TexImage1D(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                                            GLint border, GLenum format, GLenum type, const GLvoid *pixels)
{
    // The addresses are those of this function's own parameters, so the packing call below sees
    // the replaced values and the application's variables stay as they are.
    if (packspuCheckTexImage("packspu_TexImage1D", &internalFormat, &format, &type, pixels))
        PACKSPU_PACK(TexImage1D, target, level, internalFormat, width, border, format, type, pixels, packspuUnpack());
}

extern "C" void APIENTRY packspu_TexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                                            GLsizei height, GLint border, GLenum format, GLenum type,
                                            const GLvoid *pixels)
{
    if (packspuCheckTexImage("packspu_TexImage2D", &internalFormat, &format, &type, pixels))
        PACKSPU_PACK(TexImage2D, target, level, internalFormat, width, height, border, format, type, pixels,
                     packspuUnpack());
}

extern "C" void APIENTRY packspu_TexImage3D(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                                            GLsizei height, GLsizei depth, GLint border, GLenum format, GLenum type,
                                            const GLvoid *pixels)
{
    // Three-dimensional images skip packspuCheckTexImage: format, type and internal format travel
    // as the application gave them, with no warning or replacement.
    PACKSPU_PACK(TexImage3D, target, level, internalFormat, width, height, depth, border, format, type, pixels,
                 packspuUnpack());
}

extern "C" void APIENTRY packspu_TexImage3DEXT(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                               GLsizei height, GLsizei depth, GLint border, GLenum format,
                                               GLenum type, const GLvoid *pixels)
{
    PACKSPU_PACK(TexImage3DEXT, target, level, internalFormat, width, height, depth, border, format, type, pixels,
                 packspuUnpack());
}

extern "C" void APIENTRY packspu_TexSubImage1D(GLenum target, GLint level, GLint xoffset, GLsizei width,
                                               GLenum format, GLenum type, const GLvoid *pixels)
{
    if (packspuCheckTexSubImage("packspu_TexSubImage1D", format, type))
        PACKSPU_PACK(TexSubImage1D, target, level, xoffset, width, format, type, pixels, packspuUnpack());
}

extern "C" void APIENTRY packspu_TexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                               GLsizei width, GLsizei height, GLenum format, GLenum type,
                                               const GLvoid *pixels)
{
    if (packspuCheckTexSubImage("packspu_TexSubImage2D", format, type))
        PACKSPU_PACK(TexSubImage2D, target, level, xoffset, yoffset, width, height, format, type, pixels,
                     packspuUnpack());
}

extern "C" void APIENTRY packspu_TexSubImage3D(GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                               GLint zoffset, GLsizei width, GLsizei height, GLsizei depth,
                                               GLenum format, GLenum type, const GLvoid *pixels)
{
    // As with the whole three-dimensional image, no check of format and type comes before the
    // packing.
    PACKSPU_PACK(TexSubImage3D, target, level, xoffset, yoffset, zoffset, width, height, depth, format, type, pixels,
                 packspuUnpack());
}

extern "C" void APIENTRY packspu_GetTexImage(GLenum target, GLint level, GLenum format, GLenum type, GLvoid *pixels)
{
    int writeback = 1;
    // The image comes back into client memory, so the pack parameters go along, not the unpack
    // ones the uploads use. The flag is set to 1 before packing because the host's answer clears
    // it.
    PACKSPU_PACK(GetTexImage, target, level, format, type, pixels, &crStateGetCurrent()->client.pack, &writeback);
    packspuFinishImageQuery(&writeback);
}

extern "C" void APIENTRY packspu_GetCompressedTexImageARB(GLenum target, GLint level, GLvoid *img)
{
    // The packing call below does not look at needs_swap, so a connection with the other byte
    // order is reported before anything is packed.
    if (pack_spu.needs_swap)
        crError("GetCompressedTexImageARB needs to be special cased!");
    int writeback = 1;
    crPackGetCompressedTexImageARB(target, level, img, &writeback);
    packspuFinishImageQuery(&writeback);
}

PACKSPU_STATE_THEN_PACK(ActiveTextureARB, (GLenum texture), (texture))
PACKSPU_STATE_THEN_PACK(BindTexture, (GLenum target, GLuint texture), (target, texture))
PACKSPU_STATE_THEN_PACK(DeleteTextures, (GLsizei n, const GLuint *textures), (n, textures))
