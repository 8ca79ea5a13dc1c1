// The main function of the network interface tests. The program is its own helper: started
// with "/Helper" and a pipe name, it serves the pipe with the real request handler over the
// recording configuration named by QUIL_TEST_NETIF_TABLE.
#include "netif-recording-backend.h"

#include <server/netif/netif.h>
#include <server/svchlp/svchlp.h>

#include <rt/assert.h>
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/message.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char **argv)
{
    setenv("QUIL_LOG_DEST", "nofile", 1);
    int const rc = RTR3Init();
    if (RT_FAILURE(rc))
        return RTMsgInitFailure(rc);
    if (argc == 3 && !std::strcmp(argv[1], "/Helper"))
    {
        const char *pszTable = std::getenv("QUIL_TEST_NETIF_TABLE");
        if (!pszTable)
            return 1;
        static netiftest::RecordingBackend s_backend(pszTable);
        netif::setNetCfgBackend(&s_backend);
        setNetIfHelperServer(netif::netIfHelperServer);
        return runSVCHelper(argv[2]);
    }
    RTAssertSetMayPanic(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
