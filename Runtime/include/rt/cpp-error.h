// RTCError: the runtime's exception; callers report its what() text.
#pragma once

#include <rt/cpp-string.h>

#include <exception>

class RTCError : public std::exception
{
public:
    explicit RTCError(const char *pszMessage) : m_strMessage(pszMessage) {}
    explicit RTCError(const RTCString &rMessage) : m_strMessage(rMessage) {}

    const char *what() const noexcept override;
    const RTCString &getWhat() const noexcept { return m_strMessage; }

    /** Replaces the message; classes derived for particular errors build it after construction. */
    void setWhat(const char *pszMessage) { m_strMessage = pszMessage; }

private:
    RTCString m_strMessage;
};
