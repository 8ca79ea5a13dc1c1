// Client state: pixel store, client-state enables, array pointers and interleaved arrays,
// the client attribute stack, compiled-array locks and the array lookups of the pack unit.
#include "state_internal.h"

#include "cr_mem.h"

#include <cstdint>
#include <initializer_list>

namespace {

// Marks one client item and the client group together, with the mask of the context that made the
// change.
void markClientItem(CRContext *g, CRBitVector &item)
{
    crBitMark(item, g->negBitID);
    crBitMark(crstate::g_stateBits->client.dirty, g->negBitID);
}

/** Bytes of one component; 0 for a type no array takes. */
int clientTypeSize(GLenum type)
{
    switch (type)
    {
        case GL_BYTE:
        case GL_UNSIGNED_BYTE: return 1;
        case GL_SHORT:
        case GL_UNSIGNED_SHORT: return 2;
        case GL_INT:
        case GL_UNSIGNED_INT:
        case GL_FLOAT: return 4;
        case GL_DOUBLE: return 8;
        default: return 0;
    }
}

/** The common step of every pointer call, on the array of storage index k. */
void setClientPointer(CRContext *g, int k, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                      const GLvoid *pointer)
{
    // The byte size comes from the type, so a type added to a caller's check must be added to
    // clientTypeSize too, or the call ends in the error below.
    int const cbType = clientTypeSize(type);
    if (!cbType)
    {
        // The callers' own type checks make this unreachable.
        CRSTATE_ERROR(GL_INVALID_VALUE, "Unknown type of vertex array: %d", type);
        return;
    }
    CRClientArray &a = crstate::arrayByStorage(g->client.array, k);
    // A new pointer takes this array out of a compiled-array lock, since the locked contents no
    // longer describe it.
    a.locked = GL_FALSE;
    // The old pointer and stride have to be saved before they are overwritten below.
    a.previousPointer = a.pointer;
    a.previousStride = a.stride;
    a.size = size;
    a.type = type;
    a.normalized = normalized;
    a.pointer = pointer;
    // Three GL_FLOAT components give 12 bytes. A stride of 0 means tightly packed and is stored as
    // 12, while an explicit stride of 32 is kept, so readers of the field need no special case for
    // 0.
    a.elementSize = size * cbType;
    a.stride = stride ? stride : a.elementSize;
    // The array remembers the buffer bound at the time of the pointer call, as GL prescribes.
    // Binding another buffer later does not move the array, and the counted reference keeps its
    // buffer alive.
    crstate::setArrayBuffer(g, a, g->bufferobject.arrayBuffer);

    CRClientBits &cb = crstate::g_stateBits->client;
    markClientItem(g, cb.clientPointer);
    // The per-array vectors use the same storage index as arrayByStorage, so k selects the array
    // and its dirty vector alike.
    crBitMark(*cb.arrays[k], g->negBitID);
}

/** Size, type and stride checks of a pointer call, in this order; false after a reported error. */
bool pointerArgumentsOk(const char *call, GLint size, bool sizeOk, GLenum type, bool typeOk, GLsizei stride)
{
    // The caller evaluates its own size and type rules and passes in the results, because the
    // permitted sets differ between calls. When several arguments are bad, only the first one in
    // this order is reported.
    if (!sizeOk)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "%s: invalid size: %d", call, size);
        return false;
    }
    if (!typeOk)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "%s: invalid type: 0x%x", call, type);
        return false;
    }
    if (stride < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "%s: stride was negative: %d", call, stride);
        return false;
    }
    return true;
}

/** Pointer calls make no Begin/End test: they run the flush callback first. */
CRContext *pointerCallContext()
{
    CRContext *g = crstate::currentContext();
    crstate::flush(g);
    return g;
}

bool isVertexPointerType(GLenum type)
{
    return type == GL_SHORT || type == GL_INT || type == GL_FLOAT || type == GL_DOUBLE;
}

/** GL_BYTE to GL_FLOAT and GL_DOUBLE. */
bool isAnyPointerType(GLenum type)
{
    // The GL type enums from GL_BYTE to GL_FLOAT are consecutive, whereas GL_DOUBLE lies apart and
    // needs its own test. These are exactly the types for which clientTypeSize gives a non-zero
    // size.
    return (type >= GL_BYTE && type <= GL_FLOAT) || type == GL_DOUBLE;
}

