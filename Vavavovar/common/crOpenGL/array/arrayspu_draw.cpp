// Array drawing expanded into immediate mode: each element into the per-vertex calls of its
// enabled arrays, each draw into Begin, one ArrayElement per vertex, End.
//
// Reads from a buffer object's retained copy are bounded: a draw whose elements would lie past
// the copy, or in a named buffer that holds no data, is refused with GL_INVALID_OPERATION
// before anything is sent.
#include "arrayspu.h"

#include "cr_error.h"
#include "cr_glstate.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <cstring>

namespace {

GLuint arrayspuTypeBytes(GLenum type)
{
    switch (type)
    {
        case GL_BYTE:
        case GL_UNSIGNED_BYTE: return 1;
        case GL_SHORT:
        case GL_UNSIGNED_SHORT: return 2;
        case GL_DOUBLE: return 8;
        default: return 4;
    }
}

/** Address of element index: pointer + index x stride (32-bit signed), inside a retained copy
 *  the sum taken as an unsigned 32-bit offset into the copy. */
const GLubyte *arrayspuElement(const CRClientArray &a, GLint index)
{
    const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(index) * static_cast<uint32_t>(a.stride));
    if (a.buffer && a.buffer->data)
    {
        const uint32_t offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.pointer))
                              + static_cast<uint32_t>(product);
        return static_cast<const GLubyte *>(a.buffer->data) + offset;
    }
    return static_cast<const GLubyte *>(a.pointer) + product;
}

/** Whether elements lo..hi of an enabled array can be read (always, for client memory). */
bool arrayspuArrayFits(const CRClientArray &a, int64_t lo, int64_t hi)
{
    if (!a.enabled || !a.buffer || a.buffer->id == 0)
        return true;
    if (!a.buffer->data)
        return false;   // the pointer is an offset into a buffer with no copy: nothing to read
    // Fog coordinates are read as a float whatever the array's type.
    const int64_t bytes = std::max<int64_t>(int64_t(a.size > 0 ? a.size : 1) * arrayspuTypeBytes(a.type), 4);
    const int64_t base = static_cast<int64_t>(reinterpret_cast<uintptr_t>(a.pointer) & 0xFFFFFFFFu);
    for (int64_t i : {lo, hi})
    {
        const int64_t offset = base + i * a.stride;
        if (offset < 0 || offset + bytes > static_cast<int64_t>(a.buffer->size))
            return false;
    }
    return true;
}

/** Refuses (GL_INVALID_OPERATION) a draw of elements lo..hi that would read past a copy. */
bool arrayspuRangeFits(GLint lo, GLint hi, const char *call)
{
    CRContext *g = crStateGetCurrent();
    const CRVertexArrays &arr = g->client.array;
    bool fits = arrayspuArrayFits(arr.v, lo, hi) && arrayspuArrayFits(arr.n, lo, hi)
             && arrayspuArrayFits(arr.c, lo, hi) && arrayspuArrayFits(arr.i, lo, hi)
             && arrayspuArrayFits(arr.e, lo, hi) && arrayspuArrayFits(arr.s, lo, hi)
             && arrayspuArrayFits(arr.f, lo, hi);
    for (const CRClientArray &t : arr.t)
        fits = fits && arrayspuArrayFits(t, lo, hi);
    for (const CRClientArray &a : arr.a)
        fits = fits && arrayspuArrayFits(a, lo, hi);
    if (!fits)
        crStateError(__LINE__, __FILE__, GL_INVALID_OPERATION, "%s reads past a buffer object's data", call);
    return fits;
}

