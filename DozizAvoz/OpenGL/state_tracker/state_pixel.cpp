// The pixel group: transfer modes, scales and biases, zoom, the ten pixel maps, the raster
// advance of glBitmap, and the group's difference and switch.
#include "state_internal.h"

#include <cstring>
#include <initializer_list>

namespace {

// The change bits of the group are shared by the contexts: each vector carries bits per context,
// and ctx->bitID picks those of one.
CRPixelBits &pixelBits()
{
    return crstate::g_stateBits->pixel;
}

/** One map of a context: its index entries or its colour entries, and its size. */
struct PixelMapRef
{
    // Set only for the two index maps, I_TO_I and S_TO_S. For a known name exactly one of ints and
    // floats is set, so testing ints tells the kind of map.
    GLint *ints;
    GLfloat *floats;
    // Null only for an unknown name, which makes it the test callers use before they touch the
    // entries.
    GLint *size;
};

/** The map a name selects, or all null for an unknown name. */
PixelMapRef pixelMapOf(CRPixelState &p, GLenum map)
{
    // The returned pointers lead into p itself, so writing through them changes the context's own
    // map.
    switch (map)
    {
        case GL_PIXEL_MAP_I_TO_I: return { p.mapItoI, nullptr, &p.mapItoIsize };
        case GL_PIXEL_MAP_S_TO_S: return { p.mapStoS, nullptr, &p.mapStoSsize };
        case GL_PIXEL_MAP_I_TO_R: return { nullptr, p.mapItoR, &p.mapItoRsize };
        case GL_PIXEL_MAP_I_TO_G: return { nullptr, p.mapItoG, &p.mapItoGsize };
        case GL_PIXEL_MAP_I_TO_B: return { nullptr, p.mapItoB, &p.mapItoBsize };
        case GL_PIXEL_MAP_I_TO_A: return { nullptr, p.mapItoA, &p.mapItoAsize };
        case GL_PIXEL_MAP_R_TO_R: return { nullptr, p.mapRtoR, &p.mapRtoRsize };
        case GL_PIXEL_MAP_G_TO_G: return { nullptr, p.mapGtoG, &p.mapGtoGsize };
        case GL_PIXEL_MAP_B_TO_B: return { nullptr, p.mapBtoB, &p.mapBtoBsize };
        case GL_PIXEL_MAP_A_TO_A: return { nullptr, p.mapAtoA, &p.mapAtoAsize };
        default: return { nullptr, nullptr, nullptr };
    }
}

// Index maps hold whole numbers, which are neither scaled nor clamped; the other eight hold colour
// values between 0 and 1.
bool pixelIsIndexMap(GLenum map)
{
    return map == GL_PIXEL_MAP_I_TO_I || map == GL_PIXEL_MAP_S_TO_S;
}

// A NaN fails both comparisons and comes back as it was.
GLfloat pixelClampUnit(GLfloat v)
{
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

} // namespace

extern "C" void crStatePixelInit(CRContext *ctx)
{
    CRPixelState *p = &ctx->pixel;
    CRPixelBits &pb = pixelBits();
    // Clearing first gives the biases, index shift and offset, flags and map entries their zero
    // defaults. The lines below set only what differs, so they have to come after it.
    memset(p, 0, sizeof(*p));
    for (int i = 0; i < 4; i++)
        p->scale[i] = 1.0f;
    p->depthScale = 1.0f;
    p->xZoom = p->yZoom = 1.0f;
    // Relies on the ten map names being consecutive values in OpenGL; a gap would yield a null
    // size pointer here. Each map starts with one entry, which is zero.
    for (GLenum map = GL_PIXEL_MAP_I_TO_I; map <= GL_PIXEL_MAP_A_TO_A; map++)
        *pixelMapOf(*p, map).size = 1;
    for (CRBitVector *b : { &pb.transfer, &pb.zoom, &pb.maps, &pb.dirty })
        crBitOrIn(*b, ctx->bitID);
}

extern "C" void crStatePixelTransferf(GLenum pname, GLfloat param)
{
    // Null means the call was refused, so neither state nor bits may be touched.
    CRContext *g = crstate::setterContext("PixelTransfer{if} called in Begin/End");
    if (!g)
        return;
    CRPixelState &p = g->pixel;
    switch (pname)
    {
        case GL_MAP_COLOR: p.mapColor = param != 0.0f; break; // NaN compares unequal: true
        case GL_MAP_STENCIL: p.mapStencil = param != 0.0f; break;
        case GL_INDEX_SHIFT: p.indexShift = crstate::truncateToInt(param); break;
        case GL_INDEX_OFFSET: p.indexOffset = crstate::truncateToInt(param); break;
        case GL_RED_SCALE: p.scale[0] = param; break;
        case GL_GREEN_SCALE: p.scale[1] = param; break;
        case GL_BLUE_SCALE: p.scale[2] = param; break;
        case GL_ALPHA_SCALE: p.scale[3] = param; break;
        case GL_RED_BIAS: p.bias[0] = param; break;
        case GL_GREEN_BIAS: p.bias[1] = param; break;
        case GL_BLUE_BIAS: p.bias[2] = param; break;
        case GL_ALPHA_BIAS: p.bias[3] = param; break;
        case GL_DEPTH_SCALE: p.depthScale = param; break;
        case GL_DEPTH_BIAS: p.depthBias = param; break;
        default:
            // Returning here skips markChanged, so an unknown name causes no later comparison.
            CRSTATE_ERROR(GL_INVALID_VALUE, "Unknown glPixelTransfer pname: %d", pname);
            return;
    }
    crstate::markChanged(g, pixelBits().transfer, pixelBits().dirty);
}

// The value travels as a float, which holds whole numbers exactly only up to 2^24: an index offset
// of 16777217 arrives as 16777216.
extern "C" void crStatePixelTransferi(GLenum pname, GLint param)
{
    crStatePixelTransferf(pname, static_cast<GLfloat>(param));
}

extern "C" void crStatePixelZoom(GLfloat xfactor, GLfloat yfactor)
{
    CRContext *g = crstate::setterContext("PixelZoom called in Begin/End");
    if (!g)
        return;
    // No range check: OpenGL accepts negative factors, which mirror the image.
    g->pixel.xZoom = xfactor;
    g->pixel.yZoom = yfactor;
    crstate::markChanged(g, pixelBits().zoom, pixelBits().dirty);
}

extern "C" void crStateBitmap(GLsizei width, GLsizei height, GLfloat, GLfloat, GLfloat xmove, GLfloat ymove,
                              const GLubyte *)
{
    CRContext *g = crstate::currentContext();
    // While a list is only compiled the bitmap does not move the raster position.
    if (g->lists.mode == GL_COMPILE)
        return;
    if (crstate::refusedInBeginEnd(g, "Bitmap called in begin/end"))
        return;
    // Zero sizes pass, since an empty bitmap that only moves the raster position is a common
    // OpenGL idiom.
    if (width < 0 || height < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "Bitmap called with neg dims: %dx%d", width, height);
        return;
    }
    CRCurrentState &c = g->current;
    // OpenGL ignores a bitmap while the raster position is invalid, so there is nothing to
    // advance.
    if (!c.rasterPosValid)
        return;
    // Only window x and y move. With x at 10 and xmove 8, the next bitmap starts at 18.
    c.rasterPosAttrib[CR_ATTRIB_POS][0] += xmove;
    c.rasterPosAttrib[CR_ATTRIB_POS][1] += ymove;
    crstate::markChanged(g, crstate::g_stateBits->current.rasterPos, crstate::g_stateBits->current.dirty);
    // The previous copy moves by the same amounts, so the advance adds no difference between the
    // two copies.
    c.rasterPosAttribPrevious[CR_ATTRIB_POS][0] += xmove;
    c.rasterPosAttribPrevious[CR_ATTRIB_POS][1] += ymove;
}

