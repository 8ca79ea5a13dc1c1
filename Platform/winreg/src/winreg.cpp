// The guest's registry: one tree per process, key names compared ignoring letter case, paths
// split at '\'.
//
// Linux notes:
// - The registry is a store of this process, not the guest kernel's: what one program writes,
//   another program in the same test reads; nothing is kept on disk.
// - "Wow6432Node" is an ordinary key name: there is no 32-bit view.
// - A program of a guest machine in another process (the environment names its socket) uses
//   the machine's one registry instead, so what one program writes another reads.
#include <winreg/winreg.h>

#include <guestdev/guest-port.h>
#include <guestdev/machine-protocol.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Keeps a registry tree in memory and answers the public calls from it or from a guest machine.
// Each public function asks PortMachineActive first: when true, the call is packed into a request
// and sent through regMachine, otherwise the matching regLocal function works on the one RegStore.
// Local calls take the store's lock, turn the handle into a key object with regResolve and hold
// the lock until they finish with it. Handles are made by opening or creating a key and stay in
// the table until closed, even if their key is deleted meanwhile.
struct QuilRegKey
{
    struct Value
    {
        uint32_t uType = 0;
        std::vector<uint8_t> ab;
    };
    // Orders names by their lower-cased characters, so "Run" and "RUN" find the same map entry;
    // the spelling that first created the entry is the one kept and enumerated.
    struct Less
    {
        bool operator()(const std::string &a, const std::string &b) const
        {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                // tolower is undefined for negative values other than EOF, and a plain char above
                // 0x7F may be negative, hence the casts.
                return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
            });
        }
    };
    // The parent owns its subkeys. Holding them by pointer lets regLocalDeleteKeyA move a key out
    // of the map without changing the address that handles refer to.
    std::map<std::string, std::unique_ptr<QuilRegKey>, Less> subkeys;
    std::map<std::string, Value, Less> values;
    /** Deleted while handles were open: those handles fail from then on. */
    bool fDeleted = false;
};

