// Asynchronous file I/O: writes a 100 MiB file with up to 64 requests of 64 KiB in flight,
// reads it back the same way checking every block, and reports the throughput of each pass.
#include <rt/err.h>
#include <rt/file.h>
#include <rt/fileaio.h>
#include <rt/test.h>
#include <rt/time.h>

#include <algorithm>
#include <cstring>

#define PAGE_SIZE RTPAGE_SIZE

namespace {

constexpr size_t kcbTestBuf = 65536;
constexpr size_t kcbTestFile = 104857600;

RTTEST g_hTest;

/** One pass over the file: writes the pattern (fWrite) or reads and checks it. */
void tstFileAioTestReadWriteBasic(RTFILEHANDLE File, bool fWrite, void *pvTestBuf, size_t cbTestBuf, size_t cbTestFile,
                                  uint32_t cMaxReqsInFlight)
{
    // Allocate the request handles and the buffers.
    RTFILEAIOREQ *paReqs = static_cast<RTFILEAIOREQ *>(RTTestGuardedAllocHead(g_hTest, cMaxReqsInFlight * sizeof(RTFILEAIOREQ)));
    if (!RTTESTI_CHECK(paReqs))
        return;
    std::memset(paReqs, 0, cMaxReqsInFlight * sizeof(RTFILEAIOREQ));

    void **papvBuf = static_cast<void **>(RTTestGuardedAllocHead(g_hTest, cMaxReqsInFlight * sizeof(void *)));
    if (!RTTESTI_CHECK(papvBuf))
        return;
    std::memset(papvBuf, 0, cMaxReqsInFlight * sizeof(void *));

    for (unsigned i = 0; i < cMaxReqsInFlight; i++)
    {
        if (!RTTESTI_CHECK_RC_OK(RTTestGuardedAlloc(g_hTest, cbTestBuf, PAGE_SIZE, true , &papvBuf[i])))
            return;
        if (fWrite)
            std::memcpy(papvBuf[i], pvTestBuf, cbTestBuf);
        else
            std::memset(papvBuf[i], 0, cbTestBuf);
    }

    RTFILEAIOREQ *paReqsCompleted = static_cast<RTFILEAIOREQ *>(RTTestGuardedAllocHead(g_hTest, cMaxReqsInFlight * sizeof(RTFILEAIOREQ)));
    if (!RTTESTI_CHECK(paReqsCompleted))
        return;
    std::memset(paReqsCompleted, 0, cMaxReqsInFlight * sizeof(RTFILEAIOREQ));

    // Create the context and the requests.
    RTFILEAIOCTX hAioContext;
    if (!RTTESTI_CHECK_RC_OK(RTFileAioCtxCreate(&hAioContext, cMaxReqsInFlight)))
        return;
    if (!RTTESTI_CHECK_RC_OK(RTFileAioCtxAssociateWithFile(hAioContext, File)))
        return;
    for (unsigned i = 0; i < cMaxReqsInFlight; i++)
        RTFileAioReqCreate(&paReqs[i]);

    // Queue requests until the file is done.
    uint64_t NanoTS = RTTimeNanoTS();
    int64_t offFile = 0;
    size_t cbLeft = cbTestFile;
    int cRun = 0;
    int rc = VINF_SUCCESS;
    while (cbLeft > 0 && rc >= 0)
    {
        unsigned cReqs = 0;
        for (unsigned i = 0; i < cMaxReqsInFlight && cbLeft > 0; i++)
        {
            size_t const cbTransfer = std::min(cbLeft, cbTestBuf);
            if (fWrite)
                rc = RTFileAioReqPrepareWrite(paReqs[i], File, offFile, papvBuf[i], cbTransfer, papvBuf[i]);
            else
                rc = RTFileAioReqPrepareRead(paReqs[i], File, offFile, papvBuf[i], cbTransfer, papvBuf[i]);
            RTTESTI_CHECK_RC(rc, VINF_SUCCESS);

            cbLeft -= cbTransfer;
            offFile += cbTransfer;
            cReqs++;
        }

        rc = RTFileAioCtxSubmit(hAioContext, paReqs, cReqs);
        if (!RTTESTI_CHECK(rc == VINF_SUCCESS))
        {
            RTTestIFailureDetails("Failed to submit tasks after %d runs. rc=%Rrc\n", cRun, rc);
            break;
        }

        // Wait for the requests to finish and check their status.
        uint32_t cCompleted = 0;
        if (!RTTESTI_CHECK_RC(rc = RTFileAioCtxWait(hAioContext, cReqs, RT_INDEFINITE_WAIT, paReqsCompleted, cMaxReqsInFlight, &cCompleted),
                              VINF_SUCCESS))
            break;

        if (!fWrite)
        {
            for (uint32_t i = 0; i < cCompleted; i++)
            {
                // The buffer is the user argument.
                void *pvBuf = RTFileAioReqGetUser(paReqsCompleted[i]);
                RTTESTI_CHECK(pvBuf);
                size_t cbTransfered;
                if (!RTTESTI_CHECK_RC(rc = RTFileAioReqGetRC(paReqsCompleted[i], &cbTransfered), VINF_SUCCESS))
                    break;
                if (!RTTestCheck(NIL_RTTEST, __LINE__, "cbTransfered == cbTestBuf", cbTransfered == cbTestBuf))
                    RTTestIFailureDetails("cbTransfered=%zd\n", cbTransfered);
                if (!RTTestCheckSuccess(NIL_RTTEST, __LINE__, "rc = (memcmp(pvBuf, pvTestBuf, cbTestBuf) == 0 ? VINF_SUCCESS : VERR_BAD_EXE_FORMAT)",
                                        rc = (pvBuf && std::memcmp(pvBuf, pvTestBuf, cbTestBuf) == 0 ? VINF_SUCCESS : VERR_BAD_EXE_FORMAT)))
                    break;
                std::memset(pvBuf, 0, cbTestBuf);
            }
        }
        cRun++;
    }

    NanoTS = std::max<uint64_t>(RTTimeNanoTS() - NanoTS, 1);
    uint64_t SpeedKBs = static_cast<uint64_t>(cbTestFile / (NanoTS / 1000000000.0) / 1024);
    RTTestValue(g_hTest, "Throughput", SpeedKBs, RTTESTUNIT_KILOBYTES_PER_SEC);

    // Cleanup.
    for (unsigned i = 0; i < cMaxReqsInFlight; i++)
        RTTestGuardedFree(g_hTest, papvBuf[i]);
    RTTestGuardedFree(g_hTest, papvBuf);
    for (unsigned i = 0; i < cMaxReqsInFlight; i++)
        RTTESTI_CHECK_RC(RTFileAioReqDestroy(paReqs[i]), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTFileAioCtxDestroy(hAioContext), VINF_SUCCESS);
    RTTestGuardedFree(g_hTest, paReqs);
    RTTestGuardedFree(g_hTest, paReqsCompleted);
}

} // namespace