/** The array a client-state cap names; null after a reported error. */
CRClientArray *clientStateArray(CRContext *g, GLenum cap, int &k)
{
    switch (cap)
    {
        case GL_VERTEX_ARRAY: k = crstate::kClientVertex; break;
        case GL_NORMAL_ARRAY: k = crstate::kClientNormal; break;
        case GL_COLOR_ARRAY: k = crstate::kClientColor; break;
        case GL_INDEX_ARRAY: k = crstate::kClientIndex; break;
        // The cap names no unit itself; it means the client texture unit selected at the time of
        // the call.
        case GL_TEXTURE_COORD_ARRAY: k = crstate::kClientTex0 + g->client.curClientTextureUnit; break;
        case GL_EDGE_FLAG_ARRAY: k = crstate::kClientEdgeFlag; break;
        case GL_FOG_COORDINATE_ARRAY_EXT: k = crstate::kClientFog; break;
        // Without the extension this cap is reported as an invalid enum, just like an unknown one.
        case GL_SECONDARY_COLOR_ARRAY_EXT:
            if (!g->extensions.EXT_secondary_color)
            {
                CRSTATE_ERROR(GL_INVALID_ENUM, "Invalid Enum passed to Enable/Disable Client State: "
                                               "SECONDARY_COLOR_ARRAY_EXT - EXT_secondary_color is not enabled.");
                return nullptr;
            }
            k = crstate::kClientSecondary;
            break;
        default:
            // The attribute arrays occupy a consecutive range of caps, so the attribute number is
            // the distance from the first: GL_VERTEX_ATTRIB_ARRAY0_NV + 3 selects attribute 3.
            if (cap >= GL_VERTEX_ATTRIB_ARRAY0_NV && cap < GL_VERTEX_ATTRIB_ARRAY0_NV + CR_MAX_VERTEX_ATTRIBS)
            {
                k = crstate::kClientAttrib0 + static_cast<int>(cap - GL_VERTEX_ATTRIB_ARRAY0_NV);
                break;
            }
            CRSTATE_ERROR(GL_INVALID_ENUM, "Invalid Enum passed to Enable/Disable Client State: 0x%x", cap);
            return nullptr;
    }
    return &crstate::arrayByStorage(g->client.array, k);
}

void setClientState(GLenum cap, GLboolean value)
{
    CRContext *g = pointerCallContext();
    int k;
    // A refused cap yields null, so a bad call neither changes an array nor marks anything dirty.
    if (CRClientArray *a = clientStateArray(g, cap, k))
    {
        a->enabled = value;
        markClientItem(g, crstate::g_stateBits->client.enableClientState);
    }
}

/** One array of an interleaved format: components (0: off), byte offset, unsigned bytes. */
struct InterleavedPart
{
    int components;
    int offset;
    bool unsignedBytes;
};

// The parts stand in their order in memory: texture coordinates, colour, normal, vertex. The
// vertex part comes last in every format, and crStateInterleavedArrays relies on that to work out
// the packed stride.
struct InterleavedFormat
{
    InterleavedPart t, c, n, v;
};

/** GL_V2F to GL_T4F_C4F_N3F_V4F, in enum order. */
const InterleavedFormat kInterleavedFormats[] = {
    { {}, {}, {}, { 2, 0, false } },
    { {}, {}, {}, { 3, 0, false } },
    { {}, { 4, 0, true }, {}, { 2, 4, false } },
    { {}, { 4, 0, true }, {}, { 3, 4, false } },
    { {}, { 3, 0, false }, {}, { 3, 12, false } },
    { {}, {}, { 3, 0, false }, { 3, 12, false } },
    { {}, { 4, 0, false }, { 3, 16, false }, { 3, 28, false } },
    { { 2, 0, false }, {}, {}, { 3, 8, false } },
    { { 4, 0, false }, {}, {}, { 4, 16, false } },
    { { 2, 0, false }, { 4, 8, true }, {}, { 3, 12, false } },
    { { 2, 0, false }, { 3, 8, false }, {}, { 3, 20, false } },
    { { 2, 0, false }, {}, { 3, 8, false }, { 3, 20, false } },
    { { 2, 0, false }, { 4, 8, false }, { 3, 24, false }, { 3, 36, false } },
    { { 4, 0, false }, { 4, 16, false }, { 3, 32, false }, { 4, 44, false } },
};

