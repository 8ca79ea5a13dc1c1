// RTCError: the message text.
#include <rt/cpp-error.h>

const char *RTCError::what() const noexcept
{
    return m_strMessage.c_str();
}
