// The decoder: walks an opcode message of either byte order and calls one table entry per
// packet with the arguments its encoder took. Host and test code; no guest library links it.
//
// A query's result and writeback addresses reach the table as the 64-bit values the guest
// wrote; the host answers into them through its readback and writeback messages. A null
// entry skips its packets.
//
// Images travel tightly packed, so a host replays them with GL_UNPACK_ALIGNMENT 1 and no row
// length or skips. Before an entry gets a pointer into the message, the decoder checks that
// the packet holds every byte such a replay reads.
#pragma once

#include "cr_gl.h"
#include "cr_opcodes.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

struct SPUDispatchTable;

/** The packets of the hand-written encoders. */
struct CRUnpackCoreTable
{
    void (*Begin)(GLenum mode);
    void (*End)(void);
    /** bounds: four values; payload: the carried buffer's opcodes (last first), then its data. */
    void (*BoundsInfoCR)(const GLint *bounds, const GLbyte *payload, GLint len, GLint num_opcodes);
    void (*WindowVisibleRegion)(GLint window, GLint count, const GLint *rects);
    void (*BufferDataARB)(GLenum target, GLsizeiptrARB size, const GLvoid *data, GLenum usage);
    void (*BufferSubDataARB)(GLenum target, GLintptrARB offset, GLsizeiptrARB size, const GLvoid *data);
    void (*GetBufferSubDataARB)(GLenum target, GLintptrARB offset, GLsizeiptrARB size, uint64_t data,
                                uint64_t writeback);
    void (*DeleteBuffersARB)(GLsizei n, const GLuint *buffers);
    void (*DeleteFencesNV)(GLsizei n, const GLuint *fences);
    void (*DeleteQueriesARB)(GLsizei n, const GLuint *ids);
    void (*CreateContext)(const char *dpyName, GLint visBits, GLint shareCtx, uint64_t return_value,
                          uint64_t writeback);
    void (*WindowCreate)(const char *dpyName, GLint visBits, uint64_t return_value, uint64_t writeback);
    void (*VonnetParametervCR)(GLenum target, GLenum type, GLsizei count, const GLvoid *values);

    // Texture images. pixels points at the tightly packed image in the message, or, when the
    // packet carries none, is the guest's pixel word (an offset into the bound unpack buffer).
    void (*TexImage1D)(GLenum target, GLint level, GLint internalformat, GLsizei width, GLint border, GLenum format,
                       GLenum type, const void *pixels);
    void (*TexImage2D)(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border,
                       GLenum format, GLenum type, const void *pixels);
    void (*TexImage3D)(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLsizei depth,
                       GLint border, GLenum format, GLenum type, const void *pixels);
    void (*TexImage3DEXT)(GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height,
                          GLsizei depth, GLint border, GLenum format, GLenum type, const void *pixels);
    void (*TexSubImage1D)(GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum format, GLenum type,
                          const void *pixels);
    void (*TexSubImage2D)(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height,
                          GLenum format, GLenum type, const void *pixels);
    void (*TexSubImage3D)(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLsizei width,
                          GLsizei height, GLsizei depth, GLenum format, GLenum type, const void *pixels);
    void (*CompressedTexImage1DARB)(GLenum target, GLint level, GLenum internalformat, GLsizei width, GLint border,
                                    GLsizei imageSize, const void *data);
    void (*CompressedTexImage2DARB)(GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height,
                                    GLint border, GLsizei imageSize, const void *data);
    void (*CompressedTexImage3DARB)(GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height,
                                    GLsizei depth, GLint border, GLsizei imageSize, const void *data);
    void (*CompressedTexSubImage1DARB)(GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum format,
                                       GLsizei imageSize, const void *data);
    void (*CompressedTexSubImage2DARB)(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width,
                                       GLsizei height, GLenum format, GLsizei imageSize, const void *data);
    void (*CompressedTexSubImage3DARB)(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset,
                                       GLsizei width, GLsizei height, GLsizei depth, GLenum format, GLsizei imageSize,
                                       const void *data);

