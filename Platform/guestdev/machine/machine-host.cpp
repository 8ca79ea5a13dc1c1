// The host side's verbs, each a thin call into the machine: guest properties, shared folders
// and guest control through the services' host calls, the integration device's answers, and
// what the guest sent (its log and its requests).
//
// Linux notes:
// - Credentials come from the host verb's standard input, never from its command line, and no
//   verb prints a password.
#include "machine-display.h"
#include "machine-guestcontrol.h"
#include "machine-security.h"
#include "machine-impl.h"

#include <QuilDev/R3Requests.h>
#include <QuilDev/Requests.h>

#include <hgsvc/guest-prop-svc.h>
#include <hgsvc/shared-folders-svc.h>
#include <hgsvc/svc-parm.h>

#include <rt/err.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace guestmachine {

namespace {

void hostParmString(QUILHGCMSVCPARM &parm, const std::string &str)
{
    parm.type = QUIL_HGCM_SVC_PARM_PTR;
    parm.u.pointer.size = static_cast<uint32_t>(str.size() + 1);
    parm.u.pointer.addr = const_cast<char *>(str.c_str());
}

/** A shared folder's name or path as the service takes it: sizes, then UTF-16. */
std::vector<uint8_t> hostSfString(const std::string &str)
{
    std::vector<uint8_t> ab(4 + (str.size() + 1) * 2, 0);
    uint16_t const cbLength = static_cast<uint16_t>(str.size() * 2), cbSize = static_cast<uint16_t>(cbLength + 2);
    std::memcpy(&ab[0], &cbSize, 2);
    std::memcpy(&ab[2], &cbLength, 2);
    for (size_t i = 0; i < str.size(); i++)
        ab[4 + 2 * i] = static_cast<uint8_t>(str[i]);   // names and paths of these tests are ASCII
    return ab;
}

bool hostNumber(const std::string &str, uint64_t *pu)
{
    if (str.empty())
        return false;
    char *pszEnd = nullptr;
    *pu = std::strtoull(str.c_str(), &pszEnd, 10);
    return pszEnd && !*pszEnd;
}

std::string hostHex(const uint8_t *pb, size_t cb)
{
    std::string str;
    char sz[3];
    for (size_t i = 0; i < cb; i++)
    {
        std::snprintf(sz, sizeof(sz), "%02x", pb[i]);
        str += sz;
    }
    return str;
}

} // namespace