void setInterleavedArray(CRClientArray &a, const InterleavedPart &part, GLsizei stride, const GLvoid *pointer)
{
    // The stride is stored as given, so the caller has to replace 0 by the packed stride first.
    a.stride = stride;
    a.locked = GL_FALSE;
    // An array that the format lacks is switched off, but its pointer, size and type stay as they
    // were.
    if (!part.components)
    {
        a.enabled = GL_FALSE;
        return;
    }
    a.enabled = GL_TRUE;
    // Offsets into a bound buffer are numbers, not addresses.
    a.pointer = reinterpret_cast<const GLvoid *>(reinterpret_cast<uintptr_t>(pointer) + part.offset);
    a.size = part.components;
    a.type = part.unsignedBytes ? GL_UNSIGNED_BYTE : GL_FLOAT;
    // Unsigned bytes occur in the table only as four-component colours, so the element is 4 bytes;
    // every other part consists of 4-byte floats, and three components make 12.
    a.elementSize = part.unsignedBytes ? 4 : part.components * 4;
}

/** Array references of a block of arrays: taken when the block is copied, given back when dropped. */
void holdArrayBuffers(CRVertexArrays &arrays)
{
    for (int k = 0; k < CRSTATECLIENT_MAX_VERTEXARRAYS; k++)
        crstate::holdBuffer(crstate::arrayByStorage(arrays, k).buffer);
}

// The counterpart of holdArrayBuffers. The buffer pointers remain in the block, so it must be
// overwritten or abandoned afterwards and not released twice.
void releaseArrayBuffers(CRVertexArrays &arrays)
{
    for (int k = 0; k < CRSTATECLIENT_MAX_VERTEXARRAYS; k++)
        crstate::releaseBuffer(crstate::arrayByStorage(arrays, k).buffer);
}

/** Enabled, with data, unlocked and in no named buffer: the array lives in client memory only. */
bool inClientMemoryOnly(const CRClientArray &a)
{
    return a.enabled && a.pointer && !a.locked && (!a.buffer || a.buffer->id == 0);
}

} // namespace

// Translates a storage index into the array itself, which lets loops and dirty vectors treat the
// separate fields and the two sub-arrays alike. No range check is made: whatever is neither a
// listed case nor a texture index is taken as an attribute, so k must be below
// CRSTATECLIENT_MAX_VERTEXARRAYS.
CRClientArray &crstate::arrayByStorage(CRVertexArrays &arrays, int k)
{
    switch (k)
    {
        case crstate::kClientVertex: return arrays.v;
        case crstate::kClientNormal: return arrays.n;
        case crstate::kClientColor: return arrays.c;
        case crstate::kClientIndex: return arrays.i;
        case crstate::kClientEdgeFlag: return arrays.e;
        case crstate::kClientSecondary: return arrays.s;
        case crstate::kClientFog: return arrays.f;
        default:
            return crstate::isTextureArray(k) ? arrays.t[k - crstate::kClientTex0] : arrays.a[k - crstate::kClientAttrib0];
    }
}

// Each array gets a dirty vector of its own on the heap, starting with no bits set. This has to
// happen before the first pointer call, because setClientPointer dereferences the entry for its
// array.
extern "C" void crStateClientInitBits(CRClientBits *c)
{
    for (CRBitVector *&v : c->arrays)
        v = static_cast<CRBitVector *>(crCalloc(sizeof(CRBitVector)));
}

// The entries are set to null after being freed, so no pointer to a freed vector is left behind.
extern "C" void crStateClientDestroyBits(CRClientBits *c)
{
    for (CRBitVector *&v : c->arrays)
    {
        crFree(v);
        v = nullptr;
    }
}

// Has to run after crStateBufferObjectInit, as every array takes its first buffer from the
// array-buffer binding set up there.
extern "C" void crStateClientInit(CRContext *ctx)
{
    CRClientState &c = ctx->client;
    c.pack = CRPixelStoreState{};
    // Both pixel stores start zeroed except for the alignment of 4, the GL default; unpack is
    // copied once pack is complete.
    c.pack.alignment = 4;
    c.unpack = c.pack;
    for (int k = 0; k < CRSTATECLIENT_MAX_VERTEXARRAYS; k++)
    {
        CRClientArray &a = crstate::arrayByStorage(c.array, k);
        a = CRClientArray{};
        bool const fScalar = k == crstate::kClientIndex || k == crstate::kClientEdgeFlag || k == crstate::kClientFog;
        // The starting size is 3 for the secondary colour, 0 for index, edge flag and fog, and 4
        // for the rest. Pointer calls replace it with the real component count.
        a.size = k == crstate::kClientSecondary ? 3 : fScalar ? 0 : 4;
        a.type = GL_FLOAT;
        // In a new context this is object 0, which arrays do not count, so no reference is taken.
        a.buffer = ctx->bufferobject.arrayBuffer;
    }
    c.array.lockFirst = c.array.lockCount = 0;
    c.array.locked = c.array.synced = GL_FALSE;
    c.curClientTextureUnit = 0;
    // The three depths are separate because a push saves only the groups named in its mask.
    c.attribStackDepth = c.pixelStoreStackDepth = c.vertexArrayStackDepth = 0;
}

