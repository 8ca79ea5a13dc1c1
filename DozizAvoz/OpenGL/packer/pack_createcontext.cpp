// CreateContext and WindowCreate: a fixed-width display name and two answer pointers.
#include "cr_opcodes.h"
#include "cr_pack.h"

namespace {

// Builds the two packets that carry a display name, in native or swapped byte order. Both go out
// under the same extended opcode, so the sub-opcode at offset 4 is what tells them apart. The name
// is prepared in a local field before the context is fetched and space is reserved, then copied in
// as bytes at offset 8.
constexpr size_t kNameField = 256;

/** The display-name field: at most 255 characters, the rest zero. */
void copyName(unsigned char *field, const char *dpyName)
{
    // Clearing first gives all 256 bytes a defined value, even for a null name. A name of 300
    // characters is cut to 255, and the last byte stays zero as terminator.
    memset(field, 0, kNameField);
    if (dpyName)
        strncpy(reinterpret_cast<char *>(field), dpyName, kNameField - 1);
}

template <class Order>
void packCreateContext(const char *dpyName, GLint visBits, GLint shareCtx, GLint *return_value, int *writeback)
{
    unsigned char name[kNameField];
    copyName(name, dpyName);
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    unsigned char *p = crpack::reserve<true>(pc, 288, "crPackCanHoldOpcode( pc, 1, (288) )", __FILE__, __LINE__);
    // The length word counts itself: 4 + 4 + 256 + 4 + 4 + 8 + 8 = 288.
    Order::u32(p, 288);
    Order::u32(p + 4, CR_CREATECONTEXT_SUBOPCODE);
    memcpy(p + 8, name, kNameField);
    Order::u32(p + 264, static_cast<uint32_t>(visBits));
    Order::u32(p + 268, static_cast<uint32_t>(shareCtx));
    // The answer pointers do not go through Order, so they are written alike in both variants.
    crpack::ptr(p + 272, return_value);
    crpack::ptr(p + 280, writeback);
    crpack::finish(pc, CR_EXTENDED_OPCODE);
}

template <class Order>
void packWindowCreate(const char *dpyName, GLint visBits, GLint *return_value, int *writeback)
{
    unsigned char name[kNameField];
    copyName(name, dpyName);
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    unsigned char *p = crpack::reserve<true>(pc, 284, "crPackCanHoldOpcode( pc, 1, (284) )", __FILE__, __LINE__);
    Order::u32(p, 284);
    Order::u32(p + 4, CR_WINDOWCREATE_SUBOPCODE);
    memcpy(p + 8, name, kNameField);
    Order::u32(p + 264, static_cast<uint32_t>(visBits));
    // With no share context word, the pointers start four bytes earlier than in CreateContext,
    // which gives 284 bytes in total.
    crpack::ptr(p + 268, return_value);
    crpack::ptr(p + 276, writeback);
    crpack::finish(pc, CR_EXTENDED_OPCODE);
}

} // namespace

extern "C" void crPackCreateContext(const char *dpyName, GLint visBits, GLint shareCtx, GLint *return_value,
                                    int *writeback)
{
    packCreateContext<crpack::Native>(dpyName, visBits, shareCtx, return_value, writeback);
}

extern "C" void crPackCreateContextSWAP(const char *dpyName, GLint visBits, GLint shareCtx, GLint *return_value,
                                        int *writeback)
{
    packCreateContext<crpack::Swapped>(dpyName, visBits, shareCtx, return_value, writeback);
}

extern "C" void crPackWindowCreate(const char *dpyName, GLint visBits, GLint *return_value, int *writeback)
{
    packWindowCreate<crpack::Native>(dpyName, visBits, return_value, writeback);
}

extern "C" void crPackWindowCreateSWAP(const char *dpyName, GLint visBits, GLint *return_value, int *writeback)
{
    packWindowCreate<crpack::Swapped>(dpyName, visBits, return_value, writeback);
}