extern "C" void crStatePixelMapfv(GLenum map, GLint mapsize, const GLfloat *values)
{
    // Decides below whether values is a real pointer or merely an offset that must not be read.
    bool const fUnpackBuffer = crStateIsBufferBound(GL_PIXEL_UNPACK_BUFFER_ARB);
    CRContext *g = crstate::setterContext("PixelMap called in Begin/End");
    if (!g)
        return;
    // The cast lets one test refuse both ends: -1 becomes 4294967295, which is above the table
    // size.
    if (static_cast<GLuint>(mapsize) > CR_MAX_PIXEL_MAP_TABLE)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "PixelMap(mapsize)");
        return;
    }
    PixelMapRef const m = pixelMapOf(g->pixel, map);
    if (!m.size)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "PixelMap(map)");
        return;
    }
    *m.size = mapsize;
    // With an unpack buffer bound the pointer is an offset into it: the entries stay.
    if (!fUnpackBuffer)
        for (GLint i = 0; i < mapsize; i++)
        {
            // Index maps store the entry as an integer, colour maps clamp it: 1.5 is stored as 1.0
            // in R_TO_R.
            if (m.ints)
                m.ints[i] = crstate::truncateToInt(values[i]);
            else
                m.floats[i] = pixelClampUnit(values[i]);
        }
    // Marked even when the entries came from a buffer and were not read, since the size may have
    // changed.
    crstate::markChanged(g, pixelBits().maps, pixelBits().dirty);
}

