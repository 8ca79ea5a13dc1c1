// Which UNC server names belong to the shared-folders redirector: "\QUILSVR" or "\QUILSRV" in
// any letter case, alone or followed by "\" (or a NUL) and more.
#pragma once

#include <cstdint>

/** The bytes of the prefix the redirector claims ("\QUILSVR"). */
inline constexpr uint32_t kcbSfServerPrefix = 16;

bool SfIsOurServerName(const char16_t *pwcName, uint32_t cbName) noexcept;
