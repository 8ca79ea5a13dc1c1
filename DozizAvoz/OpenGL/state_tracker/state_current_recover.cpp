// Recovery of current values from a packer's last-value record: for every attribute the
// value packed last (the highest address among its slots) becomes the context's value.
//
// The record is the packer context's `last_values`; a unit hands it over with
// crStateSetCurrentPointers. Its slots point into the command buffer, whose data is 4-byte
// aligned, so every value is read byte-wise.
#include "state_internal.h"

#include "cr_pack.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

/** Converts the components at p into floats (as many as the slot holds). */
typedef void (*CurrentConvertFunc)(const unsigned char *p, GLfloat *out);

template <typename T>
T readPacked(const unsigned char *p, int i)
{
    T v;
    memcpy(&v, p + i * sizeof(T), sizeof(T));
    return v;
}

template <typename T, int kCount>
void convertPlain(const unsigned char *p, GLfloat *out)
{
    for (int i = 0; i < kCount; i++)
        out[i] = static_cast<GLfloat>(readPacked<T>(p, i));
}

/** Normalised integers: bytes and shorts by their largest value, ints by an exact power of two. */
template <typename T, int kCount>
void convertNormalized(const unsigned char *p, GLfloat *out)
{
    for (int i = 0; i < kCount; i++)
    {
        GLfloat const v = static_cast<GLfloat>(readPacked<T>(p, i));
        if constexpr (sizeof(T) == 4)
            out[i] = v * (std::is_signed_v<T> ? 0x1p-31f : 0x1p-32f);
        else
            out[i] = v / static_cast<GLfloat>(std::numeric_limits<T>::max());
    }
}

/** The slot packed last so far, and how to read it. */
struct CurrentCandidate
{
    const unsigned char *p = nullptr;
    CurrentConvertFunc convert = nullptr;

    void offer(const unsigned char *slot, CurrentConvertFunc fn)
    {
        if (slot && slot > p)
        {
            p = slot;
            convert = fn;
        }
    }

    /** Entry k of the tables of one to four plain components of type T. */
    template <typename T>
    void offerOneToFour(const unsigned char *const *const (&tables)[4], int k)
    {
        offer(tables[0][k], convertPlain<T, 1>);
        offer(tables[1][k], convertPlain<T, 2>);
        offer(tables[2][k], convertPlain<T, 3>);
        offer(tables[3][k], convertPlain<T, 4>);
    }
};

/** Takes the candidate, if any, into target over the preset and marks the item. */
void takeCandidate(CRContext *g, const CurrentCandidate &candidate, GLfloat *target, const GLfloat (&preset)[4],
                   int presetCount, CRBitVector &item)
{
    if (!candidate.p)
        return;
    memcpy(target, preset, static_cast<size_t>(presetCount) * sizeof(GLfloat));
    candidate.convert(candidate.p, target);
    CRCurrentBits &cb = crstate::g_stateBits->current;
    crBitMark(item, g->negBitID);
    crBitMark(cb.dirty, g->negBitID);
}

constexpr GLfloat kPresetPoint[4] = { 0.0f, 0.0f, 0.0f, 1.0f };
constexpr GLfloat kPresetZero[4] = { 0.0f, 0.0f, 0.0f, 0.0f };

/** The missing-record warning is given once per process. */
std::atomic<bool> g_fNoPointersWarned;

} // namespace

extern "C" void crStateSetCurrentPointers(CRContext *ctx, CRCurrentPointers *current)
{
    ctx->current.pointers = current;
}

extern "C" void crStateResetCurrentPointers(CRCurrentPointers *current)
{
    memset(current, 0, sizeof(*current));
}

