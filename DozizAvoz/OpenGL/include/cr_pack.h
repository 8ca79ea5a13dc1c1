// The packer: command buffers, packer contexts and the frame every encoder runs.
//
// A command buffer is one block of connection memory: 12 bytes of room for the opcode-message
// header, an opcode area filled from its top byte downwards and a data area filled upwards, so
// that a full buffer goes out as one message without copying. Every packing thread owns a
// CRPackContext whose `buffer` is the working image of its current buffer.
//
// The generated encoders (cr_packfunctions.h) and the hand-written ones below share the frame
// in namespace crpack: context lookup, recursive lock, room test with at most one flush, and
// the byte-order policies Native and Swapped, over which every encoder body is written once.
#pragma once

#include "cr_error.h"
#include "cr_gl.h"
#include "cr_protocol.h"
#include "cr_threads.h"

#include <stdint.h>
#include <string.h>

/** Texture units and generic attributes whose latest values the context records. */
#define CR_PACK_TEXTURE_UNITS 8
// recordAttrib and recordTexCoord compare against these two bounds before storing a pointer. They
// size the tables in CRCurrentPointers, which CRPackContext embeds, so changing either one changes
// the layout of both structs and everything that uses them has to be rebuilt.
#define CR_PACK_VERTEX_ATTRIBS 16

// Declared ahead because the code below needs these names for pointers alone. CRPackContext in
// particular has to be known here, since CRPackBuffer points back to the context while the context
// holds a CRPackBuffer by value.
struct CRClientState;
struct CRPackContext;
struct CRPixelStoreState;

// The argument is an opaque pointer that the packer does not interpret; the context keeps such a
// value in flush_data next to flush_fn.
typedef void (*CRPackFlushFunc)(void *data);
// Has the same parameters as crHugePacket: an opcode passed apart from the payload, because a
// packet sent this way has no slot in a buffer's opcode area.
typedef void (*CRPackSendHugeFunc)(unsigned char opcode, void *packet);
// The parameters match crPackReportError, so line and file name the place that raised the GL error
// rather than the place that handles it.
typedef void (*CRPackErrorHandlerFunc)(int line, const char *file, GLenum error, const char *message);

// Example layout: with data_start at pack + 100, opcode_start is pack + 99 and opcode_end is pack
// + 11. Opcodes then fill pack + 99 down to pack + 12, which gives 88 slots, and bytes 0 to 11
// stay free for the header. Data runs from pack + 100 up to data_end.
struct CRPackBuffer
{
    void *pack;                     /**< start of the block */
    int32_t size;                   /**< bytes in the block */
    // Kept apart from size because a message may have to be smaller than the block. canHold tests
    // this limit as well as the space left, so a buffer can count as full while bytes remain
    // before data_end.
    int32_t mtu;                    /**< largest message the connection takes, <= size */
    unsigned char *data_start;
    // Starts at data_start in an empty buffer. reserve moves it up by the packet's size before the
    // encoder has written the fields, so between reserve and finish it already covers bytes that
    // are still being filled.
    unsigned char *data_current;    /**< where the next packet's data goes */
    unsigned char *data_end;        /**< pack + size */
    unsigned char *opcode_start;    /**< data_start - 1, the first packet's opcode */
    // Points at the next free slot, not at the last opcode stored. In an empty buffer it equals
    // opcode_start, and when it has come down to opcode_end no slot is left.
    unsigned char *opcode_current;  /**< where the next opcode goes; moves down */
    // One byte below the lowest usable slot, so opcode_current - opcode_end is exactly the number
    // of opcodes that still fit. At pack + 12 that is 1, at pack + 11 it is 0.
    unsigned char *opcode_end;      /**< pack + 11 */
    // Read together with in_primitive. Set with in_primitive clear means a finished section, which
    // reserve<true> sends off before it adds another packet; both set means the section is still
    // open and packets may join it.
    uint8_t has_primitive;          /**< holds a Begin/End section */
    uint8_t in_primitive;           /**< a Begin was packed and its End not yet */
    uint8_t barf_ok;                /**< the connection offers the barf send */
    uint8_t has_list;
    uint8_t in_list;
    CRPackContext *context;         /**< the context using this buffer, or null */
};

/**
 * Where the values of the latest packet of each vertex-attribute variant lie in the data
 * area; null until the first such packet. Letters name the component type (b, ub, s, us, i,
 * ui, f, d), the digit the count.
 */
struct CRCurrentPointers
{
    // The pointers aim into the buffer's data area and own nothing, so they hold good only as long
    // as that block keeps its bytes. The values lie there as the encoder stored them, reversed if
    // the Swapped policy wrote them, and a double may sit at an address that is not a multiple of
    // eight.
    struct { const unsigned char *ub1, *s1, *i1, *f1, *d1; } index;
    const unsigned char *edgeFlag;
    struct { const unsigned char *b3, *s3, *i3, *f3, *d3; } normal;
    struct
    {
        // A colour sent through one variant leaves the other variants' pointers as they were.
        // Several of these can therefore be non-null at once, and a non-null pointer alone does
        // not say which colour came last.
        const unsigned char *b3, *b4, *ub3, *ub4, *s3, *s4, *us3, *us4;
        const unsigned char *i3, *i4, *ui3, *ui4, *f3, *f4, *d3, *d4;
    } color;
    struct { const unsigned char *b3, *ub3, *s3, *us3, *i3, *ui3, *f3, *d3; } secondaryColor;
    struct { const unsigned char *f1, *d1; } fogCoord;
    struct
    {
        // Indexed by texture unit, 0 to 7. recordTexCoord takes the address of the first element
        // of one such array as its slot argument, so the encoder chooses the component type and
        // count and the helper chooses the unit.
        const unsigned char *s1[CR_PACK_TEXTURE_UNITS], *s2[CR_PACK_TEXTURE_UNITS];
        const unsigned char *s3[CR_PACK_TEXTURE_UNITS], *s4[CR_PACK_TEXTURE_UNITS];
        const unsigned char *i1[CR_PACK_TEXTURE_UNITS], *i2[CR_PACK_TEXTURE_UNITS];
        const unsigned char *i3[CR_PACK_TEXTURE_UNITS], *i4[CR_PACK_TEXTURE_UNITS];
        const unsigned char *f1[CR_PACK_TEXTURE_UNITS], *f2[CR_PACK_TEXTURE_UNITS];
        const unsigned char *f3[CR_PACK_TEXTURE_UNITS], *f4[CR_PACK_TEXTURE_UNITS];
        const unsigned char *d1[CR_PACK_TEXTURE_UNITS], *d2[CR_PACK_TEXTURE_UNITS];
        const unsigned char *d3[CR_PACK_TEXTURE_UNITS], *d4[CR_PACK_TEXTURE_UNITS];
    } texCoord;
    /** Normalised forms share their plain form's table; 4-component unsigned shorts use s4. */
    struct
    {
        // Indexed by attribute number, 0 to 15. recordAttrib receives one of these arrays as slot
        // and leaves it untouched for larger numbers.
        const unsigned char *s1[CR_PACK_VERTEX_ATTRIBS], *s2[CR_PACK_VERTEX_ATTRIBS];
        const unsigned char *s3[CR_PACK_VERTEX_ATTRIBS], *s4[CR_PACK_VERTEX_ATTRIBS];
        const unsigned char *f1[CR_PACK_VERTEX_ATTRIBS], *f2[CR_PACK_VERTEX_ATTRIBS];
        const unsigned char *f3[CR_PACK_VERTEX_ATTRIBS], *f4[CR_PACK_VERTEX_ATTRIBS];
        const unsigned char *d1[CR_PACK_VERTEX_ATTRIBS], *d2[CR_PACK_VERTEX_ATTRIBS];
        const unsigned char *d3[CR_PACK_VERTEX_ATTRIBS], *d4[CR_PACK_VERTEX_ATTRIBS];
        // These types exist in the four-component form alone; the last column of
        // CR_PACK_ATTRIB_VECTORS names the table for every such encoder. Since 4NubvARB and
        // 4ubvARB both record in ub4, the pointer does not tell whether the values are to be
        // normalised.
        const unsigned char *b4[CR_PACK_VERTEX_ATTRIBS], *i4[CR_PACK_VERTEX_ATTRIBS];
        const unsigned char *ub4[CR_PACK_VERTEX_ATTRIBS], *ui4[CR_PACK_VERTEX_ATTRIBS];
    } vertexAttrib;
};

