// The guest programs' registry calls, run on the machine's one registry: each connection's
// open keys are its own numbers, never addresses of the machine's.
#include "machine-registry.h"
#include "machine-registry-kernel.h"

#include <winreg/winreg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace guestmachine {

namespace {

/** The machine's key for a number a program sent: a root, or one of the connection's keys. */
bool machineRegKey(MachineRegistryKeys &keys, uint64_t hKey, MachineRegistryKey *pKey)
{
    *pKey = MachineRegistryKey();
    // The key stays at its defaults: a null hUser selects machineCall, and the empty path is the
    // root there.
    if (hKey == reinterpret_cast<uintptr_t>(HKEY_LOCAL_MACHINE))
        return true;
    if (hKey == reinterpret_cast<uintptr_t>(HKEY_CURRENT_USER))
    {
        pKey->hUser = HKEY_CURRENT_USER;
        return true;
    }
    // Only this connection's map is searched, so a number that another connection was given is not
    // found unless this one was given it too. The caller holds keys.lock.
    auto it = keys.keys.find(hKey);
    if (it == keys.keys.end())
        return false;
    *pKey = it->second;
    return true;
}

/** One call on a current-user key. */
guestdev::machine::RegistryReply userCall(MachineRegistryKeys &keys, HKEY hKey,
                                          const guestdev::machine::RegistryRequest &req)
{
    namespace gm = guestdev::machine;
    gm::RegistryReply reply;
    switch (req.uOp)
    {
        case gm::kRegOpen:
        case gm::kRegCreate:
        {
            HKEY hNew = nullptr;
            // Opening asks for read access and creating for write access; the request itself
            // carries no access rights.
            long const lErr = req.uOp == gm::kRegOpen ? RegOpenKeyExA(hKey, req.name.c_str(), 0, KEY_READ, &hNew)
                                                      : RegCreateKeyExA(hKey, req.name.c_str(), KEY_WRITE, &hNew);
            reply.lErr = static_cast<uint32_t>(lErr);
            if (lErr == QUIL_REG_ERROR_SUCCESS)
            {
                // Numbers only count up from 0x10000 and are not reused after a close, so a stale
                // number cannot reach a key opened later.
                reply.hResult = keys.idNext++;
                keys.keys[reply.hResult] = MachineRegistryKey{hNew, {}};
            }
            break;
        }
        case gm::kRegClose:
            reply.lErr = static_cast<uint32_t>(RegCloseKey(hKey));
            // The map is keyed by the program's number, not by the handle just closed. The entry
            // goes whatever the close returned; for the root there is no entry to erase.
            keys.keys.erase(req.hKey);
            break;
        case gm::kRegQuery:
        {
            uint32_t uType = 0, cb = 0;
            // Without a buffer this asks for type and size only. A request with cbOrIndex 0 wants
            // no more than that and is answered from this call.
            long lErr = RegQueryValueExA(hKey, req.name.c_str(), nullptr, &uType, nullptr, &cb);
            if (lErr == QUIL_REG_ERROR_SUCCESS && req.cbOrIndex)
            {
                // The size still goes back in cb, so the program can retry with enough room: a
                // 12-byte value with room for 8 gives the more-data error, cb 12 and no bytes.
                if (cb > req.cbOrIndex)
                    lErr = QUIL_REG_ERROR_MORE_DATA;
                else
                {
                    reply.data.resize(cb);
                    lErr = RegQueryValueExA(hKey, req.name.c_str(), nullptr, &uType, reply.data.data(), &cb);
                }
            }
            reply.lErr = static_cast<uint32_t>(lErr);
            reply.uType = uType;
            reply.cb = cb;
            break;
        }
        case gm::kRegSet:
            reply.lErr = static_cast<uint32_t>(RegSetValueExA(hKey, req.name.c_str(), 0, req.uType, req.data.data(),
                                                              static_cast<uint32_t>(req.data.size())));
            break;
        case gm::kRegDeleteValue:
            reply.lErr = static_cast<uint32_t>(RegDeleteValueA(hKey, req.name.c_str()));
            break;
        case gm::kRegDeleteKey:
            reply.lErr = static_cast<uint32_t>(RegDeleteKeyA(hKey, req.name.c_str()));
            break;
        case gm::kRegEnumKey:
        {
            // For this call uType carries the size of the program's name buffer, capped at 4096,
            // so a request cannot demand a huge allocation. The vector has one byte more than the
            // call is told of; it stays zero, so strlen below ends inside the vector. With uType
            // 260, 261 bytes are made and 260 announced.
            std::vector<char> name(std::min<uint32_t>(req.uType, 4096) + 1);
            long const lErr = RegEnumKeyA(hKey, req.cbOrIndex, name.data(), static_cast<uint32_t>(name.size() - 1));
            reply.lErr = static_cast<uint32_t>(lErr);
            if (lErr == QUIL_REG_ERROR_SUCCESS)
                reply.data.assign(name.data(), name.data() + std::strlen(name.data()) + 1);
            break;
        }
        default:
            reply.lErr = QUIL_REG_ERROR_INVALID_PARAMETER;
            break;
    }
    return reply;
}

/** One call on a local-machine key, in the kernel's registry. */
guestdev::machine::RegistryReply machineCall(MachineRegistryKeys &keys, const std::string &path,
                                             const guestdev::machine::RegistryRequest &req)
{
    namespace gm = guestdev::machine;
    gm::RegistryReply reply;
    std::string sub;
    switch (req.uOp)
    {
        case gm::kRegOpen:
        case gm::kRegCreate:
        {
            machinekey::Join(path, req.name, &sub);
            // The joined path is what counts from here on: the kernel handle is closed again
            // before this returns.
            long const lErr = req.uOp == gm::kRegOpen ? machinekey::Open(sub) : machinekey::Create(sub);
            reply.lErr = static_cast<uint32_t>(lErr);
            if (lErr == QUIL_REG_ERROR_SUCCESS)
            {
                reply.hResult = keys.idNext++;
                // Only the path is kept. Each later call opens it anew, so a key deleted
                // meanwhile, also by another connection, fails at its next use and not at its
                // close.
                keys.keys[reply.hResult] = MachineRegistryKey{nullptr, sub};
            }
            break;
        }
        case gm::kRegClose:
            keys.keys.erase(req.hKey);   // a root stays; an unknown number was refused before
            reply.lErr = QUIL_REG_ERROR_SUCCESS;
            break;
        case gm::kRegQuery:
        {
            uint32_t uType = 0;
            std::vector<uint8_t> data;
            // The whole value is read first and then measured against the program's room, because
            // its size in 8-bit text is known only after the conversion.
            long lErr = machinekey::Query(path, req.name, &uType, &data);
            if (lErr == QUIL_REG_ERROR_SUCCESS)
            {
                // Type and size are filled in before the room is checked, so they also go back
                // with the more-data error and with a request that has cbOrIndex 0.
                reply.uType = uType;
                reply.cb = static_cast<uint32_t>(data.size());
                if (req.cbOrIndex && data.size() > req.cbOrIndex)
                    lErr = QUIL_REG_ERROR_MORE_DATA;
                else if (req.cbOrIndex)
                    reply.data = std::move(data);
            }
            reply.lErr = static_cast<uint32_t>(lErr);
            break;
        }
        case gm::kRegSet:
            reply.lErr = static_cast<uint32_t>(machinekey::Set(path, req.name, req.uType, req.data));
            break;
        case gm::kRegDeleteValue:
            reply.lErr = static_cast<uint32_t>(machinekey::DeleteValue(path, req.name));
            break;
        case gm::kRegDeleteKey:
            machinekey::Join(path, req.name, &sub);
            // The joined path equals the open key's own path when the name is empty or holds only
            // separators. That would delete the key itself instead of a subkey, so it is refused.
            reply.lErr = sub == path ? QUIL_REG_ERROR_INVALID_PARAMETER
                                     : static_cast<uint32_t>(machinekey::DeleteKey(sub));
            break;
        case gm::kRegEnumKey:
        {
            std::string name;
            long lErr = machinekey::EnumKey(path, req.cbOrIndex, &name);
            // The terminator counts too: a name of 8 characters needs room for 9. As in userCall,
            // uType is the room and is capped at 4096.
            if (lErr == QUIL_REG_ERROR_SUCCESS && name.size() + 1 > std::min<uint32_t>(req.uType, 4096))
                lErr = QUIL_REG_ERROR_MORE_DATA;
            reply.lErr = static_cast<uint32_t>(lErr);
            if (lErr == QUIL_REG_ERROR_SUCCESS)
                reply.data.assign(name.c_str(), name.c_str() + name.size() + 1);
            break;
        }
        default:
            reply.lErr = QUIL_REG_ERROR_INVALID_PARAMETER;
            break;
    }
    return reply;
}

} // namespace

