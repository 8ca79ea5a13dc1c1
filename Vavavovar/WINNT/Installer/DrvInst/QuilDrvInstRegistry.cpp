// The registry commands: the network provider order (a comma list), list values of several
// strings (multi-string), and binary value writes, all under HKEY_LOCAL_MACHINE.
//
// Linux notes:
// - The registry stand-in stores the narrow texts; the limits stay those of the UTF-16 lists
//   (kcwcDrvInstListMax characters with the terminator).
#include "QuilDrvInst.h"

#include <winreg/winreg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

constexpr uint32_t kfDrvInstKeyAccess = KEY_READ | KEY_WRITE;   // read, create sub key, set value
/** The most bytes a value write takes. */
constexpr unsigned long kcbDrvInstWriteMax = 1024 * 1024;

bool sameIgnoringCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && !strncasecmp(a.c_str(), b.c_str(), a.size());
}

/** An open key, closed when it goes. */
struct DrvInstKey
{
    HKEY h = nullptr;
    ~DrvInstKey()
    {
        if (h)
            RegCloseKey(h);
    }
};

/** Reads a value of at most cbMax bytes; the platform error, its type and bytes. */
long drvInstRead(HKEY hKey, const char *pszValue, size_t cbMax, uint32_t *puType, std::vector<char> *pData)
{
    pData->assign(cbMax, '\0');
    uint32_t cb = uint32_t(cbMax);
    *puType = 0;
    long const lErr = hKey ? RegQueryValueExA(hKey, pszValue, nullptr, puType, pData->data(), &cb)
                           : QUIL_REG_ERROR_INVALID_HANDLE;
    pData->resize(lErr ? 0 : cb);
    return lErr;
}

std::vector<std::string> drvInstSplitComma(const std::vector<char> &data)
{
    std::string const text(data.data(), strnlen(data.data(), data.size()));
    std::vector<std::string> items;
    if (text.empty())
        return items;
    size_t off = 0;
    for (;;)
    {
        size_t const end = text.find(',', off);
        items.push_back(text.substr(off, end == std::string::npos ? std::string::npos : end - off));
        if (end == std::string::npos)
            return items;
        off = end + 1;
    }
}

std::vector<std::string> drvInstSplitMulti(const std::vector<char> &data)
{
    std::vector<std::string> items;
    size_t off = 0;
    while (off < data.size() && data[off])
    {
        size_t const cch = strnlen(data.data() + off, data.size() - off);
        items.emplace_back(data.data() + off, cch);
        off += cch + 1;
    }
    return items;
}

std::string drvInstJoinComma(const std::vector<std::string> &items)
{
    std::string text;
    for (size_t i = 0; i < items.size(); i++)
        text += (i ? "," : "") + items[i];
    return text;
}

/** Every string with its terminator, then the final empty string. */
std::vector<char> drvInstJoinMulti(const std::vector<std::string> &items)
{
    std::vector<char> data;
    for (const std::string &item : items)
    {
        data.insert(data.end(), item.begin(), item.end());
        data.push_back('\0');
    }
    data.push_back('\0');
    return data;
}