// Gives back the references of the live arrays and of every block still on the stack, so pushes
// that were never popped keep no buffer alive. It must run before crStateBufferObjectDestroy,
// which frees the object 0 that releaseBuffer may still read here.
extern "C" void crStateClientDestroy(CRContext *ctx)
{
    CRClientState &c = ctx->client;
    if (c.array.locked)
        for (int k = 0; k < CRSTATECLIENT_MAX_VERTEXARRAYS; k++)
            crstate::arrayByStorage(c.array, k).locked = GL_FALSE;
    releaseArrayBuffers(c.array);
    for (int i = 0; i < c.vertexArrayStackDepth; i++)
        releaseArrayBuffers(c.vertexArrayStack[i]);
}

extern "C" void crStatePixelStorei(GLenum pname, GLint param)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "PixelStore{if} called in Begin/End"))
        return;
    crstate::flush(g);

    CRClientBits &cb = crstate::g_stateBits->client;
    // The pack names are listed explicitly and anything else selects unpack, including an unknown
    // pname. That choice has no effect for an unknown one, since the switch returns before ps is
    // written.
    bool const fPack = pname == GL_PACK_SWAP_BYTES || pname == GL_PACK_LSB_FIRST || pname == GL_PACK_ROW_LENGTH
                    || pname == GL_PACK_SKIP_ROWS || pname == GL_PACK_SKIP_PIXELS || pname == GL_PACK_ALIGNMENT
                    || pname == GL_PACK_SKIP_IMAGES || pname == GL_PACK_IMAGE_HEIGHT;
    CRPixelStoreState &ps = fPack ? g->client.pack : g->client.unpack;
    // The five integer parameters that must not be negative only record their field and message
    // here; the shared test after the switch then checks and stores them. The other cases store
    // directly and leave field null.
    GLint *field = nullptr;
    const char *negative = nullptr;
    switch (pname)
    {
        case GL_PACK_SWAP_BYTES:
        case GL_UNPACK_SWAP_BYTES: ps.swapBytes = static_cast<GLboolean>(param); break;
        case GL_PACK_LSB_FIRST:
        case GL_UNPACK_LSB_FIRST: ps.lsbFirst = static_cast<GLboolean>(param); break;
        case GL_PACK_ROW_LENGTH:
        case GL_UNPACK_ROW_LENGTH: field = &ps.rowLength, negative = "Negative Row Length: %f"; break;
        case GL_PACK_SKIP_ROWS:
        case GL_UNPACK_SKIP_ROWS: field = &ps.skipRows, negative = "Negative Row Skip: %f"; break;
        case GL_PACK_SKIP_PIXELS:
        case GL_UNPACK_SKIP_PIXELS: field = &ps.skipPixels, negative = "Negative Skip Pixels: %f"; break;
        case GL_PACK_SKIP_IMAGES:
        case GL_UNPACK_SKIP_IMAGES: field = &ps.skipImages, negative = "Negative Skip Images: %f"; break;
        case GL_PACK_IMAGE_HEIGHT:
        case GL_UNPACK_IMAGE_HEIGHT: field = &ps.imageHeight, negative = "Negative Image Height: %f"; break;
        case GL_PACK_ALIGNMENT:
        case GL_UNPACK_ALIGNMENT:
            // GL permits only these four alignments. Returning here keeps the old value and skips
            // the dirty mark at the end.
            if (param != 1 && param != 2 && param != 4 && param != 8)
            {
                CRSTATE_ERROR(GL_INVALID_VALUE, "Invalid Alignment: %f", static_cast<double>(param));
                return;
            }
            ps.alignment = param;
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "Unknown glPixelStore Pname: %d", pname);
            return;
    }
    if (field)
    {
        if (param < 0)
        {
            // The messages use %f, so the integer has to be passed as a double to match the
            // format.
            CRSTATE_ERROR(GL_INVALID_VALUE, negative, static_cast<double>(param));
            return;
        }
        *field = param;
    }
    // Reached only after a value has been stored; every error path returns earlier, so a refused
    // call causes no difference to be sent.
    markClientItem(g, fPack ? cb.pack : cb.unpack);
}

