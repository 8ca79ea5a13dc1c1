// The main function of the helper tests. The program is its own helper: started with "/Helper"
// and a pipe name, as the root object starts helpers, it serves that pipe with a request handler
// of the tests' own instead of running the tests.
#include <server/svchlp/svchlp.h>

#include <rt/assert.h>
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/message.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

/** Answers 100 as if it made an adapter; the tests send nothing else. */
int testNetIfHelperServer(SVCHlpServer *pServer, int32_t iMsgCode)
{
    if (iMsgCode != helperCreateHostOnly)
        return VERR_NOT_SUPPORTED;
    int32_t const iReply = helperCreatedHostOnly;
    int vrc = pServer->write(&iReply, sizeof(iReply));
    if (RT_SUCCESS(vrc))
        vrc = pServer->write(com::Utf8Str("quilhostonly0"));
    if (RT_SUCCESS(vrc))
        vrc = pServer->write(com::Guid("5c2b7e10-3f4a-4d8e-9a61-0b2c3d4e5f60"));
    return vrc;
}

} // namespace

int main(int argc, char **argv)
{
    setenv("QUIL_LOG_DEST", "nofile", 1);
    int const rc = RTR3Init();
    if (RT_FAILURE(rc))
        return RTMsgInitFailure(rc);
    if (argc == 3 && !std::strcmp(argv[1], "/Helper"))
    {
        setNetIfHelperServer(testNetIfHelperServer);
        return runSVCHelper(argv[2]);
    }
    RTAssertSetMayPanic(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
