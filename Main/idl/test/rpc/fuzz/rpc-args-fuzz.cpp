// libFuzzer target of the argument decoder as a server runs it for every method of the API:
// the input picks an interface of the API (two bytes, an index into its name table), a slot
// (one byte) and the null-out mask (one byte); the rest is what a peer would send as the
// method's in values. Interface references resolve on a connection of their own whose other
// end is read and dropped, so proxies made and released along the way cost nothing.
#include "connection.h"
#include "marshal.h"

#include <QuilAPINames.h>
#include <QuilAPIProxies.h>

#include <com/rpc/channel.h>
#include <com/rpc/interface-desc.h>
#include <com/rpc/wire.h>

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

com::rpc::Connection *g_pConn = nullptr;

void drainForever(int fd)
{
    uint8_t ab[4096];
    while (::read(fd, ab, sizeof(ab)) > 0)
    {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    registerQuilAPIProxies();
    int afd[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, afd) != 0)
        return 0;
    // Kept for the whole run: the proxies of one input are gone before the next starts.
    static std::shared_ptr<com::rpc::Connection> s_pConn = com::rpc::openChannel(afd[0]);
    g_pConn = s_pConn.get();
    std::thread(drainForever, afd[1]).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    constexpr size_t kcNames = sizeof(g_aQuilInterfaceNames) / sizeof(g_aQuilInterfaceNames[0]);
    if (!g_pConn || cbData < 4)
        return 0;
    unsigned const iInterface = (pbData[0] | pbData[1] << 8) % kcNames;
    const com::rpc::InterfaceDesc *pDesc = com::rpc::findInterface(g_aQuilInterfaceNames[iInterface].iid);
    if (!pDesc)
        return 0;
    const com::rpc::MethodDesc *pMethod = com::rpc::methodAt(*pDesc, pbData[2]);
    if (!pMethod)
        return 0;
    uint32_t const fNullOuts = pbData[3];
    try
    {
        com::rpc::StubArgs args(*pMethod);
        com::rpc::Reader reader(pbData + 4, cbData - 4);
        args.decodeIn(reader, *g_pConn, fNullOuts);
    }
    catch (const std::exception &)
    {
        // A message that does not hold the method's values, or no memory for them: refused.
    }
    return 0;
}
