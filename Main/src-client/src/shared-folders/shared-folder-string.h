// The counted UTF-16 string the shared-folders service takes for a host path or a folder name:
// u16 size (text and terminator, in bytes), u16 length (text, in bytes), the text and a zero
// character, in a zero-filled block of size + 6 bytes.
#pragma once

#include <hgsvc/shared-folders-svc.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace sharedfolders {

struct BlockFree
{
    void operator()(QUILSFSTRING *p) const noexcept { std::free(p); }
};
using StringBlock = std::unique_ptr<QUILSFSTRING, BlockFree>;

/** The block's bytes as the parameter declares them. */
inline uint32_t stringBlockSize(const QUILSFSTRING *p)
{
    return uint32_t(p->u16Size) + 6;
}

/**
 * The block of a UTF-8 text; null when the text is not valid UTF-8, when its size would be
 * 0xFFFF or more (32,767 UTF-16 units or more) or when memory runs out.
 */
StringBlock makeString(const char *pszText);

} // namespace sharedfolders