    // Texture parameters: scalar and vector forms arrive as the vector form. Value arrays hold
    // the packet's values in the host's order, at least four (the rest zero).
    void (*TexEnvfv)(GLenum target, GLenum pname, const GLfloat *params);
    void (*TexEnviv)(GLenum target, GLenum pname, const GLint *params);
    void (*TexGendv)(GLenum coord, GLenum pname, const GLdouble *params);
    void (*TexGenfv)(GLenum coord, GLenum pname, const GLfloat *params);
    void (*TexGeniv)(GLenum coord, GLenum pname, const GLint *params);
    void (*TexParameterfv)(GLenum target, GLenum pname, const GLfloat *params);
    void (*TexParameteriv)(GLenum target, GLenum pname, const GLint *params);
    void (*DeleteTextures)(GLsizei n, const GLuint *textures);
    void (*PrioritizeTextures)(GLsizei n, const GLuint *textures, const GLfloat *priorities);
    /** return_value: only the byte-swapped packet carries it; 0 from the plain one. */
    void (*AreTexturesResident)(GLsizei n, const GLuint *textures, uint64_t residences, uint64_t return_value,
                                uint64_t writeback);
    void (*GetCompressedTexImageARB)(GLenum target, GLint level, uint64_t img, uint64_t writeback);

    // Pixel transfers. ReadPixels carries the pack parameters its reply is placed with.
    void (*DrawPixels)(GLsizei width, GLsizei height, GLenum format, GLenum type, const void *pixels);
    void (*Bitmap)(GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig, GLfloat xmove, GLfloat ymove,
                   const GLubyte *bitmap);
    void (*ReadPixels)(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, GLint stride,
                       GLint alignment, GLint skipRows, GLint skipPixels, GLint bytes_per_row, GLint rowLength,
                       uint64_t pixels);
    void (*ZPixCR)(GLsizei width, GLsizei height, GLenum format, GLenum type, GLenum ztype, GLint zparm,
                   GLint length, const GLvoid *zpixels);
    void (*GetTexImage)(GLenum target, GLint level, GLenum format, GLenum type, uint64_t pixels, uint64_t writeback);

    // Fixed-function state; value arrays as for the texture parameters.
    void (*Lightfv)(GLenum light, GLenum pname, const GLfloat *params);
    void (*Lightiv)(GLenum light, GLenum pname, const GLint *params);
    void (*LightModelfv)(GLenum pname, const GLfloat *params);
    void (*LightModeliv)(GLenum pname, const GLint *params);
    void (*Materialfv)(GLenum face, GLenum pname, const GLfloat *params);
    void (*Materialiv)(GLenum face, GLenum pname, const GLint *params);
    void (*Fogfv)(GLenum pname, const GLfloat *params);
    void (*Fogiv)(GLenum pname, const GLint *params);
    void (*PointParameterfvARB)(GLenum pname, const GLfloat *params);
    void (*PointParameteriv)(GLenum pname, const GLint *params);
    void (*CombinerParameterfvNV)(GLenum pname, const GLfloat *params);
    void (*CombinerParameterivNV)(GLenum pname, const GLint *params);
    void (*CombinerStageParameterfvNV)(GLenum stage, GLenum pname, const GLfloat *params);
    void (*LoadMatrixd)(const GLdouble *m);
    void (*LoadMatrixf)(const GLfloat *m);
    void (*MultMatrixd)(const GLdouble *m);
    void (*MultMatrixf)(const GLfloat *m);
    void (*LoadTransposeMatrixdARB)(const GLdouble *m);
    void (*LoadTransposeMatrixfARB)(const GLfloat *m);
    void (*MultTransposeMatrixdARB)(const GLdouble *m);
    void (*MultTransposeMatrixfARB)(const GLfloat *m);
    void (*ClipPlane)(GLenum plane, const GLdouble *equation);
    /** mask: the 128 bytes in the message, or the offset into the bound unpack buffer. */
    void (*PolygonStipple)(const GLubyte *mask);
    void (*NewList)(GLuint list, GLenum mode);
    void (*EndList)(void);