guestdev::machine::RegistryReply MachineRegistryCall(MachineRegistryKeys &keys, const guestdev::machine::RegistryRequest &req)
{
    // Held for the whole call, so calls on one connection's keys run one after another, and the
    // helpers use the map and idNext without locking.
    std::lock_guard<std::mutex> guard(keys.lock);
    // A copy of the entry, not a reference: a close erases the entry from the map while the call
    // still uses the path.
    MachineRegistryKey key;
    // An unknown number is refused here for every operation, so the two call functions only see a
    // root or an open key.
    if (!machineRegKey(keys, req.hKey, &key))
    {
        guestdev::machine::RegistryReply reply;
        reply.lErr = QUIL_REG_ERROR_INVALID_HANDLE;
        return reply;
    }
    return key.hUser ? userCall(keys, key.hUser, req) : machineCall(keys, key.machinePath, req);
}

void MachineRegistryCloseAll(MachineRegistryKeys &keys)
{
    // Only current-user keys hold a handle to close; a local-machine key is just its path and goes
    // with the map. Since the map is emptied, a second call closes nothing twice.
    std::lock_guard<std::mutex> guard(keys.lock);
    for (auto const &[id, key] : keys.keys)
        if (key.hUser)
            RegCloseKey(key.hUser);
    keys.keys.clear();
}

int MachineGuestRegSet(const char *pszKey, const char *pszValue, const char *pszText)
{
    HKEY hKey = nullptr;
    long lErr = RegCreateKeyExA(HKEY_LOCAL_MACHINE, pszKey, KEY_WRITE, &hKey);
    if (lErr == QUIL_REG_ERROR_SUCCESS)
    {
        // The length includes the terminator, as the registry expects for text: "abc" is set with
        // 4 bytes.
        lErr = RegSetValueExA(hKey, pszValue, 0, REG_SZ, pszText, static_cast<uint32_t>(std::strlen(pszText) + 1));
        // The key is closed whether or not the value was set; lErr keeps the result of the set for
        // the check below.
        RegCloseKey(hKey);
    }
    if (lErr == QUIL_REG_ERROR_SUCCESS)
        return 0;
    std::fprintf(stderr, "QuilGuestMachine: cannot set %s\\%s: error %ld\n", pszKey, pszValue, lErr);
    return 1;
}

} // namespace guestmachine