// The state one packing thread works with. Encoders find it through crpack::context, change it
// between reserve and finish while holding the mutex, and need a bound buffer before the first
// packet, or reserve ends in a fatal error.
struct CRPackContext
{
    // A copy, not a reference: reserve and finish move the pointers in here, so the CRPackBuffer
    // that currentBuffer points to does not follow each packet. Code that wants the present fill
    // level has to read this member.
    CRPackBuffer buffer;            /**< working image; authoritative while a buffer is bound */
    CRPackFlushFunc flush_fn;
    void *flush_data;
    CRPackSendHugeFunc send_huge_fn;
    CRPackErrorHandlerFunc error_fn;
    // Filled in by the record helpers as packets are written. The entries refer to memory in the
    // bound buffer and have to be dropped or replaced once that memory is reused.
    CRCurrentPointers last_values;
    unsigned char *begin_op;
    unsigned char *begin_data;
    // Attributes 32 apart share a bit: index 1 and index 33 both set bit 1. A set bit therefore
    // says that some attribute with this remainder was packed, and it is set even for indices that
    // get no entry in last_values.
    uint32_t attribs_used;          /**< bit (index & 31) per generic-attribute packet */
    int32_t byte_swap;
    // Null while no buffer is bound. reserve and crPackCanHoldOpcode both check it first, because
    // the pointers in the working image mean nothing without a bound block.
    CRPackBuffer *currentBuffer;
    // Taken in reserve and released in finish, so it covers the whole time in which a packet has
    // its data space but not yet its opcode. A plain mutex would deadlock when a flush started
    // inside reserve comes back to lock the same context.
    CRMutex mutex;                  /**< recursive: the flush locks it again */
    char *debug_file;
    int32_t debug_line;
};

extern "C" {

CRPackContext *crPackNewContext(int byte_swap);
void crPackDeleteContext(CRPackContext *pc);
// A thread has to be given its context before it calls an encoder. The lookup in crpack::context
// goes through a thread-specific key, so setting the context in one thread does nothing for
// another.
void crPackSetContext(CRPackContext *pc);
CRPackContext *crPackGetContext(void);
void crPackFlushFunc(CRPackContext *pc, CRPackFlushFunc ff);
void crPackFlushArg(CRPackContext *pc, void *flush_data);
void crPackSendHugeFunc(CRPackContext *pc, CRPackSendHugeFunc shf);
void crPackErrorFunction(CRPackContext *pc, CRPackErrorHandlerFunc errf);

int crPackMaxOpcodes(int size);
int crPackMaxData(int size);
// mtu must not exceed size and must not be negative: canHold casts it to uint32_t, where -1 would
// read as 4294967295 and the limit would no longer bind.
void crPackInitBuffer(CRPackBuffer *buf, void *pack, int size, int mtu);
// Binding comes before packing, since reserve stops the process when currentBuffer is null.
void crPackSetBuffer(CRPackContext *pc, CRPackBuffer *buf);
void crPackSetBufferDEBUG(const char *file, int line, CRPackContext *pc, CRPackBuffer *buf);
void crPackReleaseBuffer(CRPackContext *pc);
void crPackResetPointers(CRPackContext *pc);
// The source buffer's packets carry their opcodes and data in two separate areas, so the target
// needs room in both; free data bytes alone do not decide the question.
int crPackCanHoldBuffer(const CRPackBuffer *src);
int crPackCanHoldBoundedBuffer(const CRPackBuffer *src);
void crPackAppendBuffer(const CRPackBuffer *src);
// Unlike crPackAppendBuffer this one takes bounds, an array the caller owns, to go with the
// appended packets.
void crPackAppendBoundedBuffer(const CRPackBuffer *src, const GLint *bounds);

/** Payload of a variable-length packet; the context stays locked until crPackFree. */
void *crPackAlloc(unsigned int size);
// Takes the payload that crPackAlloc returned, so it belongs between crPackAlloc and crPackFree,
// while the pointer is still valid and the context still locked.
void crHugePacket(unsigned char opcode, void *packet);
// Every successful crPackAlloc needs one matching call, in the same thread, because a mutex is
// released by the thread that holds it. Leaving it out on an early return blocks other threads
// that use this context at their next reserve.
void crPackFree(void *packet);

// crpack::ptr calls this for both byte-order policies, so what it writes must not depend on
// whether the connection swaps.
void crNetworkPointerWrite(CRNetworkPointer *dst, const void *src);
// Packet fields are aligned to four bytes, so a double can start at an offset such as 4 or 12.
// Going through these helpers avoids dereferencing a misaligned double pointer, which is undefined
// in C++ and faults on some processors.
void crWriteUnalignedDouble(void *buffer, double d);
// Reverses the value as one eight-byte unit. Swapping the two 32-bit halves in place would leave
// them in the wrong order.
void crWriteSwappedDouble(void *buffer, double d);
double crReadUnalignedDouble(const void *buffer);

void crPackReportError(int line, const char *file, GLenum error, const char *message);

// Hand-written encoders, each with its byte-swapping twin.
void crPackBegin(GLenum mode);
void crPackBeginSWAP(GLenum mode);
// Once End is packed, has_primitive stays set and in_primitive is clear. That is the combination
// reserve<true> looks for, so the next packet through the standard frame first flushes the
// finished section.
void crPackEnd(void);
void crPackEndSWAP(void);
void crPackBoundsInfoCR(const GLint *bounds, const GLbyte *payload, GLint len, GLint num_opcodes);
void crPackBoundsInfoCRSWAP(const GLint *bounds, const GLbyte *payload, GLint len, GLint num_opcodes);
void crPackWindowVisibleRegion(GLint window, GLint count, const GLint *rects);
void crPackWindowVisibleRegionSWAP(GLint window, GLint count, const GLint *rects);
void crPackCreateContext(const char *dpyName, GLint visBits, GLint shareCtx, GLint *return_value,
                         int *writeback);
// The SWAP twins have the same parameters as the plain forms, so a dispatch table can hold either
// set. The choice is made per connection and not per call, because a message has a single byte
// order throughout.
void crPackCreateContextSWAP(const char *dpyName, GLint visBits, GLint shareCtx, GLint *return_value,
                             int *writeback);
void crPackWindowCreate(const char *dpyName, GLint visBits, GLint *return_value, int *writeback);
void crPackWindowCreateSWAP(const char *dpyName, GLint visBits, GLint *return_value, int *writeback);
void crPackVonnetParametervCR(GLenum target, GLenum type, GLsizei count, const GLvoid *values);
void crPackVonnetParametervCRSWAP(GLenum target, GLenum type, GLsizei count, const GLvoid *values);
void crPackDeleteQueriesARB(GLsizei n, const GLuint *ids);
void crPackDeleteQueriesARBSWAP(GLsizei n, const GLuint *ids);
// size counts bytes and data is untyped, so the contents of a buffer object cannot be put into
// another byte order here: the width of its elements is not known at this point.
void crPackBufferDataARB(GLenum target, GLsizeiptrARB size, const GLvoid *data, GLenum usage);
void crPackBufferDataARBSWAP(GLenum target, GLsizeiptrARB size, const GLvoid *data, GLenum usage);
void crPackBufferSubDataARB(GLenum target, GLintptrARB offset, GLsizeiptrARB size, const GLvoid *data);
void crPackBufferSubDataARBSWAP(GLenum target, GLintptrARB offset, GLsizeiptrARB size, const GLvoid *data);
// data is where the answer goes, not a source, so at least size bytes must stay writable there
// until the answer has arrived.
void crPackGetBufferSubDataARB(GLenum target, GLintptrARB offset, GLsizeiptrARB size, GLvoid *data,
                               int *writeback);
void crPackGetBufferSubDataARBSWAP(GLenum target, GLintptrARB offset, GLsizeiptrARB size, GLvoid *data,
                                   int *writeback);
void crPackDeleteBuffersARB(GLsizei n, const GLuint *buffers);
void crPackDeleteBuffersARBSWAP(GLsizei n, const GLuint *buffers);
void crPackDeleteFencesNV(GLsizei n, const GLuint *fences);
void crPackDeleteFencesNVSWAP(GLsizei n, const GLuint *fences);
void crPackMapBufferARB(GLenum target, GLenum access);
void crPackMapBufferARBSWAP(GLenum target, GLenum access);
void crPackUnmapBufferARB(GLenum target);
void crPackUnmapBufferARBSWAP(GLenum target);
void crPackFeedbackBuffer(GLsizei size, GLenum type, GLfloat *buffer);
void crPackFeedbackBufferSWAP(GLsizei size, GLenum type, GLfloat *buffer);
// size counts GLuint entries, not bytes. In GL the selection buffer is filled later, while
// selection mode is on, so the array has to outlive this call; the same holds for the feedback
// buffer.
void crPackSelectBuffer(GLsizei size, GLuint *buffer);
void crPackSelectBufferSWAP(GLsizei size, GLuint *buffer);

// Texture images. Images leave client memory as the caller's unpack record describes and
// travel tightly packed; null pixels, or pixels that are an offset into the bound unpack
// buffer, send the header alone.
void crPackTexImage1D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLint border, GLenum format,
                      GLenum type, const GLvoid *pixels, const CRPixelStoreState *unpack);
void crPackTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLint border,
                      GLenum format, GLenum type, const GLvoid *pixels, const CRPixelStoreState *unpack);
void crPackTexImage3D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                      GLsizei depth, GLint border, GLenum format, GLenum type, const GLvoid *pixels,
                      const CRPixelStoreState *unpack);
// Differs from crPackTexImage3D in the type of internalFormat, GLenum here and GLint there, as in
// the two GL entry points. The prototypes are not interchangeable as function pointers even though
// both types are 32 bits wide.
void crPackTexImage3DEXT(GLenum target, GLint level, GLenum internalFormat, GLsizei width, GLsizei height,
                         GLsizei depth, GLint border, GLenum format, GLenum type, const GLvoid *pixels,
                         const CRPixelStoreState *unpack);
// The sub-image forms have no internalFormat or border, because in GL they replace part of an
// image that already exists and keep its format.
void crPackTexSubImage1D(GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum format, GLenum type,
                         const GLvoid *pixels, const CRPixelStoreState *unpack);
void crPackTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height,
                         GLenum format, GLenum type, const GLvoid *pixels, const CRPixelStoreState *unpack);
void crPackTexSubImage3D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLsizei width,
                         GLsizei height, GLsizei depth, GLenum format, GLenum type, const GLvoid *pixels,
                         const CRPixelStoreState *unpack);
void crPackTexImage1DSWAP(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLint border,
                          GLenum format, GLenum type, const GLvoid *pixels, const CRPixelStoreState *unpack);
void crPackTexImage2DSWAP(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                          GLint border, GLenum format, GLenum type, const GLvoid *pixels,
                          const CRPixelStoreState *unpack);
void crPackTexImage3DSWAP(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                          GLsizei depth, GLint border, GLenum format, GLenum type, const GLvoid *pixels,
                          const CRPixelStoreState *unpack);
void crPackTexImage3DEXTSWAP(GLenum target, GLint level, GLenum internalFormat, GLsizei width, GLsizei height,
                             GLsizei depth, GLint border, GLenum format, GLenum type, const GLvoid *pixels,
                             const CRPixelStoreState *unpack);
void crPackTexSubImage1DSWAP(GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum format, GLenum type,
                             const GLvoid *pixels, const CRPixelStoreState *unpack);
void crPackTexSubImage2DSWAP(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width,
                             GLsizei height, GLenum format, GLenum type, const GLvoid *pixels,
                             const CRPixelStoreState *unpack);
void crPackTexSubImage3DSWAP(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset,
                             GLsizei width, GLsizei height, GLsizei depth, GLenum format, GLenum type,
                             const GLvoid *pixels, const CRPixelStoreState *unpack);
// imageSize gives the payload in bytes, since the size of a compressed image cannot be worked out
// from a pixel format and type. For the same reason there is no unpack record: the data is taken
// as one run without rows to skip or align.
void crPackCompressedTexImage1DARB(GLenum target, GLint level, GLenum internalFormat, GLsizei width, GLint border,
                                   GLsizei imageSize, const GLvoid *data);
void crPackCompressedTexImage2DARB(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                   GLsizei height, GLint border, GLsizei imageSize, const GLvoid *data);
void crPackCompressedTexImage3DARB(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                   GLsizei height, GLsizei depth, GLint border, GLsizei imageSize,
                                   const GLvoid *data);
void crPackCompressedTexSubImage1DARB(GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum format,
                                      GLsizei imageSize, const GLvoid *data);
void crPackCompressedTexSubImage2DARB(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width,
                                      GLsizei height, GLenum format, GLsizei imageSize, const GLvoid *data);
void crPackCompressedTexSubImage3DARB(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset,
                                      GLsizei width, GLsizei height, GLsizei depth, GLenum format,
                                      GLsizei imageSize, const GLvoid *data);
void crPackCompressedTexImage1DARBSWAP(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                       GLint border, GLsizei imageSize, const GLvoid *data);
void crPackCompressedTexImage2DARBSWAP(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                       GLsizei height, GLint border, GLsizei imageSize, const GLvoid *data);
void crPackCompressedTexImage3DARBSWAP(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                       GLsizei height, GLsizei depth, GLint border, GLsizei imageSize,
                                       const GLvoid *data);
void crPackCompressedTexSubImage1DARBSWAP(GLenum target, GLint level, GLint xoffset, GLsizei width,
                                          GLenum format, GLsizei imageSize, const GLvoid *data);
void crPackCompressedTexSubImage2DARBSWAP(GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                          GLsizei width, GLsizei height, GLenum format, GLsizei imageSize,
                                          const GLvoid *data);
void crPackCompressedTexSubImage3DARBSWAP(GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                          GLint zoffset, GLsizei width, GLsizei height, GLsizei depth,
                                          GLenum format, GLsizei imageSize, const GLvoid *data);

// Texture parameters: the scalar forms go out under their vector form's opcode.
void crPackTexEnvf(GLenum target, GLenum pname, GLfloat param);
// pname decides how many values are read from params. GL_TEXTURE_ENV_COLOR takes four floats, 16
// bytes, while GL_TEXTURE_ENV_MODE takes one, so the caller's array must be at least as long as
// its pname requires.
void crPackTexEnvfv(GLenum target, GLenum pname, const GLfloat *params);
// A scalar form has a single value to offer, so it suits the parameter names that take one value.
// As it shares the vector opcode, the receiver cannot tell whether the value came from a scalar or
// from an array of one.
void crPackTexEnvi(GLenum target, GLenum pname, GLint param);
void crPackTexEnviv(GLenum target, GLenum pname, const GLint *params);
void crPackTexGend(GLenum coord, GLenum pname, GLdouble param);
// In GL, GL_OBJECT_PLANE and GL_EYE_PLANE take four coefficients and GL_TEXTURE_GEN_MODE takes
// one. In doubles that is 32 bytes against 8.
void crPackTexGendv(GLenum coord, GLenum pname, const GLdouble *params);
void crPackTexGenf(GLenum coord, GLenum pname, GLfloat param);
void crPackTexGenfv(GLenum coord, GLenum pname, const GLfloat *params);
void crPackTexGeni(GLenum coord, GLenum pname, GLint param);
void crPackTexGeniv(GLenum coord, GLenum pname, const GLint *params);
void crPackTexParameterf(GLenum target, GLenum pname, GLfloat param);
void crPackTexParameterfv(GLenum target, GLenum pname, const GLfloat *params);
void crPackTexParameteri(GLenum target, GLenum pname, GLint param);
void crPackTexParameteriv(GLenum target, GLenum pname, const GLint *params);
void crPackTexEnvfSWAP(GLenum target, GLenum pname, GLfloat param);
void crPackTexEnvfvSWAP(GLenum target, GLenum pname, const GLfloat *params);
void crPackTexEnviSWAP(GLenum target, GLenum pname, GLint param);
void crPackTexEnvivSWAP(GLenum target, GLenum pname, const GLint *params);
void crPackTexGendSWAP(GLenum coord, GLenum pname, GLdouble param);
void crPackTexGendvSWAP(GLenum coord, GLenum pname, const GLdouble *params);
void crPackTexGenfSWAP(GLenum coord, GLenum pname, GLfloat param);
void crPackTexGenfvSWAP(GLenum coord, GLenum pname, const GLfloat *params);
void crPackTexGeniSWAP(GLenum coord, GLenum pname, GLint param);
void crPackTexGenivSWAP(GLenum coord, GLenum pname, const GLint *params);
void crPackTexParameterfSWAP(GLenum target, GLenum pname, GLfloat param);
void crPackTexParameterfvSWAP(GLenum target, GLenum pname, const GLfloat *params);
void crPackTexParameteriSWAP(GLenum target, GLenum pname, GLint param);
void crPackTexParameterivSWAP(GLenum target, GLenum pname, const GLint *params);

// Texture names and texture queries. The queries carry the addresses the host answers into.
void crPackDeleteTextures(GLsizei n, const GLuint *textures);
void crPackDeleteTexturesSWAP(GLsizei n, const GLuint *textures);
// Two parallel arrays of n entries: priorities[i] belongs to textures[i].
void crPackPrioritizeTextures(GLsizei n, const GLuint *textures, const GLfloat *priorities);
void crPackPrioritizeTexturesSWAP(GLsizei n, const GLuint *textures, const GLfloat *priorities);
// The answer comes back through addresses that travel in the packet, so residences, return_value
// and writeback must stay valid until the host has replied. residences needs room for n entries.
void crPackAreTexturesResident(GLsizei n, const GLuint *textures, GLboolean *residences, GLboolean *return_value,
                               int *writeback);