namespace {

struct RegStore
{
    // Guards both trees, the handle table and the graveyard. It must be held from regResolve to
    // the last use of the key it returned.
    std::recursive_mutex lock;
    QuilRegKey hklm;
    QuilRegKey hkcu;
    /** Handles given out: the key objects they name. */
    std::map<HKEY, QuilRegKey *> handles;
    // Deleted keys live on here, because the handle table holds plain pointers to them and
    // regResolve still reads their fDeleted.
    std::vector<std::unique_ptr<QuilRegKey>> graveyard;
};

RegStore &regStore()
{
    static RegStore s;
    return s;
}

// Gives the key a handle names, or null for an unknown, closed or deleted one. The caller must
// hold the store's lock. The two roots are fixed numbers with no table entry, so they are compared
// first.
QuilRegKey *regResolve(HKEY hKey)
{
    RegStore &s = regStore();
    if (hKey == HKEY_LOCAL_MACHINE)
        return &s.hklm;
    if (hKey == HKEY_CURRENT_USER)
        return &s.hkcu;
    auto it = s.handles.find(hKey);
    return it == s.handles.end() || it->second->fDeleted ? nullptr : it->second;
}

// Splits a path into key names and drops empty parts, so "\SYSTEM\\Select\" yields "SYSTEM" and
// "Select". A null or empty path yields no parts, which regWalk takes as the key itself and
// regLocalDeleteKeyA rejects.
std::vector<std::string> regSplit(const char *pszPath)
{
    std::vector<std::string> parts;
    std::string cur;
    for (const char *pch = pszPath ? pszPath : ""; *pch; pch++)
    {
        if (*pch == '\\')
        {
            if (!cur.empty())
                parts.push_back(std::move(cur));
            // A moved-from string has an unspecified value, so it is cleared before the next part
            // is collected.
            cur.clear();
        }
        else
            cur += *pch;
    }
    if (!cur.empty())
        parts.push_back(std::move(cur));
    return parts;
}

// Enters a new handle for the key; the caller holds the lock. The byte stays allocated until
// regLocalCloseKey, which keeps the address unique among open handles. The handle must never be
// dereferenced as a QuilRegKey; only the table leads to the key.
HKEY regNewHandle(QuilRegKey *pKey)
{
    // A handle is the address of a fresh byte, so that two opens of one key differ.
    auto *pb = new uint8_t;
    HKEY h = reinterpret_cast<HKEY>(pb);
    regStore().handles[h] = pKey;
    return h;
}

// Shared by open and create: follows the path from hKey one name at a time, adding missing keys
// only when fCreate is set. On failure *phResult is left untouched.
long regWalk(HKEY hKey, const char *pszSubKey, bool fCreate, HKEY *phResult)
{
    if (!phResult)
        return QUIL_REG_ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> guard(regStore().lock);
    QuilRegKey *pKey = regResolve(hKey);
    if (!pKey)
        return QUIL_REG_ERROR_INVALID_HANDLE;
    for (const std::string &part : regSplit(pszSubKey))
    {
        auto it = pKey->subkeys.find(part);
        if (it == pKey->subkeys.end())
        {
            if (!fCreate)
                return QUIL_REG_ERROR_FILE_NOT_FOUND;
            it = pKey->subkeys.emplace(part, std::make_unique<QuilRegKey>()).first;
        }
        pKey = it->second.get();
    }
    *phResult = regNewHandle(pKey);
    return QUIL_REG_ERROR_SUCCESS;
}

long regLocalOpenKeyExA(HKEY hKey, const char *pszSubKey, uint32_t, uint32_t, HKEY *phResult)
{
    return regWalk(hKey, pszSubKey, false, phResult);
}

long regLocalCreateKeyExA(HKEY hKey, const char *pszSubKey, uint32_t, HKEY *phResult)
{
    return regWalk(hKey, pszSubKey, true, phResult);
}

// Only handles in the table can be closed, so the root constants give ERROR_INVALID_HANDLE and
// never reach the delete. The key itself is unaffected.
long regLocalCloseKey(HKEY hKey)
{
    RegStore &s = regStore();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    auto it = s.handles.find(hKey);
    if (it == s.handles.end())
        return QUIL_REG_ERROR_INVALID_HANDLE;
    s.handles.erase(it);
    delete reinterpret_cast<uint8_t *>(hKey);
    return QUIL_REG_ERROR_SUCCESS;
}

// A null pvData asks only for type and size and succeeds. With a 2-byte buffer for a 4-byte value,
// nothing is copied, *pcbData becomes 4 and the result is ERROR_MORE_DATA; the type is written in
// that case too.
long regLocalQueryValueExA(HKEY hKey, const char *pszValue, uint32_t *, uint32_t *puType, void *pvData, uint32_t *pcbData)
{
    std::lock_guard<std::recursive_mutex> guard(regStore().lock);
    QuilRegKey *pKey = regResolve(hKey);
    if (!pKey)
        return QUIL_REG_ERROR_INVALID_HANDLE;
    // A null name means the same as "", the key's unnamed value.
    auto it = pKey->values.find(pszValue ? pszValue : "");
    if (it == pKey->values.end())
        return QUIL_REG_ERROR_FILE_NOT_FOUND;
    if (puType)
        *puType = it->second.uType;
    uint32_t const cb = static_cast<uint32_t>(it->second.ab.size());
    long rc = QUIL_REG_ERROR_SUCCESS;
    if (pvData)
    {
        if (!pcbData)
            return QUIL_REG_ERROR_INVALID_PARAMETER;
        if (*pcbData < cb)
            rc = QUIL_REG_ERROR_MORE_DATA;
        else
            std::memcpy(pvData, it->second.ab.data(), cb);
    }
    // *pcbData carries the buffer size in and the value size out, so it may be overwritten only
    // after the comparison above.
    if (pcbData)
        *pcbData = cb;
    return rc;
}

long regLocalSetValueExA(HKEY hKey, const char *pszValue, uint32_t, uint32_t uType, const void *pvData, uint32_t cbData)
{
    std::lock_guard<std::recursive_mutex> guard(regStore().lock);
    QuilRegKey *pKey = regResolve(hKey);
    if (!pKey)
        return QUIL_REG_ERROR_INVALID_HANDLE;
    // Checked before the map is touched, so a rejected call neither creates an empty value nor
    // changes an existing one.
    if (cbData && !pvData)
        return QUIL_REG_ERROR_INVALID_PARAMETER;
    QuilRegKey::Value &val = pKey->values[pszValue ? pszValue : ""];
    val.uType = uType;
    auto const *pb = static_cast<const uint8_t *>(pvData);
    // Replaces the old bytes entirely: writing 2 bytes over a 10-byte value leaves a size of 2.
    val.ab.assign(pb, pb + cbData);
    return QUIL_REG_ERROR_SUCCESS;
}

long regLocalDeleteValueA(HKEY hKey, const char *pszValue)
{
    std::lock_guard<std::recursive_mutex> guard(regStore().lock);
    QuilRegKey *pKey = regResolve(hKey);
    if (!pKey)
        return QUIL_REG_ERROR_INVALID_HANDLE;
    return pKey->values.erase(pszValue ? pszValue : "") ? QUIL_REG_ERROR_SUCCESS : QUIL_REG_ERROR_FILE_NOT_FOUND;
}

long regLocalDeleteKeyA(HKEY hKey, const char *pszSubKey)
{
    RegStore &s = regStore();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    QuilRegKey *pParent = regResolve(hKey);
    if (!pParent)
        return QUIL_REG_ERROR_INVALID_HANDLE;
    // An empty path would name the handle's own key, whose parent is not known here, so it is
    // refused. This also keeps the roots from being deleted.
    std::vector<std::string> parts = regSplit(pszSubKey);
    if (parts.empty())
        return QUIL_REG_ERROR_INVALID_PARAMETER;
    // Walks to the parent of the last name: for "A\B\C" it steps through A and B, and C is looked
    // up below.
    for (size_t i = 0; i + 1 < parts.size(); i++)
    {
        auto it = pParent->subkeys.find(parts[i]);
        if (it == pParent->subkeys.end())
            return QUIL_REG_ERROR_FILE_NOT_FOUND;
        pParent = it->second.get();
    }
    auto it = pParent->subkeys.find(parts.back());
    if (it == pParent->subkeys.end())
        return QUIL_REG_ERROR_FILE_NOT_FOUND;
    if (!it->second->subkeys.empty())
        return 5;   // access denied: the platform deletes no key with subkeys this way
    // Open handles keep the object; they fail from now on.
    it->second->fDeleted = true;
    // Ownership must move out before the erase, which would otherwise destroy the object while
    // handles still point to it. A key created later under this name is a new object, so old
    // handles keep failing.
    s.graveyard.push_back(std::move(it->second));
    pParent->subkeys.erase(it);
    return QUIL_REG_ERROR_SUCCESS;
}

// The index is a position in the name order at the time of the call, not a stable id. With subkeys
// A, B and C, deleting A moves B to index 0, so a loop that deletes while counting up would skip
// keys.
long regLocalEnumKeyA(HKEY hKey, uint32_t iIndex, char *pszName, uint32_t cchName)
{
    std::lock_guard<std::recursive_mutex> guard(regStore().lock);
    QuilRegKey *pKey = regResolve(hKey);
    if (!pKey)
        return QUIL_REG_ERROR_INVALID_HANDLE;
    if (iIndex >= pKey->subkeys.size())
        return QUIL_REG_ERROR_NO_MORE_ITEMS;
    auto it = std::next(pKey->subkeys.begin(), iIndex);
    // The terminator counts: "Run" needs cchName of at least 4.
    if (it->first.size() + 1 > cchName)
        return QUIL_REG_ERROR_MORE_DATA;
    std::memcpy(pszName, it->first.c_str(), it->first.size() + 1);
    return QUIL_REG_ERROR_SUCCESS;
}

/** One call sent to the guest machine's registry; the platform error, or ERROR_INVALID_HANDLE
 *  when the machine did not answer. */
long regMachine(guestdev::machine::RegistryRequest const &req, guestdev::machine::RegistryReply *pReply)
{
    // Unpacking runs only if the exchange succeeded. The reply is filled even when the machine
    // reports an error, which RegQueryValueExA needs to read the size that comes with
    // ERROR_MORE_DATA.
    std::vector<uint8_t> reply;
    if (!guestdev::PortMachineTransact(guestdev::machine::kOpRegistry, guestdev::machine::PackRegistryRequest(req), &reply)
        || !guestdev::machine::UnpackRegistryReply(reply, pReply))
        return QUIL_REG_ERROR_INVALID_HANDLE;
    return static_cast<long>(pReply->lErr);
}

// Fills the fields common to all operations; callers add data, type, size or index themselves. The
// handle travels as a plain number, roots included.
guestdev::machine::RegistryRequest regMachineRequest(uint32_t uOp, HKEY hKey, const char *pszName)
{
    guestdev::machine::RegistryRequest req;
    req.uOp = uOp;
    req.hKey = reinterpret_cast<uintptr_t>(hKey);
    req.name = pszName ? pszName : "";
    return req;
}

long regMachineWalk(uint32_t uOp, HKEY hKey, const char *pszSubKey, HKEY *phResult)
{
    if (!phResult)
        return QUIL_REG_ERROR_INVALID_PARAMETER;
    guestdev::machine::RegistryReply reply;
    long lErr = regMachine(regMachineRequest(uOp, hKey, pszSubKey), &reply);
    // The result is the machine's number for the key, not an address in this process and not in
    // the local handle table, so it is useful only for further calls to the machine.
    if (lErr == QUIL_REG_ERROR_SUCCESS)
        *phResult = reinterpret_cast<HKEY>(static_cast<uintptr_t>(reply.hResult));
    return lErr;
}

} // namespace

