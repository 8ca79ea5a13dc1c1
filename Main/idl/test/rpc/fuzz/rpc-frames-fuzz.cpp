// libFuzzer target of the transport's frame reader: the input is what a peer process writes on
// a channel, read by a connection that has one object exported (id 1, an ITestRoot whose
// methods all refuse, so every call decodes its arguments and answers). Replies and releases
// coming back are read and dropped.
#include "connection.h"

#include "test-objects.h"

#include <com/rpc/channel.h>
#include <com/rpc/wire.h>

#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace rpctest;

namespace {

class RefusingRoot final : public SimpleObject<ITestRoot>
{
public:
    HRESULT Null() override { return E_NOTIMPL; }
    HRESULT EchoString(BSTR, BSTR *) override { return E_NOTIMPL; }
    HRESULT EchoStrings(SAFEARRAY *, SAFEARRAY **) override { return E_NOTIMPL; }
    HRESULT EchoBytes(SAFEARRAY *, SAFEARRAY **) override { return E_NOTIMPL; }
    HRESULT EchoLongs(SAFEARRAY *, SAFEARRAY **) override { return E_NOTIMPL; }
    HRESULT EchoULong64s(SAFEARRAY *, SAFEARRAY **) override { return E_NOTIMPL; }
    HRESULT EchoBooleans(SAFEARRAY *, SAFEARRAY **) override { return E_NOTIMPL; }
    HRESULT EchoColours(SAFEARRAY *, SAFEARRAY **) override { return E_NOTIMPL; }
    HRESULT EchoNodes(SAFEARRAY *, SAFEARRAY **) override { return E_NOTIMPL; }
    HRESULT EchoScalars(BOOL, BYTE, SHORT, USHORT, ULONG, LONG64, REFGUID, TestColour, BOOL *, BYTE *, SHORT *, USHORT *,
                        ULONG *, LONG64 *, GUID *, TestColour *) override
    {
        return E_NOTIMPL;
    }
    HRESULT TwoOuts(BSTR *, LONG *) override { return E_NOTIMPL; }
    HRESULT get_Node(ITestNode **) override { return E_NOTIMPL; }
    HRESULT NewNode(BSTR, ITestNode **) override { return E_NOTIMPL; }
    HRESULT Identity(ITestNode *, ITestNode **) override { return E_NOTIMPL; }
    HRESULT IsOwnNode(ITestNode *, BOOL *) override { return E_NOTIMPL; }
    HRESULT CallBack(ITestCallback *, LONG, LONG *) override { return E_NOTIMPL; }
    HRESULT Fail(LONG) override { return E_NOTIMPL; }
    HRESULT Block() override { return E_NOTIMPL; }
    HRESULT Caller(LONG *, LONG *) override { return E_NOTIMPL; }
    HRESULT Counts(LONG *, LONG *) override { return E_NOTIMPL; }
    HRESULT KeepNode(ITestNode *) override { return E_NOTIMPL; }
    HRESULT Address(BYTE *) override { return E_NOTIMPL; }
    HRESULT NodeAndBadArray(ITestNode **, SAFEARRAY **) override { return E_NOTIMPL; }
    HRESULT get_Pid(LONG *) override { return E_NOTIMPL; }
};

/** Reads what the connection sends until it ends the stream, or stops reading altogether. */
void drain(int fd, com::rpc::Connection &conn)
{
    uint8_t ab[4096];
    for (;;)
    {
        pollfd pfd = {fd, POLLIN, 0};
        if (::poll(&pfd, 1, 20) == 0)
        {
            // Quiet: the connection stopped reading (nothing of ours is exported any more, so
            // nothing can come unasked). Ending it ends the stream.
            com::rpc::closeChannel(conn);
            continue;
        }
        if (::read(fd, ab, sizeof(ab)) <= 0)
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    registerTestApi();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    if (cbData > 65536)
        return 0; /* replies must fit the socket's buffer while the input is written */
    int afd[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, afd) != 0)
        return 0;
    std::shared_ptr<com::rpc::Connection> pConn = com::rpc::openChannel(afd[0]);
    if (!pConn)
    {
        ::close(afd[1]);
        return 0;
    }
    {
        auto *pRoot = new RefusingRoot;
        com::rpc::Writer writer;
        pConn->marshalInterface(writer, pRoot); /* the first export: id 1 */
        pRoot->Release();
    }
    // Small inputs fit the socket's buffer: written whole before anything is read back.
    size_t cbWritten = 0;
    while (cbWritten < cbData)
    {
        ssize_t cb = ::send(afd[1], pbData + cbWritten, cbData - cbWritten, MSG_NOSIGNAL);
        if (cb <= 0)
            break;
        cbWritten += static_cast<size_t>(cb);
    }
    ::shutdown(afd[1], SHUT_WR);
    drain(afd[1], *pConn);
    com::rpc::waitChannelClosed(*pConn);
    ::close(afd[1]);
    return 0;
}
