// How the redirector splits UNC names: the net root (share) part of a path behind its server,
// and the share name the host maps for a net root.
#pragma once

#include <cstdint>

/** Some bytes of a UTF-16 name. */
struct SfNameSpan
{
    const char16_t *pwc;
    uint32_t cb;
};

/** Behind the cbServer bytes of the server's name: the net root runs up to the next "\" that is
 *  not its first character (or to the end); the rest follows. pRest may be null. */
void SfExtractNetRootName(SfNameSpan path, uint32_t cbServer, SfNameSpan *pNetRoot, SfNameSpan *pRest) noexcept;

/** The share name of a net root named "<server>\<share>"; false when the net root's name is no
 *  longer than the server's. */
bool SfShareNameOf(SfNameSpan netRoot, uint32_t cbServer, SfNameSpan *pShare) noexcept;

/** A net root's type and the device type it gets; a wild root becomes a disk. */
struct SfNetRootTypes
{
    uint8_t bNetRootType;
    uint32_t uDeviceType;
};
SfNetRootTypes SfDeviceTypeOf(uint8_t bNetRootType) noexcept;