// Boolean parameters are compared with zero instead of being truncated: 0.5 means true, but a cast
// to integer would turn it into 0. The other parameters are truncated, so 4.7 becomes 4. The
// Begin/End test, the flush and the errors come from crStatePixelStorei.
extern "C" void crStatePixelStoref(GLenum pname, GLfloat param)
{
    switch (pname)
    {
        case GL_PACK_SWAP_BYTES:
        case GL_PACK_LSB_FIRST:
        case GL_UNPACK_SWAP_BYTES:
        case GL_UNPACK_LSB_FIRST:
            // A NaN is not 0.0.
            crStatePixelStorei(pname, param == 0.0f ? 0 : 1);
            break;
        default:
            crStatePixelStorei(pname, static_cast<GLint>(param));
    }
}

extern "C" void crStateEnableClientState(GLenum array)
{
    setClientState(array, GL_TRUE);
}

extern "C" void crStateDisableClientState(GLenum array)
{
    setClientState(array, GL_FALSE);
}

extern "C" void crStateVertexPointer(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer)
{
    CRContext *g = pointerCallContext();
    // Positions have 2 to 4 components and are stored as not normalized, so integer values are
    // used as they are.
    if (pointerArgumentsOk("glVertexPointer", size, size >= 2 && size <= 4, type, isVertexPointerType(type), stride))
        setClientPointer(g, crstate::kClientVertex, size, type, GL_FALSE, stride, pointer);
}

extern "C" void crStateColorPointer(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer)
{
    CRContext *g = pointerCallContext();
    // Colours are stored as normalized, which in GL maps the integer range to fractions: an
    // unsigned byte of 255 stands for 1.0.
    if (pointerArgumentsOk("glColorPointer", size, size == 3 || size == 4, type, isAnyPointerType(type), stride))
        setClientPointer(g, crstate::kClientColor, size, type, GL_TRUE, stride, pointer);
}

extern "C" void crStateSecondaryColorPointerEXT(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer)
{
    CRContext *g = crstate::currentContext();
    if (!g->extensions.EXT_secondary_color)
        crError("glSecondaryColorPointerEXT called but EXT_secondary_color is disabled.");
    // Unlike the other pointer calls, this one tests its extension first and runs the flush
    // callback only after that.
    crstate::flush(g);
    if (pointerArgumentsOk("glSecondaryColorPointerEXT", size, size == 3 || size == 4, type, isAnyPointerType(type),
                           stride))
        setClientPointer(g, crstate::kClientSecondary, size, type, GL_TRUE, stride, pointer);
}

extern "C" void crStateIndexPointer(GLenum type, GLsizei stride, const GLvoid *pointer)
{
    CRContext *g = pointerCallContext();
    bool const fType = type == GL_UNSIGNED_BYTE || type == GL_SHORT || type == GL_INT || type == GL_FLOAT
                    || type == GL_DOUBLE;
    // An index has one component by definition, so the size passed is a constant and its check
    // always succeeds; only type and stride can be refused.
    if (pointerArgumentsOk("glIndexPointer", 1, true, type, fType, stride))
        setClientPointer(g, crstate::kClientIndex, 1, type, GL_TRUE, stride, pointer);
}

extern "C" void crStateNormalPointer(GLenum type, GLsizei stride, const GLvoid *pointer)
{
    CRContext *g = pointerCallContext();
    bool const fType = type == GL_BYTE || type == GL_SHORT || type == GL_INT || type == GL_FLOAT || type == GL_DOUBLE;
    // Normals have three components by definition, so only the type and the stride are checked.
    if (pointerArgumentsOk("glNormalPointer", 3, true, type, fType, stride))
        setClientPointer(g, crstate::kClientNormal, 3, type, GL_TRUE, stride, pointer);
}

extern "C" void crStateTexCoordPointer(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer)
{
    CRContext *g = pointerCallContext();
    if (pointerArgumentsOk("glTexCoordPointer", size, size >= 1 && size <= 4, type, isVertexPointerType(type),
                           stride))
        setClientPointer(g, crstate::kClientTex0 + g->client.curClientTextureUnit, size, type, GL_FALSE, stride,
                         pointer);
}

extern "C" void crStateEdgeFlagPointer(GLsizei stride, const GLvoid *pointer)
{
    CRContext *g = pointerCallContext();
    // Edge flags have neither a size nor a type argument, so both are fixed at one unsigned byte
    // and the element size is 1. Only a negative stride can be refused.
    if (pointerArgumentsOk("glEdgeFlagPointer", 1, true, GL_UNSIGNED_BYTE, true, stride))
        setClientPointer(g, crstate::kClientEdgeFlag, 1, GL_UNSIGNED_BYTE, GL_FALSE, stride, pointer);
}