namespace {

/** The integer forms: converted to floats unless the pointer is an offset into an unpack buffer. */
template <typename T>
void pixelMapInts(GLenum map, GLint mapsize, const T *values, double colorScale)
{
    // The cast only carries the offset through. crStatePixelMapfv makes the same buffer test and
    // does not read from it.
    if (crStateIsBufferBound(GL_PIXEL_UNPACK_BUFFER_ARB))
    {
        crStatePixelMapfv(map, mapsize, reinterpret_cast<const GLfloat *>(values));
        return;
    }
    GLfloat converted[CR_MAX_PIXEL_MAP_TABLE];
    // A larger size is passed on unconverted and refused there.
    GLint const n = static_cast<GLuint>(mapsize) > CR_MAX_PIXEL_MAP_TABLE ? 0 : mapsize;
    // Index entries keep their value, so 7 becomes 7.0; colour entries are multiplied by
    // colorScale, which maps the integer range onto 0 to 1.
    for (GLint i = 0; i < n; i++)
        converted[i] = pixelIsIndexMap(map) ? static_cast<GLfloat>(values[i])
                                            : static_cast<GLfloat>(values[i] * colorScale);
    // The original mapsize is passed, not n, so that a size out of range meets the check in
    // crStatePixelMapfv. That check comes before any read of converted.
    crStatePixelMapfv(map, mapsize, converted);
}

/** Writes the entries of a map through put(index, integer entry or -1, colour entry). */
template <typename Put>
void pixelGetMap(GLenum map, const char *pszInBeginEnd, const char *pszBadMap, Put put,
                 crstate::CallSite where = crstate::CallSite::here())
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, pszInBeginEnd, where))
        return;
    PixelMapRef const m = pixelMapOf(g->pixel, map);
    if (!m.size)
    {
        crStateError(where.line(), where.file_name(), GL_INVALID_VALUE, "%s", pszBadMap);
        return;
    }
    // The callback gets a pointer to the integer entry, null for a colour map. The recorded size
    // sets the count, so the caller's array must have room for that many entries.
    for (GLint i = 0; i < *m.size; i++)
        put(i, m.ints ? m.ints + i : nullptr, m.floats ? m.floats[i] : 0.0f);
}

} // namespace

extern "C" void crStatePixelMapuiv(GLenum map, GLint mapsize, const GLuint *values)
{
    // Dividing by 2^32 turns 2147483648 into 0.5; 4294967295 lands just below 1 and rounds to 1.0
    // as a float.
    pixelMapInts(map, mapsize, values, 1.0 / 4294967296.0);
}