extern "C" void crStateCurrentRecover(void)
{
    CRContext *g = crstate::currentContext();
    CRCurrentState &c = g->current;
    const CRCurrentPointers *rec = c.pointers;
    if (!rec)
    {
        if (!g_fNoPointersWarned.exchange(true, std::memory_order_relaxed))
            crWarning("No pincher, please call crStateSetCurrentPointers() in your SPU");
        return;
    }

    memcpy(c.vertexAttribPrevious, c.vertexAttrib, sizeof(c.vertexAttrib));
    c.edgeFlagPrevious = c.edgeFlag;
    c.colorIndexPrevious = c.colorIndex;
    CRCurrentBits &cb = crstate::g_stateBits->current;

    {
        CurrentCandidate x;
        x.offer(rec->index.ub1, convertPlain<GLubyte, 1>);
        x.offer(rec->index.s1, convertPlain<GLshort, 1>);
        x.offer(rec->index.i1, convertPlain<GLint, 1>);
        x.offer(rec->index.f1, convertPlain<GLfloat, 1>);
        x.offer(rec->index.d1, convertPlain<GLdouble, 1>);
        takeCandidate(g, x, &c.colorIndex, kPresetZero, 1, cb.colorIndex);
    }

    for (int i = 0; i < CR_PACK_VERTEX_ATTRIBS; i++)
    {
        const auto &va = rec->vertexAttrib;
        CurrentCandidate x;
        x.offerOneToFour<GLshort>({ va.s1, va.s2, va.s3, va.s4 }, i);
        x.offerOneToFour<GLfloat>({ va.f1, va.f2, va.f3, va.f4 }, i);
        x.offerOneToFour<GLdouble>({ va.d1, va.d2, va.d3, va.d4 }, i);
        x.offer(va.b4[i], convertPlain<GLbyte, 4>);
        x.offer(va.i4[i], convertPlain<GLint, 4>);
        x.offer(va.ub4[i], convertPlain<GLubyte, 4>);
        x.offer(va.ui4[i], convertPlain<GLuint, 4>);
        takeCandidate(g, x, c.vertexAttrib[i], kPresetPoint, 4, cb.vertexAttrib[i]);
    }

    {
        // The fog coordinate is x alone: y, z and w keep their values.
        CurrentCandidate x;
        x.offer(rec->fogCoord.f1, convertPlain<GLfloat, 1>);
        x.offer(rec->fogCoord.d1, convertPlain<GLdouble, 1>);
        takeCandidate(g, x, c.vertexAttrib[CR_ATTRIB_FOG], kPresetZero, 1, cb.vertexAttrib[CR_ATTRIB_FOG]);
    }

    if (rec->edgeFlag)
    {
        // A byte copy: no normalisation to 0 or 1.
        c.edgeFlag = *rec->edgeFlag;
        crBitMark(cb.edgeFlag, g->negBitID);
        crBitMark(cb.dirty, g->negBitID);
    }

    {
        const auto &n = rec->normal;
        CurrentCandidate x;
        x.offer(n.b3, convertNormalized<GLbyte, 3>);
        x.offer(n.s3, convertNormalized<GLshort, 3>);
        x.offer(n.i3, convertNormalized<GLint, 3>);
        x.offer(n.f3, convertPlain<GLfloat, 3>);
        x.offer(n.d3, convertPlain<GLdouble, 3>);
        takeCandidate(g, x, c.vertexAttrib[CR_ATTRIB_NORMAL], kPresetPoint, 4, cb.vertexAttrib[CR_ATTRIB_NORMAL]);
    }

    {
        const auto &col = rec->color;
        CurrentCandidate x;
        x.offer(col.b3, convertNormalized<GLbyte, 3>);
        x.offer(col.b4, convertNormalized<GLbyte, 4>);
        x.offer(col.ub3, convertNormalized<GLubyte, 3>);
        x.offer(col.ub4, convertNormalized<GLubyte, 4>);
        x.offer(col.s3, convertNormalized<GLshort, 3>);
        x.offer(col.s4, convertNormalized<GLshort, 4>);
        x.offer(col.us3, convertNormalized<GLushort, 3>);
        x.offer(col.us4, convertNormalized<GLushort, 4>);
        x.offer(col.i3, convertNormalized<GLint, 3>);
        x.offer(col.i4, convertNormalized<GLint, 4>);
        x.offer(col.ui3, convertNormalized<GLuint, 3>);
        x.offer(col.ui4, convertNormalized<GLuint, 4>);
        x.offer(col.f3, convertPlain<GLfloat, 3>);
        x.offer(col.f4, convertPlain<GLfloat, 4>);
        x.offer(col.d3, convertPlain<GLdouble, 3>);
        x.offer(col.d4, convertPlain<GLdouble, 4>);
        takeCandidate(g, x, c.vertexAttrib[CR_ATTRIB_COLOR0], kPresetPoint, 4, cb.vertexAttrib[CR_ATTRIB_COLOR0]);
    }

    {
        const auto &sc = rec->secondaryColor;
        CurrentCandidate x;
        x.offer(sc.b3, convertNormalized<GLbyte, 3>);
        x.offer(sc.ub3, convertNormalized<GLubyte, 3>);
        x.offer(sc.s3, convertNormalized<GLshort, 3>);
        x.offer(sc.us3, convertNormalized<GLushort, 3>);
        x.offer(sc.i3, convertNormalized<GLint, 3>);
        x.offer(sc.ui3, convertNormalized<GLuint, 3>);
        x.offer(sc.f3, convertPlain<GLfloat, 3>);
        x.offer(sc.d3, convertPlain<GLdouble, 3>);
        takeCandidate(g, x, c.vertexAttrib[CR_ATTRIB_COLOR1], kPresetZero, 4, cb.vertexAttrib[CR_ATTRIB_COLOR1]);
    }

    for (int u = 0; u < CR_PACK_TEXTURE_UNITS; u++)
    {
        const auto &tc = rec->texCoord;
        CurrentCandidate x;
        x.offerOneToFour<GLshort>({ tc.s1, tc.s2, tc.s3, tc.s4 }, u);
        x.offerOneToFour<GLint>({ tc.i1, tc.i2, tc.i3, tc.i4 }, u);
        x.offerOneToFour<GLfloat>({ tc.f1, tc.f2, tc.f3, tc.f4 }, u);
        x.offerOneToFour<GLdouble>({ tc.d1, tc.d2, tc.d3, tc.d4 }, u);
        takeCandidate(g, x, c.vertexAttrib[CR_ATTRIB_TEX0 + u], kPresetPoint, 4,
                      cb.vertexAttrib[CR_ATTRIB_TEX0 + u]);
    }
}