void crPackAreTexturesResidentSWAP(GLsizei n, const GLuint *textures, GLboolean *residences,
                                   GLboolean *return_value, int *writeback);
// There is no size argument, as in GL itself, so the caller has to know the compressed size of the
// level and provide that much room at img.
void crPackGetCompressedTexImageARB(GLenum target, GLint level, GLvoid *img, int *writeback);
void crPackGetCompressedTexImageARBSWAP(GLenum target, GLint level, GLvoid *img, int *writeback);

// Pixel transfers: DrawPixels and Bitmap carry their image, ReadPixels the pack parameters
// its answer is placed with.
void crPackDrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid *pixels,
                      const CRPixelStoreState *unpack);
void crPackDrawPixelsSWAP(GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid *pixels,
                          const CRPixelStoreState *unpack);
// pixels is a destination and the record is the pack state, whereas DrawPixels reads pixels
// through the unpack state. Exchanging the two records would place rows with the wrong alignment
// or skip.
void crPackReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                      GLvoid *pixels, const CRPixelStoreState *pack, int *writeback);
void crPackReadPixelsSWAP(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                          GLvoid *pixels, const CRPixelStoreState *pack, int *writeback);
// There is no format or type because a bitmap has one bit per pixel. A row is rounded up to whole
// bytes: a width of 10 needs 2 bytes, with the last 6 bits unused.
void crPackBitmap(GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig, GLfloat xmove, GLfloat ymove,
                  const GLubyte *bitmap, const CRPixelStoreState *unpack);
void crPackBitmapSWAP(GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig, GLfloat xmove, GLfloat ymove,
                      const GLubyte *bitmap, const CRPixelStoreState *unpack);
// length gives the payload size explicitly, and there is no pixel-store record to describe rows,
// so pixels is taken as one contiguous run.
void crPackZPixCR(GLsizei width, GLsizei height, GLenum format, GLenum type, GLenum ztype, GLint zparm,
                  GLint length, const GLvoid *pixels);
void crPackZPixCRSWAP(GLsizei width, GLsizei height, GLenum format, GLenum type, GLenum ztype, GLint zparm,
                      GLint length, const GLvoid *pixels);
void crPackGetTexImage(GLenum target, GLint level, GLenum format, GLenum type, GLvoid *pixels,
                       const CRPixelStoreState *pack, int *writeback);
void crPackGetTexImageSWAP(GLenum target, GLint level, GLenum format, GLenum type, GLvoid *pixels,
                           const CRPixelStoreState *pack, int *writeback);

// Fixed-function state whose value count follows from the parameter name; matrices, clip
// planes, the polygon stipple and the display-list markers.
void crPackLightfv(GLenum light, GLenum pname, const GLfloat *params);
// Examples of the counts: GL_POSITION takes four values, GL_SPOT_DIRECTION three and
// GL_SPOT_CUTOFF one. params must hold as many as the name calls for, because nothing in the call
// itself states the length.
void crPackLightiv(GLenum light, GLenum pname, const GLint *params);
void crPackLightModelfv(GLenum pname, const GLfloat *params);
void crPackLightModeliv(GLenum pname, const GLint *params);
// Here the count can be one for GL_SHININESS, three for GL_COLOR_INDEXES or four for the colours
// such as GL_DIFFUSE.
void crPackMaterialfv(GLenum face, GLenum pname, const GLfloat *params);
void crPackMaterialiv(GLenum face, GLenum pname, const GLint *params);
void crPackFogfv(GLenum pname, const GLfloat *params);
void crPackFogiv(GLenum pname, const GLint *params);
// GL_POINT_DISTANCE_ATTENUATION takes three values and the other core point parameters one.
void crPackPointParameterfvARB(GLenum pname, const GLfloat *params);
void crPackPointParameteriv(GLenum pname, const GLint *params);
void crPackCombinerParameterfvNV(GLenum pname, const GLfloat *params);
void crPackCombinerParameterivNV(GLenum pname, const GLint *params);
void crPackCombinerStageParameterfvNV(GLenum stage, GLenum pname, const GLfloat *params);
void crPackLightfvSWAP(GLenum light, GLenum pname, const GLfloat *params);
void crPackLightivSWAP(GLenum light, GLenum pname, const GLint *params);
void crPackLightModelfvSWAP(GLenum pname, const GLfloat *params);
void crPackLightModelivSWAP(GLenum pname, const GLint *params);
void crPackMaterialfvSWAP(GLenum face, GLenum pname, const GLfloat *params);
void crPackMaterialivSWAP(GLenum face, GLenum pname, const GLint *params);
void crPackFogfvSWAP(GLenum pname, const GLfloat *params);
void crPackFogivSWAP(GLenum pname, const GLint *params);
void crPackPointParameterfvARBSWAP(GLenum pname, const GLfloat *params);
void crPackPointParameterivSWAP(GLenum pname, const GLint *params);
void crPackCombinerParameterfvNVSWAP(GLenum pname, const GLfloat *params);
void crPackCombinerParameterivNVSWAP(GLenum pname, const GLint *params);
void crPackCombinerStageParameterfvNVSWAP(GLenum stage, GLenum pname, const GLfloat *params);
// m points to 16 values in column order, 128 bytes in the double forms and 64 in the float forms.
void crPackLoadMatrixd(const GLdouble *m);
void crPackLoadMatrixf(const GLfloat *m);
void crPackMultMatrixd(const GLdouble *m);
void crPackMultMatrixf(const GLfloat *m);
// The same 16 values in row order: the translation, found at elements 12 to 14 in the plain forms,
// is at 3, 7 and 11 here.
void crPackLoadTransposeMatrixdARB(const GLdouble *m);
void crPackLoadTransposeMatrixfARB(const GLfloat *m);
void crPackMultTransposeMatrixdARB(const GLdouble *m);
void crPackMultTransposeMatrixfARB(const GLfloat *m);
void crPackLoadMatrixdSWAP(const GLdouble *m);
void crPackLoadMatrixfSWAP(const GLfloat *m);
void crPackMultMatrixdSWAP(const GLdouble *m);
void crPackMultMatrixfSWAP(const GLfloat *m);
void crPackLoadTransposeMatrixdARBSWAP(const GLdouble *m);
void crPackLoadTransposeMatrixfARBSWAP(const GLfloat *m);
void crPackMultTransposeMatrixdARBSWAP(const GLdouble *m);
void crPackMultTransposeMatrixfARBSWAP(const GLfloat *m);
// equation holds the four plane coefficients as doubles. In GL the plane is transformed by the
// modelview matrix current at the time of the call, so this packet must keep its place among the
// matrix packets.
void crPackClipPlane(GLenum plane, const GLdouble *equation);
void crPackClipPlaneSWAP(GLenum plane, const GLdouble *equation);
// The pattern is 32 by 32 bits, so mask stands for 128 bytes. Unlike the image calls, this one
// takes no pixel-store record.
void crPackPolygonStipple(const GLubyte *mask);
void crPackPolygonStippleSWAP(const GLubyte *mask);
void crPackNewList(GLuint list, GLenum mode);
void crPackNewListSWAP(GLuint list, GLenum mode);
void crPackEndList(void);
void crPackEndListSWAP(void);

// Arrays sized by the arguments, one crPackAlloc packet each: evaluator maps (sent densely
// packed), pixel maps and CallLists.
void crPackMap1d(GLenum target, GLdouble u1, GLdouble u2, GLint stride, GLint order, const GLdouble *points);
// stride counts floats or doubles, not bytes. With GL_MAP1_VERTEX_3, order 4 and stride 5, the
// points start at 0, 5, 10 and 15 and span 18 values in client memory, but the dense form holds 4
// * 3 = 12.
void crPackMap1f(GLenum target, GLfloat u1, GLfloat u2, GLint stride, GLint order, const GLfloat *points);
// The dense size is uorder * vorder * components: a 4 by 4 patch of GL_MAP2_VERTEX_3 has 48
// values, 384 bytes in doubles. Each direction has its own stride, so u and v rows may lie in
// either order in client memory.
void crPackMap2d(GLenum target, GLdouble u1, GLdouble u2, GLint ustride, GLint uorder, GLdouble v1, GLdouble v2,
                 GLint vstride, GLint vorder, const GLdouble *points);