extern "C" void crStatePixelMapusv(GLenum map, GLint mapsize, const GLushort *values)
{
    // Here the divisor is the largest value itself, so 65535 gives exactly full intensity.
    pixelMapInts(map, mapsize, values, 1.0 / 65535.0);
}

extern "C" void crStateGetPixelMapfv(GLenum map, GLfloat *values)
{
    pixelGetMap(map, "GetPixelMapfv called in Begin/End", "GetPixelMap(map)",
                [&](GLint i, const GLint *pi, GLfloat f) { values[i] = pi ? static_cast<GLfloat>(*pi) : f; });
}

extern "C" void crStateGetPixelMapuiv(GLenum map, GLuint *values)
{
    pixelGetMap(map, "GetPixelMapuiv called in Begin/End", "GetPixelMapuiv(map)",
                [&](GLint i, const GLint *pi, GLfloat f) {
                    // The product is formed in double because a float cannot hold 4294967295: it
                    // would round up to 4294967296, which does not fit a GLuint. As written, 1.0
                    // gives 4294967295 and 0.5 gives 2147483647.
                    values[i] = pi ? static_cast<GLuint>(*pi) : static_cast<GLuint>(static_cast<double>(f) * 4294967295.0);
                });
}

extern "C" void crStateGetPixelMapusv(GLenum map, GLushort *values)
{
    pixelGetMap(map, "GetPixelMapusv called in Begin/End", "GetPixelMapusv(map)",
                [&](GLint i, const GLint *pi, GLfloat f) {
                    // Index entries keep their low 16 bits, so 65537 reads back as 1. Colour
                    // entries scale and drop the fraction, so 0.5 gives 32767.
                    values[i] = pi ? static_cast<GLushort>(*pi & 0xFFFF) : static_cast<GLushort>(f * 65535.0f);
                });
}

