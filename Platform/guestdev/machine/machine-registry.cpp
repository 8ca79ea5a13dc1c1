// The guest programs' registry calls, run on the machine's one registry: each connection's
// open keys are its own numbers, never addresses of the machine's.
#include "machine-registry.h"

#include <winreg/winreg.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace guestmachine {

namespace {

/** The machine's key for a number a program sent: a root, or one of the connection's keys. */
HKEY machineRegKey(MachineRegistryKeys &keys, uint64_t hKey)
{
    if (hKey == reinterpret_cast<uintptr_t>(HKEY_LOCAL_MACHINE))
        return HKEY_LOCAL_MACHINE;
    if (hKey == reinterpret_cast<uintptr_t>(HKEY_CURRENT_USER))
        return HKEY_CURRENT_USER;
    auto it = keys.keys.find(hKey);
    return it == keys.keys.end() ? nullptr : it->second;
}

} // namespace

guestdev::machine::RegistryReply MachineRegistryCall(MachineRegistryKeys &keys, const guestdev::machine::RegistryRequest &req)
{
    namespace gm = guestdev::machine;
    gm::RegistryReply reply;
    std::lock_guard<std::mutex> guard(keys.lock);
    HKEY const hKey = machineRegKey(keys, req.hKey);
    if (!hKey)
    {
        reply.lErr = QUIL_REG_ERROR_INVALID_HANDLE;
        return reply;
    }
    switch (req.uOp)
    {
        case gm::kRegOpen:
        case gm::kRegCreate:
        {
            HKEY hNew = nullptr;
            long const lErr = req.uOp == gm::kRegOpen ? RegOpenKeyExA(hKey, req.name.c_str(), 0, KEY_READ, &hNew)
                                                      : RegCreateKeyExA(hKey, req.name.c_str(), KEY_WRITE, &hNew);
            reply.lErr = static_cast<uint32_t>(lErr);
            if (lErr == QUIL_REG_ERROR_SUCCESS)
            {
                reply.hResult = keys.idNext++;
                keys.keys[reply.hResult] = hNew;
            }
            break;
        }
        case gm::kRegClose:
            reply.lErr = static_cast<uint32_t>(RegCloseKey(hKey));
            keys.keys.erase(req.hKey);
            break;
        case gm::kRegQuery:
        {
            uint32_t uType = 0, cb = 0;
            long lErr = RegQueryValueExA(hKey, req.name.c_str(), nullptr, &uType, nullptr, &cb);
            if (lErr == QUIL_REG_ERROR_SUCCESS && req.cbOrIndex)
            {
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

void MachineRegistryCloseAll(MachineRegistryKeys &keys)
{
    std::lock_guard<std::mutex> guard(keys.lock);
    for (auto const &[id, hKey] : keys.keys)
        RegCloseKey(hKey);
    keys.keys.clear();
}

} // namespace guestmachine