extern "C" void crStateFogCoordPointerEXT(GLenum type, GLsizei stride, const GLvoid *pointer)
{
    CRContext *g = pointerCallContext();
    if (pointerArgumentsOk("glFogCoordPointerEXT", 1, true, type, isAnyPointerType(type), stride))
        setClientPointer(g, crstate::kClientFog, 1, type, GL_FALSE, stride, pointer);
}

extern "C" void crStateVertexAttribPointerARB(GLuint index, GLint size, GLenum type, GLboolean normalized,
                                              GLsizei stride, const GLvoid *pointer)
{
    CRContext *g = pointerCallContext();
    // The index is checked before the other arguments. It becomes part of a storage index below,
    // and arrayByStorage does not check its range.
    if (index >= CR_MAX_VERTEX_ATTRIBS)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glVertexAttribPointerARB: invalid index: %d", index);
        return;
    }
    if (pointerArgumentsOk("glVertexAttribPointerARB", size, size >= 1 && size <= 4, type, isAnyPointerType(type),
                           stride))
        setClientPointer(g, crstate::kClientAttrib0 + static_cast<int>(index), size, type, normalized, stride, pointer);
}

extern "C" void crStateVertexAttribPointerNV(GLuint index, GLint size, GLenum type, GLsizei stride,
                                             const GLvoid *pointer)
{
    // The type is checked before the flush callback runs.
    if (type != GL_UNSIGNED_BYTE && type != GL_SHORT && type != GL_FLOAT && type != GL_DOUBLE)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glVertexAttribPointerNV: invalid type: 0x%x", type);
        return;
    }
    crStateVertexAttribPointerARB(index, size, type, GL_FALSE, stride, pointer);
}

extern "C" void crStateInterleavedArrays(GLenum format, GLsizei stride, const GLvoid *pointer)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glInterleavedArrays called in begin/end"))
        return;
    crstate::flush(g);
    if (stride < 0)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glInterleavedArrays: stride < 0: %d", stride);
        return;
    }
    if (format < GL_V2F || format > GL_T4F_C4F_N3F_V4F)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glInterleavedArrays: Unrecognized format: %d", format);
        return;
    }
    CRClientBits &cb = crstate::g_stateBits->client;
    markClientItem(g, cb.clientPointer);

    // The format enums are consecutive and the table follows their order. The range check above
    // keeps the index between 0 and 13, within its 14 rows.
    const InterleavedFormat &f = kInterleavedFormats[format - GL_V2F];
    // The vertex is the last part and consists of floats, so its end is the packed size.
    // GL_C4UB_V2F gives 4 + 2 * 4 = 12, and GL_T4F_C4F_N3F_V4F gives 44 + 4 * 4 = 60.
    if (stride == 0)
        stride = f.v.offset + f.v.components * 4;
    CRVertexArrays &arrays = g->client.array;
    // Only the current client unit's texture array is touched; the arrays of other units keep
    // their state.
    setInterleavedArray(arrays.t[g->client.curClientTextureUnit], f.t, stride, pointer);
    setInterleavedArray(arrays.c, f.c, stride, pointer);
    setInterleavedArray(arrays.n, f.n, stride, pointer);
    setInterleavedArray(arrays.v, f.v, stride, pointer);
}

// Returns the pointer exactly as the application set it, so for an array in a buffer object the
// result is an offset and not an address.
extern "C" void crStateGetPointerv(GLenum pname, GLvoid **params)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "GetPointerv called in begin/end"))
        return;
    const CRVertexArrays &arrays = g->client.array;
    const CRClientArray *a = nullptr;
    switch (pname)
    {
        case GL_FEEDBACK_BUFFER_POINTER:
        case GL_SELECTION_BUFFER_POINTER: return;
        case GL_VERTEX_ARRAY_POINTER: a = &arrays.v; break;
        case GL_NORMAL_ARRAY_POINTER: a = &arrays.n; break;
        case GL_COLOR_ARRAY_POINTER: a = &arrays.c; break;
        case GL_INDEX_ARRAY_POINTER: a = &arrays.i; break;
        case GL_TEXTURE_COORD_ARRAY_POINTER: a = &arrays.t[g->client.curClientTextureUnit]; break;
        case GL_EDGE_FLAG_ARRAY_POINTER: a = &arrays.e; break;
        case GL_FOG_COORDINATE_ARRAY_POINTER_EXT: a = &arrays.f; break;
        case GL_SECONDARY_COLOR_ARRAY_POINTER_EXT:
            if (!g->extensions.EXT_secondary_color)
            {
                CRSTATE_ERROR(GL_INVALID_ENUM, "Invalid Enum passed to glGetPointerv: SECONDARY_COLOR_ARRAY_EXT - "
                                               "EXT_secondary_color is not enabled.");
                return;
            }
            a = &arrays.s;
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_OPERATION, "glGetPointerv: invalid pname: %d", pname);
            return;
    }
    *params = const_cast<GLvoid *>(a->pointer);
}