void crPackMap2f(GLenum target, GLfloat u1, GLfloat u2, GLint ustride, GLint uorder, GLfloat v1, GLfloat v2,
                 GLint vstride, GLint vorder, const GLfloat *points);
void crPackMap1dSWAP(GLenum target, GLdouble u1, GLdouble u2, GLint stride, GLint order, const GLdouble *points);
void crPackMap1fSWAP(GLenum target, GLfloat u1, GLfloat u2, GLint stride, GLint order, const GLfloat *points);
void crPackMap2dSWAP(GLenum target, GLdouble u1, GLdouble u2, GLint ustride, GLint uorder, GLdouble v1,
                     GLdouble v2, GLint vstride, GLint vorder, const GLdouble *points);
void crPackMap2fSWAP(GLenum target, GLfloat u1, GLfloat u2, GLint ustride, GLint uorder, GLfloat v1, GLfloat v2,
                     GLint vstride, GLint vorder, const GLfloat *points);
// mapsize counts entries, not bytes. A map of 256 entries takes 1024 bytes as floats or GLuints
// and 512 as GLushorts.
void crPackPixelMapfv(GLenum map, GLsizei mapsize, const GLfloat *values);
void crPackPixelMapuiv(GLenum map, GLsizei mapsize, const GLuint *values);
void crPackPixelMapusv(GLenum map, GLsizei mapsize, const GLushort *values);
void crPackPixelMapfvSWAP(GLenum map, GLsizei mapsize, const GLfloat *values);
void crPackPixelMapuivSWAP(GLenum map, GLsizei mapsize, const GLuint *values);
void crPackPixelMapusvSWAP(GLenum map, GLsizei mapsize, const GLushort *values);
// type sets the width of an entry: ten names take 10 bytes as GL_UNSIGNED_BYTE, 30 as GL_3_BYTES
// and 40 as GL_UNSIGNED_INT.
void crPackCallLists(GLsizei n, GLenum type, const GLvoid *lists);
// GL defines GL_2_BYTES, GL_3_BYTES and GL_4_BYTES as byte sequences with the high byte first, so
// names in these types do not depend on the byte order of either side, while GL_UNSIGNED_SHORT and
// GL_UNSIGNED_INT do.
void crPackCallListsSWAP(GLsizei n, GLenum type, const GLvoid *lists);

// Client-array pointers. The pointer travels as its low 32 bits: the host reads it as an
// offset into its bound array buffer. The VertexArrayRangeNV pair only warns.
void crPackVertexPointer(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer);
// An offset of 0x40 arrives as 0x40, but so would the address 0x7F1200000040. An array that lies
// in client memory therefore cannot be reached through this packet; draws from such arrays go
// through the Expand functions below.
void crPackColorPointer(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer);
void crPackSecondaryColorPointerEXT(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer);
void crPackTexCoordPointer(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer);
// Normals have three components in GL, so no size is passed. Index and fog coordinate arrays have
// one component and omit it for the same reason.
void crPackNormalPointer(GLenum type, GLsizei stride, const GLvoid *pointer);
void crPackIndexPointer(GLenum type, GLsizei stride, const GLvoid *pointer);
void crPackFogCoordPointerEXT(GLenum type, GLsizei stride, const GLvoid *pointer);
// Has neither size nor type, since an edge flag is one GLboolean.
void crPackEdgeFlagPointer(GLsizei stride, const GLvoid *pointer);
void crPackVertexAttribPointerARB(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                  const GLvoid *pointer);
// The NV form has no normalized flag, so a caller that needs to choose between normalised and
// plain integers has to use the ARB form.
void crPackVertexAttribPointerNV(GLuint index, GLint size, GLenum type, GLsizei stride, const GLvoid *pointer);
// One format sets up several arrays at once. GL_T2F_V3F, for example, means five floats per
// vertex, so a stride of 0 stands for 20 bytes, with the position at byte 8.
void crPackInterleavedArrays(GLenum format, GLsizei stride, const GLvoid *pointer);
void crPackVertexArrayRangeNV(GLsizei length, const GLvoid *pointer);
void crPackVertexPointerSWAP(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer);
void crPackColorPointerSWAP(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer);
void crPackSecondaryColorPointerEXTSWAP(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer);
void crPackTexCoordPointerSWAP(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer);
void crPackNormalPointerSWAP(GLenum type, GLsizei stride, const GLvoid *pointer);
void crPackIndexPointerSWAP(GLenum type, GLsizei stride, const GLvoid *pointer);
void crPackFogCoordPointerEXTSWAP(GLenum type, GLsizei stride, const GLvoid *pointer);
void crPackEdgeFlagPointerSWAP(GLsizei stride, const GLvoid *pointer);
void crPackVertexAttribPointerARBSWAP(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                      const GLvoid *pointer);
void crPackVertexAttribPointerNVSWAP(GLuint index, GLint size, GLenum type, GLsizei stride, const GLvoid *pointer);
void crPackInterleavedArraysSWAP(GLenum format, GLsizei stride, const GLvoid *pointer);
void crPackVertexArrayRangeNVSWAP(GLsizei length, const GLvoid *pointer);

// Draws the host carries out from arrays it holds, and the locked range of the client arrays.
// The element buffer and the arrays are those of the state tracker's current context.
void crPackDrawElements(GLenum mode, GLsizei count, GLenum type, const GLvoid *indices);
// start and end are the caller's promise that the indices used lie between them, both included; GL
// does not require the implementation to check it.
void crPackDrawRangeElements(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                             const GLvoid *indices);
// first and count each hold primcount entries, and draw i covers the vertices first[i] to first[i]
// + count[i] - 1.
void crPackMultiDrawArraysEXT(GLenum mode, GLint *first, GLsizei *count, GLsizei primcount);
// indices is an array of primcount pointers, one index list per draw, with count[i] saying how
// many indices list i has. type applies to the whole set.
void crPackMultiDrawElementsEXT(GLenum mode, const GLsizei *count, GLenum type, const GLvoid **indices,
                                GLsizei primcount);
void crPackLockArraysEXT(GLint first, GLsizei count);
void crPackDrawElementsSWAP(GLenum mode, GLsizei count, GLenum type, const GLvoid *indices);
void crPackDrawRangeElementsSWAP(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                 const GLvoid *indices);
void crPackMultiDrawArraysEXTSWAP(GLenum mode, GLint *first, GLsizei *count, GLsizei primcount);
void crPackMultiDrawElementsEXTSWAP(GLenum mode, const GLsizei *count, GLenum type, const GLvoid **indices,
                                    GLsizei primcount);
void crPackLockArraysEXTSWAP(GLint first, GLsizei count);
/** Bytes per index of an element type; 0 (with a warning) for any other type. */
int crPackElementsIndexSize(GLenum type);
// The width of an index does not depend on the byte order, so both forms have the same meaning:
// six GL_UNSIGNED_SHORT indices take 6 * 2 = 12 bytes. A caller has to handle 0, which would make
// the size of a whole index list come out as 0.
int crPackElementsIndexSizeSWAP(GLenum type);

// Expansion of draws from client memory into the immediate-mode calls of every element,
// reading the client arrays the caller passes.
void crPackExpandArrayElement(GLint index, const CRClientState *c);
// Covers the elements first to first + count - 1: first 10 and count 3 read elements 10, 11 and 12
// of the enabled arrays. The arrays must be readable over that whole range during the call,
// because their values are copied into packets.
void crPackExpandDrawArrays(GLenum mode, GLint first, GLsizei count, const CRClientState *c);
// Elements are taken in the order of the index list, and an index that appears twice is expanded
// twice. Traffic therefore grows with count and not with the number of distinct vertices.
void crPackExpandDrawElements(GLenum mode, GLsizei count, GLenum type, const GLvoid *indices, const CRClientState *c);
void crPackExpandDrawRangeElements(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                   const GLvoid *indices, const CRClientState *c);
// The draws must stay separate primitives: joining two line strips in one Begin/End section would
// connect the last vertex of one to the first of the next.
void crPackExpandMultiDrawArraysEXT(GLenum mode, const GLint *first, const GLsizei *count, GLsizei primcount,
                                    const CRClientState *c);
void crPackExpandMultiDrawElementsEXT(GLenum mode, const GLsizei *count, GLenum type, const GLvoid **indices,
                                      GLsizei primcount, const CRClientState *c);
// Takes neither a primitive mode nor client arrays, so it cannot open a section or look up vertex
// data itself; it works from the indices alone.
void crPackUnrollDrawElements(GLsizei count, GLenum type, const GLvoid *indices);
void crPackExpandArrayElementSWAP(GLint index, const CRClientState *c);
void crPackExpandDrawArraysSWAP(GLenum mode, GLint first, GLsizei count, const CRClientState *c);
void crPackExpandDrawElementsSWAP(GLenum mode, GLsizei count, GLenum type, const GLvoid *indices,
                                  const CRClientState *c);
