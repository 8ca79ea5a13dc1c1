// The guest service's test build: the frame's waits divided by 100, and test sub-services put
// in place of the table's placeholders as QUIL_SERVICE_TEST_SUBSERVICES names them
// ("<index>:<kind>,..."; kinds: "ok" signals and waits for its stop, "never-signals" never
// signals its thread, "returns" ends before it signals, "hang-stop" ignores its stop). Their
// term entry appends a line "term" to the file QUIL_SERVICE_TEST_TERM_FILE names, and an "ok"
// worker appends "ended" when it returns.
// QUIL_SERVICE_TEST_BALLOON_CHUNKS=<n>: the balloon's allocator runs out after n chunks.
#include <QuilService/QuilService.h>
#include <QuilService/QuilServiceBalloon.h>

#include <rt/err.h>
#include <rt/semevent.h>
#include <rt/stream.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> g_fStopCalled{false};

int testPreInit()
{
    return VINF_SUCCESS;
}

int testOption(const char **, int, char **, int *)
{
    return -1;
}

int testInit()
{
    return VINF_SUCCESS;
}

/** Ends once stopped or shut down (a short poll: tests only). */
void waitForStop(std::atomic<bool> *pfShutdown)
{
    while (!pfShutdown->load() && !g_fStopCalled.load())
        RTThreadSleep(5);
}

/** Appends a line to the file QUIL_SERVICE_TEST_TERM_FILE names. */
void testRecord(const char *pszLine)
{
    if (const char *pszFile = std::getenv("QUIL_SERVICE_TEST_TERM_FILE"))
        if (FILE *pFile = std::fopen(pszFile, "a"))
        {
            std::fputs(pszLine, pFile);
            std::fclose(pFile);
        }
}

int workerOk(std::atomic<bool> *pfShutdown)
{
    RTThreadUserSignal(RTThreadSelf());
    waitForStop(pfShutdown);
    testRecord("ended\n");
    return VINF_SUCCESS;
}

int workerNeverSignals(std::atomic<bool> *pfShutdown)
{
    waitForStop(pfShutdown);
    return VINF_SUCCESS;
}

int workerReturns(std::atomic<bool> *)
{
    return VINF_SUCCESS;
}

int workerHangsOnStop(std::atomic<bool> *)
{
    RTThreadUserSignal(RTThreadSelf());
    for (;;)
        RTThreadSleep(1000);   // never returns: the frame gives up on it
}

void testStop()
{
    g_fStopCalled = true;
}

void testTerm()
{
    testRecord("term\n");
}

QuilServiceDescriptor g_aTestDescs[kcQuilServices];

std::atomic<unsigned> g_cBalloonChunksLeft{0};

void *balloonAllocLimited()
{
    unsigned cLeft = g_cBalloonChunksLeft.load();
    while (cLeft && !g_cBalloonChunksLeft.compare_exchange_weak(cLeft, cLeft - 1))
    {
    }
    return cLeft ? quilServiceBalloonAllocChunk() : nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    QuilServiceSetWaitDivisor(100);
    if (const char *pszChunks = std::getenv("QUIL_SERVICE_TEST_BALLOON_CHUNKS"))
    {
        g_cBalloonChunksLeft = static_cast<unsigned>(std::atoi(pszChunks));
        g_pfnQuilServiceBalloonAllocChunk = balloonAllocLimited;
    }
    if (const char *pszList = std::getenv("QUIL_SERVICE_TEST_SUBSERVICES"))
    {
        std::string const list = pszList;
        size_t off = 0;
        while (off < list.size())
        {
            size_t const end = std::min(list.find(',', off), list.size());
            std::string const item = list.substr(off, end - off);
            off = end + 1;
            unsigned const i = static_cast<unsigned>(std::atoi(item.c_str()));
            std::string const kind = item.substr(item.find(':') + 1);
            if (i >= kcQuilServices)
                continue;
            QuilServiceDescriptor &desc = g_aTestDescs[i];
            desc = *g_aQuilServices[i].pDesc;
            desc.pfnPreInit = testPreInit;
            desc.pfnOption = testOption;
            desc.pfnInit = testInit;
            desc.pfnWorker = kind == "never-signals" ? workerNeverSignals
                           : kind == "hang-stop"     ? workerHangsOnStop
                           : kind == "returns"       ? workerReturns
                                                     : workerOk;
            desc.pfnStop = testStop;
            desc.pfnTerm = testTerm;
            g_aQuilServices[i].pDesc = &desc;
        }
    }
    return QuilServiceMain(argc, argv);
}