extern "C" void crStateGetVertexAttribPointervNV(GLuint index, GLenum pname, GLvoid **pointer)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetVertexAttribPointervNV called in Begin/End"))
        return;
    // The index is tested before pname, so a call with both wrong reports GL_INVALID_VALUE.
    if (index >= CR_MAX_VERTEX_ATTRIBS)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glGetVertexAttribPointervNV(index)");
        return;
    }
    if (pname != GL_VERTEX_ATTRIB_ARRAY_POINTER_ARB)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glGetVertexAttribPointervNV(pname)");
        return;
    }
    *pointer = const_cast<GLvoid *>(g->client.array.a[index].pointer);
}

// The two entry points share one implementation, so errors raised through this one carry the NV
// name.
extern "C" void crStateGetVertexAttribPointervARB(GLuint index, GLenum pname, GLvoid **pointer)
{
    crStateGetVertexAttribPointervNV(index, pname, pointer);
}

extern "C" void crStatePushClientAttrib(GLbitfield mask)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glPushClientAttrib called in Begin/End"))
        return;
    CRClientState &c = g->client;
    // The last of the advertised levels stays unused.
    if (c.attribStackDepth == CR_MAX_CLIENT_ATTRIB_STACK_DEPTH - 1)
    {
        CRSTATE_ERROR(GL_STACK_OVERFLOW, "glPushClientAttrib called with a full stack!");
        return;
    }
    crstate::flush(g);
    // The mask is pushed even if it names no group, so that each pop finds the mask of its own
    // push and knows what to restore.
    c.pushMaskStack[c.attribStackDepth++] = mask;
    if (mask & GL_CLIENT_PIXEL_STORE_BIT)
    {
        // The pixel-store stack has its own depth, which grows only when this bit is set and so
        // never exceeds the depth of the mask stack. After one push with this bit and one with the
        // vertex-array bit, the mask depth is 2 and the other two are 1 each.
        c.pixelPackStoreStack[c.pixelStoreStackDepth] = c.pack;
        c.pixelUnpackStoreStack[c.pixelStoreStackDepth] = c.unpack;
        c.pixelStoreStackDepth++;
    }
    if (mask & GL_CLIENT_VERTEX_ARRAY_BIT)
    {
        CRVertexArrays &saved = c.vertexArrayStack[c.vertexArrayStackDepth++];
        saved = c.array;
        // The live arrays and the saved block now point to the same buffers, so the copy needs
        // references of its own. Without them, a later pointer call could free a buffer that the
        // saved block still names.
        holdArrayBuffers(saved);
    }
}

extern "C" void crStatePopClientAttrib(void)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glPopClientAttrib called in Begin/End"))
        return;
    CRClientState &c = g->client;
    if (c.attribStackDepth == 0)
    {
        CRSTATE_ERROR(GL_STACK_UNDERFLOW, "glPopClientAttrib called with an empty stack!");
        return;
    }
    crstate::flush(g);
    // The mask of the matching push decides what comes back. Groups it did not name keep their
    // present state, and their stacks are not touched.
    GLbitfield const mask = c.pushMaskStack[--c.attribStackDepth];
    CRClientBits &cb = crstate::g_stateBits->client;
    if (mask & GL_CLIENT_PIXEL_STORE_BIT)
    {
        if (c.pixelStoreStackDepth == 0)
            crError("bug in glPopClientAttrib (pixel store) ");
        c.pixelStoreStackDepth--;
        c.pack = c.pixelPackStoreStack[c.pixelStoreStackDepth];
        c.unpack = c.pixelUnpackStoreStack[c.pixelStoreStackDepth];
        crBitMark(cb.pack, g->negBitID);
    }
    if (mask & GL_CLIENT_VERTEX_ARRAY_BIT)
    {
        if (c.vertexArrayStackDepth == 0)
            crError("bug in glPopClientAttrib (vertex array) ");
        // The saved block's references pass to the arrays; the replaced ones are given back.
        releaseArrayBuffers(c.array);
        // No reference is added, since the saved block gives up its own as its level is abandoned.
        // Releasing the live arrays beforehand cannot free a buffer that the saved block uses,
        // because that block held a separate reference.
        c.array = c.vertexArrayStack[--c.vertexArrayStackDepth];
        crBitMark(cb.clientPointer, g->negBitID);
    }
    crBitMark(cb.dirty, g->negBitID);
}