/** Inserts into or removes from a comma list value: 0 or 2. */
int drvInstCommaList(const char *pszPrefix, const char *pszSubKey, const char *pszValue, const char *pszString,
                     bool fInsert, uint32_t uOrder)
{
    DrvInstKey key;
    long lErr = RegCreateKeyExA(HKEY_LOCAL_MACHINE, pszSubKey, kfDrvInstKeyAccess, &key.h);
    if (lErr)
        std::printf("%s: RegCreateKeyEx %s failed with error %ld!\n", pszPrefix, pszSubKey, lErr);
    uint32_t uType = 0;
    std::vector<char> data;
    lErr = drvInstRead(key.h, pszValue, kcwcDrvInstListMax, &uType, &data);
    if (lErr || uType != REG_SZ)
        std::printf("%s: RegQueryValueEx failed with %ld, key type = 0x%x!\n", pszPrefix, lErr, uType);
    if (lErr)
        return QUILDRVINST_EXIT_FAIL;

    std::vector<std::string> items = drvInstSplitComma(data);
    if (fInsert)
        items = DrvInstInsert(items, pszString, uOrder, false);
    else
        std::erase_if(items, [&](const std::string &item) { return sameIgnoringCase(item, pszString); });
    std::string const text = drvInstJoinComma(items);
    if (text.size() + 1 > kcwcDrvInstListMax)
    {
        std::printf("%s: The list would be longer than %zu characters, it stays as it is!\n", pszPrefix,
                    kcwcDrvInstListMax - 1);
        return QUILDRVINST_EXIT_FAIL;
    }
    lErr = RegSetValueExA(key.h, pszValue, 0, REG_SZ, text.c_str(), uint32_t(text.size() + 1));
    if (lErr)
    {
        std::printf("%s: RegSetValueEx failed with %ld!\n", pszPrefix, lErr);
        return QUILDRVINST_EXIT_FAIL;
    }
    return QUILDRVINST_EXIT_OK;
}

constexpr char kszDrvInstOrderKey[] = "System\\CurrentControlSet\\Control\\NetworkProvider\\Order";
constexpr char kszDrvInstOrderValue[] = "ProviderOrder";

} // namespace

std::vector<std::string> DrvInstInsert(const std::vector<std::string> &items, const std::string &str, uint32_t uOrder,
                                       bool fKeepDuplicates)
{
    std::vector<std::string> out;
    bool fWritten = false;
    for (const std::string &item : items)
    {
        if (!fWritten && out.size() == uOrder)
        {
            out.push_back(str);
            fWritten = true;
        }
        if (fKeepDuplicates || !sameIgnoringCase(item, str))
            out.push_back(item);
    }
    if (!fWritten)
        out.push_back(str);
    return out;
}

int quilDrvInstNetProviderAdd(const char *pszName, uint32_t uOrder)
{
    std::printf("Adding network provider \"%s\" (Order = %u) ...\n", pszName, uOrder);
    int const iExit = drvInstCommaList("RegistryAddStringToList", kszDrvInstOrderKey, kszDrvInstOrderValue, pszName,
                                       true, uOrder);
    if (iExit == QUILDRVINST_EXIT_OK)
        std::printf("Network provider successfully added!\n");
    return iExit;
}

int quilDrvInstNetProviderRemove(const char *pszName)
{
    std::printf("Removing network provider \"%s\" ...\n", pszName);
    int const iExit = drvInstCommaList("RegistryRemoveStringFromList", kszDrvInstOrderKey, kszDrvInstOrderValue,
                                       pszName, false, 0);
    if (iExit == QUILDRVINST_EXIT_OK)
        std::printf("Network provider successfully removed!\n");
    return iExit;
}

int quilDrvInstAddMultiSz(const char *pszSubKey, const char *pszValue, const char *pszString, uint32_t uOrder)
{
    DrvInstKey key;
    long lErr = RegCreateKeyExA(HKEY_LOCAL_MACHINE, pszSubKey, kfDrvInstKeyAccess, &key.h);
    if (lErr)
    {
        std::printf("AddStringToMultiSZ: RegCreateKeyEx %s failed with error %ld!\n", pszSubKey, lErr);
        return QUILDRVINST_EXIT_FAIL;
    }
    uint32_t uType = 0;
    std::vector<char> data;
    lErr = drvInstRead(key.h, pszValue, kcwcDrvInstListMax, &uType, &data);
    if (lErr || uType != REG_MULTI_SZ)
    {
        std::printf("AddStringToMultiSZ: RegQueryValueEx failed with error %ld, key type = 0x%x!\n", lErr, uType);
        return lErr ? QUILDRVINST_EXIT_FAIL : QUILDRVINST_EXIT_OK;   // another type stays as it is
    }
    std::vector<char> const out = drvInstJoinMulti(DrvInstInsert(drvInstSplitMulti(data), pszString, uOrder, false));
    if (out.size() > kcwcDrvInstListMax)
    {
        std::printf("AddStringToMultiSZ: The list would be longer than %zu characters, it stays as it is!\n",
                    kcwcDrvInstListMax);
        return QUILDRVINST_EXIT_FAIL;
    }
    lErr = RegSetValueExA(key.h, pszValue, 0, REG_MULTI_SZ, out.data(), uint32_t(out.size()));
    if (lErr)
    {
        std::printf("AddStringToMultiSZ: RegSetValueEx failed with error %ld!\n", lErr);
        return QUILDRVINST_EXIT_FAIL;
    }
    return QUILDRVINST_EXIT_OK;
}

