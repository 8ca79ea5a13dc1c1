// A guest machine program that misbehaves on its host-guest link, for the VM process's tests: it
// takes the machine's arguments and ignores them; QUIL_HOSTILE_MACHINE says what it does and
// QUIL_HOSTILE_MACHINE_REPORT names the file it writes what it saw to (one line, written once
// its work is done):
//   no-read        never reads its link and ignores SIGTERM and SIGHUP ("up")
//   hold-waits     once the file "<report>.go" exists: connects to the guest property service
//                  and starts ten waits of about 80 MiB each and 200 of 2 MiB each, each carrying
//                  all its bytes, then a connect it waits for ("held <count> refused <count>":
//                  the calls still held and those refused at once); it keeps reading its link
//   waits-and-regions  once "<report>.go" exists: connects to the guest property service and
//                  sends ten waits of 79 MiB each, carrying all their bytes, between them five
//                  visible-region reports of all a frame may carry, then a connect it waits for
//                  ("held <count> refused <count>", of the waits); it keeps reading its link
//   oversized      sends a frame longer than the link takes ("sending")
//   huge-call      connects to the guest property service and makes a call whose buffer claims
//                  4 GiB, then a connect to a service that does not exist ("refused <status>,
//                  then answered <status>": the call's completion and the connect's; "link ended"
//                  when the VM ended the link instead); it keeps reading its link
//   shrink-video   shrinks the video memory it was given (descriptor 4) to one page
//                  ("shrunk" or "refused <errno>") and keeps reading its link
#include <hgsvc/guest-prop-svc.h>
#include <hgsvc/hgcm-link.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace lk = hgsvc::link;

constexpr int kfdLink = 3;
constexpr int kfdVideoMemory = 4;

std::string g_report;

void report(const std::string &line)
{
    std::string const temporary = g_report + ".new";
    std::ofstream(temporary) << line << "\n";
    std::rename(temporary.c_str(), g_report.c_str());
}

/** The completions that arrive, by request id: their status. */
struct Completion
{
    int32_t rc;
    uint32_t idClient;
};

bool receiveCompletion(uint64_t *pid, Completion *pCompletion)
{
    std::vector<uint8_t> frame;
    for (;;)
    {
        if (!lk::ReceiveFrame(kfdLink, &frame))
            return false;
        lk::Reader r(frame.data(), frame.size());
        uint32_t uKind = 0, uRc = 0;
        if (!r.U32(&uKind) || !r.U64(pid))
            return false;
        if (uKind != lk::kCompletion)
            continue;   // what the host set
        if (!r.U32(&uRc) || !r.U32(&pCompletion->idClient))
            return false;
        pCompletion->rc = int32_t(uRc);
        return true;
    }
}

void readForever()
{
    std::vector<uint8_t> frame;
    while (lk::ReceiveFrame(kfdLink, &frame))
    {
    }
    _exit(0);
}

void sendConnect(uint64_t id, const char *pszService)
{
    lk::Writer w;
    w.U32(lk::kConnect);
    w.U64(id);
    w.Str(pszService);
    lk::SendFrame(kfdLink, w);
}

/** A property wait (pattern, timestamp, buffer, size) whose buffer claims cb bytes and carries
 *  all of them (none is zero, so none may stay behind). */
void sendWait(uint64_t id, uint32_t idClient, uint32_t cb)
{
    static std::vector<uint8_t> s_abCarried;
    if (s_abCarried.size() < cb)
        s_abCarried.assign(cb, 0x5A);
    static const char s_szPattern[] = "/Hostile/*";
    lk::Writer w;
    w.U32(lk::kCall);
    w.U64(id);
    w.U32(idClient);
    w.U32(QUIL_GP_FN_WAIT);
    w.U32(4);
    w.U32(QUIL_HGCM_SVC_PARM_PTR);
    w.U32(sizeof(s_szPattern));
    w.Bytes(s_szPattern, sizeof(s_szPattern));
    w.U32(QUIL_HGCM_SVC_PARM_64BIT);
    w.U64(0);
    w.U32(QUIL_HGCM_SVC_PARM_PTR);
    w.U32(cb);
    w.Bytes(s_abCarried.data(), cb);   // its leading bytes: all of them
    w.U32(QUIL_HGCM_SVC_PARM_32BIT);
    w.U32(0);
    lk::SendFrame(kfdLink, w);
}