    // Arrays sized by the arguments: maps arrive densely packed (strides as the packet names
    // them), pixel-map values as the map's offset when the packet carries none.
    void (*CallLists)(GLsizei n, GLenum type, const void *lists);
    void (*Map1d)(GLenum target, GLdouble u1, GLdouble u2, GLint stride, GLint order, const GLdouble *points);
    void (*Map1f)(GLenum target, GLfloat u1, GLfloat u2, GLint stride, GLint order, const GLfloat *points);
    void (*Map2d)(GLenum target, GLdouble u1, GLdouble u2, GLint ustride, GLint uorder, GLdouble v1, GLdouble v2,
                  GLint vstride, GLint vorder, const GLdouble *points);
    void (*Map2f)(GLenum target, GLfloat u1, GLfloat u2, GLint ustride, GLint uorder, GLfloat v1, GLfloat v2,
                  GLint vstride, GLint vorder, const GLfloat *points);
    void (*PixelMapfv)(GLenum map, GLsizei mapsize, const GLfloat *values);
    void (*PixelMapuiv)(GLenum map, GLsizei mapsize, const GLuint *values);
    void (*PixelMapusv)(GLenum map, GLsizei mapsize, const GLushort *values);
};

struct CRUnpackTable;

enum CRUnpackStatus
{
    CR_UNPACK_OK = 0,
    CR_UNPACK_BAD_MESSAGE,      /**< not an opcode message, or its opcodes do not fit */
    CR_UNPACK_TRUNCATED,        /**< a packet runs past the message or has a bad length */
    CR_UNPACK_UNKNOWN_OPCODE,   /**< an opcode or sub-opcode without a decoder */
};

/** Decodes every packet of the message in order; stops at the first bad one. */
CRUnpackStatus crUnpack(const void *message, size_t cbMessage, const CRUnpackTable *table);

/** Fills table with entries that forward every non-query packet to dispatch. */
void crUnpackTableFromDispatch(CRUnpackTable *table, SPUDispatchTable *dispatch);

namespace crunpack {

/** Fields read in the guest's own byte order. */
struct Native
{
    static constexpr bool kSwap = false;
    static uint16_t u16(const unsigned char *p) { uint16_t v; memcpy(&v, p, 2); return v; }
    static uint32_t u32(const unsigned char *p) { uint32_t v; memcpy(&v, p, 4); return v; }
    static float f32(const unsigned char *p) { float v; memcpy(&v, p, 4); return v; }
    static double f64(const unsigned char *p) { double v; memcpy(&v, p, 8); return v; }
};

/** Fields of a byte-swapped message. */
struct Swapped
{
    static constexpr bool kSwap = true;
    static uint16_t u16(const unsigned char *p) { return __builtin_bswap16(Native::u16(p)); }
    static uint32_t u32(const unsigned char *p) { return __builtin_bswap32(Native::u32(p)); }
    static float f32(const unsigned char *p)
    {
        uint32_t u = u32(p);
        float v;
        memcpy(&v, &u, 4);
        return v;
    }
    static double f64(const unsigned char *p)
    {
        uint64_t u;
        memcpy(&u, p, 8);
        u = __builtin_bswap64(u);
        double v;
        memcpy(&v, &u, 8);
        return v;
    }
};

/** A network pointer: never swapped. */
inline uint64_t ptr(const unsigned char *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

/** One generated decoder: its packet length and its reader per byte order (0 native, 1 swapped). */
struct Entry
{
    uint32_t length;
    void (*decode[2])(const unsigned char *data, const CRUnpackTable *table);
};

extern const Entry g_mainEntries[CR_EXTENDED_OPCODE];
extern const Entry g_extendedEntries[];
extern const uint32_t g_cExtendedEntries;

} // namespace crunpack
