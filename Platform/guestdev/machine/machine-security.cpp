// Device access lists by name: "\\.\Name" as a program opens it is the kernel's "\??\Name".
#include "machine-security.h"

#include <nt/sim.h>

#include <cstdio>

namespace guestmachine {

namespace {

std::u16string kernelName(const std::string &name)
{
    std::string const rest = name.compare(0, 4, "\\\\.\\") == 0 ? name.substr(4) : name;
    std::u16string wide = name.compare(0, 4, "\\\\.\\") == 0 ? u"\\??\\" : u"";
    for (char ch : rest)
        wide.push_back(static_cast<unsigned char>(ch));   // device names are ASCII
    return wide;
}

} // namespace

guestdev::machine::SecurityReply MachineSecurityCall(const guestdev::machine::SecurityRequest &req)
{
    guestdev::machine::SecurityReply reply;
    std::u16string const name = kernelName(req.name);
    if (req.fSet)
    {
        ntsim::DeviceDacl dacl;
        // A set always installs a list. With fNull it is a null list, which lets everyone in;
        // without it, an empty list lets nobody in.
        dacl.fPresent = true;
        dacl.fNull = req.fNull != 0;
        for (const guestdev::machine::SecurityAce &ace : req.aces)
            dacl.aces.push_back({ace.sid, ace.fMask});
        if (!ntsim::SetDeviceSecurity(name.c_str(), dacl))
            reply.uError = 2;
        return reply;
    }
    ntsim::DeviceDacl const dacl = ntsim::DeviceSecurity(name.c_str());
    if (!dacl.fExists)
    {
        reply.uError = 2;
        return reply;
    }
    // No list set, a list marked absent and a null list all read as null, since none of them
    // restricts access. A list that is set but empty stays distinct.
    reply.fNull = !dacl.fSet || !dacl.fPresent || dacl.fNull;
    for (const ntsim::DeviceAce &ace : dacl.aces)
        reply.aces.push_back({ace.sid, ace.mask});
    return reply;
}

std::string MachineSecurityText(const std::string &name, bool *pfFound)
{
    ntsim::DeviceDacl const dacl = ntsim::DeviceSecurity(kernelName(name).c_str());
    *pfFound = dacl.fExists;
    // Empty text alone does not mean a missing device, as a list without entries gives it too;
    // only *pfFound tells them apart.
    if (!dacl.fExists)
        return {};
    if (!dacl.fSet)
        return "none\n";
    std::string text;
    for (const ntsim::DeviceAce &ace : dacl.aces)
    {
        char sz[32];
        std::snprintf(sz, sizeof(sz), " %#x\n", ace.mask);
        text += ace.sid + sz;
    }
    return text;
}

} // namespace guestmachine
