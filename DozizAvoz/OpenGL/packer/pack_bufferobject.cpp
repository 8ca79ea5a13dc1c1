// Buffer-object and fence packets, and the calls the packer refuses to carry.
#include "cr_opcodes.h"
#include "cr_pack.h"

#include "pack_alloc.h"

namespace {

constexpr GLenum kInvalidValue = 0x0501;

/** Sizes travel as 32 bits: a negative one, or one the length word cannot cover, is refused. */
bool sizeFits(GLsizeiptrARB size, uint64_t cbFixed)
{
    return size >= 0 && crpack::payloadFits(cbFixed + static_cast<uint64_t>(size));
}

template <class Order>
void packBufferData(GLenum target, GLsizeiptrARB size, const GLvoid *data, GLenum usage)
{
    if (!sizeFits(size, 20))
    {
        crPackReportError(__LINE__, __FILE__, kInvalidValue, "crPackBufferDataARB(bad size)");
        return;
    }
    unsigned int const cbData = data ? static_cast<unsigned int>(size) : 0;
    auto *p = static_cast<unsigned char *>(crPackAlloc(20 + cbData));
    Order::u32(p, CR_BUFFERDATAARB_SUBOPCODE);
    Order::u32(p + 4, target);
    Order::u32(p + 8, static_cast<uint32_t>(size));
    Order::u32(p + 12, usage);
    Order::u32(p + 16, data ? 1 : 0);
    if (cbData)
        memcpy(p + 20, data, cbData);
    crpack::finishAlloc(p);
}

template <class Order>
void packBufferSubData(GLenum target, GLintptrARB offset, GLsizeiptrARB size, const GLvoid *data)
{
    if (!data)
        return;
    if (!sizeFits(size, 16))
    {
        crPackReportError(__LINE__, __FILE__, kInvalidValue, "crPackBufferSubDataARB(bad size)");
        return;
    }
    auto *p = static_cast<unsigned char *>(crPackAlloc(16 + static_cast<unsigned int>(size)));
    Order::u32(p, CR_BUFFERSUBDATAARB_SUBOPCODE);
    Order::u32(p + 4, target);
    Order::u32(p + 8, static_cast<uint32_t>(offset));
    Order::u32(p + 12, static_cast<uint32_t>(size));
    memcpy(p + 16, data, static_cast<size_t>(size));
    crpack::finishAlloc(p);
}

template <class Order>
void packGetBufferSubData(GLenum target, GLintptrARB offset, GLsizeiptrARB size, GLvoid *data, int *writeback)
{
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    unsigned char *p = crpack::reserve<true>(pc, 36, "crPackCanHoldOpcode( pc, 1, (36) )", __FILE__, __LINE__);
    Order::u32(p, 36);
    Order::u32(p + 4, CR_GETBUFFERSUBDATAARB_SUBOPCODE);
    Order::u32(p + 8, target);
    Order::u32(p + 12, static_cast<uint32_t>(offset));
    Order::u32(p + 16, static_cast<uint32_t>(size));
    crpack::ptr(p + 20, data);
    crpack::ptr(p + 28, writeback);
    crpack::finish(pc, CR_EXTENDED_OPCODE);
}

} // namespace

extern "C" void crPackBufferDataARB(GLenum target, GLsizeiptrARB size, const GLvoid *data, GLenum usage)
{
    packBufferData<crpack::Native>(target, size, data, usage);
}

extern "C" void crPackBufferDataARBSWAP(GLenum target, GLsizeiptrARB size, const GLvoid *data, GLenum usage)
{
    packBufferData<crpack::Swapped>(target, size, data, usage);
}

extern "C" void crPackBufferSubDataARB(GLenum target, GLintptrARB offset, GLsizeiptrARB size, const GLvoid *data)
{
    packBufferSubData<crpack::Native>(target, offset, size, data);
}

extern "C" void crPackBufferSubDataARBSWAP(GLenum target, GLintptrARB offset, GLsizeiptrARB size,
                                           const GLvoid *data)
{
    packBufferSubData<crpack::Swapped>(target, offset, size, data);
}

extern "C" void crPackGetBufferSubDataARB(GLenum target, GLintptrARB offset, GLsizeiptrARB size, GLvoid *data,
                                          int *writeback)
{
    packGetBufferSubData<crpack::Native>(target, offset, size, data, writeback);
}

extern "C" void crPackGetBufferSubDataARBSWAP(GLenum target, GLintptrARB offset, GLsizeiptrARB size,
                                              GLvoid *data, int *writeback)
{
    packGetBufferSubData<crpack::Swapped>(target, offset, size, data, writeback);
}

extern "C" void crPackDeleteBuffersARB(GLsizei n, const GLuint *buffers)
{
    crpack::packNameList<crpack::Native>(CR_DELETEBUFFERSARB_SUBOPCODE, n, buffers,
                                         "crPackDeleteBuffersARB(negative n)");
}

extern "C" void crPackDeleteBuffersARBSWAP(GLsizei n, const GLuint *buffers)
{
    crpack::packNameList<crpack::Swapped>(CR_DELETEBUFFERSARB_SUBOPCODE, n, buffers,
                                          "crPackDeleteBuffersARBSWAP(negative n)");
}

extern "C" void crPackDeleteFencesNV(GLsizei n, const GLuint *fences)
{
    crpack::packNameList<crpack::Native>(CR_DELETEFENCESNV_SUBOPCODE, n, fences,
                                         "crPackDeleteFencesNV(negative n)");
}

extern "C" void crPackDeleteFencesNVSWAP(GLsizei n, const GLuint *fences)
{
    crpack::packNameList<crpack::Swapped>(CR_DELETEFENCESNV_SUBOPCODE, n, fences,
                                          "crPackDeleteFencesNVSWAP(negative n)");
}

// Refusals: the pack unit serves mapping itself, and feedback and selection belong to the
// feedback unit at the head of the chain. Nothing is packed and nothing is locked.

extern "C" void crPackMapBufferARB(GLenum, GLenum)
{
    crWarning("Can't pack MapBufferARB command!");
}

extern "C" void crPackMapBufferARBSWAP(GLenum, GLenum)
{
    crWarning("Can't pack MapBufferARB command!");
}

extern "C" void crPackUnmapBufferARB(GLenum)
{
    crWarning("Can't pack UnmapBufferARB command!");
}

extern "C" void crPackUnmapBufferARBSWAP(GLenum)
{
    crWarning("Can't pack UnmapBufferARB command!");
}

namespace {

void refuseFeedback(const char *what)
{
    crWarning("Packer wont pass %s()\n", what);
    crWarning("Try using the feedbackspu\n");
}

} // namespace

extern "C" void crPackFeedbackBuffer(GLsizei, GLenum, GLfloat *)
{
    refuseFeedback("FeedbackBuffer");
}

extern "C" void crPackFeedbackBufferSWAP(GLsizei, GLenum, GLfloat *)
{
    refuseFeedback("FeedbackBuffer");
}

extern "C" void crPackSelectBuffer(GLsizei, GLuint *)
{
    refuseFeedback("SelectBuffer");
}

extern "C" void crPackSelectBufferSWAP(GLsizei, GLuint *)
{
    refuseFeedback("SelectBuffer");
}
