// What the shared-folders network provider's files share: the names it owns, the redirector's
// device, the wide-text helpers and the record packing its answers use.
#pragma once

#include <mpr/winnetwk.h>

#include <cstddef>
#include <cstdint>

/** The redirector's kernel device, the start of every connection path. */
inline constexpr char16_t kwszNpDeviceName[] = u"\\Device\\QuilMiniRdr";
/** The network's name, the provider's name in every record. */
inline constexpr char16_t kwszNpProviderName[] = u"Quillstone Shared Folders";
/** The one server as every answer names it. */
inline constexpr char16_t kwszNpServer[] = u"\\\\QUILSVR";
/** The longest connection path, in characters. */
inline constexpr size_t kcwcNpMaxPath = 128;
/** The output of a connection-name query. */
inline constexpr uint32_t kcbNpNameQuery = 254;

inline constexpr uint32_t kNpErrorNotEnoughMemory = 8;
inline constexpr uint32_t kNpErrorInvalidParameter = 87;

size_t NpLen(const char16_t *pwsz) noexcept;
/** The position after the server's name ("\\QUILSVR", "\\QUILSRV" or either without the
 *  backslashes, any letter case), or null when the name does not start with it. */
const char16_t *NpServerEnd(const char16_t *pwszRemote) noexcept;
/** A control to the redirector, its device opened for this call: 0 or the platform error;
 *  *pcbOut in: the output's size, out: the bytes answered. */
uint32_t NpSendToMiniRdr(uint32_t uCode, const void *pvIn, uint32_t cbIn, void *pvOut, uint32_t *pcbOut) noexcept;

/** Lays records out at the start of a caller's buffer and their strings at its end, growing down. */
class NpPacker
{
public:
    NpPacker(void *pvBuffer, uint32_t cbBuffer) noexcept
        : m_pb(static_cast<uint8_t *>(pvBuffer)), m_offTop(cbBuffer)
    {
    }
    uint32_t Free() const noexcept { return m_offTop - m_offRecords; }
    /** The next record, cleared (the caller checked the room). */
    NETRESOURCEW *Record() noexcept;
    /** A copy of the text (the parts concatenated) at the top of the free room, terminated. */
    char16_t *String(const char16_t *pwsz1, const char16_t *pwsz2 = nullptr, const char16_t *pwsz3 = nullptr) noexcept;

private:
    uint8_t *m_pb;
    uint32_t m_offRecords = 0;
    uint32_t m_offTop;
};