namespace {

/** The shared steps of the difference (fUpdate) and the switch. */
void pixelCompare(CRPixelBits *b, const CRBitVector &bitID, CRPixelState &from, const CRPixelState &to, bool fUpdate)
{
    // Every difference found below is sent through this dispatch table.
    SPUDispatchTable &d = crstate::g_diffDispatch;
    // The switch leaves from alone and makes every other context compare again.
    auto emitted = [&](CRBitVector &v) {
        // The fill has to run before the crBitClear that ends each block. In that order the
        // context named by bitID ends up clear while the others stay marked.
        if (!fUpdate)
        {
            crBitFill(v);
            crBitFill(b->dirty);
        }
    };
    if (crBitTest(b->transfer, bitID))
    {
        // One transfer value: sent with the integer or the float call when it differs.
        auto one = [&](auto send, GLenum pname, auto &f, auto t) {
            // Equal values send nothing. In the difference f is then brought up to t, so from
            // keeps describing what the receiver holds.
            if (f == t)
                return;
            send(pname, t);
            if (fUpdate)
                f = t;
            emitted(b->transfer);
        };
        // Flags use the integer call as well, with GLboolean widened to GLint; the send function,
        // not the field type, selects the call.
        auto const sendi = [&](GLenum pname, GLint v) { d.PixelTransferi(pname, v); };
        auto const sendf = [&](GLenum pname, GLfloat v) { d.PixelTransferf(pname, v); };
        auto flag = [&](GLenum pname, GLboolean &f, GLboolean t) { one(sendi, pname, f, t); };
        auto integer = [&](GLenum pname, GLint &f, GLint t) { one(sendi, pname, f, t); };
        auto real = [&](GLenum pname, GLfloat &f, GLfloat t) { one(sendf, pname, f, t); };
        flag(GL_MAP_COLOR, from.mapColor, to.mapColor);
        flag(GL_MAP_STENCIL, from.mapStencil, to.mapStencil);
        integer(GL_INDEX_OFFSET, from.indexOffset, to.indexOffset);
        integer(GL_INDEX_SHIFT, from.indexShift, to.indexShift);
        static const GLenum s_scales[4] = { GL_RED_SCALE, GL_GREEN_SCALE, GL_BLUE_SCALE, GL_ALPHA_SCALE };
        static const GLenum s_biases[4] = { GL_RED_BIAS, GL_GREEN_BIAS, GL_BLUE_BIAS, GL_ALPHA_BIAS };
        for (int i = 0; i < 4; i++)
            real(s_scales[i], from.scale[i], to.scale[i]);
        for (int i = 0; i < 4; i++)
            real(s_biases[i], from.bias[i], to.bias[i]);
        real(GL_DEPTH_SCALE, from.depthScale, to.depthScale);
        real(GL_DEPTH_BIAS, from.depthBias, to.depthBias);
        // Cleared whether or not anything was sent: the comparison itself settles the question for
        // this receiver.
        crBitClear(b->transfer, bitID);
    }
    if (crBitTest(b->zoom, bitID))
    {
        // One call sets both factors, so a change in either sends the pair.
        if (from.xZoom != to.xZoom || from.yZoom != to.yZoom)
        {
            d.PixelZoom(to.xZoom, to.yZoom);
            if (fUpdate)
            {
                from.xZoom = to.xZoom;
                from.yZoom = to.yZoom;
            }
            emitted(b->zoom);
        }
        crBitClear(b->zoom, bitID);
    }
    if (crBitTest(b->maps, bitID))
    {
        static const GLenum s_order[10] = { GL_PIXEL_MAP_S_TO_S, GL_PIXEL_MAP_I_TO_I, GL_PIXEL_MAP_I_TO_R,
                                            GL_PIXEL_MAP_I_TO_G, GL_PIXEL_MAP_I_TO_B, GL_PIXEL_MAP_I_TO_A,
                                            GL_PIXEL_MAP_R_TO_R, GL_PIXEL_MAP_G_TO_G, GL_PIXEL_MAP_B_TO_B,
                                            GL_PIXEL_MAP_A_TO_A };
        // pixelMapOf hands out writable pointers and therefore wants a non-const state; the maps
        // of to are only read through them.
        auto &toMaps = const_cast<CRPixelState &>(to);
        for (GLenum map : s_order)
        {
            PixelMapRef const f = pixelMapOf(from, map);
            PixelMapRef const t = pixelMapOf(toMaps, map);
            // Whole arrays compared; sizes are not, and from's map is not updated.
            bool const fDiffers = t.ints ? memcmp(f.ints, t.ints, CR_MAX_PIXEL_MAP_TABLE * sizeof(GLint)) != 0
                                         : memcmp(f.floats, t.floats, CR_MAX_PIXEL_MAP_TABLE * sizeof(GLfloat)) != 0;
            if (!fDiffers)
                continue;
            if (t.ints)
            {
                // Index maps are kept as integers but sent with the float call. The whole table is
                // converted, though only *t.size entries are announced.
                GLfloat converted[CR_MAX_PIXEL_MAP_TABLE];
                for (int i = 0; i < CR_MAX_PIXEL_MAP_TABLE; i++)
                    converted[i] = static_cast<GLfloat>(t.ints[i]);
                d.PixelMapfv(map, *t.size, converted);
            }
            else
                d.PixelMapfv(map, *t.size, t.floats);
            emitted(b->maps);
        }
        crBitClear(b->maps, bitID);
    }
    // Must stay last, because a switch that sent something has just filled the dirty vector for
    // all contexts, this one included.
    crBitClear(b->dirty, bitID);
}

} // namespace

// Writes into fromCtx: transfer values and zoom are copied over as they are sent.
extern "C" void crStatePixelDiff(CRPixelBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx)
{
    pixelCompare(b, bitID, fromCtx->pixel, toCtx->pixel, true);
}

// Leaves both contexts as they are and changes only the bits.
extern "C" void crStatePixelSwitch(CRPixelBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx)
{
    pixelCompare(b, bitID, fromCtx->pixel, toCtx->pixel, false);
}