void crPackExpandDrawRangeElementsSWAP(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                       const GLvoid *indices, const CRClientState *c);
void crPackExpandMultiDrawArraysEXTSWAP(GLenum mode, const GLint *first, const GLsizei *count, GLsizei primcount,
                                        const CRClientState *c);
void crPackExpandMultiDrawElementsEXTSWAP(GLenum mode, const GLsizei *count, GLenum type, const GLvoid **indices,
                                          GLsizei primcount, const CRClientState *c);
void crPackUnrollDrawElementsSWAP(GLsizei count, GLenum type, const GLvoid *indices);

// NV and ARB programs: texts, named parameters, id lists, residency queries, attribute runs
// (sent last attribute first) and the four-component attribute vectors.
void crPackExecuteProgramNV(GLenum target, GLuint id, const GLfloat *params);
// len gives the program text's size in bytes, so the text need not end in a null byte. The string
// and name arguments of the other program calls come with a len for the same reason.
void crPackLoadProgramNV(GLenum target, GLuint id, GLsizei len, const GLubyte *program);
void crPackProgramStringARB(GLenum target, GLenum format, GLsizei len, const GLvoid *string);
void crPackProgramNamedParameter4fNV(GLuint id, GLsizei len, const GLubyte *name, GLfloat x, GLfloat y, GLfloat z,
                                     GLfloat w);
void crPackProgramNamedParameter4dNV(GLuint id, GLsizei len, const GLubyte *name, GLdouble x, GLdouble y,
                                     GLdouble z, GLdouble w);
// v holds four values. The form with x, y, z and w carries the same parameter with the values
// passed one by one.
void crPackProgramNamedParameter4fvNV(GLuint id, GLsizei len, const GLubyte *name, const GLfloat *v);
void crPackProgramNamedParameter4dvNV(GLuint id, GLsizei len, const GLubyte *name, const GLdouble *v);
// num counts four-component parameters and not single numbers: num = 3 reads 12 values from
// params, 96 bytes as doubles, and sets the parameters index to index + 2.
void crPackProgramParameters4dvNV(GLenum target, GLuint index, GLuint num, const GLdouble *params);
void crPackProgramParameters4fvNV(GLenum target, GLuint index, GLuint num, const GLfloat *params);
void crPackRequestResidentProgramsNV(GLsizei n, const GLuint *ids);
void crPackDeleteProgramsARB(GLsizei n, const GLuint *programs);
// programs supplies n ids and residences receives up to n answers. As with the texture query, the
// destinations must outlive the round trip.
void crPackAreProgramsResidentNV(GLsizei n, const GLuint *programs, GLboolean *residences, GLboolean *return_value,
                                 int *writeback);
void crPackGetProgramNamedParameterfvNV(GLuint id, GLsizei len, const GLubyte *name, GLfloat *params,
                                        int *writeback);
void crPackGetProgramNamedParameterdvNV(GLuint id, GLsizei len, const GLubyte *name, GLdouble *params,
                                        int *writeback);
void crPackExecuteProgramNVSWAP(GLenum target, GLuint id, const GLfloat *params);
void crPackLoadProgramNVSWAP(GLenum target, GLuint id, GLsizei len, const GLubyte *program);
void crPackProgramStringARBSWAP(GLenum target, GLenum format, GLsizei len, const GLvoid *string);
void crPackProgramNamedParameter4fNVSWAP(GLuint id, GLsizei len, const GLubyte *name, GLfloat x, GLfloat y,
                                         GLfloat z, GLfloat w);
void crPackProgramNamedParameter4dNVSWAP(GLuint id, GLsizei len, const GLubyte *name, GLdouble x, GLdouble y,
                                         GLdouble z, GLdouble w);
void crPackProgramNamedParameter4fvNVSWAP(GLuint id, GLsizei len, const GLubyte *name, const GLfloat *v);
void crPackProgramNamedParameter4dvNVSWAP(GLuint id, GLsizei len, const GLubyte *name, const GLdouble *v);
void crPackProgramParameters4dvNVSWAP(GLenum target, GLuint index, GLuint num, const GLdouble *params);
void crPackProgramParameters4fvNVSWAP(GLenum target, GLuint index, GLuint num, const GLfloat *params);
void crPackRequestResidentProgramsNVSWAP(GLsizei n, const GLuint *ids);
void crPackDeleteProgramsARBSWAP(GLsizei n, const GLuint *programs);
void crPackAreProgramsResidentNVSWAP(GLsizei n, const GLuint *programs, GLboolean *residences,
                                     GLboolean *return_value, int *writeback);
void crPackGetProgramNamedParameterfvNVSWAP(GLuint id, GLsizei len, const GLubyte *name, GLfloat *params,
                                            int *writeback);
void crPackGetProgramNamedParameterdvNVSWAP(GLuint id, GLsizei len, const GLubyte *name, GLdouble *params,
                                            int *writeback);
// One row per run encoder: the suffix of the run, the suffix of the matching single-attribute
// encoder, the component type and the component count. The table stays defined after its use here,
// so the encoder bodies can be generated from the same rows, and a new row must come with a body
// for both byte orders.
#define CR_PACK_ATTRIB_RUNS(X)                                                                         \
    X(1dvNV, 1dvARB, GLdouble, 1) X(1fvNV, 1fvARB, GLfloat, 1) X(1svNV, 1svARB, GLshort, 1)              \
    X(2dvNV, 2dvARB, GLdouble, 2) X(2fvNV, 2fvARB, GLfloat, 2) X(2svNV, 2svARB, GLshort, 2)              \
    X(3dvNV, 3dvARB, GLdouble, 3) X(3fvNV, 3fvARB, GLfloat, 3) X(3svNV, 3svARB, GLshort, 3)              \
    X(4dvNV, 4dvARB, GLdouble, 4) X(4fvNV, 4fvARB, GLfloat, 4) X(4svNV, 4svARB, GLshort, 4)              \
    X(4ubvNV, 4ubvARB, GLubyte, 4)
// n counts attributes, so v holds n * N components. In NV_vertex_program, writing attribute 0
// completes the vertex; with index 0 and n 3 the order 2, 1, 0 makes sure that attributes 1 and 2
// are already set by then. Sending upwards would attach them to the next vertex.
#define CR_PACK_DECLARE_RUN(run, single, T, N)                                                         \
    void crPackVertexAttribs##run(GLuint index, GLsizei n, const T *v);                                \
    void crPackVertexAttribs##run##SWAP(GLuint index, GLsizei n, const T *v);
// Thirteen rows give 26 prototypes. The row 3fvNV, for instance, becomes crPackVertexAttribs3fvNV
// and crPackVertexAttribs3fvNVSWAP, both taking a const GLfloat pointer.
CR_PACK_ATTRIB_RUNS(CR_PACK_DECLARE_RUN)
#undef CR_PACK_DECLARE_RUN
/** The four-component attribute vectors: suffix, component type, main opcode. */
#define CR_PACK_ATTRIB_VECTORS(X)                                                                      \
    X(4NbvARB, GLbyte, CR_VERTEXATTRIB4NBVARB_OPCODE, b4)                                               \
    X(4NivARB, GLint, CR_VERTEXATTRIB4NIVARB_OPCODE, i4)                                                \
    X(4NsvARB, GLshort, CR_VERTEXATTRIB4NSVARB_OPCODE, s4)                                              \
    X(4NubvARB, GLubyte, CR_VERTEXATTRIB4NUBVARB_OPCODE, ub4)                                           \
    X(4NuivARB, GLuint, CR_VERTEXATTRIB4NUIVARB_OPCODE, ui4)                                            \
    X(4NusvARB, GLushort, CR_VERTEXATTRIB4NUSVARB_OPCODE, s4)                                           \
    X(4bvARB, GLbyte, CR_VERTEXATTRIB4BVARB_OPCODE, b4)                                                 \
    X(4ivARB, GLint, CR_VERTEXATTRIB4IVARB_OPCODE, i4)                                                  \
    X(4ubvARB, GLubyte, CR_VERTEXATTRIB4UBVARB_OPCODE, ub4)                                             \
    X(4uivARB, GLuint, CR_VERTEXATTRIB4UIVARB_OPCODE, ui4)                                              \
    X(4usvARB, GLushort, CR_VERTEXATTRIB4USVARB_OPCODE, s4)