/** Generic attribute a (steps 2 and 9); false after a bad type, with its warning. */
bool arrayspuSendAttrib(GLuint a, const CRClientArray &arr, const GLubyte *p)
{
    SPUDispatchTable &s = array_spu.self;
    switch (arr.type)
    {
        case GL_SHORT:
        {
            const auto *v = reinterpret_cast<const GLshort *>(p);
            switch (arr.size)
            {
                case 1: s.VertexAttrib1svARB(a, v); break;
                case 2: s.VertexAttrib2svARB(a, v); break;
                case 3: s.VertexAttrib3svARB(a, v); break;
                case 4: s.VertexAttrib4svARB(a, v); break;
                default: break;
            }
            return true;
        }
        case GL_INT:
        {
            GLint c[4] = {};
            std::memcpy(c, p, sizeof(GLint) * static_cast<size_t>(arr.size >= 1 && arr.size <= 4 ? arr.size : 0));
            const auto f = [&](int k) { return static_cast<GLfloat>(c[k]); };
            switch (arr.size)
            {
                case 1: s.VertexAttrib1fARB(a, f(0)); break;
                case 2: s.VertexAttrib2fARB(a, f(0), f(1)); break;
                case 3: s.VertexAttrib3fARB(a, f(0), f(1), f(2)); break;
                case 4: s.VertexAttrib4fARB(a, f(0), f(1), f(2), f(3)); break;
                default: break;
            }
            return true;
        }
        case GL_FLOAT:
        {
            const auto *v = reinterpret_cast<const GLfloat *>(p);
            switch (arr.size)
            {
                case 1: s.VertexAttrib1fvARB(a, v); break;
                case 2: s.VertexAttrib2fvARB(a, v); break;
                case 3: s.VertexAttrib3fvARB(a, v); break;
                case 4: s.VertexAttrib4fvARB(a, v); break;
                default: break;
            }
            return true;
        }
        case GL_DOUBLE:
        {
            const auto *v = reinterpret_cast<const GLdouble *>(p);
            switch (arr.size)
            {
                case 1: s.VertexAttrib1dvARB(a, v); break;
                case 2: s.VertexAttrib2dvARB(a, v); break;
                case 3: s.VertexAttrib3dvARB(a, v); break;
                case 4: s.VertexAttrib4dvARB(a, v); break;
                default: break;
            }
            return true;
        }
        default:
            crWarning("Bad datatype for vertex attribute [%d] array: 0x%x\n", a, arr.type);
            return false;
    }
}

#define ARR_BY_TYPE_(fn3, fn4, size, p) \
    do \
    { \
        if ((size) == 3) \
            s.fn3(p); \
        else \
            s.fn4(p); \
    } while (0)

void arrayspuSendColor(const CRClientArray &arr, const GLubyte *p)
{
    SPUDispatchTable &s = array_spu.self;
    if (arr.size != 3 && arr.size != 4)
        return;
    switch (arr.type)
    {
        case GL_BYTE: ARR_BY_TYPE_(Color3bv, Color4bv, arr.size, reinterpret_cast<const GLbyte *>(p)); break;
        case GL_UNSIGNED_BYTE: ARR_BY_TYPE_(Color3ubv, Color4ubv, arr.size, p); break;
        case GL_SHORT: ARR_BY_TYPE_(Color3sv, Color4sv, arr.size, reinterpret_cast<const GLshort *>(p)); break;
        case GL_UNSIGNED_SHORT: ARR_BY_TYPE_(Color3usv, Color4usv, arr.size, reinterpret_cast<const GLushort *>(p)); break;
        case GL_INT: ARR_BY_TYPE_(Color3iv, Color4iv, arr.size, reinterpret_cast<const GLint *>(p)); break;
        case GL_UNSIGNED_INT: ARR_BY_TYPE_(Color3uiv, Color4uiv, arr.size, reinterpret_cast<const GLuint *>(p)); break;
        case GL_FLOAT: ARR_BY_TYPE_(Color3fv, Color4fv, arr.size, reinterpret_cast<const GLfloat *>(p)); break;
        case GL_DOUBLE: ARR_BY_TYPE_(Color3dv, Color4dv, arr.size, reinterpret_cast<const GLdouble *>(p)); break;
        default: break;
    }
}
#undef ARR_BY_TYPE_

void arrayspuSendTexCoord(GLenum unit, const CRClientArray &arr, const GLubyte *p)
{
    SPUDispatchTable &s = array_spu.self;
#define ARR_TEX_(suffix, T) \
    switch (arr.size) \
    { \
        case 1: s.MultiTexCoord1##suffix##ARB(unit, reinterpret_cast<const T *>(p)); break; \
        case 2: s.MultiTexCoord2##suffix##ARB(unit, reinterpret_cast<const T *>(p)); break; \
        case 3: s.MultiTexCoord3##suffix##ARB(unit, reinterpret_cast<const T *>(p)); break; \
        case 4: s.MultiTexCoord4##suffix##ARB(unit, reinterpret_cast<const T *>(p)); break; \
        default: break; \
    }
    switch (arr.type)
    {
        case GL_SHORT: ARR_TEX_(sv, GLshort) break;
        case GL_INT: ARR_TEX_(iv, GLint) break;
        case GL_FLOAT: ARR_TEX_(fv, GLfloat) break;
        case GL_DOUBLE: ARR_TEX_(dv, GLdouble) break;
        default: break;
    }
#undef ARR_TEX_
}

