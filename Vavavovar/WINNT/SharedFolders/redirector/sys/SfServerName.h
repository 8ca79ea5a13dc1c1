// Which UNC server names belong to the shared-folders redirector: "\QUILSVR" or "\QUILSRV" in
// any letter case, alone or followed by "\" (or a NUL) and more.
#pragma once

#include <nt/types.h>

#include <cstdint>

/** The bytes of the prefix the redirector claims ("\QUILSVR"). */
inline constexpr uint32_t kcbSfServerPrefix = 16;

bool SfIsOurServerName(const char16_t *pwcName, uint32_t cbName) noexcept;

/** The path queries the provider router sends to every redirector. */
inline constexpr uint32_t IOCTL_REDIR_QUERY_PATH = 0x14018F;
inline constexpr uint32_t IOCTL_REDIR_QUERY_PATH_EX = 0x140193;

/** A query from kernel mode answered from its input: *prc is the request's status and, when the
 *  path is ours, 16 (the bytes accepted) was written to pvOut. False when the request is not a
 *  path query this routine reads (another code, or an input too short): the routine that was in
 *  place before answers it. */
bool SfAnswerPathQuery(uint32_t uCode, const void *pvIn, uint32_t cbIn, void *pvOut, NTSTATUS *prc) noexcept;
