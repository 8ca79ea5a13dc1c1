// Feeds arbitrary bytes to the helper's request loop with the default request handler, as the
// other end of the pipe could send them. Every input must end the loop with a status: no crash,
// no hang, no large allocation. The seeds are conversations of the API server's end.
#include <server/svchlp/svchlp.h>

#include <win/helper-pipe.h>

#include <rt/err.h>

#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    static unsigned s_cRuns = 0;
    std::string const strName = "Quillstone\\fuzz\\" + std::to_string(::getpid()) + "-" + std::to_string(++s_cRuns);
    int fdListener = -1;
    if (RT_FAILURE(win::createHelperPipe(("\\\\.\\pipe\\" + strName).c_str(), &fdListener)))
        return 0;
    SVCHlpServer server;
    if (RT_SUCCESS(server.open(strName.c_str(), static_cast<RTPROCESS>(::getpid()))))
    {
        int const fdPeer = ::accept4(fdListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fdPeer >= 0)
        {
            // The peer sends the input and then takes every reply until the loop has ended.
            std::thread peer([fdPeer, pbData, cbData] {
                if (cbData)
                    win::writeHelperPipe(fdPeer, pbData, cbData, nullptr);
                ::shutdown(fdPeer, SHUT_WR);
                char abReply[512];
                while (::recv(fdPeer, abReply, sizeof(abReply), 0) > 0)
                {
                }
            });
            server.run();
            server.close();
            peer.join();
            ::close(fdPeer);
        }
    }
    ::close(fdListener);
    return 0;
}
