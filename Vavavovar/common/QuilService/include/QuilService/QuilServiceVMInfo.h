// What the guest-information sub-service asks of the system: the users logged in (the login
// records, or the file QUIL_GUEST_FAKE_UTMP names in their place), the component versions and
// the IPv4 interfaces (or the list QUIL_GUEST_FAKE_IFADDRS names); and its cycle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** One IPv4 interface: dotted addresses ("0.0.0.0" for none), the MAC as 12 hex digits or empty. */
struct QuilServiceNetIf
{
    std::string name;
    bool fUp = false;
    bool fLoopback = false;
    std::string address;
    std::string netmask;
    std::string broadcast;
    std::string mac;
};

/** The logged-in users as "a,b" (null when none) and their count; a runtime status. */
int QuilServiceVMInfoGetUserList(char **ppszUserList, uint32_t *pcUsers);
/** Writes each component file's version (or "-") below "/Quillstone/GuestAdd/Components/". */
int QuilServiceVMInfoWriteComponents(uint32_t idClient);
/** The IPv4 interfaces, loopback ones too; a runtime status, and the system's error number. */
int QuilServiceVMInfoGetInterfaces(std::vector<QuilServiceNetIf> *pIfs, int *piError);
/** One cycle of the changing properties (users, then interfaces) through the sub-service's
 *  cache, as its worker runs it after init. */
int QuilServiceVMInfoCycle();