extern "C" void crStateLockArraysEXT(GLint first, GLint count)
{
    CRContext *g = crstate::currentContext();
    CRVertexArrays &arrays = g->client.array;
    // All arrays are examined before anything is changed, so a refused lock leaves the range and
    // the flags as they were. One enabled array in a named buffer is enough to refuse; disabled
    // ones do not matter.
    for (int i = 0; i < CRSTATECLIENT_MAX_VERTEXARRAYS; i++)
    {
        const CRClientArray *a = crStateGetClientPointerByIndex(i, &arrays);
        if (a->enabled && a->buffer && a->buffer->id)
        {
            crDebug("crStateLockArraysEXT ignored because array %i have a bound VBO", i);
            return;
        }
    }
    arrays.lockFirst = first;
    arrays.lockCount = count;
    arrays.locked = GL_TRUE;
    for (int k = 0; k < CRSTATECLIENT_MAX_VERTEXARRAYS; k++)
    {
        CRClientArray &a = crstate::arrayByStorage(arrays, k);
        // Only arrays enabled at this moment become locked. One enabled later stays unlocked, and
        // its data is treated as client memory although the block as a whole is locked.
        a.locked = a.enabled;
    }
}

extern "C" void crStateUnlockArraysEXT(void)
{
    CRVertexArrays &arrays = crstate::currentContext()->client.array;
    if (!arrays.locked)
    {
        crDebug("crStateUnlockArraysEXT ignored because arrays aren't locked");
        return;
    }
    arrays.locked = GL_FALSE;
    // The synced mark belongs to the lock that ends here and must not carry over to the next one.
    arrays.synced = GL_FALSE;
    for (int k = 0; k < CRSTATECLIENT_MAX_VERTEXARRAYS; k++)
        crstate::arrayByStorage(arrays, k).locked = GL_FALSE;
}

// Answers whether a draw can do without reading client memory. A single enabled, unlocked array
// with a pointer outside named buffers makes it false; if no array is enabled, the answer is true.
extern "C" GLboolean crStateUseServerArrays(void)
{
    CRContext *g = crstate::currentContext();
    const CRVertexArrays &arrays = g->client.array;
    for (const CRClientArray *a : { &arrays.v, &arrays.n, &arrays.c, &arrays.i, &arrays.e, &arrays.s, &arrays.f })
        if (inClientMemoryOnly(*a))
            return GL_FALSE;
    // Both bounds are needed: the context's limit leaves out units it does not offer, and the
    // constant keeps the index inside the array if the limit is larger. The attribute loop does
    // the same.
    for (int u = 0; u < g->limits.maxTextureUnits && u < CR_MAX_TEXTURE_UNITS; u++)
        if (inClientMemoryOnly(arrays.t[u]))
            return GL_FALSE;
    for (int k = 0; k < g->limits.vertexProgramMaxAttribs && k < CR_MAX_VERTEX_ATTRIBS; k++)
        if (inClientMemoryOnly(arrays.a[k]))
            return GL_FALSE;
    return GL_TRUE;
}

// Covers the element indices only, which crStateUseServerArrays does not look at; a draw with
// indices needs both answers.
extern "C" GLboolean crStateUseServerArrayElements(void)
{
    return crstate::currentContext()->bufferobject.elementsBuffer->id ? GL_TRUE : GL_FALSE;
}

// Turns a flat index into an array, using a numbering written out here. It is separate from the
// kClient constants that arrayByStorage takes, so an index meant for one function should not be
// handed to the other.
extern "C" CRClientArray *crStateGetClientPointerByIndex(int index, CRVertexArrays *array)
{
    CRSTATE_ASSERT(array && index>=0 && index<CRSTATECLIENT_MAX_VERTEXARRAYS);
    switch (index)
    {
        case 0: return &array->v;
        case 1: return &array->c;
        case 2: return &array->f;
        case 3: return &array->s;
        case 4: return &array->e;
        case 5: return &array->i;
        case 6: return &array->n;
        // Indices 7 to 14 are the texture units and those from 15 on the attributes: 9 gives t[2]
        // and 17 gives a[2]. The literals assume eight texture units, so a change to
        // CR_MAX_TEXTURE_UNITS has to be carried over here by hand.
        default: return index < 15 ? &array->t[index - 7] : &array->a[index - 15];
    }
}

extern "C" void crStateVertexArrayRangeNV(GLsizei, const GLvoid *)
{
    crWarning("crStateVertexArrayRangeNV not implemented");
}

extern "C" void crStateFlushVertexArrayRangeNV(void)
{
    crWarning("crStateFlushVertexArrayRangeNV not implemented");
}