#define CR_PACK_DECLARE_VECTOR(suffix, T, opcode, table)                                               \
    void crPackVertexAttrib##suffix(GLuint index, const T *v);                                         \
    void crPackVertexAttrib##suffix##SWAP(GLuint index, const T *v);
CR_PACK_ATTRIB_VECTORS(CR_PACK_DECLARE_VECTOR)
#undef CR_PACK_DECLARE_VECTOR

// Shading-language calls. They have no byte-swapping packets: each SWAP member ends the
// process with "No swap version", and the queries other than the two locations have none.
void crPackBindAttribLocation(GLuint program, GLuint index, const char *name);
// In GL, a null lengths array means that every string ends in a null byte, and a negative entry
// says so for that one string. Otherwise lengths[i] is the number of characters in strings[i],
// without a terminator.
void crPackShaderSource(GLuint shader, GLsizei count, const char **strings, const GLint *lengths);
// count is the number of array elements, not of components. The digit in the name gives the
// components of each, so crPackUniform3fv with count 2 reads 6 floats, 24 bytes.
void crPackUniform1fv(GLint location, GLsizei count, const GLfloat *value);
void crPackUniform2fv(GLint location, GLsizei count, const GLfloat *value);
void crPackUniform3fv(GLint location, GLsizei count, const GLfloat *value);
void crPackUniform4fv(GLint location, GLsizei count, const GLfloat *value);
void crPackUniform1iv(GLint location, GLsizei count, const GLint *value);
void crPackUniform2iv(GLint location, GLsizei count, const GLint *value);
void crPackUniform3iv(GLint location, GLsizei count, const GLint *value);
void crPackUniform4iv(GLint location, GLsizei count, const GLint *value);
// Each row gives the shape, the floats per matrix and the extended opcode. GL names a shape by
// columns and then rows, so 2x3 and 3x2 both have 6 floats but need separate opcodes: the size
// alone would not tell them apart.
#define CR_PACK_UNIFORM_MATRICES(X)                                                                    \
    X(2, 4, CR_UNIFORMMATRIX2FV_SUBOPCODE) X(3, 9, CR_UNIFORMMATRIX3FV_SUBOPCODE)                \
    X(4, 16, CR_UNIFORMMATRIX4FV_SUBOPCODE) X(2x3, 6, CR_UNIFORMMATRIX2X3FV_SUBOPCODE)           \
    X(3x2, 6, CR_UNIFORMMATRIX3X2FV_SUBOPCODE) X(2x4, 8, CR_UNIFORMMATRIX2X4FV_SUBOPCODE)        \
    X(4x2, 8, CR_UNIFORMMATRIX4X2FV_SUBOPCODE) X(3x4, 12, CR_UNIFORMMATRIX3X4FV_SUBOPCODE)       \
    X(4x3, 12, CR_UNIFORMMATRIX4X3FV_SUBOPCODE)
// count is the number of matrices: two of shape 4x3 read 2 * 12 = 24 floats, 96 bytes. The
// declaration ignores n and sub, which serve a macro that generates the bodies.
#define CR_PACK_DECLARE_MATRIX(shape, n, sub)                                                          \
    void crPackUniformMatrix##shape##fv(GLint location, GLsizei count, GLboolean transpose, const GLfloat *value); \
    void crPackUniformMatrix##shape##fvSWAP(GLint location, GLsizei count, GLboolean transpose, const GLfloat *value);
// Nine shapes give 18 prototypes, one plain and one SWAP form for each.
CR_PACK_UNIFORM_MATRICES(CR_PACK_DECLARE_MATRIX)
#undef CR_PACK_DECLARE_MATRIX
void crPackDrawBuffers(GLsizei n, const GLenum *bufs);
// bufSize limits what may be written to name, including the terminating null byte, while length
// reports the characters without it, as GL defines.
void crPackGetActiveAttrib(GLuint program, GLuint index, GLsizei bufSize, GLsizei *length, GLint *size,
                           GLenum *type, char *name, int *writeback);
void crPackGetActiveUniform(GLuint program, GLuint index, GLsizei bufSize, GLsizei *length, GLint *size,
                            GLenum *type, char *name, int *writeback);
void crPackGetAttachedShaders(GLuint program, GLsizei maxCount, GLsizei *count, GLuint *shaders, int *writeback);
void crPackGetAttachedObjectsARB(GLuint containerObj, GLsizei maxCount, GLsizei *count, GLuint *obj,
                                 int *writeback);
void crPackGetInfoLogARB(GLuint obj, GLsizei maxLength, GLsizei *length, char *infoLog, int *writeback);
void crPackGetProgramInfoLog(GLuint program, GLsizei bufSize, GLsizei *length, char *infoLog, int *writeback);
void crPackGetShaderInfoLog(GLuint shader, GLsizei bufSize, GLsizei *length, char *infoLog, int *writeback);
void crPackGetShaderSource(GLuint shader, GLsizei bufSize, GLsizei *length, char *source, int *writeback);
void crPackGetUniformsLocations(GLuint program, GLsizei maxcbData, GLsizei *cbData, GLvoid *pData, int *writeback);
// name has to be sent along with the query, so this packet varies in length with the string,
// unlike the queries that identify their object by number alone.
void crPackGetAttribLocation(GLuint program, const char *name, GLint *return_value, int *writeback);
void crPackGetUniformLocation(GLuint program, const char *name, GLint *return_value, int *writeback);
void crPackDeleteFramebuffersEXT(GLsizei n, const GLuint *framebuffers);
void crPackDeleteRenderbuffersEXT(GLsizei n, const GLuint *renderbuffers);
void crPackBindAttribLocationSWAP(GLuint program, GLuint index, const char *name);
void crPackShaderSourceSWAP(GLuint shader, GLsizei count, const char **strings, const GLint *lengths);
void crPackUniform1fvSWAP(GLint location, GLsizei count, const GLfloat *value);
void crPackUniform2fvSWAP(GLint location, GLsizei count, const GLfloat *value);
void crPackUniform3fvSWAP(GLint location, GLsizei count, const GLfloat *value);
void crPackUniform4fvSWAP(GLint location, GLsizei count, const GLfloat *value);
void crPackUniform1ivSWAP(GLint location, GLsizei count, const GLint *value);
void crPackUniform2ivSWAP(GLint location, GLsizei count, const GLint *value);
void crPackUniform3ivSWAP(GLint location, GLsizei count, const GLint *value);
void crPackUniform4ivSWAP(GLint location, GLsizei count, const GLint *value);
void crPackDrawBuffersSWAP(GLsizei n, const GLenum *bufs);
void crPackGetAttribLocationSWAP(GLuint program, const char *name, GLint *return_value, int *writeback);
void crPackGetUniformLocationSWAP(GLuint program, const char *name, GLint *return_value, int *writeback);
void crPackDeleteFramebuffersEXTSWAP(GLsizei n, const GLuint *framebuffers);
void crPackDeleteRenderbuffersEXTSWAP(GLsizei n, const GLuint *renderbuffers);

} // extern "C"

