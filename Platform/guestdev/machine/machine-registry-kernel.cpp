// The machine's local-machine root on the kernel's registry: each call opens the key by its
// absolute path with a kernel handle and closes it again, so a program's open key is its path.
#include "machine-registry-kernel.h"

#include <nt/reg.h>
#include <nt/rtl.h>

namespace guestmachine::machinekey {

namespace {

// These values are returned to machine-registry.cpp, which compares them with its QUIL_REG_ERROR_
// constants and sends them on to the programs, so both sets of numbers must agree.
constexpr long kErrSuccess = 0, kErrNotFound = 2, kErrAccessDenied = 5, kErrInvalidParameter = 87,
               kErrNoMoreItems = 259;

// Several statuses fold into one number: a missing key, a missing parent and a deleted key all
// give 2. A status without a case here gives 87, so 87 does not prove that an argument was wrong.
long errorOf(NTSTATUS rc)
{
    switch (rc)
    {
        case STATUS_SUCCESS:
            return kErrSuccess;
        case STATUS_OBJECT_NAME_NOT_FOUND:
        case STATUS_OBJECT_PATH_NOT_FOUND:
        case STATUS_KEY_DELETED:
            return kErrNotFound;
        case STATUS_NO_MORE_ENTRIES:
            return kErrNoMoreItems;
        case STATUS_ACCESS_DENIED:
        case STATUS_CANNOT_DELETE:
            return kErrAccessDenied;
        default:
            return kErrInvalidParameter;
    }
}

// Each byte becomes one 16-bit character of the same value. The cast to unsigned char matters
// where char is signed: byte 0xE9 must become 0x00E9, not 0xFFE9.
std::u16string wide(const std::string &str)
{
    std::u16string w;
    w.reserve(str.size());
    for (char ch : str)
        w.push_back(static_cast<unsigned char>(ch));
    return w;
}

// The root gets no trailing separator: "" gives "\Registry\Machine", and "Software\A" gives
// "\Registry\Machine\Software\A".
std::u16string kernelPath(const std::string &path)
{
    return path.empty() ? std::u16string(u"\\Registry\\Machine") : u"\\Registry\\Machine\\" + wide(path);
}

// The lengths count bytes without the terminator, so "Run" gives 6. The result points into str,
// which must outlive it; callers therefore keep the wide string in a named variable.
UNICODE_STRING counted(const std::u16string &str)
{
    USHORT const cb = static_cast<USHORT>(str.size() * 2);
    return UNICODE_STRING{cb, cb, const_cast<char16_t *>(str.c_str())};
}

/** A kernel handle of the key at path, closed with the object. */
class KernelKey
{
public:
    KernelKey() = default;
    // Not copyable, because two objects with one handle would close it twice.
    KernelKey(const KernelKey &) = delete;
    KernelKey &operator=(const KernelKey &) = delete;
    ~KernelKey()
    {
        if (m_h)
            ZwClose(m_h);
    }
    // Meant for one call per object, since the destructor closes only the handle held last. With
    // fCreate an existing key is opened instead, and the caller is not told which of the two
    // happened.
    NTSTATUS Open(const std::u16string &path, ACCESS_MASK access, bool fCreate)
    {
        UNICODE_STRING name = counted(path);
        OBJECT_ATTRIBUTES attr;
        InitializeObjectAttributes(&attr, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        return fCreate ? ZwCreateKey(&m_h, access, &attr, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr)
                       : ZwOpenKey(&m_h, access, &attr);
    }
    HANDLE Get() const { return m_h; }

private:
    HANDLE m_h = nullptr;
};

// The types whose data changes width between the programs and the kernel; data of other types
// passes byte for byte.
bool isString(uint32_t uType)
{
    return uType == REG_SZ || uType == REG_EXPAND_SZ || uType == REG_MULTI_SZ;
}

} // namespace

// The result is built in a local string, so pPath may point to base or name. Base "Software" with
// name "\A\\B" gives "Software\A\B"; a name with no non-empty part gives base unchanged, which the
// delete case in machineCall relies on.
void Join(const std::string &base, const std::string &name, std::string *pPath)
{
    std::string path = base;
    size_t iStart = 0;
    while (iStart < name.size())
    {
        size_t iEnd = name.find('\\', iStart);
        if (iEnd == std::string::npos)
            iEnd = name.size();
        if (iEnd > iStart)   // empty parts (doubled or leading separators) are skipped
            path += (path.empty() ? "" : "\\") + name.substr(iStart, iEnd - iStart);
        iStart = iEnd + 1;
    }
    *pPath = path;
}

// Tells only whether the key can be opened for reading; the handle is closed again on return.
long Open(const std::string &path)
{
    KernelKey key;
    return errorOf(key.Open(kernelPath(path), KEY_READ, false));
}

long Create(const std::string &path)
{
    // The kernel creates the last part only: each part in turn.
    std::string sofar;
    size_t iStart = 0;
    // For "A\B\C" the rounds open or create "A", "A\B" and "A\B\C". An empty path still gets one
    // round, which opens the root. If a later part fails, the parents made before it stay.
    do
    {
        size_t iEnd = path.find('\\', iStart);
        if (iEnd == std::string::npos)
            iEnd = path.size();
        sofar = path.substr(0, iEnd);
        KernelKey key;
        if (NTSTATUS rc = key.Open(kernelPath(sofar), KEY_READ | KEY_WRITE, true); rc != STATUS_SUCCESS)
            return errorOf(rc);
        iStart = iEnd + 1;
    } while (iStart <= path.size() && !path.empty());
    return kErrSuccess;
}

long Query(const std::string &path, const std::string &value, uint32_t *puType, std::vector<uint8_t> *pData)
{
    KernelKey key;
    if (NTSTATUS rc = key.Open(kernelPath(path), KEY_READ, false); rc != STATUS_SUCCESS)
        return errorOf(rc);
    std::u16string const wValue = wide(value);
    UNICODE_STRING name = counted(wValue);
    ULONG cbNeeded = 0;
    // Without a buffer this call only yields the size, so a status other than success is expected
    // here. Only a missing value ends the query now; other failures show again in the second call.
    NTSTATUS rc = ZwQueryValueKey(key.Get(), &name, KeyValuePartialInformation, nullptr, 0, &cbNeeded);
    if (rc == STATUS_OBJECT_NAME_NOT_FOUND)
        return kErrNotFound;
    // Never smaller than the structure, so its fixed fields can be read even when the reported
    // size is less.
    std::vector<uint8_t> info(std::max<ULONG>(cbNeeded, sizeof(KEY_VALUE_PARTIAL_INFORMATION)));
    // A value that has outgrown the buffer since the first call fails here, so the caller gets an
    // error and not cut data.
    rc = ZwQueryValueKey(key.Get(), &name, KeyValuePartialInformation, info.data(), ULONG(info.size()), &cbNeeded);
    if (rc != STATUS_SUCCESS)
        return errorOf(rc);
    auto const *pInfo = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION *>(info.data());
    *puType = pInfo->Type;
    // The data starts at the field's offset, not at the structure's size, which includes padding
    // after the first data byte.
    const uint8_t *pb = info.data() + offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    if (isString(pInfo->Type))
    {
        // 16-bit characters to the programs' 8-bit text; a character beyond it becomes '?'.
        pData->clear();
        // Two bytes, low byte first, make one character, and an odd last byte is dropped. The
        // terminator is converted like the rest: "ab" stored as 6 bytes comes back as 3.
        for (ULONG i = 0; i + 1 < pInfo->DataLength; i += 2)
        {
            uint16_t const wch = uint16_t(pb[i] | (pb[i + 1] << 8));
            pData->push_back(wch < 0x100 ? uint8_t(wch) : uint8_t('?'));
        }
    }
    else
        pData->assign(pb, pb + pInfo->DataLength);
    return kErrSuccess;
}

// The key must exist already, as nothing is created here; callers run Create first.
long Set(const std::string &path, const std::string &value, uint32_t uType, const std::vector<uint8_t> &data)
{
    KernelKey key;
    if (NTSTATUS rc = key.Open(kernelPath(path), KEY_WRITE, false); rc != STATUS_SUCCESS)
        return errorOf(rc);
    std::u16string const wValue = wide(value);
    UNICODE_STRING name = counted(wValue);
    std::vector<uint8_t> stored;
    // The reverse of the conversion in Query: a zero high byte follows each byte, so "ab" with its
    // terminator grows from 3 bytes to 6. No terminator is added, so the caller's data must
    // include it.
    if (isString(uType))
        for (uint8_t b : data)
            stored.insert(stored.end(), {b, 0});
    else
        stored = data;
    return errorOf(ZwSetValueKey(key.Get(), &name, 0, uType, stored.data(), ULONG(stored.size())));
}

long DeleteValue(const std::string &path, const std::string &value)
{
    KernelKey key;
    if (NTSTATUS rc = key.Open(kernelPath(path), KEY_WRITE, false); rc != STATUS_SUCCESS)
        return errorOf(rc);
    std::u16string const wValue = wide(value);
    UNICODE_STRING name = counted(wValue);
    return errorOf(ZwDeleteValueKey(key.Get(), &name));
}

long DeleteKey(const std::string &path)
{
    // An empty path means the root, which must not be deleted.
    if (path.empty())
        return kErrInvalidParameter;
    KernelKey key;
    if (NTSTATUS rc = key.Open(kernelPath(path), DELETE, false); rc != STATUS_SUCCESS)
        return errorOf(rc);
    return errorOf(ZwDeleteKey(key.Get()));
}

long EnumKey(const std::string &path, uint32_t iIndex, std::string *pName)
{
    KernelKey key;
    if (NTSTATUS rc = key.Open(kernelPath(path), KEY_READ, false); rc != STATUS_SUCCESS)
        return errorOf(rc);
    ULONG cbNeeded = 0;
    // The same two steps as in Query: first the size, then the name. An index past the last subkey
    // ends here, which is how a caller counting up from 0 knows to stop.
    NTSTATUS rc = ZwEnumerateKey(key.Get(), iIndex, KeyBasicInformation, nullptr, 0, &cbNeeded);
    if (rc == STATUS_NO_MORE_ENTRIES)
        return kErrNoMoreItems;
    std::vector<uint8_t> info(std::max<ULONG>(cbNeeded, sizeof(KEY_BASIC_INFORMATION)));
    rc = ZwEnumerateKey(key.Get(), iIndex, KeyBasicInformation, info.data(), ULONG(info.size()), &cbNeeded);
    if (rc != STATUS_SUCCESS)
        return errorOf(rc);
    auto const *pInfo = reinterpret_cast<const KEY_BASIC_INFORMATION *>(info.data());
    const uint8_t *pb = info.data() + offsetof(KEY_BASIC_INFORMATION, Name);
    pName->clear();
    // NameLength counts bytes and the name has no terminator: 8 bytes give 4 characters.
    for (ULONG i = 0; i + 1 < pInfo->NameLength; i += 2)
    {
        uint16_t const wch = uint16_t(pb[i] | (pb[i + 1] << 8));
        pName->push_back(wch < 0x100 ? char(wch) : '?');
    }
    return kErrSuccess;
}

} // namespace guestmachine::machinekey
