// The pixel maps. The plain forms send the values, or, with no values or with pixels being an
// offset into the bound unpack buffer, only that offset; the twins have no room for an offset
// and always send the values, so they refuse the calls whose values are not in client memory.
#include "cr_opcodes.h"
#include "cr_pack.h"

#include "pack_alloc.h"
#include "pack_image.h"

namespace {

template <class Order, class T>
void packPixelMap(const char *name, unsigned char opcode, GLenum map, GLsizei mapsize, const T *values)
{
    bool const fSwap = Order::kSwap;
    if (mapsize < 0)
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, name, fSwap, "bad mapsize");
    if (fSwap && values && crpack::unpackBufferBound())
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_OPERATION, name, fSwap, "unpack buffer bound");
    if (fSwap && !values && mapsize)
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_OPERATION, name, fSwap, "null values");
    bool const fNoData = !fSwap && crpack::noImage(values);

    uint64_t const cbValues = fNoData ? 0 : sizeof(T) * static_cast<uint64_t>(mapsize);
    uint64_t const cbPayload = (fSwap ? 8 : 16) + cbValues;
    if (!crpack::payloadFits(cbPayload))
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, name, fSwap, "bad mapsize");
    auto *payload = static_cast<unsigned char *>(crPackAlloc(static_cast<unsigned int>(cbPayload)));
    crpack::Writer<Order> w{ payload };
    w.u32(map);
    w.u32(static_cast<uint32_t>(mapsize));
    if (!fSwap)
    {
        w.u32(fNoData ? 1 : 0);
        w.u32(crpack::pointerWord(values));
    }
    if (!fNoData)
        crpack::copyValues<Order>(w.p, values, static_cast<uint64_t>(mapsize));
    crpack::finishAlloc(payload, opcode);
}

} // namespace

extern "C" void crPackPixelMapfv(GLenum map, GLsizei mapsize, const GLfloat *values)
{
    packPixelMap<crpack::Native>("crPackPixelMapfv", CR_PIXELMAPFV_OPCODE, map, mapsize, values);
}

extern "C" void crPackPixelMapfvSWAP(GLenum map, GLsizei mapsize, const GLfloat *values)
{
    packPixelMap<crpack::Swapped>("crPackPixelMapfv", CR_PIXELMAPFV_OPCODE, map, mapsize, values);
}

extern "C" void crPackPixelMapuiv(GLenum map, GLsizei mapsize, const GLuint *values)
{
    packPixelMap<crpack::Native>("crPackPixelMapuiv", CR_PIXELMAPUIV_OPCODE, map, mapsize, values);
}

extern "C" void crPackPixelMapuivSWAP(GLenum map, GLsizei mapsize, const GLuint *values)
{
    packPixelMap<crpack::Swapped>("crPackPixelMapuiv", CR_PIXELMAPUIV_OPCODE, map, mapsize, values);
}

extern "C" void crPackPixelMapusv(GLenum map, GLsizei mapsize, const GLushort *values)
{
    packPixelMap<crpack::Native>("crPackPixelMapusv", CR_PIXELMAPUSV_OPCODE, map, mapsize, values);
}

extern "C" void crPackPixelMapusvSWAP(GLenum map, GLsizei mapsize, const GLushort *values)
{
    packPixelMap<crpack::Swapped>("crPackPixelMapusv", CR_PIXELMAPUSV_OPCODE, map, mapsize, values);
}