int quilDrvInstRemoveMultiSz(const char *pszSubKey, const char *pszValue, const char *pszString)
{
    DrvInstKey key;
    long lErr = RegCreateKeyExA(HKEY_LOCAL_MACHINE, pszSubKey, kfDrvInstKeyAccess, &key.h);
    if (lErr)
    {
        std::printf("RemoveStringFromMultiSZ: RegCreateKeyEx %s failed with error %ld!\n", pszSubKey, lErr);
        return QUILDRVINST_EXIT_FAIL;
    }
    uint32_t uType = 0;
    std::vector<char> data;
    lErr = drvInstRead(key.h, pszValue, kcwcDrvInstRemoveMax, &uType, &data);
    if (lErr || uType != REG_MULTI_SZ)
    {
        std::printf("RemoveStringFromMultiSZ: RegQueryValueEx failed with %ld, key type = 0x%x!\n", lErr, uType);
        return lErr ? QUILDRVINST_EXIT_FAIL : QUILDRVINST_EXIT_OK;
    }
    // Only the string itself goes: a longer one that contains it is another filter or driver.
    std::vector<std::string> items = drvInstSplitMulti(data);
    std::erase(items, std::string(pszString));
    std::vector<char> const out = drvInstJoinMulti(items);
    lErr = RegSetValueExA(key.h, pszValue, 0, REG_MULTI_SZ, out.data(), uint32_t(out.size()));
    if (lErr)
    {
        std::printf("RemoveStringFromMultiSZ: RegSetValueEx failed with %ld!\n", lErr);
        return QUILDRVINST_EXIT_FAIL;
    }
    return QUILDRVINST_EXIT_OK;
}

int quilDrvInstRegistryWrite(const char *pszSubKey, const char *pszValue, const char *pszData, bool fDword,
                             const char *pszSize)
{
    // The text with its terminator, or the number as 4 bytes; a given size replaces that length
    // (zeros beyond the data, never bytes from elsewhere).
    std::vector<uint8_t> data;
    if (fDword)
    {
        uint32_t const u = uint32_t(std::strtoul(pszData, nullptr, 0));
        data.assign(reinterpret_cast<const uint8_t *>(&u), reinterpret_cast<const uint8_t *>(&u) + 4);
    }
    else
        data.assign(pszData, pszData + std::strlen(pszData) + 1);
    if (pszSize)
    {
        unsigned long const cb = std::strtoul(pszSize, nullptr, 0);
        if (cb > kcbDrvInstWriteMax)
        {
            std::printf("Could not write to registry! Error: %ld\n", QUIL_REG_ERROR_INVALID_PARAMETER);
            return int(QUIL_REG_ERROR_INVALID_PARAMETER);
        }
        data.resize(cb);
    }
    DrvInstKey key;
    long lErr = RegCreateKeyExA(HKEY_LOCAL_MACHINE, pszSubKey, KEY_WRITE, &key.h);
    if (lErr)
    {
        std::printf("Could not open registry key! Error: %ld\n", lErr);
        return int(lErr);
    }
    lErr = RegSetValueExA(key.h, pszValue, 0, REG_BINARY, data.data(), uint32_t(data.size()));
    if (lErr)
        std::printf("Could not write to registry! Error: %ld\n", lErr);
    return int(lErr);
}
