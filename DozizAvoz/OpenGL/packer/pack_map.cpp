// The evaluator maps. The control points travel densely packed, whatever strides the
// application gave, and the packet names the strides of the dense array; a map larger than
// the command buffer goes out as a huge packet.
#include "cr_opcodes.h"
#include "cr_pack.h"

#include "pack_alloc.h"
#include "pack_image.h"

namespace {

/**
 * Components per point of an evaluator target: the nine one-dimensional targets, the nine
 * two-dimensional ones and, where fAttribTargets, the 32 vertex-attribute targets. 0 for a
 * target the encoder refuses.
 */
int mapComponents(GLenum target, bool f2D, bool fAttribTargets)
{
    static constexpr int s_acComponents[9] = { 4, 1, 3, 1, 2, 3, 4, 3, 4 };
    GLenum const first = f2D ? GL_MAP2_COLOR_4 : GL_MAP1_COLOR_4;
    if (target >= first && target - first < 9)
        return s_acComponents[target - first];
    if (f2D && fAttribTargets && target >= GL_MAP1_VERTEX_ATTRIB0_4_NV && target <= GL_MAP2_VERTEX_ATTRIB15_4_NV)
        return 4;
    return 0;
}

/** The refusals a map shares: the target, then a size the length word cannot cover. */
template <class Order>
bool mapSendable(const char *name, int k, GLint order1, GLint order2, uint64_t cbHeader, size_t cbValue,
                 uint64_t *pcbPayload)
{
    if (!k)
    {
        crpack::refuse(__FILE__, __LINE__, GL_INVALID_ENUM, name, false, "bad target");
        return false;
    }
    uint64_t const cPoints = order1 < 0 || order2 < 0
                                 ? UINT64_MAX
                                 : crpack::mulSaturated(static_cast<uint64_t>(order1), static_cast<uint64_t>(order2));
    *pcbPayload = crpack::addSaturated(cbHeader, crpack::mulSaturated(cPoints, static_cast<uint64_t>(k) * cbValue));
    if (!crpack::payloadFits(*pcbPayload))
    {
        crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, name, Order::kSwap, "bad order");
        return false;
    }
    return true;
}

template <class Order, class T>
void packMap1(const char *name, unsigned char opcode, GLenum target, T u1, T u2, GLint stride, GLint order,
              const T *points)
{
    int const k = mapComponents(target, false, false);
    uint64_t cbPayload;
    if (!mapSendable<Order>(name, k, order, 1, 12 + 2 * sizeof(T), sizeof(T), &cbPayload))
        return;
    auto *payload = static_cast<unsigned char *>(crPackAlloc(static_cast<unsigned int>(cbPayload)));
    crpack::Writer<Order> w{ payload };
    w.u32(target);
    w.value(u1);
    w.value(u2);
    w.u32(static_cast<uint32_t>(k));
    w.u32(static_cast<uint32_t>(order));
    for (GLint i = 0; i < order; i++)
    {
        crpack::copyValues<Order>(w.p, points + static_cast<ptrdiff_t>(i) * stride, static_cast<uint64_t>(k));
        w.p += k * sizeof(T);
    }
    crpack::finishAlloc(payload, opcode);
}

/** The twins accept the nine two-dimensional targets only. */
template <class Order, class T>
void packMap2(const char *name, unsigned char opcode, GLenum target, T u1, T u2, GLint ustride, GLint uorder, T v1,
              T v2, GLint vstride, GLint vorder, const T *points)
{
    int const k = mapComponents(target, true, !Order::kSwap);
    uint64_t cbPayload;
    if (!mapSendable<Order>(name, k, uorder, vorder, 20 + 4 * sizeof(T), sizeof(T), &cbPayload))
        return;
    auto *payload = static_cast<unsigned char *>(crPackAlloc(static_cast<unsigned int>(cbPayload)));
    crpack::Writer<Order> w{ payload };
    w.u32(target);
    w.value(u1);
    w.value(u2);
    w.u32(static_cast<uint32_t>(k));
    w.u32(static_cast<uint32_t>(uorder));
    w.value(v1);
    w.value(v2);
    w.u32(static_cast<uint32_t>(static_cast<int64_t>(k) * uorder));
    w.u32(static_cast<uint32_t>(vorder));
    // Row by row, each row starting vstride values after the previous one.
    for (GLint j = 0; j < vorder; j++)
        for (GLint i = 0; i < uorder; i++)
        {
            ptrdiff_t const iFirst = static_cast<ptrdiff_t>(j) * vstride + static_cast<ptrdiff_t>(i) * ustride;
            crpack::copyValues<Order>(w.p, points + iFirst, static_cast<uint64_t>(k));
            w.p += k * sizeof(T);
        }
    crpack::finishAlloc(payload, opcode);
}

} // namespace

extern "C" void crPackMap1d(GLenum target, GLdouble u1, GLdouble u2, GLint stride, GLint order, const GLdouble *points)
{
    packMap1<crpack::Native>("crPackMap1d", CR_MAP1D_OPCODE, target, u1, u2, stride, order, points);
}

extern "C" void crPackMap1dSWAP(GLenum target, GLdouble u1, GLdouble u2, GLint stride, GLint order,
                                const GLdouble *points)
{
    packMap1<crpack::Swapped>("crPackMap1d", CR_MAP1D_OPCODE, target, u1, u2, stride, order, points);
}

extern "C" void crPackMap1f(GLenum target, GLfloat u1, GLfloat u2, GLint stride, GLint order, const GLfloat *points)
{
    packMap1<crpack::Native>("crPackMap1f", CR_MAP1F_OPCODE, target, u1, u2, stride, order, points);
}

extern "C" void crPackMap1fSWAP(GLenum target, GLfloat u1, GLfloat u2, GLint stride, GLint order,
                                const GLfloat *points)
{
    packMap1<crpack::Swapped>("crPackMap1f", CR_MAP1F_OPCODE, target, u1, u2, stride, order, points);
}

extern "C" void crPackMap2d(GLenum target, GLdouble u1, GLdouble u2, GLint ustride, GLint uorder, GLdouble v1,
                            GLdouble v2, GLint vstride, GLint vorder, const GLdouble *points)
{
    packMap2<crpack::Native>("crPackMap2d", CR_MAP2D_OPCODE, target, u1, u2, ustride, uorder, v1, v2, vstride, vorder,
                             points);
}

extern "C" void crPackMap2dSWAP(GLenum target, GLdouble u1, GLdouble u2, GLint ustride, GLint uorder, GLdouble v1,
                                GLdouble v2, GLint vstride, GLint vorder, const GLdouble *points)
{
    packMap2<crpack::Swapped>("crPackMap2d", CR_MAP2D_OPCODE, target, u1, u2, ustride, uorder, v1, v2, vstride,
                              vorder, points);
}

extern "C" void crPackMap2f(GLenum target, GLfloat u1, GLfloat u2, GLint ustride, GLint uorder, GLfloat v1,
                            GLfloat v2, GLint vstride, GLint vorder, const GLfloat *points)
{
    packMap2<crpack::Native>("crPackMap2f", CR_MAP2F_OPCODE, target, u1, u2, ustride, uorder, v1, v2, vstride, vorder,
                             points);
}

extern "C" void crPackMap2fSWAP(GLenum target, GLfloat u1, GLfloat u2, GLint ustride, GLint uorder, GLfloat v1,
                                GLfloat v2, GLint vstride, GLint vorder, const GLfloat *points)
{
    packMap2<crpack::Swapped>("crPackMap2f", CR_MAP2F_OPCODE, target, u1, u2, ustride, uorder, v1, v2, vstride,
                              vorder, points);
}