int main()
{
    int rcExit = RTTestInitAndCreate("diag-file-aio", &g_hTest);
    if (rcExit)
        return rcExit;
    RTTestBanner(g_hTest);

    // Check the limits.
    RTTestSub(g_hTest, "RTFileAioGetLimits");
    RTFILEAIOLIMITS AioLimits;
    std::memset(&AioLimits, 0, sizeof(AioLimits));
    int rc;
    RTTESTI_CHECK_RC(rc = RTFileAioGetLimits(&AioLimits), VINF_SUCCESS);
    if (RT_SUCCESS(rc))
    {
        RTTestSub(g_hTest, "Write");
        RTFILEHANDLE hFile;
        RTTESTI_CHECK_RC(rc = RTFileOpen(&hFile, "tstFileAio#1.tst", RTFILE_O_READWRITE | RTFILE_O_CREATE_REPLACE | RTFILE_O_DENY_NONE | RTFILE_O_ASYNC_IO),
                         VINF_SUCCESS);
        if (RT_SUCCESS(rc))
        {
            uint8_t *pbTestBuf = static_cast<uint8_t *>(RTTestGuardedAllocTail(g_hTest, kcbTestBuf));
            if (RTTESTI_CHECK(pbTestBuf))
            {
                for (unsigned i = 0; i < kcbTestBuf; i++)
                    pbTestBuf[i] = static_cast<uint8_t>(i % 256);

                uint32_t const cReqsMax = std::min(AioLimits.cReqsOutstandingMax, UINT32_C(64));

                // Basic write test.
                RTTestIPrintf(RTTESTLVL_ALWAYS, "Preparing test file, this can take some time and needs quite a bit of harddisk space...\n");
                tstFileAioTestReadWriteBasic(hFile, true, pbTestBuf, kcbTestBuf, kcbTestFile, cReqsMax);
                RTTESTI_CHECK_RC(RTFileClose(hFile), VINF_SUCCESS);

                // Reopen the file and read it back.
                if (RTTestErrorCount(g_hTest) == 0)
                {
                    RTTestSub(g_hTest, "Read/Write");
                    RTTESTI_CHECK_RC(rc = RTFileOpen(&hFile, "tstFileAio#1.tst", RTFILE_O_READWRITE | RTFILE_O_OPEN | RTFILE_O_DENY_NONE | RTFILE_O_ASYNC_IO),
                                     VINF_SUCCESS);
                    if (RT_SUCCESS(rc))
                    {
                        tstFileAioTestReadWriteBasic(hFile, false, pbTestBuf, kcbTestBuf, kcbTestFile, cReqsMax);
                        RTFileClose(hFile);
                    }
                }
            }
            else
                RTFileClose(hFile);

            // Cleanup.
            RTFileDelete("tstFileAio#1.tst");
        }
    }

    return RTTestSummaryAndDestroy(g_hTest);
}
