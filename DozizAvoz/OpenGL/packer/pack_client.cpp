// Expansion of draws from client memory: every element of the enabled client arrays goes out
// as the immediate-mode calls an application would have made, the vertex last.
//
// Elements of an array in a buffer object are read from the object's retained copy. A draw
// that would read past a copy is refused before anything is sent; an array whose elements
// cannot be read at all (an object without a copy, a null client pointer) is left out.
#include "cr_packfunctions.h"

#include "pack_clientarrays.h"
#include "pack_image.h"

namespace {

/** One element, copied out of client memory so that every encoder reads aligned values. */
union ClientElement
{
    GLbyte b[32];
    GLubyte ub[32];
    GLshort s[16];
    GLushort us[16];
    GLint i[8];
    GLuint ui[8];
    GLfloat f[8];
    GLdouble d[4];
};

/** Bytes an expansion reads of one element: the fog coordinate is read as a float, always. */
uint32_t expandReadBytes(const CRClientArray &a, bool fFog)
{
    auto const cb = static_cast<uint32_t>(a.elementSize > 0 ? a.elementSize : 0);
    uint32_t const cbMin = fFog ? 4 : 1;
    return cb < cbMin ? cbMin : cb > sizeof(ClientElement) ? sizeof(ClientElement) : cb;
}

/** Element k of an array, copied; false when there is nothing to read for it. */
bool fetchElement(const CRClientArray &a, int32_t k, bool fFog, ClientElement *pElement)
{
    crpack::ArraySource const src = crpack::arraySource(a);
    if (!src.base)
        return false;
    uint32_t const cb = expandReadBytes(a, fFog);
    const unsigned char *p = crpack::elementAt(src, a, k, cb);
    if (!p)
        return false;
    memcpy(pElement, p, cb);
    return true;
}

bool vertexProgramEnabled()
{
    const CRContext *ctx = crpack::trackerContext();
    return ctx && ctx->program.vpEnabled;
}

/** Whether any enabled array keeps its elements in a retained copy, whose bounds then matter. */
bool anyArrayInCopy(const CRVertexArrays &arrays)
{
    for (int i = 0; i < CRSTATECLIENT_MAX_VERTEXARRAYS; i++)
    {
        CRClientArray const &a = crpack::arrayByIndex(arrays, i);
        if (a.enabled && a.buffer && a.buffer->data)
            return true;
    }
    return false;
}

/** Whether element k of every enabled array in a retained copy lies inside that copy. */
bool elementInCopies(const CRVertexArrays &arrays, int32_t k)
{
    for (int i = 0; i < CRSTATECLIENT_MAX_VERTEXARRAYS; i++)
    {
        CRClientArray const &a = crpack::arrayByIndex(arrays, i);
        if (!a.enabled || !a.buffer || !a.buffer->data)
            continue;
        crpack::ArraySource const src = crpack::arraySource(a);
        if (!crpack::elementAt(src, a, k, expandReadBytes(a, &a == &arrays.f)))
            return false;
    }
    return true;
}

int32_t wrapAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

/** Index k of a list of 8-, 16- or 32-bit unsigned indices; a 32-bit one counts as signed. */
int32_t readIndex(const unsigned char *list, uint32_t cbIndex, uint64_t k)
{
    const unsigned char *p = list + k * cbIndex;
    if (cbIndex == 1)
        return *p;
    if (cbIndex == 2)
    {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

uint32_t expandIndexSize(GLenum type)
{
    return type == GL_UNSIGNED_BYTE ? 1 : type == GL_UNSIGNED_SHORT ? 2 : type == GL_UNSIGNED_INT ? 4 : 0;
}

// The plain or the byte-swapping encoder of a call, by the expansion's byte order.
#define CR_EXPAND_FN(name) (Order::kSwap ? name##SWAP : name)

template <class Order>
struct Expansion
{
    /** "Unhandled: crPackExpandArrayElement, array->X.type 0x%x" and its SWAP form. */
    static void unhandled(const char *array, GLenum type)
    {
        crWarning("Unhandled: crPackExpandArrayElement,%sarray->%s.type 0x%x", Order::kSwap ? "SWAP " : " ", array,
                  type);
    }

    /** The normalising factors of 8-, 16- and 32-bit values, in single precision. */
    static void normalized(GLuint attr, GLint size, const GLfloat *v)
    {
        switch (size)
        {
            case 1: CR_EXPAND_FN(crPackVertexAttrib1fARB)(attr, v[0]); break;
            case 2: CR_EXPAND_FN(crPackVertexAttrib2fARB)(attr, v[0], v[1]); break;
            case 3: CR_EXPAND_FN(crPackVertexAttrib3fARB)(attr, v[0], v[1], v[2]); break;
        }
    }

    template <class T>
    static void normalize(GLuint attr, GLint size, const T *v, bool fSigned, GLfloat scale)
    {
        GLfloat f[3];
        for (int k = 0; k < size && k < 3; k++)
            f[k] = fSigned ? (static_cast<GLfloat>(v[k]) * 2.0f + 1.0f) * scale : static_cast<GLfloat>(v[k]) * scale;
        normalized(attr, size, f);
    }

    /** The element's size components, then the defaults 0, 0, 1 for the missing ones. */
    template <class T>
    static const T *fourVector(const T *v, GLint size, T (&out)[4])
    {
        out[0] = out[1] = out[2] = 0;
        out[3] = 1;
        for (int k = 0; k < size; k++)
            out[k] = v[k];
        return out;
    }

    static void vertexAttrib(const CRVertexArrays &arrays, GLuint attr, GLint index)
    {
        CRClientArray const &a = arrays.a[attr];
        ClientElement e;
        if (!fetchElement(a, index, false, &e))
        {
            crWarning(Order::kSwap ? "crPackVertexAttrib:SWAP NULL ptr!" : "crPackVertexAttrib: NULL ptr!");
            return;
        }
        GLint const size = a.size;
        if (size < 1 || size > 4)
            return;
        bool const f4 = size == 4;
        constexpr GLfloat k8 = 1.0f / 255.0f, k16 = 1.0f / 65535.0f, k32 = 1.0f / 4294967295.0f;
        if (a.normalized)
            switch (a.type)
            {
                case GL_BYTE: return f4 ? CR_EXPAND_FN(crPackVertexAttrib4NbvARB)(attr, e.b) : normalize(attr, size, e.b, true, k8);
                case GL_UNSIGNED_BYTE: return f4 ? CR_EXPAND_FN(crPackVertexAttrib4NubvARB)(attr, e.ub) : normalize(attr, size, e.ub, false, k8);
                case GL_SHORT: return f4 ? CR_EXPAND_FN(crPackVertexAttrib4NsvARB)(attr, e.s) : normalize(attr, size, e.s, true, k16);
                case GL_UNSIGNED_SHORT: return f4 ? CR_EXPAND_FN(crPackVertexAttrib4NusvARB)(attr, e.us) : normalize(attr, size, e.us, false, k16);
                case GL_INT: return f4 ? CR_EXPAND_FN(crPackVertexAttrib4NivARB)(attr, e.i) : normalize(attr, size, e.i, true, k32);
                case GL_UNSIGNED_INT: return f4 ? CR_EXPAND_FN(crPackVertexAttrib4NuivARB)(attr, e.ui) : normalize(attr, size, e.ui, false, k32);
            }
        GLbyte b4[4];
        GLubyte ub4[4];
        GLushort us4[4];
        GLint i4[4];
        GLuint ui4[4];
        switch (a.type)
        {
            case GL_BYTE: return CR_EXPAND_FN(crPackVertexAttrib4bvARB)(attr, fourVector(e.b, size, b4));
            case GL_UNSIGNED_BYTE: return CR_EXPAND_FN(crPackVertexAttrib4ubvARB)(attr, fourVector(e.ub, size, ub4));
            case GL_UNSIGNED_SHORT: return CR_EXPAND_FN(crPackVertexAttrib4usvARB)(attr, fourVector(e.us, size, us4));
            case GL_INT: return CR_EXPAND_FN(crPackVertexAttrib4ivARB)(attr, fourVector(e.i, size, i4));
            case GL_UNSIGNED_INT: return CR_EXPAND_FN(crPackVertexAttrib4uivARB)(attr, fourVector(e.ui, size, ui4));
            case GL_SHORT:
                switch (size)
                {
                    case 1: return CR_EXPAND_FN(crPackVertexAttrib1svARB)(attr, e.s);
                    case 2: return CR_EXPAND_FN(crPackVertexAttrib2svARB)(attr, e.s);
                    case 3: return CR_EXPAND_FN(crPackVertexAttrib3svARB)(attr, e.s);
                    default: return CR_EXPAND_FN(crPackVertexAttrib4svARB)(attr, e.s);
                }
            case GL_FLOAT:
                switch (size)
                {
                    case 1: return CR_EXPAND_FN(crPackVertexAttrib1fvARB)(attr, e.f);
                    case 2: return CR_EXPAND_FN(crPackVertexAttrib2fvARB)(attr, e.f);
                    case 3: return CR_EXPAND_FN(crPackVertexAttrib3fvARB)(attr, e.f);
                    default: return CR_EXPAND_FN(crPackVertexAttrib4fvARB)(attr, e.f);
                }
            case GL_DOUBLE:
                switch (size)
                {
                    case 1: return CR_EXPAND_FN(crPackVertexAttrib1dvARB)(attr, e.d);
                    case 2: return CR_EXPAND_FN(crPackVertexAttrib2dvARB)(attr, e.d);
                    case 3: return CR_EXPAND_FN(crPackVertexAttrib3dvARB)(attr, e.d);
                    default: return CR_EXPAND_FN(crPackVertexAttrib4dvARB)(attr, e.d);
                }
            default:
                crWarning("Bad datatype for vertex attribute [%d] array: 0x%x\n", attr, a.type);
        }
    }

    static void normal(const ClientElement &e, GLenum type)
    {
        switch (type)
        {
            case GL_BYTE: return CR_EXPAND_FN(crPackNormal3bv)(e.b);
            case GL_SHORT: return CR_EXPAND_FN(crPackNormal3sv)(e.s);
            case GL_INT: return CR_EXPAND_FN(crPackNormal3iv)(e.i);
            case GL_FLOAT: return CR_EXPAND_FN(crPackNormal3fv)(e.f);
            case GL_DOUBLE: return CR_EXPAND_FN(crPackNormal3dv)(e.d);
            default: unhandled("n", type);
        }
    }

    static void color(const ClientElement &e, GLenum type, GLint size)
    {
        if (!crComponentSize(type))
            return unhandled("c", type);
        if (size != 3 && size != 4)
            return;
        bool const f3 = size == 3;
        switch (type)
        {
            case GL_BYTE: return f3 ? CR_EXPAND_FN(crPackColor3bv)(e.b) : CR_EXPAND_FN(crPackColor4bv)(e.b);
            case GL_UNSIGNED_BYTE: return f3 ? CR_EXPAND_FN(crPackColor3ubv)(e.ub) : CR_EXPAND_FN(crPackColor4ubv)(e.ub);
            case GL_SHORT: return f3 ? CR_EXPAND_FN(crPackColor3sv)(e.s) : CR_EXPAND_FN(crPackColor4sv)(e.s);
            case GL_UNSIGNED_SHORT: return f3 ? CR_EXPAND_FN(crPackColor3usv)(e.us) : CR_EXPAND_FN(crPackColor4usv)(e.us);
            case GL_INT: return f3 ? CR_EXPAND_FN(crPackColor3iv)(e.i) : CR_EXPAND_FN(crPackColor4iv)(e.i);
            case GL_UNSIGNED_INT: return f3 ? CR_EXPAND_FN(crPackColor3uiv)(e.ui) : CR_EXPAND_FN(crPackColor4uiv)(e.ui);
            case GL_FLOAT: return f3 ? CR_EXPAND_FN(crPackColor3fv)(e.f) : CR_EXPAND_FN(crPackColor4fv)(e.f);
            case GL_DOUBLE: return f3 ? CR_EXPAND_FN(crPackColor3dv)(e.d) : CR_EXPAND_FN(crPackColor4dv)(e.d);
            default: unhandled("c", type);
        }
    }

    static void secondaryColor(const ClientElement &e, GLenum type)
    {
        switch (type)
        {
            case GL_BYTE: return CR_EXPAND_FN(crPackSecondaryColor3bvEXT)(e.b);
            case GL_UNSIGNED_BYTE: return CR_EXPAND_FN(crPackSecondaryColor3ubvEXT)(e.ub);
            case GL_SHORT: return CR_EXPAND_FN(crPackSecondaryColor3svEXT)(e.s);
            case GL_UNSIGNED_SHORT: return CR_EXPAND_FN(crPackSecondaryColor3usvEXT)(e.us);
            case GL_INT: return CR_EXPAND_FN(crPackSecondaryColor3ivEXT)(e.i);
            case GL_UNSIGNED_INT: return CR_EXPAND_FN(crPackSecondaryColor3uivEXT)(e.ui);
            case GL_FLOAT: return CR_EXPAND_FN(crPackSecondaryColor3fvEXT)(e.f);
            case GL_DOUBLE: return CR_EXPAND_FN(crPackSecondaryColor3dvEXT)(e.d);
            default: unhandled("s", type);
        }
    }

    static void texCoord(const ClientElement &e, GLenum type, GLint size, int unit)
    {
        GLenum const texture = GL_TEXTURE0_ARB + static_cast<GLenum>(unit);
        if (type != GL_SHORT && type != GL_INT && type != GL_FLOAT && type != GL_DOUBLE)
        {
            crWarning("Unhandled: crPackExpandArrayElement,%sarray->t[%i].type 0x%x", Order::kSwap ? "SWAP " : " ",
                      unit, type);
            return;
        }
#define CR_EXPAND_TEXCOORD(N)                                                                          \
    case N:                                                                                            \
        switch (type)                                                                                  \
        {                                                                                              \
            case GL_SHORT: return CR_EXPAND_FN(crPackMultiTexCoord##N##svARB)(texture, e.s);           \
            case GL_INT: return CR_EXPAND_FN(crPackMultiTexCoord##N##ivARB)(texture, e.i);             \
            case GL_FLOAT: return CR_EXPAND_FN(crPackMultiTexCoord##N##fvARB)(texture, e.f);           \
            default: return CR_EXPAND_FN(crPackMultiTexCoord##N##dvARB)(texture, e.d);                 \
        }
        switch (size)
        {
            CR_EXPAND_TEXCOORD(1)
            CR_EXPAND_TEXCOORD(2)
            CR_EXPAND_TEXCOORD(3)
            CR_EXPAND_TEXCOORD(4)
        }
#undef CR_EXPAND_TEXCOORD
    }

    static void colorIndex(const ClientElement &e, GLenum type)
    {
        switch (type)
        {
            case GL_SHORT: return CR_EXPAND_FN(crPackIndexsv)(e.s);
            case GL_INT: return CR_EXPAND_FN(crPackIndexiv)(e.i);
            case GL_FLOAT: return CR_EXPAND_FN(crPackIndexfv)(e.f);
            case GL_DOUBLE: return CR_EXPAND_FN(crPackIndexdv)(e.d);
            default: unhandled("i", type);
        }
    }

    static void vertex(const ClientElement &e, GLenum type, GLint size)
    {
        if (type != GL_SHORT && type != GL_INT && type != GL_FLOAT && type != GL_DOUBLE)
            return unhandled("v", type);
#define CR_EXPAND_VERTEX(N)                                                                            \
    case N:                                                                                            \
        switch (type)                                                                                  \
        {                                                                                              \
            case GL_SHORT: return CR_EXPAND_FN(crPackVertex##N##sv)(e.s);                              \
            case GL_INT: return CR_EXPAND_FN(crPackVertex##N##iv)(e.i);                                \
            case GL_FLOAT: return CR_EXPAND_FN(crPackVertex##N##fv)(e.f);                              \
            default: return CR_EXPAND_FN(crPackVertex##N##dv)(e.d);                                    \
        }
        switch (size)
        {
            CR_EXPAND_VERTEX(2)
            CR_EXPAND_VERTEX(3)
            CR_EXPAND_VERTEX(4)
        }
#undef CR_EXPAND_VERTEX
    }

    /** Element index of every enabled array; an array aliased by an enabled attribute under a
     *  vertex program gives way to it. */
    static void arrayElement(GLint index, const CRVertexArrays &arrays, bool fVP)
    {
        auto const aliased = [&](int attr) { return fVP && arrays.a[attr].enabled; };
        ClientElement e;
        if (arrays.n.enabled && !aliased(2) && fetchElement(arrays.n, index, false, &e))
            normal(e, arrays.n.type);
        if (arrays.c.enabled && !aliased(3) && fetchElement(arrays.c, index, false, &e))
            color(e, arrays.c.type, arrays.c.size);
        if (arrays.s.enabled && !aliased(4) && fetchElement(arrays.s, index, false, &e))
            secondaryColor(e, arrays.s.type);
        if (arrays.f.enabled && !aliased(5) && fetchElement(arrays.f, index, true, &e))
            CR_EXPAND_FN(crPackFogCoordfEXT)(e.f[0]);
        for (int u = 0; u < CR_MAX_TEXTURE_UNITS; u++)
            if (arrays.t[u].enabled && !aliased(8 + u) && fetchElement(arrays.t[u], index, false, &e))
                texCoord(e, arrays.t[u].type, arrays.t[u].size, u);
        if (arrays.i.enabled && fetchElement(arrays.i, index, false, &e))
            colorIndex(e, arrays.i.type);
        if (arrays.e.enabled && fetchElement(arrays.e, index, false, &e))
            CR_EXPAND_FN(crPackEdgeFlagv)(e.ub);
        for (GLuint attr = 1; attr < CR_MAX_VERTEX_ATTRIBS; attr++)
            if (arrays.a[attr].enabled)
                vertexAttrib(arrays, attr, index);
        if (arrays.a[0].enabled)
            return vertexAttrib(arrays, 0, index);
        if (arrays.v.enabled && fetchElement(arrays.v, index, false, &e))
            vertex(e, arrays.v.type, arrays.v.size);
    }

    static void refuse(const char *name, GLenum error, const char *what)
    {
        crpack::refuse(__FILE__, __LINE__, error, name, Order::kSwap, what);
    }

    static void expandArrayElement(GLint index, const CRClientState *c)
    {
        if (anyArrayInCopy(c->array) && !elementInCopies(c->array, index))
            return refuse("crPackExpandArrayElement", GL_INVALID_OPERATION, "element beyond a buffer's data");
        arrayElement(index, c->array, vertexProgramEnabled());
    }

    /** Begin, elements first .. first + count - 1, End; a mode above GL_POLYGON is refused. */
    static void drawRange(GLenum mode, GLint first, GLsizei count, const CRClientState *c)
    {
        if (mode > GL_POLYGON)
            return refuse("crPackDrawArrays", GL_INVALID_ENUM, "bad mode");
        if (anyArrayInCopy(c->array))
            for (GLsizei k = 0; k < count; k++)
                if (!elementInCopies(c->array, wrapAdd(first, k)))
                    return refuse("crPackDrawArrays", GL_INVALID_OPERATION, "element beyond a buffer's data");
        bool const fVP = vertexProgramEnabled();
        CR_EXPAND_FN(crPackBegin)(mode);
        for (GLsizei k = 0; k < count; k++)
            arrayElement(wrapAdd(first, k), c->array, fVP);
        CR_EXPAND_FN(crPackEnd)();
    }

    static void expandDrawArrays(GLenum mode, GLint first, GLsizei count, const CRClientState *c)
    {
        if (count < 0)
            return refuse("crPackDrawArrays", GL_INVALID_VALUE, "negative count");
        drawRange(mode, first, count, c);
    }

    /** Mode 999 expands the elements without Begin and End, for a caller that has its own. */
    static void expandDrawElements(GLenum mode, GLsizei count, GLenum type, const GLvoid *indices,
                                   const CRClientState *c)
    {
        if (count < 0)
            return refuse("crPackDrawElements", GL_INVALID_VALUE, "negative count");
        if (mode > GL_POLYGON && mode != 999)
            return refuse("crPackDrawElements", GL_INVALID_ENUM, "bad mode");
        uint32_t const cbIndex = expandIndexSize(type);
        if (!cbIndex)
            return refuse("crPackDrawElements", GL_INVALID_ENUM, "bad type");
        auto const *list = static_cast<const unsigned char *>(indices);
        uint64_t const cbList = static_cast<uint64_t>(count) * cbIndex;
        const CRBufferObject *elements = crpack::elementBuffer();
        if (elements && elements->data)
        {
            uint64_t const offset = crpack::pointerWord(indices);
            if (offset + cbList > elements->size)
                return refuse("crPackDrawElements", GL_INVALID_OPERATION, "indices beyond the element buffer's data");
            list = static_cast<const unsigned char *>(elements->data) + offset;
        }
        else if (elements && elements->id)
            return refuse("crPackDrawElements", GL_INVALID_OPERATION, "element buffer without data");
        if (anyArrayInCopy(c->array))
            for (GLsizei k = 0; k < count; k++)
                if (!elementInCopies(c->array, readIndex(list, cbIndex, static_cast<uint64_t>(k))))
                    return refuse("crPackDrawElements", GL_INVALID_OPERATION, "element beyond a buffer's data");
        bool const fVP = vertexProgramEnabled();
        if (mode != 999)
            CR_EXPAND_FN(crPackBegin)(mode);
        for (GLsizei k = 0; k < count; k++)
            arrayElement(readIndex(list, cbIndex, static_cast<uint64_t>(k)), c->array, fVP);
        if (mode != 999)
            CR_EXPAND_FN(crPackEnd)();
    }

    static void expandDrawRangeElements(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                        const GLvoid *indices, const CRClientState *c)
    {
        if (start > end)
        {
            crWarning(Order::kSwap ? "crPackExpandDrawRangeElementsSWAP start>end (%d>%d)"
                                   : "crPackExpandDrawRangeElements start>end (%d>%d)", start, end);
            return;
        }
        expandDrawElements(mode, count, type, indices, c);
    }

    static void expandMultiDrawArrays(GLenum mode, const GLint *first, const GLsizei *count, GLsizei primcount,
                                      const CRClientState *c)
    {
        for (GLsizei i = 0; i < primcount; i++)
            if (count[i] > 0)
                drawRange(mode, first[i], count[i], c);
    }

    static void expandMultiDrawElements(GLenum mode, const GLsizei *count, GLenum type, const GLvoid **indices,
                                        GLsizei primcount, const CRClientState *c)
    {
        for (GLsizei i = 0; i < primcount; i++)
            if (count[i] > 0)
                expandDrawElements(mode, count[i], type, indices[i], c);
    }

    /** One ArrayElement per index: the host evaluates the elements from its own arrays. */
    static void unrollDrawElements(GLsizei count, GLenum type, const GLvoid *indices)
    {
        uint32_t const cbIndex = expandIndexSize(type);
        if (!cbIndex)
            return refuse("crPackUnrollDrawElements", GL_INVALID_ENUM, "bad type");
        auto const *list = static_cast<const unsigned char *>(indices);
        for (GLsizei k = 0; k < count; k++)
            CR_EXPAND_FN(crPackArrayElement)(readIndex(list, cbIndex, static_cast<uint64_t>(k)));
    }
};

#undef CR_EXPAND_FN

using NativeExpansion = Expansion<crpack::Native>;
using SwappedExpansion = Expansion<crpack::Swapped>;

} // namespace

extern "C" void crPackExpandArrayElement(GLint index, const CRClientState *c)
{
    NativeExpansion::expandArrayElement(index, c);
}

extern "C" void crPackExpandArrayElementSWAP(GLint index, const CRClientState *c)
{
    SwappedExpansion::expandArrayElement(index, c);
}

extern "C" void crPackExpandDrawArrays(GLenum mode, GLint first, GLsizei count, const CRClientState *c)
{
    NativeExpansion::expandDrawArrays(mode, first, count, c);
}

extern "C" void crPackExpandDrawArraysSWAP(GLenum mode, GLint first, GLsizei count, const CRClientState *c)
{
    SwappedExpansion::expandDrawArrays(mode, first, count, c);
}

extern "C" void crPackExpandDrawElements(GLenum mode, GLsizei count, GLenum type, const GLvoid *indices,
                                         const CRClientState *c)
{
    NativeExpansion::expandDrawElements(mode, count, type, indices, c);
}

extern "C" void crPackExpandDrawElementsSWAP(GLenum mode, GLsizei count, GLenum type, const GLvoid *indices,
                                             const CRClientState *c)
{
    SwappedExpansion::expandDrawElements(mode, count, type, indices, c);
}

extern "C" void crPackExpandDrawRangeElements(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                              const GLvoid *indices, const CRClientState *c)
{
    NativeExpansion::expandDrawRangeElements(mode, start, end, count, type, indices, c);
}

extern "C" void crPackExpandDrawRangeElementsSWAP(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                                  const GLvoid *indices, const CRClientState *c)
{
    SwappedExpansion::expandDrawRangeElements(mode, start, end, count, type, indices, c);
}

extern "C" void crPackExpandMultiDrawArraysEXT(GLenum mode, const GLint *first, const GLsizei *count,
                                               GLsizei primcount, const CRClientState *c)
{
    NativeExpansion::expandMultiDrawArrays(mode, first, count, primcount, c);
}

extern "C" void crPackExpandMultiDrawArraysEXTSWAP(GLenum mode, const GLint *first, const GLsizei *count,
                                                   GLsizei primcount, const CRClientState *c)
{
    SwappedExpansion::expandMultiDrawArrays(mode, first, count, primcount, c);
}

extern "C" void crPackExpandMultiDrawElementsEXT(GLenum mode, const GLsizei *count, GLenum type,
                                                 const GLvoid **indices, GLsizei primcount, const CRClientState *c)
{
    NativeExpansion::expandMultiDrawElements(mode, count, type, indices, primcount, c);
}

extern "C" void crPackExpandMultiDrawElementsEXTSWAP(GLenum mode, const GLsizei *count, GLenum type,
                                                     const GLvoid **indices, GLsizei primcount,
                                                     const CRClientState *c)
{
    SwappedExpansion::expandMultiDrawElements(mode, count, type, indices, primcount, c);
}

extern "C" void crPackUnrollDrawElements(GLsizei count, GLenum type, const GLvoid *indices)
{
    NativeExpansion::unrollDrawElements(count, type, indices);
}

extern "C" void crPackUnrollDrawElementsSWAP(GLsizei count, GLenum type, const GLvoid *indices)
{
    SwappedExpansion::unrollDrawElements(count, type, indices);
}
