// SVCHlpServer: the helper's end of the pipe, its request loop and the helper mode of the
// server program.
//
// Linux notes:
// - The helper talks only to the process that started it: the pipe must have been made by its
//   parent (pkexec runs the helper in its own process, so that is the API server), else the
//   helper ends with exit code 1 before it reads anything.
#include <server/svchlp/svchlp.h>

#include <win/helper-pipe.h>

#include <rt/err.h>

#include <atomic>
#include <new>
#include <utility>

#include <unistd.h>

namespace {

/** Reads the payload of a request as its code gives it, and answers that nothing is done. */
int svcHlpDefaultNetIfHandler(SVCHlpServer *pServer, int32_t iMsgCode)
{
    com::Guid guid;
    com::Utf8Str strAddress;
    uint32_t u32First = 0, u32Second = 0;
    int vrc = VINF_SUCCESS;
    switch (iMsgCode)
    {
        case helperCreateHostOnly:
            break;
        case helperRemoveHostOnly:
        case helperSetDynamicIp:
        case helperRenewDhcp:
            vrc = pServer->read(guid);
            break;
        case helperSetStaticIpV4:
            vrc = pServer->read(guid);
            if (RT_SUCCESS(vrc))
                vrc = pServer->read(&u32First);
            if (RT_SUCCESS(vrc))
                vrc = pServer->read(&u32Second);
            break;
        case helperSetStaticIpV6:
            vrc = pServer->read(guid);
            if (RT_SUCCESS(vrc))
                vrc = pServer->read(strAddress);
            if (RT_SUCCESS(vrc))
                vrc = pServer->read(&u32First);
            break;
        default:
            return VERR_GENERAL_FAILURE;
    }
    if (RT_FAILURE(vrc))
        return vrc;
    return svcHlpReplyError(pServer, VERR_NOT_IMPLEMENTED);
}

std::atomic<PFNNETIFHELPERSERVER> g_pfnSvcHlpNetIfHandler{nullptr};

} // namespace

int SVCHlpServer::open(const char *aName)
{
    return open(aName, static_cast<RTPROCESS>(::getppid()));
}

int SVCHlpServer::open(const char *aName, RTPROCESS aCreator)
{
    if (!aName)
        return VERR_INVALID_PARAMETER;
    if (isOpen())
        return VERR_WRONG_ORDER;
    try
    {
        com::Utf8Str strName(aName);
        int fdPipe = -1;
        int const vrc = win::openHelperPipe(fullName(aName).c_str(), aCreator, &fdPipe);
        if (RT_SUCCESS(vrc))
            setOpen(fdPipe, false, std::move(strName));
        return vrc;
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
}

int SVCHlpServer::run()
{
    while (isOpen())
    {
        int32_t iMsgCode = 0;
        int vrc = read(&iMsgCode, sizeof(iMsgCode));
        if (RT_FAILURE(vrc))
            return vrc;
        switch (iMsgCode)
        {
            case helperEnd:
                return VINF_SUCCESS;
            case helperCreateHostOnly:
            case helperRemoveHostOnly:
            case helperSetDynamicIp:
            case helperSetStaticIpV4:
            case helperSetStaticIpV6:
            case helperRenewDhcp:
                vrc = netIfHelperServer(this, iMsgCode);
                if (RT_FAILURE(vrc))
                    return vrc;
                break;
            default:
                return VERR_GENERAL_FAILURE;
        }
    }
    return VERR_WRONG_ORDER;
}

void setNetIfHelperServer(PFNNETIFHELPERSERVER pfnHandler) noexcept
{
    g_pfnSvcHlpNetIfHandler.store(pfnHandler);
}

int netIfHelperServer(SVCHlpServer *aServer, int32_t aMsgCode)
{
    PFNNETIFHELPERSERVER const pfnHandler = g_pfnSvcHlpNetIfHandler.load();
    return (pfnHandler ? pfnHandler : svcHlpDefaultNetIfHandler)(aServer, aMsgCode);
}

int svcHlpReplyError(SVCHlpServer *aServer, int aVrc)
{
    try
    {
        com::Utf8StrFmt const strText("Unspecified error (%Rrc)", aVrc);
        int32_t const iMsgCode = helperError;
        int const vrc = aServer->write(&iMsgCode, sizeof(iMsgCode));
        return RT_SUCCESS(vrc) ? aServer->write(strText) : vrc;
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
}

int runSVCHelper(const char *aName)
{
    if (!aName || !*aName)
        return 1;
    SVCHlpServer server;
    int vrc = server.open(aName);
    if (RT_SUCCESS(vrc))
        vrc = server.run();
    return RT_SUCCESS(vrc) ? 0 : 1;
}
