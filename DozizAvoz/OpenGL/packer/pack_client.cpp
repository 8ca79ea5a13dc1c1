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

/** An element's bytes as the components its call reads (aligned for them by fetchElement). */
template <class T>
const T *expandAs(const unsigned char *p)
{
    return reinterpret_cast<const T *>(p);
}

/** Bytes an expansion reads of one element: the fog coordinate is read as a float, always. */
uint32_t expandReadBytes(const CRClientArray &a, bool fFog)
{
    auto const cb = static_cast<uint32_t>(a.elementSize > 0 ? a.elementSize : 0);
    uint32_t const cbMin = fFog ? 4 : 1;
    return cb < cbMin ? cbMin : cb > sizeof(ClientElement) ? sizeof(ClientElement) : cb;
}

/** What an element's calls need of one enabled array, worked out once per draw. */
struct ExpandStep
{
    enum Kind : uint8_t { Normal, Color, Secondary, Fog, TexCoord, Index, Edge, Attrib, Vertex };
    Kind kind;
    uint8_t unit;               /**< texture unit or generic attribute */
    const CRClientArray *a;
    crpack::ArraySource src;
    uint32_t cbRead;
    uint32_t align;             /**< the component size the calls read it by */
};

/** The enabled arrays of a draw in the order their calls go out; the vertex (or attribute 0) last. */
struct ExpandPlan
{
    ExpandStep steps[CRSTATECLIENT_MAX_VERTEXARRAYS];
    /** The call of each step (Expansion::resolve); attributes choose theirs per element. */
    void (*sends[CRSTATECLIENT_MAX_VERTEXARRAYS])(const unsigned char *p, const ExpandStep &step);
    int cSteps = 0;

    void add(ExpandStep::Kind kind, const CRClientArray &a, int unit = 0)
    {
        bool const fFog = kind == ExpandStep::Fog;
        uint32_t const cbComponent = fFog ? 4 : static_cast<uint32_t>(crComponentSize(a.type));
        steps[cSteps++] = { kind, static_cast<uint8_t>(unit), &a, crpack::arraySource(a), expandReadBytes(a, fFog),
                            cbComponent ? cbComponent : 1 };
    }
};

/**
 * Element k of a step's array, in place when it is aligned for its calls, else copied into e;
 * null when there is nothing to read for it.
 */