/** A visible-region report as large as a frame may be, its rectangles' bytes all carried. */
void sendLargestRegion()
{
    constexpr uint32_t kuVisibleRegionSet = 72;   // the integration device's request type
    std::vector<uint8_t> abRegion(lk::kcbMaxFrame - 4 - 8 - 4 - 4, 0x5A);
    lk::Writer w;
    w.U32(lk::kReport);
    w.U64(0);
    w.U32(kuVisibleRegionSet);
    w.Bytes(abRegion.data(), uint32_t(abRegion.size()));
    lk::SendFrame(kfdLink, w);
}

/** Once "<report>.go" is there: the guest property service's client, or none (reported). */
uint32_t connectWhenGo(uint64_t id)
{
    struct stat st;
    while (stat((g_report + ".go").c_str(), &st) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sendConnect(id, "QuilGuestPropSvc");
    uint64_t idDone = 0;
    Completion done{};
    if (!receiveCompletion(&idDone, &done) || done.rc < 0)
    {
        report("no connect");
        readForever();
    }
    return done.idClient;
}

void holdWaits(bool fRegions)
{
    uint64_t id = 1;
    uint32_t const idClient = connectWhenGo(id);
    unsigned cWaits = 0;
    if (fRegions)
        for (int i = 0; i < 10; i++, cWaits++)
        {
            sendWait(++id, idClient, 79u << 20);
            if (i % 2 == 0)
                sendLargestRegion();
        }
    else
    {
        for (int i = 0; i < 10; i++, cWaits++)
            sendWait(++id, idClient, lk::kcbMaxFrame - (64u << 10));   // what one frame may claim, and some room
        for (int i = 0; i < 200; i++, cWaits++)
            sendWait(++id, idClient, 2u << 20);
    }
    // The host handles the link's frames in order: once this one is answered, every wait was.
    uint64_t const idMarker = ++id;
    sendConnect(idMarker, "QuilNoSuchService");
    uint64_t idDone = 0;
    Completion done{};
    unsigned cRefused = 0;
    for (;;)
    {
        if (!receiveCompletion(&idDone, &done))
            _exit(1);
        if (idDone == idMarker)
            break;
        if (done.rc < 0)
            cRefused++;
    }
    report("held " + std::to_string(cWaits - cRefused) + " refused " + std::to_string(cRefused));
    readForever();
}

/** A call whose one buffer claims 4 GiB and carries none of it, then a connect after it. */
void hugeCall()
{
    sendConnect(1, "QuilGuestPropSvc");
    uint64_t idDone = 0;
    Completion done{};
    if (!receiveCompletion(&idDone, &done) || done.rc < 0)
    {
        report("no connect");
        readForever();
    }
    lk::Writer w;
    w.U32(lk::kCall);
    w.U64(2);
    w.U32(done.idClient);
    w.U32(QUIL_GP_FN_READ);
    w.U32(1);
    w.U32(QUIL_HGCM_SVC_PARM_PTR);
    w.U32(UINT32_MAX);
    w.U32(0);   // none of its bytes come
    lk::SendFrame(kfdLink, w);
    sendConnect(3, "QuilNoSuchService");
    std::string line;
    while (line.find("answered") == std::string::npos)
    {
        if (!receiveCompletion(&idDone, &done))
        {
            report("link ended");
            _exit(0);
        }
        if (idDone == 2)
            line = "refused " + std::to_string(done.rc) + ", then ";
        else if (idDone == 3)
            line += "answered " + std::to_string(done.rc);
    }
    report(line);
    readForever();
}

} // namespace

int main()
{
    const char *pszMode = std::getenv("QUIL_HOSTILE_MACHINE");
    const char *pszReport = std::getenv("QUIL_HOSTILE_MACHINE_REPORT");
    if (!pszMode || !pszReport)
        return 2;
    g_report = pszReport;
    std::string const mode = pszMode;
    if (mode == "no-read")
    {
        std::signal(SIGTERM, SIG_IGN);
        std::signal(SIGHUP, SIG_IGN);
        report("up");
        for (;;)
            pause();
    }
    if (mode == "hold-waits" || mode == "waits-and-regions")
        holdWaits(mode == "waits-and-regions");
    if (mode == "oversized")
    {
        // Said first: the VM ends a machine that sends this.
        report("sending");
        uint32_t const cb = lk::kcbMaxFrame + 1;
        if (write(kfdLink, &cb, sizeof(cb)) != sizeof(cb))
            return 1;
        readForever();
    }
    if (mode == "huge-call")
        hugeCall();
    if (mode == "shrink-video")
    {
        report(ftruncate(kfdVideoMemory, 4096) == 0 ? "shrunk" : "refused " + std::to_string(errno));
        readForever();
    }
    return 2;
}
