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

/** Client arrays a locked-array packet may name (array indices 0 to 30). */
#define CR_UNPACK_CLIENT_ARRAYS 31u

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

    // Client arrays. Pointers arrive as the guest's low 32 bits, an offset into the bound array
    // buffer; element indices travel in the packet or stay in the bound element buffer (indices
    // is then the offset). Index lists and locked elements are the guest's bytes, unchanged.
    void (*VertexPointer)(GLint size, GLenum type, GLsizei stride, const void *pointer);
    void (*ColorPointer)(GLint size, GLenum type, GLsizei stride, const void *pointer);
    void (*SecondaryColorPointerEXT)(GLint size, GLenum type, GLsizei stride, const void *pointer);
    void (*TexCoordPointer)(GLint size, GLenum type, GLsizei stride, const void *pointer);
    void (*NormalPointer)(GLenum type, GLsizei stride, const void *pointer);
    void (*IndexPointer)(GLenum type, GLsizei stride, const void *pointer);
    void (*FogCoordPointerEXT)(GLenum type, GLsizei stride, const void *pointer);
    void (*EdgeFlagPointer)(GLsizei stride, const void *pointer);
    void (*InterleavedArrays)(GLenum format, GLsizei stride, const void *pointer);
    void (*VertexAttribPointerARB)(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                   const void *pointer);
    void (*VertexAttribPointerNV)(GLuint index, GLint fsize, GLenum type, GLsizei stride, const void *pointer);
    void (*DrawElements)(GLenum mode, GLsizei count, GLenum type, const void *indices);
    void (*DrawRangeElements)(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type, const void *indices);
    /**
     * The locked-array packet: its blocks can only be told apart with each array's element size
     * as the host has it (index 0 vertex, 1 colour, 2 fog, 3 secondary colour, 4 edge flag,
     * 5 colour index, 6 normal, 7 to 14 texture units, 15 to 30 generic attributes; 0 unknown).
     * Each block reaches LockedArray (count elements from element first on, tightly packed, in
     * the guest's order), then the lock itself reaches LockArraysEXT.
     */
    GLint (*ClientArrayElementSize)(GLint index);
    void (*LockedArray)(GLint index, GLint first, GLsizei count, const void *elements);
    void (*LockArraysEXT)(GLint first, GLsizei count);

    // NV and ARB programs. Texts and names are exactly len bytes, with no terminating zero.
    void (*ExecuteProgramNV)(GLenum target, GLuint id, const GLfloat *params);
    void (*LoadProgramNV)(GLenum target, GLuint id, GLsizei len, const GLubyte *program);
    void (*ProgramStringARB)(GLenum target, GLenum format, GLsizei len, const void *string);
    void (*ProgramNamedParameter4fNV)(GLuint id, GLsizei len, const GLubyte *name, GLfloat x, GLfloat y, GLfloat z,
                                      GLfloat w);
    void (*ProgramNamedParameter4dNV)(GLuint id, GLsizei len, const GLubyte *name, GLdouble x, GLdouble y,
                                      GLdouble z, GLdouble w);
    void (*ProgramParameters4fvNV)(GLenum target, GLuint index, GLsizei count, const GLfloat *v);
    void (*ProgramParameters4dvNV)(GLenum target, GLuint index, GLsizei count, const GLdouble *v);
    void (*DeleteProgramsARB)(GLsizei n, const GLuint *programs);
    void (*AreProgramsResidentNV)(GLsizei n, const GLuint *programs, uint64_t residences, uint64_t writeback);
    void (*GetProgramNamedParameterfvNV)(GLuint id, GLsizei len, const GLubyte *name, uint64_t params,
                                         uint64_t writeback);
    void (*GetProgramNamedParameterdvNV)(GLuint id, GLsizei len, const GLubyte *name, uint64_t params,
                                         uint64_t writeback);
    void (*VertexAttrib4NbvARB)(GLuint index, const GLbyte *v);
    void (*VertexAttrib4NivARB)(GLuint index, const GLint *v);
    void (*VertexAttrib4NsvARB)(GLuint index, const GLshort *v);
    void (*VertexAttrib4NubvARB)(GLuint index, const GLubyte *v);
    void (*VertexAttrib4NuivARB)(GLuint index, const GLuint *v);
    void (*VertexAttrib4NusvARB)(GLuint index, const GLushort *v);
    void (*VertexAttrib4bvARB)(GLuint index, const GLbyte *v);
    void (*VertexAttrib4ivARB)(GLuint index, const GLint *v);
    void (*VertexAttrib4ubvARB)(GLuint index, const GLubyte *v);
    void (*VertexAttrib4uivARB)(GLuint index, const GLuint *v);
    void (*VertexAttrib4usvARB)(GLuint index, const GLushort *v);

    // Shading-language calls: native messages only (these packets have no swapped form).
    // Sources arrive with the lengths GL takes: -1 for a string measured by the guest (it ends
    // in its zero), else the exact byte count.
    void (*BindAttribLocation)(GLuint program, GLuint index, const GLchar *name);
    void (*ShaderSource)(GLuint shader, GLsizei count, const GLchar *const *string, const GLint *length);
    void (*Uniform1fv)(GLint location, GLsizei count, const GLfloat *value);
    void (*Uniform2fv)(GLint location, GLsizei count, const GLfloat *value);
    void (*Uniform3fv)(GLint location, GLsizei count, const GLfloat *value);
    void (*Uniform4fv)(GLint location, GLsizei count, const GLfloat *value);
    void (*Uniform1iv)(GLint location, GLsizei count, const GLint *value);
    void (*Uniform2iv)(GLint location, GLsizei count, const GLint *value);
    void (*Uniform3iv)(GLint location, GLsizei count, const GLint *value);
    void (*Uniform4iv)(GLint location, GLsizei count, const GLint *value);
    void (*UniformMatrix2fv)(GLint location, GLsizei count, GLboolean transpose, const GLfloat *value);
    void (*UniformMatrix3fv)(GLint location, GLsizei count, GLboolean transpose, const GLfloat *value);
    void (*UniformMatrix4fv)(GLint location, GLsizei count, GLboolean transpose, const GLfloat *value);
    void (*UniformMatrix2x3fv)(GLint location, GLsizei count, GLboolean transpose, const GLfloat *value);
    void (*UniformMatrix3x2fv)(GLint location, GLsizei count, GLboolean transpose, const GLfloat *value);
    void (*UniformMatrix2x4fv)(GLint location, GLsizei count, GLboolean transpose, const GLfloat *value);
    void (*UniformMatrix4x2fv)(GLint location, GLsizei count, GLboolean transpose, const GLfloat *value);
    void (*UniformMatrix3x4fv)(GLint location, GLsizei count, GLboolean transpose, const GLfloat *value);
    void (*UniformMatrix4x3fv)(GLint location, GLsizei count, GLboolean transpose, const GLfloat *value);
    void (*DrawBuffers)(GLsizei n, const GLenum *bufs);
    void (*GetActiveAttrib)(GLuint program, GLuint index, GLsizei bufSize, uint64_t answer, uint64_t writeback);
    void (*GetActiveUniform)(GLuint program, GLuint index, GLsizei bufSize, uint64_t answer, uint64_t writeback);
    void (*GetAttachedObjectsARB)(GLuint object, GLsizei maxCount, uint64_t answer, uint64_t writeback);
    void (*GetAttachedShaders)(GLuint object, GLsizei maxCount, uint64_t answer, uint64_t writeback);
    void (*GetInfoLogARB)(GLuint object, GLsizei bufSize, uint64_t answer, uint64_t writeback);
    void (*GetProgramInfoLog)(GLuint object, GLsizei bufSize, uint64_t answer, uint64_t writeback);
    void (*GetShaderInfoLog)(GLuint object, GLsizei bufSize, uint64_t answer, uint64_t writeback);
    void (*GetShaderSource)(GLuint object, GLsizei bufSize, uint64_t answer, uint64_t writeback);
    void (*GetUniformsLocations)(GLuint program, GLsizei maxcbData, uint64_t answer, uint64_t writeback);
    void (*GetAttribLocation)(GLuint program, const GLchar *name, uint64_t result, uint64_t writeback);
    void (*GetUniformLocation)(GLuint program, const GLchar *name, uint64_t result, uint64_t writeback);
    void (*DeleteFramebuffersEXT)(GLsizei n, const GLuint *framebuffers);
    void (*DeleteRenderbuffersEXT)(GLsizei n, const GLuint *renderbuffers);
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