const unsigned char *fetchElement(const ExpandStep &step, int32_t k, ClientElement *e)
{
    if (!step.src.base)
        return nullptr;
    const unsigned char *p = crpack::elementAt(step.src, *step.a, k, step.cbRead);
    if (!p || !(reinterpret_cast<uintptr_t>(p) & (step.align - 1)))
        return p;
    memcpy(e, p, step.cbRead);
    return e->ub;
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

    static void vertexAttrib(const ExpandStep &step, GLint index)
    {
        CRClientArray const &a = *step.a;
        GLuint const attr = step.unit;
        ClientElement e;
        const unsigned char *p = fetchElement(step, index, &e);
        if (!p)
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
                case GL_BYTE: return f4 ? CR_EXPAND_FN(crPackVertexAttrib4NbvARB)(attr, expandAs<GLbyte>(p)) : normalize(attr, size, expandAs<GLbyte>(p), true, k8);
                case GL_UNSIGNED_BYTE: return f4 ? CR_EXPAND_FN(crPackVertexAttrib4NubvARB)(attr, expandAs<GLubyte>(p)) : normalize(attr, size, expandAs<GLubyte>(p), false, k8);
                case GL_SHORT: return f4 ? CR_EXPAND_FN(crPackVertexAttrib4NsvARB)(attr, expandAs<GLshort>(p)) : normalize(attr, size, expandAs<GLshort>(p), true, k16);
                case GL_UNSIGNED_SHORT: return f4 ? CR_EXPAND_FN(crPackVertexAttrib4NusvARB)(attr, expandAs<GLushort>(p)) : normalize(attr, size, expandAs<GLushort>(p), false, k16);
                case GL_INT: return f4 ? CR_EXPAND_FN(crPackVertexAttrib4NivARB)(attr, expandAs<GLint>(p)) : normalize(attr, size, expandAs<GLint>(p), true, k32);
                case GL_UNSIGNED_INT: return f4 ? CR_EXPAND_FN(crPackVertexAttrib4NuivARB)(attr, expandAs<GLuint>(p)) : normalize(attr, size, expandAs<GLuint>(p), false, k32);
            }
        GLbyte b4[4];
        GLubyte ub4[4];
        GLushort us4[4];
        GLint i4[4];
        GLuint ui4[4];
        switch (a.type)
        {
            case GL_BYTE: return CR_EXPAND_FN(crPackVertexAttrib4bvARB)(attr, fourVector(expandAs<GLbyte>(p), size, b4));
            case GL_UNSIGNED_BYTE: return CR_EXPAND_FN(crPackVertexAttrib4ubvARB)(attr, fourVector(expandAs<GLubyte>(p), size, ub4));
            case GL_UNSIGNED_SHORT: return CR_EXPAND_FN(crPackVertexAttrib4usvARB)(attr, fourVector(expandAs<GLushort>(p), size, us4));
            case GL_INT: return CR_EXPAND_FN(crPackVertexAttrib4ivARB)(attr, fourVector(expandAs<GLint>(p), size, i4));
            case GL_UNSIGNED_INT: return CR_EXPAND_FN(crPackVertexAttrib4uivARB)(attr, fourVector(expandAs<GLuint>(p), size, ui4));
            case GL_SHORT:
                switch (size)
                {
                    case 1: return CR_EXPAND_FN(crPackVertexAttrib1svARB)(attr, expandAs<GLshort>(p));
                    case 2: return CR_EXPAND_FN(crPackVertexAttrib2svARB)(attr, expandAs<GLshort>(p));
                    case 3: return CR_EXPAND_FN(crPackVertexAttrib3svARB)(attr, expandAs<GLshort>(p));
                    default: return CR_EXPAND_FN(crPackVertexAttrib4svARB)(attr, expandAs<GLshort>(p));
                }
            case GL_FLOAT:
                switch (size)
                {
                    case 1: return CR_EXPAND_FN(crPackVertexAttrib1fvARB)(attr, expandAs<GLfloat>(p));
                    case 2: return CR_EXPAND_FN(crPackVertexAttrib2fvARB)(attr, expandAs<GLfloat>(p));
                    case 3: return CR_EXPAND_FN(crPackVertexAttrib3fvARB)(attr, expandAs<GLfloat>(p));
                    default: return CR_EXPAND_FN(crPackVertexAttrib4fvARB)(attr, expandAs<GLfloat>(p));
                }
            case GL_DOUBLE:
                switch (size)
                {
                    case 1: return CR_EXPAND_FN(crPackVertexAttrib1dvARB)(attr, expandAs<GLdouble>(p));
                    case 2: return CR_EXPAND_FN(crPackVertexAttrib2dvARB)(attr, expandAs<GLdouble>(p));
                    case 3: return CR_EXPAND_FN(crPackVertexAttrib3dvARB)(attr, expandAs<GLdouble>(p));
                    default: return CR_EXPAND_FN(crPackVertexAttrib4dvARB)(attr, expandAs<GLdouble>(p));
                }
            default:
                crWarning("Bad datatype for vertex attribute [%d] array: 0x%x\n", attr, a.type);
        }
    }

    // Each array's call is chosen once per draw, by its type and size; an element then costs
    // its fetch and one indirect call.
    using Send = void (*)(const unsigned char *p, const ExpandStep &step);

    template <class T, void (*Fn)(const T *)>
    static void send(const unsigned char *p, const ExpandStep &)
    {
        Fn(expandAs<T>(p));
    }

    template <class T, void (*Fn)(GLenum, const T *)>
    static void sendTexCoord(const unsigned char *p, const ExpandStep &step)
    {
        Fn(GL_TEXTURE0_ARB + step.unit, expandAs<T>(p));
    }

    static void sendFog(const unsigned char *p, const ExpandStep &)
    {
        CR_EXPAND_FN(crPackFogCoordfEXT)(expandAs<GLfloat>(p)[0]);
    }

    static void sendNothing(const unsigned char *, const ExpandStep &) {}

    /** A type the expansion cannot send: warned for every element, and left out. */
    static void sendUnhandled(const unsigned char *, const ExpandStep &step)
    {
        static const char s_achLetter[] = { 'n', 'c', 's', 'f', 't', 'i', 'e', 'a', 'v' };
        if (step.kind == ExpandStep::TexCoord)
            crWarning("Unhandled: crPackExpandArrayElement,%sarray->t[%i].type 0x%x", Order::kSwap ? "SWAP " : " ",
                      step.unit, step.a->type);
        else
            crWarning("Unhandled: crPackExpandArrayElement,%sarray->%c.type 0x%x", Order::kSwap ? "SWAP " : " ",
                      s_achLetter[step.kind], step.a->type);
    }