void arrayspuSendVertex(const CRClientArray &arr, const GLubyte *p)
{
    SPUDispatchTable &s = array_spu.self;
#define ARR_VERTEX_(suffix, T) \
    switch (arr.size) \
    { \
        case 2: s.Vertex2##suffix(reinterpret_cast<const T *>(p)); break; \
        case 3: s.Vertex3##suffix(reinterpret_cast<const T *>(p)); break; \
        case 4: s.Vertex4##suffix(reinterpret_cast<const T *>(p)); break; \
        default: break; \
    }
    switch (arr.type)
    {
        case GL_SHORT: ARR_VERTEX_(sv, GLshort) break;
        case GL_INT: ARR_VERTEX_(iv, GLint) break;
        case GL_FLOAT: ARR_VERTEX_(fv, GLfloat) break;
        case GL_DOUBLE: ARR_VERTEX_(dv, GLdouble) break;
        default: crWarning("Bad datatype for vertex array: 0x%x\n", arr.type); break;
    }
#undef ARR_VERTEX_
}

/** Index read i of a DrawElements index list (type already checked). */
GLuint arrayspuIndex(const GLubyte *indices, GLenum type, GLsizei i)
{
    if (type == GL_UNSIGNED_BYTE)
        return indices[i];
    if (type == GL_UNSIGNED_SHORT)
    {
        GLushort v;
        std::memcpy(&v, indices + 2 * i, sizeof(v));
        return v;
    }
    GLuint v;
    std::memcpy(&v, indices + 4 * static_cast<size_t>(i), sizeof(v));
    return v;
}

} // namespace

void APIENTRY arrayspu_ArrayElement(GLint index)
{
    SPUDispatchTable &s = array_spu.self;
    CRContext *g = crStateGetCurrent();
    const CRVertexArrays &arr = g->client.array;
    const bool vp = g->program.vpEnabled;

    if (arr.e.enabled)
        s.EdgeFlagv(arrayspuElement(arr.e, index));
    if (vp)
        for (GLuint a = 1; a < CR_MAX_VERTEX_ATTRIBS; a++)
            if (arr.a[a].enabled)
                arrayspuSendAttrib(a, arr.a[a], arrayspuElement(arr.a[a], index));
    for (GLint u = 0; u < crStateGetCurrent()->limits.maxTextureUnits && u < CR_MAX_TEXTURE_UNITS; u++)
        if (arr.t[u].enabled && !(vp && arr.a[CR_ATTRIB_TEX0 + u].enabled))
            arrayspuSendTexCoord(GL_TEXTURE0_ARB + static_cast<GLenum>(u), arr.t[u], arrayspuElement(arr.t[u], index));
    if (arr.i.enabled)
    {
        const GLubyte *p = arrayspuElement(arr.i, index);
        switch (arr.i.type)
        {
            case GL_SHORT: s.Indexsv(reinterpret_cast<const GLshort *>(p)); break;
            case GL_INT: s.Indexiv(reinterpret_cast<const GLint *>(p)); break;
            case GL_FLOAT: s.Indexfv(reinterpret_cast<const GLfloat *>(p)); break;
            case GL_DOUBLE: s.Indexdv(reinterpret_cast<const GLdouble *>(p)); break;
            default: break;
        }
    }
    if (arr.c.enabled && !(vp && arr.a[CR_ATTRIB_COLOR0].enabled))
        arrayspuSendColor(arr.c, arrayspuElement(arr.c, index));
    if (arr.n.enabled && !(vp && arr.a[CR_ATTRIB_NORMAL].enabled))
    {
        const GLubyte *p = arrayspuElement(arr.n, index);
        switch (arr.n.type)
        {
            case GL_BYTE: s.Normal3bv(reinterpret_cast<const GLbyte *>(p)); break;
            case GL_SHORT: s.Normal3sv(reinterpret_cast<const GLshort *>(p)); break;
            case GL_INT: s.Normal3iv(reinterpret_cast<const GLint *>(p)); break;
            case GL_FLOAT: s.Normal3fv(reinterpret_cast<const GLfloat *>(p)); break;
            case GL_DOUBLE: s.Normal3dv(reinterpret_cast<const GLdouble *>(p)); break;
            default: break;
        }
    }
    if (arr.s.enabled && !(vp && arr.a[CR_ATTRIB_COLOR1].enabled))
    {
        const GLubyte *p = arrayspuElement(arr.s, index);
        switch (arr.s.type)
        {
            case GL_BYTE: s.SecondaryColor3bvEXT(reinterpret_cast<const GLbyte *>(p)); break;
            case GL_UNSIGNED_BYTE: s.SecondaryColor3ubvEXT(p); break;
            case GL_SHORT: s.SecondaryColor3svEXT(reinterpret_cast<const GLshort *>(p)); break;
            case GL_UNSIGNED_SHORT: s.SecondaryColor3usvEXT(reinterpret_cast<const GLushort *>(p)); break;
            case GL_INT: s.SecondaryColor3ivEXT(reinterpret_cast<const GLint *>(p)); break;
            case GL_UNSIGNED_INT: s.SecondaryColor3uivEXT(reinterpret_cast<const GLuint *>(p)); break;
            case GL_FLOAT: s.SecondaryColor3fvEXT(reinterpret_cast<const GLfloat *>(p)); break;
            case GL_DOUBLE: s.SecondaryColor3dvEXT(reinterpret_cast<const GLdouble *>(p)); break;
            default: break;
        }
    }
    if (arr.f.enabled && !(vp && arr.a[CR_ATTRIB_FOG].enabled))
    {
        GLfloat fog;
        std::memcpy(&fog, arrayspuElement(arr.f, index), sizeof(fog));
        s.FogCoordfEXT(fog);
    }
    if (arr.a[0].enabled)
        arrayspuSendAttrib(0, arr.a[0], arrayspuElement(arr.a[0], index));
    else if (arr.v.enabled)
        arrayspuSendVertex(arr.v, arrayspuElement(arr.v, index));
}