std::string GuestMachine::HostVerb(const std::vector<std::string> &args, int *piExit)
{
    Impl &d = *m_pImpl;
    *piExit = 1;
    if (args.empty())
        return "no verb\n";
    std::string const &verb = args[0];
    size_t const cArgs = args.size() - 1;
    auto const arg = [&](size_t i) -> const std::string & { return args[i + 1]; };
    auto const done = [&](int rc, std::string text = {}) {
        *piExit = RT_SUCCESS(rc) ? 0 : 1;
        return RT_SUCCESS(rc) ? text : text + "failed: " + std::to_string(rc) + "\n";
    };
    uint64_t u = 0;
    if (verb.compare(0, 3, "gc-") == 0)
    {
        std::string text = MachineGuestControlVerb(*d.pHost, args, piExit);
        if (*piExit != 2)
            return text;
        *piExit = 1;
    }
    if (verb.compare(0, 8, "adapter-") == 0)
    {
        if (!d.pVideo)
            return "no video adapter\n";
        return d.pVideo->Verb(args, piExit);
    }
    if (verb == "input")
    {
        if (!d.pInput)
            return "no keyboard and mouse (no monitor runs the machine)\n";
        return d.pInput->Verb(args, piExit);
    }
    if (verb.compare(0, 7, "display") == 0)
    {
        std::string text = MachineDisplayVerb(args, piExit);
        if (*piExit != 2)
            return text;
        *piExit = 1;
    }

    if (verb == "prop-set" && (cArgs == 2 || cArgs == 3))
    {
        QUILHGCMSVCPARM a[3];
        hostParmString(a[0], arg(0));
        hostParmString(a[1], arg(1));
        std::string const flags = cArgs == 3 ? arg(2) : std::string();
        hostParmString(a[2], flags);
        return done(d.pHost->HostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_WRITE, 3, a));
    }
    if (verb == "prop-get" && cArgs == 1)
    {
        std::vector<char> buf(65536);
        QUILHGCMSVCPARM a[4];
        hostParmString(a[0], arg(0));
        a[1].type = QUIL_HGCM_SVC_PARM_PTR;
        a[1].u.pointer.size = static_cast<uint32_t>(buf.size());
        a[1].u.pointer.addr = buf.data();
        a[2].type = QUIL_HGCM_SVC_PARM_64BIT;
        a[2].u.uint64 = 0;
        a[3].type = QUIL_HGCM_SVC_PARM_32BIT;
        a[3].u.uint32 = 0;
        int rc = d.pHost->HostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_READ, 4, a);
        buf.back() = '\0';
        return done(rc, RT_SUCCESS(rc) ? std::string(buf.data()) + "\n" : std::string());
    }
    if (verb == "prop-delete" && cArgs == 1)
    {
        QUILHGCMSVCPARM a[1];
        hostParmString(a[0], arg(0));
        return done(d.pHost->HostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_DELETE, 1, a));
    }
    if (verb == "prop-enum" && cArgs <= 1)
    {
        std::vector<char> buf(65536);
        QUILHGCMSVCPARM a[3];
        std::string const patterns = cArgs ? arg(0) : std::string();
        hostParmString(a[0], patterns);
        a[1].type = QUIL_HGCM_SVC_PARM_PTR;
        a[1].u.pointer.size = static_cast<uint32_t>(buf.size());
        a[1].u.pointer.addr = buf.data();
        a[2].type = QUIL_HGCM_SVC_PARM_32BIT;
        a[2].u.uint32 = 0;
        int rc = d.pHost->HostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_ENUMERATE, 3, a);
        std::string text;
        // Records of name, value, timestamp and flags, each terminated; an empty name ends them.
        for (size_t off = 0; RT_SUCCESS(rc) && off < buf.size() && buf[off];)
        {
            std::string fields[4];
            for (std::string &field : fields)
            {
                field = std::string(buf.data() + off, strnlen(buf.data() + off, buf.size() - off));
                off += field.size() + 1;
                if (off >= buf.size())
                    break;
            }
            text += fields[0] + "=" + fields[1] + "\n";
        }
        return done(rc, text);
    }
    if ((verb == "sf-add" && (cArgs == 2 || cArgs == 3)) || (verb == "sf-remove" && cArgs == 1))
    {
        std::vector<uint8_t> abName = hostSfString(arg(0));
        if (verb == "sf-remove")
        {
            QUILHGCMSVCPARM a[1];
            a[0].type = QUIL_HGCM_SVC_PARM_PTR;
            a[0].u.pointer = {static_cast<uint32_t>(abName.size()), abName.data()};
            return done(d.pHost->HostCall("QuilSharedFolders", QUIL_SF_HOST_FN_REMOVE_MAPPING, 1, a));
        }
        std::vector<uint8_t> abPath = hostSfString(arg(1));
        QUILHGCMSVCPARM a[4];
        a[0].type = a[1].type = QUIL_HGCM_SVC_PARM_PTR;
        a[0].u.pointer = {static_cast<uint32_t>(abPath.size()), abPath.data()};
        a[1].u.pointer = {static_cast<uint32_t>(abName.size()), abName.data()};
        a[2].type = a[3].type = QUIL_HGCM_SVC_PARM_32BIT;
        a[2].u.uint32 = 1;
        a[3].u.uint32 = cArgs == 3 && arg(2) == "--automount";
        return done(d.pHost->HostCall("QuilSharedFolders", QUIL_SF_HOST_FN_ADD_MAPPING, 4, a));
    }
    if (verb == "credentials" && cArgs == 3)
    {
        d.pDev->SetCredentials(arg(0), arg(1), arg(2));
        return done(VINF_SUCCESS);
    }
    if (verb == "host-time" && cArgs == 1 && hostNumber(arg(0), &u))
    {
        d.pDev->SetHostTime(u);
        return done(VINF_SUCCESS);
    }
    if (verb == "session-id" && cArgs == 1 && hostNumber(arg(0), &u))
    {
        d.pDev->SetSessionId(u);
        return done(VINF_SUCCESS);
    }
    if (verb == "stat-interval" && cArgs == 1 && hostNumber(arg(0), &u))
    {
        d.pDev->SetStatisticsInterval(static_cast<uint32_t>(u));
        d.pDev->RaiseEvents(VMMDEV_EVENT_STATISTICS_INTERVAL);
        return done(VINF_SUCCESS);
    }
    if (verb == "page-fusion" && cArgs == 1 && (arg(0) == "on" || arg(0) == "off"))
    {
        d.pDev->SetPageFusion(arg(0) == "on");
        return done(VINF_SUCCESS);
    }
    if (verb == "balloon" && cArgs == 2 && hostNumber(arg(0), &u))
    {
        uint64_t cGuest = 0;
        if (!hostNumber(arg(1), &cGuest))
            return "usage: balloon <wanted chunks> <guest chunks>\n";
        d.pDev->SetBalloon(static_cast<uint32_t>(u), static_cast<uint32_t>(cGuest));
        return done(VINF_SUCCESS);
    }
    if (verb == "video-modes")
    {
        // No arguments: every mode; else the supported ones, "[<display>:]<width>x<height>x<bits>".
        if (!cArgs)
        {
            d.pDev->SupportAllModes();
            return done(VINF_SUCCESS);
        }
        std::vector<guestdev::IntegrationDevice::VideoMode> modes;
        for (size_t i = 0; i < cArgs; i++)
        {
            guestdev::IntegrationDevice::VideoMode m;
            unsigned uDisplay = 0, cx = 0, cy = 0, cBits = 0;
            char chEnd = 0;
            if (sscanf(arg(i).c_str(), "%u:%ux%ux%u%c", &uDisplay, &cx, &cy, &cBits, &chEnd) == 4)
                m.iDisplay = uDisplay;
            else if (sscanf(arg(i).c_str(), "%ux%ux%u%c", &cx, &cy, &cBits, &chEnd) != 3)
                return "usage: video-modes [[<display>:]<width>x<height>x<bits> ...]\n";
            m.cx = cx;
            m.cy = cy;
            m.cBits = cBits;
            modes.push_back(m);
        }
        d.pDev->SetSupportedModes(modes);
        return done(VINF_SUCCESS);
    }
    if (verb == "height-reduction" && cArgs == 1 && hostNumber(arg(0), &u))
    {
        d.pDev->SetHeightReduction(static_cast<uint32_t>(u));
        return done(VINF_SUCCESS);
    }
    if (verb == "display-change" && cArgs == 4)
    {
        uint64_t au[4];
        for (size_t i = 0; i < 4; i++)
            if (!hostNumber(arg(i), &au[i]))
                return "usage: display-change <width> <height> <bits> <display>\n";
        d.pDev->SetDisplayChangeRequest(uint32_t(au[0]), uint32_t(au[1]), uint32_t(au[2]), uint32_t(au[3]));
        d.pDev->RaiseEvents(VMMDEV_EVENT_DISPLAY_CHANGE);
        return done(VINF_SUCCESS);
    }
    if (verb == "seamless" && cArgs == 1 && hostNumber(arg(0), &u) && u <= 2)
    {
        // Off, visible-region mode or host-window mode.
        d.pDev->SetSeamlessMode(static_cast<uint32_t>(u));
        d.pDev->RaiseEvents(VMMDEV_EVENT_SEAMLESS_CHANGE);
        return done(VINF_SUCCESS);
    }
    if (verb == "remote-session" && (cArgs == 1 || cArgs == 2) && (arg(0) == "on" || arg(0) == "off"))
    {
        // A remote display session starts (with its experience level, 0 to 4; 4 when not
        // given) or ends.
        uint64_t uLevel = 4;
        if (cArgs == 2 && (!hostNumber(arg(1), &uLevel) || uLevel > 4))
            return "usage: remote-session on|off [<level 0-4>]\n";
        d.pDev->SetRemoteSession(arg(0) == "on", static_cast<uint32_t>(uLevel));
        return done(VINF_SUCCESS);
    }
    if (verb == "events" && cArgs == 1 && hostNumber(arg(0), &u))
    {
        d.pDev->RaiseEvents(static_cast<uint32_t>(u));
        return done(VINF_SUCCESS);
    }
    if (verb == "log" && !cArgs)
    {
        // The device keeps the newest part of the log; what it dropped before is counted.
        uint64_t cbDropped = 0;
        std::vector<std::string> const writes = d.pDev->TakeLogWrites(&cbDropped);
        std::string text;
        if (cbDropped)
            text = "(" + std::to_string(cbDropped) + " older bytes of the log were dropped)\n";
        for (const std::string &write : writes)
            text += write;
        return done(VINF_SUCCESS, text);
    }
    if (verb == "requests" && !cArgs)
    {
        // One line per request a guest program or the driver sent: its type and its body.
        std::string text;
        for (const guestdev::Submission &sub : d.pDev->TakeRequests())
        {
            if (sub.abRequest.size() < sizeof(VMMDevReqHeader))
                continue;
            uint32_t const uType = sub.As<VMMDevReqHeader>().requestType;
            if (uType == VMMREQ_CREDENTIALS_QUERY)
                continue;   // never shown: its answer went to the guest, its text stays there
            text += std::to_string(uType) + " "
                  + hostHex(sub.abRequest.data() + sizeof(VMMDevReqHeader), sub.abRequest.size() - sizeof(VMMDevReqHeader))
                  + "\n";
        }
        return done(VINF_SUCCESS, text);
    }
    if (verb == "device-acl" && cArgs == 1)
    {
        // A device's access list as its driver or a program set it: "<sid> <mask>" a line.
        bool fFound = false;
        std::string const text = MachineSecurityText(arg(0), &fFound);
        return done(fFound ? VINF_SUCCESS : VERR_FILE_NOT_FOUND, text);
    }
    if (verb == "clients" && !cArgs)
        return done(VINF_SUCCESS, std::to_string(d.pConnector->ClientCount()) + "\n");
    if (verb == "threads" && !cArgs)
    {
        // The requests' pool: its threads, those of them that wait for work (this verb's own
        // request holds one) and the threads it started.
        return done(VINF_SUCCESS, std::to_string(d.requestThreads.Threads()) + " "
                                      + std::to_string(d.requestThreads.Idle()) + " "
                                      + std::to_string(d.requestThreads.Started()) + "\n");
    }
    if (verb == "stop" && !cArgs)
    {
        d.fStop = true;
        shutdown(d.fdListen, SHUT_RDWR);
        return done(VINF_SUCCESS);
    }
    return "unknown verb or arguments: " + verb + "\n";
}

} // namespace guestmachine