#define CR_EXPAND_BY_TYPE(b, ub, s, us, i, ui, f, d)                                                   \
    switch (a.type)                                                                                    \
    {                                                                                                  \
        case GL_BYTE: return b;                                                                        \
        case GL_UNSIGNED_BYTE: return ub;                                                              \
        case GL_SHORT: return s;                                                                       \
        case GL_UNSIGNED_SHORT: return us;                                                             \
        case GL_INT: return i;                                                                         \
        case GL_UNSIGNED_INT: return ui;                                                               \
        case GL_FLOAT: return f;                                                                       \
        case GL_DOUBLE: return d;                                                                      \
        default: return sendUnhandled;                                                                 \
    }
#define CR_EXPAND_SEND(T, name) (send<T, CR_EXPAND_FN(name)>)
/** The same with its arguments expanded first, for the lists below. */
#define CR_EXPAND_BY_TYPES(...) CR_EXPAND_BY_TYPE(__VA_ARGS__)
#define CR_EXPAND_ALL_TYPES(prefix, suffix)                                                            \
    CR_EXPAND_SEND(GLbyte, prefix##b##suffix), CR_EXPAND_SEND(GLubyte, prefix##ub##suffix),           \
        CR_EXPAND_SEND(GLshort, prefix##s##suffix), CR_EXPAND_SEND(GLushort, prefix##us##suffix),     \
        CR_EXPAND_SEND(GLint, prefix##i##suffix), CR_EXPAND_SEND(GLuint, prefix##ui##suffix),         \
        CR_EXPAND_SEND(GLfloat, prefix##f##suffix), CR_EXPAND_SEND(GLdouble, prefix##d##suffix)

    /** The call of a step's array; sizes without a call send nothing, silently. */
    static Send resolve(const ExpandStep &step)
    {
        CRClientArray const &a = *step.a;
        bool const fIntegerOrFloat = a.type == GL_SHORT || a.type == GL_INT || a.type == GL_FLOAT || a.type == GL_DOUBLE;
        switch (step.kind)
        {
            case ExpandStep::Normal:
                CR_EXPAND_BY_TYPE(CR_EXPAND_SEND(GLbyte, crPackNormal3bv), sendUnhandled,
                                  CR_EXPAND_SEND(GLshort, crPackNormal3sv), sendUnhandled,
                                  CR_EXPAND_SEND(GLint, crPackNormal3iv), sendUnhandled,
                                  CR_EXPAND_SEND(GLfloat, crPackNormal3fv), CR_EXPAND_SEND(GLdouble, crPackNormal3dv))
            case ExpandStep::Color:
                if (a.size == 3)
                    CR_EXPAND_BY_TYPES(CR_EXPAND_ALL_TYPES(crPackColor3, v))
                if (a.size == 4)
                    CR_EXPAND_BY_TYPES(CR_EXPAND_ALL_TYPES(crPackColor4, v))
                return crComponentSize(a.type) ? sendNothing : sendUnhandled;
            case ExpandStep::Secondary:
                CR_EXPAND_BY_TYPES(CR_EXPAND_ALL_TYPES(crPackSecondaryColor3, vEXT))
            case ExpandStep::Fog:
                return sendFog;
            case ExpandStep::Index:
                CR_EXPAND_BY_TYPE(sendUnhandled, sendUnhandled, CR_EXPAND_SEND(GLshort, crPackIndexsv), sendUnhandled,
                                  CR_EXPAND_SEND(GLint, crPackIndexiv), sendUnhandled,
                                  CR_EXPAND_SEND(GLfloat, crPackIndexfv), CR_EXPAND_SEND(GLdouble, crPackIndexdv))
            case ExpandStep::Edge:
                return CR_EXPAND_SEND(GLboolean, crPackEdgeFlagv);
            case ExpandStep::TexCoord:
            {
                if (!fIntegerOrFloat)
                    return sendUnhandled;
#define CR_EXPAND_TEXCOORD(N)                                                                          \
    if (a.size == N)                                                                                   \
        CR_EXPAND_BY_TYPE(sendUnhandled, sendUnhandled,                                                \
                          (sendTexCoord<GLshort, CR_EXPAND_FN(crPackMultiTexCoord##N##svARB)>), sendUnhandled, \
                          (sendTexCoord<GLint, CR_EXPAND_FN(crPackMultiTexCoord##N##ivARB)>), sendUnhandled, \
                          (sendTexCoord<GLfloat, CR_EXPAND_FN(crPackMultiTexCoord##N##fvARB)>),       \
                          (sendTexCoord<GLdouble, CR_EXPAND_FN(crPackMultiTexCoord##N##dvARB)>))
                CR_EXPAND_TEXCOORD(1)
                CR_EXPAND_TEXCOORD(2)
                CR_EXPAND_TEXCOORD(3)
                CR_EXPAND_TEXCOORD(4)
#undef CR_EXPAND_TEXCOORD
                return sendNothing;
            }
            default:
            {
                if (!fIntegerOrFloat)
                    return sendUnhandled;
#define CR_EXPAND_VERTEX(N)                                                                            \
    if (a.size == N)                                                                                   \
        CR_EXPAND_BY_TYPE(sendUnhandled, sendUnhandled, CR_EXPAND_SEND(GLshort, crPackVertex##N##sv), sendUnhandled, \
                          CR_EXPAND_SEND(GLint, crPackVertex##N##iv), sendUnhandled,                  \
                          CR_EXPAND_SEND(GLfloat, crPackVertex##N##fv), CR_EXPAND_SEND(GLdouble, crPackVertex##N##dv))
                CR_EXPAND_VERTEX(2)
                CR_EXPAND_VERTEX(3)
                CR_EXPAND_VERTEX(4)
#undef CR_EXPAND_VERTEX
                return sendNothing;
            }
        }
    }

#undef CR_EXPAND_ALL_TYPES
#undef CR_EXPAND_SEND
#undef CR_EXPAND_BY_TYPES
#undef CR_EXPAND_BY_TYPE

    /** The steps of every enabled array; an array aliased by an enabled attribute under a
     *  vertex program gives way to it, and attribute 0, when enabled, replaces the vertex. */
    static void buildPlan(const CRVertexArrays &arrays, bool fVP, ExpandPlan *plan)
    {
        auto const aliased = [&](int attr) { return fVP && arrays.a[attr].enabled; };
        if (arrays.n.enabled && !aliased(2))
            plan->add(ExpandStep::Normal, arrays.n);
        if (arrays.c.enabled && !aliased(3))
            plan->add(ExpandStep::Color, arrays.c);
        if (arrays.s.enabled && !aliased(4))
            plan->add(ExpandStep::Secondary, arrays.s);
        if (arrays.f.enabled && !aliased(5))
            plan->add(ExpandStep::Fog, arrays.f);
        for (int u = 0; u < CR_MAX_TEXTURE_UNITS; u++)
            if (arrays.t[u].enabled && !aliased(8 + u))
                plan->add(ExpandStep::TexCoord, arrays.t[u], u);
        if (arrays.i.enabled)
            plan->add(ExpandStep::Index, arrays.i);
        if (arrays.e.enabled)
            plan->add(ExpandStep::Edge, arrays.e);
        for (int attr = 1; attr < CR_MAX_VERTEX_ATTRIBS; attr++)
            if (arrays.a[attr].enabled)
                plan->add(ExpandStep::Attrib, arrays.a[attr], attr);
        if (arrays.a[0].enabled)
            plan->add(ExpandStep::Attrib, arrays.a[0], 0);
        else if (arrays.v.enabled)
            plan->add(ExpandStep::Vertex, arrays.v);
    }

    /** The calls of element index, one per step. */
    static void arrayElement(GLint index, const ExpandPlan &plan)
    {
        for (int k = 0; k < plan.cSteps; k++)
        {
            ExpandStep const &step = plan.steps[k];
            if (step.kind == ExpandStep::Attrib)
            {
                vertexAttrib(step, index);
                continue;
            }
            ClientElement e;
            if (const unsigned char *p = fetchElement(step, index, &e))
                plan.sends[k](p, step);
        }
    }

    static ExpandPlan plan(const CRClientState *c)
    {
        ExpandPlan plan;
        buildPlan(c->array, vertexProgramEnabled(), &plan);
        for (int k = 0; k < plan.cSteps; k++)
            plan.sends[k] = plan.steps[k].kind == ExpandStep::Attrib ? nullptr : resolve(plan.steps[k]);
        return plan;
    }

    static void refuse(const char *name, GLenum error, const char *what)
    {
        crpack::refuse(__FILE__, __LINE__, error, name, Order::kSwap, what);
    }

    static void expandArrayElement(GLint index, const CRClientState *c)
    {
        if (anyArrayInCopy(c->array) && !elementInCopies(c->array, index))
            return refuse("crPackExpandArrayElement", GL_INVALID_OPERATION, "element beyond a buffer's data");
        arrayElement(index, plan(c));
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
        ExpandPlan const steps = plan(c);
        CR_EXPAND_FN(crPackBegin)(mode);
        for (GLsizei k = 0; k < count; k++)
            arrayElement(wrapAdd(first, k), steps);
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
        ExpandPlan const steps = plan(c);
        if (mode != 999)
            CR_EXPAND_FN(crPackBegin)(mode);
        for (GLsizei k = 0; k < count; k++)
            arrayElement(readIndex(list, cbIndex, static_cast<uint64_t>(k)), steps);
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
