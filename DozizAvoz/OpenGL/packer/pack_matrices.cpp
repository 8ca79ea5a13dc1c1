// Matrices and clip planes: fixed packets of doubles or floats, written in place. The
// transpose calls send the matrix as given, under sub-opcodes of their own.
#include "cr_opcodes.h"
#include "cr_pack.h"

#include "pack_alloc.h"

namespace {

/** A matrix under a main opcode (subOpcode 0) or as an extended packet with its header. */
template <class Order, class T>
void packMatrix(unsigned char opcode, uint32_t subOpcode, const T *m, const char *roomExpr)
{
    uint32_t const cbPacket = (subOpcode ? 8 : 0) + 16 * sizeof(T);
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    unsigned char *p = crpack::reserve<true>(pc, cbPacket, roomExpr, __FILE__, __LINE__);
    crpack::Writer<Order> w{ p };
    if (subOpcode)
    {
        w.u32(cbPacket);
        w.u32(subOpcode);
    }
    crpack::copyValues<Order>(w.p, m, 16);
    crpack::finish(pc, subOpcode ? static_cast<unsigned char>(CR_EXTENDED_OPCODE) : opcode);
}

template <class Order>
void packClipPlane(GLenum plane, const GLdouble *equation)
{
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    unsigned char *p = crpack::reserve<true>(pc, 36, "crPackCanHoldOpcode( pc, 1, (36) )", __FILE__, __LINE__);
    Order::u32(p, plane);
    crpack::copyValues<Order>(p + 4, equation, 4);
    crpack::finish(pc, CR_CLIPPLANE_OPCODE);
}

} // namespace

extern "C" void crPackLoadMatrixd(const GLdouble *m)
{
    packMatrix<crpack::Native>(CR_LOADMATRIXD_OPCODE, 0, m, "crPackCanHoldOpcode( pc, 1, (128) )");
}

extern "C" void crPackLoadMatrixdSWAP(const GLdouble *m)
{
    packMatrix<crpack::Swapped>(CR_LOADMATRIXD_OPCODE, 0, m, "crPackCanHoldOpcode( pc, 1, (128) )");
}

extern "C" void crPackLoadMatrixf(const GLfloat *m)
{
    packMatrix<crpack::Native>(CR_LOADMATRIXF_OPCODE, 0, m, "crPackCanHoldOpcode( pc, 1, (64) )");
}

extern "C" void crPackLoadMatrixfSWAP(const GLfloat *m)
{
    packMatrix<crpack::Swapped>(CR_LOADMATRIXF_OPCODE, 0, m, "crPackCanHoldOpcode( pc, 1, (64) )");
}

extern "C" void crPackMultMatrixd(const GLdouble *m)
{
    packMatrix<crpack::Native>(CR_MULTMATRIXD_OPCODE, 0, m, "crPackCanHoldOpcode( pc, 1, (128) )");
}

extern "C" void crPackMultMatrixdSWAP(const GLdouble *m)
{
    packMatrix<crpack::Swapped>(CR_MULTMATRIXD_OPCODE, 0, m, "crPackCanHoldOpcode( pc, 1, (128) )");
}

extern "C" void crPackMultMatrixf(const GLfloat *m)
{
    packMatrix<crpack::Native>(CR_MULTMATRIXF_OPCODE, 0, m, "crPackCanHoldOpcode( pc, 1, (64) )");
}

extern "C" void crPackMultMatrixfSWAP(const GLfloat *m)
{
    packMatrix<crpack::Swapped>(CR_MULTMATRIXF_OPCODE, 0, m, "crPackCanHoldOpcode( pc, 1, (64) )");
}

extern "C" void crPackLoadTransposeMatrixdARB(const GLdouble *m)
{
    packMatrix<crpack::Native>(0, CR_LOADTRANSPOSEMATRIXDARB_SUBOPCODE, m, "crPackCanHoldOpcode( pc, 1, (136) )");
}

extern "C" void crPackLoadTransposeMatrixdARBSWAP(const GLdouble *m)
{
    packMatrix<crpack::Swapped>(0, CR_LOADTRANSPOSEMATRIXDARB_SUBOPCODE, m, "crPackCanHoldOpcode( pc, 1, (136) )");
}

extern "C" void crPackLoadTransposeMatrixfARB(const GLfloat *m)
{
    packMatrix<crpack::Native>(0, CR_LOADTRANSPOSEMATRIXFARB_SUBOPCODE, m, "crPackCanHoldOpcode( pc, 1, (72) )");
}

extern "C" void crPackLoadTransposeMatrixfARBSWAP(const GLfloat *m)
{
    packMatrix<crpack::Swapped>(0, CR_LOADTRANSPOSEMATRIXFARB_SUBOPCODE, m, "crPackCanHoldOpcode( pc, 1, (72) )");
}

extern "C" void crPackMultTransposeMatrixdARB(const GLdouble *m)
{
    packMatrix<crpack::Native>(0, CR_MULTTRANSPOSEMATRIXDARB_SUBOPCODE, m, "crPackCanHoldOpcode( pc, 1, (136) )");
}

extern "C" void crPackMultTransposeMatrixdARBSWAP(const GLdouble *m)
{
    packMatrix<crpack::Swapped>(0, CR_MULTTRANSPOSEMATRIXDARB_SUBOPCODE, m, "crPackCanHoldOpcode( pc, 1, (136) )");
}

extern "C" void crPackMultTransposeMatrixfARB(const GLfloat *m)
{
    packMatrix<crpack::Native>(0, CR_MULTTRANSPOSEMATRIXFARB_SUBOPCODE, m, "crPackCanHoldOpcode( pc, 1, (72) )");
}

extern "C" void crPackMultTransposeMatrixfARBSWAP(const GLfloat *m)
{
    packMatrix<crpack::Swapped>(0, CR_MULTTRANSPOSEMATRIXFARB_SUBOPCODE, m, "crPackCanHoldOpcode( pc, 1, (72) )");
}

extern "C" void crPackClipPlane(GLenum plane, const GLdouble *equation)
{
    packClipPlane<crpack::Native>(plane, equation);
}

extern "C" void crPackClipPlaneSWAP(GLenum plane, const GLdouble *equation)
{
    packClipPlane<crpack::Swapped>(plane, equation);
}