long RegOpenKeyExA(HKEY hKey, const char *pszSubKey, uint32_t fOptions, uint32_t fAccess, HKEY *phResult)
{
    if (guestdev::PortMachineActive())
        return regMachineWalk(guestdev::machine::kRegOpen, hKey, pszSubKey, phResult);
    return regLocalOpenKeyExA(hKey, pszSubKey, fOptions, fAccess, phResult);
}

long RegCreateKeyExA(HKEY hKey, const char *pszSubKey, uint32_t fAccess, HKEY *phResult)
{
    if (guestdev::PortMachineActive())
        return regMachineWalk(guestdev::machine::kRegCreate, hKey, pszSubKey, phResult);
    return regLocalCreateKeyExA(hKey, pszSubKey, fAccess, phResult);
}

long RegCloseKey(HKEY hKey)
{
    if (!guestdev::PortMachineActive())
        return regLocalCloseKey(hKey);
    guestdev::machine::RegistryReply reply;
    return regMachine(regMachineRequest(guestdev::machine::kRegClose, hKey, nullptr), &reply);
}

long RegQueryValueExA(HKEY hKey, const char *pszValue, uint32_t *puReserved, uint32_t *puType, void *pvData,
                      uint32_t *pcbData)
{
    if (!guestdev::PortMachineActive())
        return regLocalQueryValueExA(hKey, pszValue, puReserved, puType, pvData, pcbData);
    if (pvData && !pcbData)
        return QUIL_REG_ERROR_INVALID_PARAMETER;
    auto req = regMachineRequest(guestdev::machine::kRegQuery, hKey, pszValue);
    // Tells the machine how much room the caller has; 0 when no buffer was given.
    req.cbOrIndex = pvData ? *pcbData : 0;
    guestdev::machine::RegistryReply reply;
    long lErr = regMachine(req, &reply);
    // Success and ERROR_MORE_DATA both carry a type and size; any other error leaves the caller's
    // outputs untouched.
    if (lErr != QUIL_REG_ERROR_SUCCESS && lErr != QUIL_REG_ERROR_MORE_DATA)
        return lErr;
    if (puType)
        *puType = reply.uType;
    // Never more than the caller's buffer holds, whatever the machine sent.
    if (pvData && lErr == QUIL_REG_ERROR_SUCCESS)
        std::memcpy(pvData, reply.data.data(), std::min<size_t>(reply.data.size(), *pcbData));
    if (pcbData)
        *pcbData = reply.cb;
    return lErr;
}

