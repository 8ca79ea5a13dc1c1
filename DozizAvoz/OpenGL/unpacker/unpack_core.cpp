// The lookup of the hand-written decoders by opcode, and the image sizes their checks use.
#include "cr_error.h"
#include "cr_pixeldata.h"

#include "unpack_core.h"

#include <array>

namespace {

// Both tables are indexed directly by code, and null means that no hand-written decoder exists.
struct CoreTables
{
    std::array<const crunpack::CoreDecoder *, CR_EXTENDED_OPCODE> main{};
    std::vector<const crunpack::CoreDecoder *> extended;
};

CoreTables buildCoreTables()
{
    CoreTables tables;
    // The braces copy only the spans; row still refers to the static arrays, so its address stays
    // valid after the loop.
    for (auto const &list : { crunpack::g_textureDecoders, crunpack::g_pixelDecoders, crunpack::g_stateDecoders,
                              crunpack::g_arrayDecoders, crunpack::g_clientDecoders, crunpack::g_programDecoders,
                              crunpack::g_shaderDecoders })
        for (crunpack::CoreDecoder const &row : list)
        {
            if (!row.fExtended)
            {
                CRASSERT(row.code < CR_EXTENDED_OPCODE && !tables.main[row.code]);
                tables.main[row.code] = &row;
                continue;
            }
            // Growing fills gaps with null: a first code of 5 makes six slots, five of them empty.
            if (tables.extended.size() <= row.code)
                tables.extended.resize(row.code + 1);
            CRASSERT(!tables.extended[row.code]);
            tables.extended[row.code] = &row;
        }
    return tables;
}

} // namespace

const crunpack::CoreDecoder *crunpack::findCoreDecoder(bool fExtended, uint32_t code)
{
    // Built on the first call; C++ makes concurrent first calls wait for it.
    static const CoreTables s_tables = buildCoreTables();
    if (!fExtended)
        return code < s_tables.main.size() ? s_tables.main[code] : nullptr;
    return code < s_tables.extended.size() ? s_tables.extended[code] : nullptr;
}

uint64_t crunpack::replayImageBytes(GLenum format, GLenum type, GLint width, GLint height, GLint depth)
{
    if (width < 0 || height < 0 || depth < 0)
        return 0;
    uint64_t const cRows = static_cast<uint64_t>(height) * static_cast<uint64_t>(depth);
    // Bitmap rows round up to whole bytes: width 10 gives (10 + 7) / 8 = 2.
    if (type == GL_BITMAP)
        return (static_cast<uint64_t>(width) + 7) / 8 * cRows;
    int const cbPixel = crPixelSize(format, type);
    if (cbPixel <= 0)
        return kUnknownSize;
    uint64_t cb;
    // Only this second product can exceed 64 bits. The overflow value differs from kUnknownSize so
    // that imageArgument reports a short packet instead of passing null.
    if (__builtin_mul_overflow(static_cast<uint64_t>(cbPixel) * static_cast<uint64_t>(width), cRows, &cb))
        return kUnknownSize - 1;    // more than any message holds
    return cb;
}
