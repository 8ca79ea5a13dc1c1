// The serialised interactive logon as the logon interface reads it back: every length and
// offset checked against the block before a character is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace logonui {

struct KerbLogon
{
    uint32_t uMessageType = 0;
    std::u16string domain;
    std::u16string user;
    std::u16string password;
    ~KerbLogon();
};

/** False when the block is not a well-formed logon of the 64-bit layout. */
bool kerbLogonDecode(const uint8_t *pb, size_t cb, KerbLogon *pLogon);

} // namespace logonui
