// The guest-control verbs of the guest machine's host side:
// - "gc-exec <context> <flags> <time limit ms> <command> [<arguments> [<environment entry>...]]"
//   queues a start message; the user name and the password are the two lines that follow the
//   verb on its standard input (never its command line);
// - "gc-input <context> <pid> <flags>" queues an input message with the verb's standard input;
// - "gc-output <context> <pid> <handle>" queues an output request;
// - "gc-records" prints the records that came since the last time, one a line:
//   "status <context> <pid> <status> <flags>", "output <context> <pid> <handle> <flags> <hex>",
//   "input <context> <pid> <status> <flags> <bytes>", "disconnected <context>".
#include "machine-guestcontrol.h"

#include <hgsvc/guest-control-svc.h>
#include <hgsvc/service-host.h>
#include <hgsvc/svc-parm.h>

#include <rt/cmdline.h>
#include <rt/err.h>
#include <rt/mem.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace guestmachine {

namespace {

constexpr char kszService[] = "QuilGuestControlSvc";

std::mutex g_recordsLock;
std::vector<std::string> g_records;

int gcRecordExtension(void *, uint32_t uFunction, void *pvParm, uint32_t cbParm)
{
    char sz[160];
    std::string line;
    if (uFunction == QUIL_GC_GUEST_FN_EXEC_STATUS && cbParm == sizeof(GuestCtrlCbExecStatus))
    {
        auto const *p = static_cast<const GuestCtrlCbExecStatus *>(pvParm);
        std::snprintf(sz, sizeof(sz), "status %u %u %u %d", p->hdr.u32ContextID, p->u32PID, p->u32Status,
                      static_cast<int32_t>(p->u32Flags));
        line = sz;
    }
    else if (uFunction == QUIL_GC_GUEST_FN_EXEC_OUTPUT && cbParm == sizeof(GuestCtrlCbExecOutput))
    {
        auto const *p = static_cast<const GuestCtrlCbExecOutput *>(pvParm);
        std::snprintf(sz, sizeof(sz), "output %u %u %u %u ", p->hdr.u32ContextID, p->u32PID, p->u32HandleId,
                      p->u32Flags);
        line = sz;
        auto const *pb = static_cast<const uint8_t *>(p->pvData);
        for (uint32_t i = 0; pb && i < p->cbData; i++)
        {
            std::snprintf(sz, sizeof(sz), "%02x", pb[i]);
            line += sz;
        }
    }
    else if (uFunction == QUIL_GC_GUEST_FN_EXEC_IN_STATUS && cbParm == sizeof(GuestCtrlCbExecInStatus))
    {
        auto const *p = static_cast<const GuestCtrlCbExecInStatus *>(pvParm);
        std::snprintf(sz, sizeof(sz), "input %u %u %u %d %u", p->hdr.u32ContextID, p->u32PID, p->u32Status,
                      static_cast<int32_t>(p->u32Flags), p->cbProcessed);
        line = sz;
    }
    else if (uFunction == QUIL_GC_GUEST_FN_DISCONNECTED && cbParm == sizeof(GuestCtrlCbDisconnected))
    {
        auto const *p = static_cast<const GuestCtrlCbDisconnected *>(pvParm);
        line = "disconnected " + std::to_string(p->hdr.u32ContextID);
    }
    else
        return VERR_NOT_SUPPORTED;
    std::lock_guard<std::mutex> guard(g_recordsLock);
    g_records.push_back(std::move(line));
    return VINF_SUCCESS;
}

QUILHGCMSVCPARM gcU32(uint32_t u)
{
    QUILHGCMSVCPARM p{};
    p.type = QUIL_HGCM_SVC_PARM_32BIT;
    p.u.uint32 = u;
    return p;
}

QUILHGCMSVCPARM gcBuf(const std::string &str)
{
    QUILHGCMSVCPARM p{};
    p.type = QUIL_HGCM_SVC_PARM_PTR;
    p.u.pointer.size = static_cast<uint32_t>(str.size());
    p.u.pointer.addr = const_cast<char *>(str.data());
    return p;
}

/** A text with its terminator, as the service's strings travel. */
std::string gcString(const std::string &str)
{
    return std::string(str.c_str(), str.size() + 1);
}

bool gcNumber(const std::string &str, uint32_t *pu)
{
    if (str.empty())
        return false;
    char *pszEnd = nullptr;
    unsigned long long const u = std::strtoull(str.c_str(), &pszEnd, 0);
    *pu = static_cast<uint32_t>(u);
    return pszEnd && !*pszEnd && u <= UINT32_MAX;
}

} // namespace

