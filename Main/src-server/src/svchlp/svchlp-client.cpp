// SVCHlpClient: the creating end of the helper's pipe, and the encoding of values on it.
//
// Linux notes:
// - Waiting for the helper names the process it must come from (see win/helper-pipe.h), and
//   ends when that process ends or after a time limit.
// - Strings are limited to 64 KiB both ways: the size comes from the other process, and
//   nothing the helper carries comes near it.
#include <server/svchlp/svchlp.h>

#include <win/helper-pipe.h>

#include <rt/err.h>

#include <new>
#include <string>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace {

/** The size that stands for a null or empty string. */
constexpr size_t kcbSvcHlpEmptyString = ~size_t(0);

} // namespace

SVCHlpClient::~SVCHlpClient()
{
    if (m_fOpen)
        close();
}

com::Utf8Str SVCHlpClient::fullName(const char *aName)
{
    return com::Utf8StrFmt("\\\\.\\pipe\\%s", aName);
}

void SVCHlpClient::setOpen(int fdPipe, bool fServer, com::Utf8Str &&strName) noexcept
{
    m_fdPipe = fdPipe;
    m_fOpen = true;
    m_fServer = fServer;
    m_strName = std::move(strName);
}

int SVCHlpClient::create(const char *aName)
{
    if (!aName)
        return VERR_INVALID_PARAMETER;
    if (m_fOpen)
        return VERR_WRONG_ORDER;
    try
    {
        com::Utf8Str strName(aName);
        int fdListener = -1;
        int const vrc = win::createHelperPipe(fullName(aName).c_str(), &fdListener);
        if (RT_SUCCESS(vrc))
            setOpen(fdListener, true, std::move(strName));
        return vrc;
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
}

int SVCHlpClient::connect(const win::HelperPipePeer &aPeer)
{
    if (!m_fOpen || !m_fServer)
        return VERR_WRONG_ORDER;
    try
    {
        int fdPipe = -1;
        int const vrc = win::connectHelperPipe(m_fdPipe, fullName(m_strName.c_str()).c_str(), aPeer, &fdPipe);
        if (RT_SUCCESS(vrc))
        {
            ::close(m_fdPipe); // the listener: nobody else can open the pipe now
            m_fdPipe = fdPipe;
        }
        return vrc;
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
}

int SVCHlpClient::close()
{
    if (!m_fOpen)
        return VERR_WRONG_ORDER;
    ::close(m_fdPipe);
    m_fdPipe = -1;
    m_fOpen = m_fServer = false;
    m_strName = com::Utf8Str();
    return VINF_SUCCESS;
}

int SVCHlpClient::peerUid(uint32_t *aUid) const
{
    if (!aUid)
        return VERR_INVALID_PARAMETER;
    if (!m_fOpen)
        return VERR_WRONG_ORDER;
    ucred cred{};
    socklen_t cbCred = sizeof(cred);
    if (::getsockopt(m_fdPipe, SOL_SOCKET, SO_PEERCRED, &cred, &cbCred) != 0)
        return VERR_GENERAL_FAILURE;
    *aUid = cred.uid;
    return VINF_SUCCESS;
}

int SVCHlpClient::write(const void *aVal, size_t aLen)
{
    if (!aVal || !aLen)
        return VERR_INVALID_PARAMETER;
    if (!m_fOpen)
        return VERR_WRONG_ORDER;
    size_t cbWritten = 0;
    int const vrc = win::writeHelperPipe(m_fdPipe, aVal, aLen, &cbWritten);
    if (RT_FAILURE(vrc))
        return vrc;
    return cbWritten == aLen ? VINF_SUCCESS : VERR_GENERAL_FAILURE;
}

int SVCHlpClient::write(size_t aVal)
{
    return write(&aVal, sizeof(aVal));
}

int SVCHlpClient::write(const com::Utf8Str &aVal)
{
    if (!m_fOpen)
        return VERR_WRONG_ORDER;
    if (aVal.isEmpty())
        return write(kcbSvcHlpEmptyString);
    if (aVal.length() > kcbMaxString)
        return VERR_OUT_OF_RANGE;
    int const vrc = write(aVal.length());
    return RT_SUCCESS(vrc) ? write(aVal.c_str(), aVal.length()) : vrc;
}

int SVCHlpClient::write(const com::Guid &aGuid)
{
    try
    {
        return write(aGuid.toString());
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
}

int SVCHlpClient::read(void *aVal, size_t aLen)
{
    if (!aVal || !aLen)
        return VERR_INVALID_PARAMETER;
    if (!m_fOpen)
        return VERR_WRONG_ORDER;
    size_t cbRead = 0;
    int const vrc = win::readHelperPipe(m_fdPipe, aVal, aLen, &cbRead);
    if (RT_FAILURE(vrc))
        return vrc;
    return cbRead == aLen ? VINF_SUCCESS : VERR_GENERAL_FAILURE;
}

int SVCHlpClient::read(size_t *aVal)
{
    return aVal ? read(static_cast<void *>(aVal), sizeof(*aVal)) : VERR_INVALID_PARAMETER;
}

int SVCHlpClient::read(uint32_t *aVal)
{
    return aVal ? read(static_cast<void *>(aVal), sizeof(*aVal)) : VERR_INVALID_PARAMETER;
}

int SVCHlpClient::read(com::Utf8Str &aVal)
{
    size_t cb = 0;
    int vrc = read(&cb);
    if (RT_FAILURE(vrc))
        return vrc;
    try
    {
        if (cb == kcbSvcHlpEmptyString)
        {
            aVal = com::Utf8Str();
            return VINF_SUCCESS;
        }
        if (cb > kcbMaxString)
            return VERR_OUT_OF_RANGE;
        std::string strBytes(cb, '\0');
        vrc = read(strBytes.data(), cb); // VERR_INVALID_PARAMETER for the size 0
        if (RT_SUCCESS(vrc))
            aVal = com::Utf8Str(strBytes.data(), cb);
        return vrc;
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
}

int SVCHlpClient::read(com::Guid &aGuid)
{
    com::Utf8Str strGuid;
    int const vrc = read(strGuid);
    if (RT_SUCCESS(vrc))
        aGuid = com::Guid(strGuid.c_str());
    return vrc;
}