void APIENTRY arrayspu_DrawArrays(GLenum mode, GLint first, GLsizei count)
{
    if (count < 0)
        crError("array_spu.self.DrawArrays passed negative count: %d", count);
    if (mode > GL_POLYGON)
        crError("array_spu.self.DrawArrays called with invalid mode: %d", mode);
    if (count > 0 && !arrayspuRangeFits(first, first + (count - 1), "DrawArrays"))
        return;
    array_spu.self.Begin(mode);
    for (GLsizei i = 0; i < count; i++)
        array_spu.self.ArrayElement(first + i);
    array_spu.self.End();
}

void APIENTRY arrayspu_DrawElements(GLenum mode, GLsizei count, GLenum type, const void *indices)
{
    const CRBufferObject *elements = crStateGetCurrent()->bufferobject.elementsBuffer;
    if (count < 0)
        crError("array_spu.self.DrawElements passed negative count: %d", count);
    if (mode > GL_POLYGON)
        crError("array_spu.self.DrawElements called with invalid mode: %d", mode);
    if (type != GL_UNSIGNED_BYTE && type != GL_UNSIGNED_SHORT && type != GL_UNSIGNED_INT)
        crError("array_spu.self.DrawElements called with invalid type: %d", type);
    const GLubyte *list = static_cast<const GLubyte *>(indices);
    if (elements && elements->data)
    {
        const uint32_t offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(indices));
        if (uint64_t(offset) + uint64_t(count) * arrayspuTypeBytes(type) > elements->size)
        {
            crStateError(__LINE__, __FILE__, GL_INVALID_OPERATION, "DrawElements reads past the element buffer");
            return;
        }
        list = static_cast<const GLubyte *>(elements->data) + offset;
    }
    if (count > 0)
    {
        GLuint lo = 0xFFFFFFFFu, hi = 0;
        for (GLsizei i = 0; i < count; i++)
        {
            const GLuint v = arrayspuIndex(list, type, i);
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
        if (!arrayspuRangeFits(static_cast<GLint>(lo), static_cast<GLint>(hi), "DrawElements"))
            return;
    }
    array_spu.self.Begin(mode);
    for (GLsizei i = 0; i < count; i++)
        array_spu.self.ArrayElement(static_cast<GLint>(arrayspuIndex(list, type, i)));
    array_spu.self.End();
}

void APIENTRY arrayspu_DrawRangeElements(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                         const void *indices)
{
    if (start > end)
        crError("array_spu.self.arrayspu_DrawRangeElements start>end (%d>%d)", start, end);
    arrayspu_DrawElements(mode, count, type, indices);
}

void APIENTRY arrayspu_MultiDrawArraysEXT(GLenum mode, const GLint *first, const GLsizei *count, GLsizei primcount)
{
    if (primcount < 0)
        crError("array_spu.self.MultiDrawArraysEXT passed negative count: %d", primcount);
    if (mode > GL_POLYGON)
        crError("array_spu.self.MultiDrawArraysEXT called with invalid mode: %d", mode);
    for (GLsizei i = 0; i < primcount; i++)
        array_spu.self.DrawArrays(mode, first[i], count[i]);
}

void APIENTRY arrayspu_MultiDrawElementsEXT(GLenum mode, const GLsizei *count, GLenum type,
                                            const void *const *indices, GLsizei primcount)
{
    if (primcount < 0)
        crError("array_spu.self.MultiDrawElementsEXT passed negative count: %d", primcount);
    if (mode > GL_POLYGON)
        crError("array_spu.self.MultiDrawElementsEXT called with invalid mode: %d", mode);
    if (type != GL_UNSIGNED_BYTE && type != GL_UNSIGNED_SHORT && type != GL_UNSIGNED_INT)
        crError("array_spu.self.MultiDrawElementsEXT called with invalid type: %d", type);
    for (GLsizei i = 0; i < primcount; i++)
        array_spu.self.DrawElements(mode, count[i], type, indices[i]);
}
