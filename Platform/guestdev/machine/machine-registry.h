// The guest programs' registry calls on the machine's one registry: the local-machine root is
// the kernel's registry, which the machine's drivers use too; the current user's is the registry
// stand-in's. Its source stays out of the unity batch: the registry stand-in's names and the
// simulated kernel's are the platform's both.
#pragma once

#include <guestdev/machine-protocol.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

struct QuilRegKey;

namespace guestmachine {

/** An open key: the current user's in the registry stand-in, or a local-machine key by its path
 *  in the kernel's registry. */
struct MachineRegistryKey
{
    QuilRegKey *hUser = nullptr;
    std::string machinePath;
};

/** A connection's open registry keys, by the numbers its program knows them by. */
struct MachineRegistryKeys
{
    std::mutex lock;
    std::map<uint64_t, MachineRegistryKey> keys;
    uint64_t idNext = 0x10000;
};

/** One registry call of a program; its answer. */
guestdev::machine::RegistryReply MachineRegistryCall(MachineRegistryKeys &keys,
                                                     const guestdev::machine::RegistryRequest &req);
/** Closes what a connection left open. */
void MachineRegistryCloseAll(MachineRegistryKeys &keys);

/** As a guest program of the machine that QUIL_GUEST_MACHINE names: sets a text value below
 *  the local-machine root; the exit code (1 with a message on failure). */
int MachineGuestRegSet(const char *pszKey, const char *pszValue, const char *pszText);

} // namespace guestmachine