long RegSetValueExA(HKEY hKey, const char *pszValue, uint32_t uReserved, uint32_t uType, const void *pvData,
                    uint32_t cbData)
{
    if (!guestdev::PortMachineActive())
        return regLocalSetValueExA(hKey, pszValue, uReserved, uType, pvData, cbData);
    // Same rule as the local path, needed here because the copy below would read cbData bytes from
    // a null pointer.
    if (cbData && !pvData)
        return QUIL_REG_ERROR_INVALID_PARAMETER;
    auto req = regMachineRequest(guestdev::machine::kRegSet, hKey, pszValue);
    req.uType = uType;
    auto const *pb = static_cast<const uint8_t *>(pvData);
    req.data.assign(pb, pb + cbData);
    guestdev::machine::RegistryReply reply;
    return regMachine(req, &reply);
}

long RegDeleteValueA(HKEY hKey, const char *pszValue)
{
    if (!guestdev::PortMachineActive())
        return regLocalDeleteValueA(hKey, pszValue);
    guestdev::machine::RegistryReply reply;
    return regMachine(regMachineRequest(guestdev::machine::kRegDeleteValue, hKey, pszValue), &reply);
}

long RegDeleteKeyA(HKEY hKey, const char *pszSubKey)
{
    if (!guestdev::PortMachineActive())
        return regLocalDeleteKeyA(hKey, pszSubKey);
    guestdev::machine::RegistryReply reply;
    return regMachine(regMachineRequest(guestdev::machine::kRegDeleteKey, hKey, pszSubKey), &reply);
}

long RegEnumKeyA(HKEY hKey, uint32_t iIndex, char *pszName, uint32_t cchName)
{
    if (!guestdev::PortMachineActive())
        return regLocalEnumKeyA(hKey, iIndex, pszName, cchName);
    auto req = regMachineRequest(guestdev::machine::kRegEnumKey, hKey, nullptr);
    req.cbOrIndex = iIndex;
    // For this operation the request's type field carries the size of the name buffer, since
    // cbOrIndex already holds the index.
    req.uType = cchName;
    guestdev::machine::RegistryReply reply;
    long lErr = regMachine(req, &reply);
    if (lErr == QUIL_REG_ERROR_SUCCESS)
    {
        // The name must arrive with its terminator and fit: "Run" comes as 4 bytes. Anything else
        // is refused before the copy, so the caller never gets an unterminated name.
        if (reply.data.size() > cchName || reply.data.empty() || reply.data.back() != 0)
            return QUIL_REG_ERROR_MORE_DATA;
        std::memcpy(pszName, reply.data.data(), reply.data.size());
    }
    return lErr;
}