void MachineGuestControlAttach(hgsvc::ServiceHost &host)
{
    host.RegisterExtension(kszService, gcRecordExtension, nullptr);
}

std::string MachineGuestControlVerb(hgsvc::ServiceHost &host, const std::vector<std::string> &args, int *piExit)
{
    *piExit = 2;
    std::string const &verb = args[0];
    size_t const cArgs = args.size() - 1;
    auto const arg = [&](size_t i) -> const std::string & { return args[i + 1]; };
    auto const done = [&](int rc) {
        *piExit = RT_SUCCESS(rc) ? 0 : 1;
        return RT_SUCCESS(rc) ? std::string() : "failed: " + std::to_string(rc) + "\n";
    };
    uint32_t au[3] = {};
    bool const fNumbers = cArgs >= 3 && gcNumber(arg(0), &au[0]) && gcNumber(arg(1), &au[1]) && gcNumber(arg(2), &au[2]);

    // The start: the last two arguments are the user and the password the host side read from
    // its standard input.
    if (verb == "gc-exec" && cArgs >= 6 && fNumbers)
    {
        size_t const cWords = cArgs - 2;
        std::string const cmd = gcString(arg(3));
        std::string const argsText = gcString(cWords > 4 ? arg(4) : std::string());
        std::string env;
        for (size_t i = 5; i < cWords; i++)
            env += gcString(arg(i));
        std::string const user = gcString(arg(cArgs - 2));
        std::string password = gcString(arg(cArgs - 1));
        // The count is what the string splits into, as the guest service checks it.
        int cSplit = 0;
        char **papszSplit = nullptr;
        if (cWords > 4 && RT_SUCCESS(RTGetOptArgvFromString(&papszSplit, &cSplit, arg(4).c_str(), nullptr)))
            RTGetOptArgvFree(papszSplit);
        QUILHGCMSVCPARM a[11] = {gcU32(au[0]), gcBuf(cmd), gcU32(au[1]), gcU32(static_cast<uint32_t>(cSplit)),
                                 gcBuf(argsText), gcU32(static_cast<uint32_t>(cWords > 5 ? cWords - 5 : 0)),
                                 gcU32(static_cast<uint32_t>(env.size())), gcBuf(env), gcBuf(user), gcBuf(password),
                                 gcU32(au[2])};
        int const rc = host.HostCall(kszService, QUIL_GC_HOST_FN_EXEC_CMD, 11, a);
        RTMemWipeThoroughly(password.data(), password.size(), 3);
        return done(rc);
    }
    if (verb == "gc-input" && cArgs == 4 && fNumbers)
    {
        std::string const &data = arg(3);
        QUILHGCMSVCPARM a[5] = {gcU32(au[0]), gcU32(au[1]), gcU32(au[2]), gcBuf(data),
                                gcU32(static_cast<uint32_t>(data.size()))};
        return done(host.HostCall(kszService, QUIL_GC_HOST_FN_EXEC_SET_INPUT, 5, a));
    }
    if (verb == "gc-output" && cArgs == 3 && fNumbers)
    {
        QUILHGCMSVCPARM a[4] = {gcU32(au[0]), gcU32(au[1]), gcU32(au[2]), gcU32(0)};
        return done(host.HostCall(kszService, QUIL_GC_HOST_FN_EXEC_GET_OUTPUT, 4, a));
    }
    if (verb == "gc-records" && !cArgs)
    {
        std::vector<std::string> records;
        {
            std::lock_guard<std::mutex> guard(g_recordsLock);
            records.swap(g_records);
        }
        std::string text;
        for (const std::string &line : records)
            text += line + "\n";
        *piExit = 0;
        return text;
    }
    return {};
}

} // namespace guestmachine
