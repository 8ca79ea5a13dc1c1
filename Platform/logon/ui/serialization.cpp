// Reading the serialised interactive logon.
#include "serialization.h"

#include <algorithm>
#include <cstring>

namespace logonui {

KerbLogon::~KerbLogon()
{
    std::fill(password.begin(), password.end(), u'\0');
}

namespace {

bool countedString(const uint8_t *pb, size_t cb, size_t offField, std::u16string *pStr)
{
    uint16_t cbLength = 0, cbMax = 0;
    uint64_t offChars = 0;
    std::memcpy(&cbLength, pb + offField, 2);
    std::memcpy(&cbMax, pb + offField + 2, 2);
    std::memcpy(&offChars, pb + offField + 8, 8);
    if (cbLength % 2 || cbMax < cbLength || offChars > cb || cb - offChars < cbLength)
        return false;
    pStr->resize(cbLength / 2);
    std::memcpy(pStr->data(), pb + offChars, cbLength);
    return true;
}

} // namespace

bool kerbLogonDecode(const uint8_t *pb, size_t cb, KerbLogon *pLogon)
{
    constexpr size_t kcbHead = 64;
    if (!pb || cb < kcbHead)
        return false;
    std::memcpy(&pLogon->uMessageType, pb, 4);
    return countedString(pb, cb, 8, &pLogon->domain) && countedString(pb, cb, 24, &pLogon->user)
        && countedString(pb, cb, 40, &pLogon->password);
}

} // namespace logonui