namespace crpack {

/** The key of the calling thread's current packer context. */
extern CRTSD g_contextKey;

// Being noreturn lets context() and reserve carry on without an else branch, as the code after the
// test can rely on a valid pointer. cold moves the failure path out of the way of the normal one.
[[noreturn, gnu::cold]] void fatalNoContext(const char *file, int line);
// reserve calls this directly with the expression as text, instead of going through CRASSERT as
// crPackCanHoldOpcode does.
[[noreturn, gnu::cold]] void fatalAssert(const char *expr, const char *file, int line);
/** Flushes a buffer that holds a finished Begin/End section before another packet joins it. */
[[gnu::cold]] void splitPrimitive(CRPackContext *pc, const char *file, int line);
/** One flush, then the packet must fit; otherwise fatal with roomExpr. */
[[gnu::cold]] void makeRoom(CRPackContext *pc, uint64_t cbData, const char *roomExpr, const char *file,
                            int line);

/** The three room conditions on a working image; sums are 64-bit, comparisons unsigned. */
inline bool canHold(const CRPackBuffer &b, uint64_t numOpcodes, uint64_t cbData)
{
    // Opcodes and data meet at data_start, so the distance between the two moving pointers is the
    // fill level. With data_start at pack + 100, one packet of 8 data bytes leaves them at pack +
    // 108 and pack + 98: 108 - 98 - 1 = 9, which is 8 data bytes and 1 opcode. An empty buffer
    // gives 0.
    uint64_t const cbUsed = static_cast<uint64_t>(b.data_current - b.opcode_current - 1);
    // Adds the new packet, rounds up to a multiple of four and adds the 12-byte header. With 9
    // bytes used, 1 opcode and 8 data bytes: 9 + 1 + 8 = 18, rounded up to 20, plus 12 makes 32.
    // Leaving out the header would accept a packet that pushes the finished message over the
    // limit.
    uint64_t const cbMessage = ((cbUsed + numOpcodes + cbData + 3) & ~uint64_t(3)) + 12;
    // The three tests are independent. Many small packets use up the opcode slots while data space
    // is left, one large packet does the reverse, and a small mtu can be reached before either. A
    // sum equal to the mtu still fits.
    return cbMessage <= static_cast<uint32_t>(b.mtu)
        && static_cast<uint64_t>(b.opcode_current - b.opcode_end) >= numOpcodes
        && static_cast<uint64_t>(b.data_end - b.data_current) >= cbData;
}

/** The calling thread's packer context; a thread without one is a fatal error. */
inline CRPackContext *context(const char *file, int line)
{
    // Encoders look the context up once and hand the pointer on to reserve and finish, so the
    // thread-specific lookup is paid once per packet.
    CRPackContext *pc = static_cast<CRPackContext *>(crGetTSD(&g_contextKey));
    // file and line come from the encoder that called, so the fatal message points there and not
    // at this header.
    if (__builtin_expect(pc == nullptr, 0))
        fatalNoContext(file, line);
    return pc;
}

/**
 * Locks pc and reserves cbData bytes for one packet; returns its data. kSplit runs the
 * Begin/End split of the standard frame; the context-checked frame leaves it out.
 */
template <bool kSplit>
inline unsigned char *reserve(CRPackContext *pc, uint32_t cbData, const char *roomExpr, const char *file,
                              int line)
{
    // Locked before the first look at currentBuffer or the working image, as another thread
    // sharing the context could otherwise change them between the tests and the reservation. The
    // lock is still held on return, so the caller must reach finish on every path.
    crLockMutex(&pc->mutex);
    if (__builtin_expect(pc->currentBuffer == nullptr, 0))
        fatalAssert("pc->currentBuffer", file, line);
    // Runs before the room test because the flush changes how much room there is. The test needs
    // both flags: inside an open section in_primitive is set and the packet joins it. With kSplit
    // false the condition is constant and the compiler drops the branch.
    if (kSplit && __builtin_expect(pc->buffer.has_primitive && !pc->buffer.in_primitive, 0))
        splitPrimitive(pc, file, line);
    // Asks for one opcode slot as well as the data, although finish stores the opcode later; that
    // store needs no test of its own as a result. makeRoom returns only when the packet fits, so
    // the code below needs no second check.
    if (__builtin_expect(!canHold(pc->buffer, 1, cbData), 0))
        makeRoom(pc, cbData, roomExpr, file, line);
    // Has to be read after the split and the flush, since either may leave the working image at a
    // different position. A pointer taken earlier could lie in data that has already gone out.
    unsigned char *data = pc->buffer.data_current;
    // Adds cbData as given, without rounding. Encoders must pass multiples of four, padding
    // included, to keep the next packet aligned: a size of 6 would put the following fields at an
    // offset of 2 modulo 4.
    pc->buffer.data_current += cbData;
    return data;
}

/** Stores the opcode of the packet just written and unlocks. */
inline void finish(CRPackContext *pc, unsigned char opcode)
{
    *pc->buffer.opcode_current-- = opcode;
    // Unlocking comes last. Until the opcode is stored, the data area holds one packet more than
    // the opcode area, and a packet added by another thread in that state would take the wrong
    // opcode slot, so the receiver would decode both with each other's layout.
    crUnlockMutex(&pc->mutex);
}

/** Records a generic attribute's values; indices from 16 keep no pointer. */
inline void recordAttrib(CRPackContext *pc, const unsigned char **slot, GLuint index, const unsigned char *values)
{
    // index is unsigned, so this one comparison covers the whole range. Index 20 is left out of
    // the table, but its packet is still sent and its bit still set below.
    if (index < CR_PACK_VERTEX_ATTRIBS)
        slot[index] = values;
    // The mask keeps the shift below 32, where a larger one would be undefined, and 1u makes a
    // shift into bit 31 well defined. Index 35 sets bit 3. This changes the context, so the call
    // belongs between reserve and finish.
    pc->attribs_used |= 1u << (index & 31);
}

/** Records a texture coordinate of the unit texture - GL_TEXTURE0; units from 8 keep none. */
inline void recordTexCoord(const unsigned char **slot, GLenum texture, const unsigned char *values)
{
    // 0x84C3 gives unit 3. A value below GL_TEXTURE0 wraps around, as 0x84BF does to 0xFFFFFFFF,
    // so it becomes a large number instead of a negative one.
    GLenum const unit = texture - 0x84C0u;
    // Because of that wrap, a single comparison rejects values on both sides of the valid range.
    // Without it, the store would fall outside the table.
    if (unit < CR_PACK_TEXTURE_UNITS)
        slot[unit] = values;
}

/** Fields in the guest's own byte order. f64 goes as its 8 bytes at any 4-byte offset. */
struct Native
{
    // A constant expression, so an encoder template can choose between two forms at compile time
    // and carry no test at run time.
    static constexpr bool kSwap = false;
    // Present in both policies although a byte has no order, so that one encoder body compiles
    // against either.
    static void u8(unsigned char *p, uint8_t v) { *p = v; }
    // memcpy makes no demand on the alignment of p and breaks no aliasing rule, which a cast to
    // uint16_t pointer could do. Signed arguments convert to unsigned with their bits unchanged,
    // so GLshort and GLint fields use the same functions.
    static void u16(unsigned char *p, uint16_t v) { memcpy(p, &v, 2); }
    static void u32(unsigned char *p, uint32_t v) { memcpy(p, &v, 4); }
    static void f32(unsigned char *p, float v) { memcpy(p, &v, 4); }
    static void f64(unsigned char *p, double v) { memcpy(p, &v, 8); }
};

/** Fields byte-reversed in their own width; single bytes stay as they are. */
struct Swapped
{
    static constexpr bool kSwap = true;
    static void u8(unsigned char *p, uint8_t v) { *p = v; }
    // 0x1234 is stored as 0x3412. Reversing the value first and leaving the store to Native keeps
    // the unaligned write in one place.
    static void u16(unsigned char *p, uint16_t v) { Native::u16(p, __builtin_bswap16(v)); }
    // 0x11223344 becomes 0x44332211. Two adjacent 16-bit fields must be written with two u16 calls
    // instead, because one 32-bit swap would also exchange their places.
    static void u32(unsigned char *p, uint32_t v) { Native::u32(p, __builtin_bswap32(v)); }
    static void f32(unsigned char *p, float v)
    {
        // The reversal is done on the integer bits, so the swapped pattern is never held in a
        // float. Such a pattern can look like a signalling NaN, which some processors alter when
        // they load it. 1.0f is 0x3F800000 and goes out as 0x0000803F.
        uint32_t u;
        memcpy(&u, &v, 4);
        u32(p, u);
    }
    static void f64(unsigned char *p, double v)
    {
        uint64_t u;
        memcpy(&u, &v, 8);
        // Reverses all eight bytes as one unit: 1.0 is 0x3FF0000000000000 and becomes
        // 0x000000000000F03F. Two separate 32-bit swaps would leave the halves in their old
        // places.
        u = __builtin_bswap64(u);
        // A copy of bytes again, because p may be aligned to four and not to eight.
        memcpy(p, &u, 8);
    }
};

/** A network pointer: the address's own bytes in both byte orders. */
inline void ptr(unsigned char *p, const void *v)
{
    // The field must have room for a whole CRNetworkPointer. The cast gives the destination its
    // type; encoders call this one function from both their plain and swapped forms.
    crNetworkPointerWrite(reinterpret_cast<CRNetworkPointer *>(p), v);
}

} // namespace crpack

/** 1 when num_opcode more opcodes and num_data more data bytes fit into the current buffer. */
inline int crPackCanHoldOpcode(const CRPackContext *pc, int num_opcode, int num_data)
{
    // The working image has no meaning without a bound buffer, so this comes before the counts are
    // looked at.
    CRASSERT(pc->currentBuffer);
    CRASSERT(num_opcode >= 0);
    // Both counts are cast to uint64_t below, where -1 would turn into 18446744073709551615 and
    // could wrap the sum in canHold, so negative values have to be stopped while they are still
    // signed.
    CRASSERT(num_data >= 0);
    // Tests the working image and changes nothing: no flush, no split and no lock. The answer is
    // therefore good only until the next packet, and where threads share a context the caller has
    // to hold the mutex from this test until the packet is written.
    return crpack::canHold(pc->buffer, static_cast<uint64_t>(num_opcode), static_cast<uint64_t>(num_data));
}
