// The configuration registry, in memory: a tree of keys under "\Registry" whose names compare
// ignoring case, values of any type, key handles that remember the access they were opened
// with, and the run-time library's table queries and value writes on top.
//
// The tree starts out with the keys a booted system always has (the services, control and
// device-map keys, Machine\Software, User) and is thrown away at every stop. Nothing is saved:
// volatile and non-volatile keys are alike.
#include "kernel.h"

#include <nt/reg.h>
#include <nt/rtl.h>

#include <cstring>
#include <map>
#include <memory>

namespace {

using namespace ntsim::detail;

// The name keeps the spelling of the last write, while the map holding the value is keyed by the
// upcased form. The data is stored byte for byte, with no terminator added.
struct Value
{
    std::u16string name;
    ULONG uType = REG_NONE;
    std::vector<uint8_t> data;
};

// A node of the tree, guarded by g_RegLock. A parent owns its subkeys and the way back is a plain
// pointer, which would otherwise form a cycle. That pointer is valid because a key with subkeys
// cannot be deleted, and deletion and reset both clear it.
struct Key
{
    std::u16string name;
    Key *pParent = nullptr;
    // Set once and never cleared. A deleted key lives on while a handle or a running call still
    // holds it, and this flag makes further use fail with STATUS_KEY_DELETED.
    bool fDeleted = false;
    std::map<std::u16string, std::shared_ptr<Key>> subkeys;   // by upcased name
    std::map<std::u16string, Value> values;                    // by upcased name
};
using KeyPtr = std::shared_ptr<Key>;

/** What a key handle refers to: the key and the access granted at open. */
struct KeyOpen
{
    KeyPtr key;
    // Already passed through MapAccess, so it holds specific rights and can be compared bit by bit
    // in KeyRef::Take.
    ACCESS_MASK access;
};

constexpr ULONG kTagString = 0x67727453;   // the tag the counted-string calls free with
constexpr ACCESS_MASK kGenericAll = 0x10000000, kGenericExecute = 0x20000000, kMaximumAllowed = 0x02000000;

const char16_t kServices[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services";
const char16_t kControl[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control";
const char16_t kDeviceMap[] = u"\\Registry\\Machine\\Hardware\\DeviceMap";

// Guards g_pRoot's tree, meaning names, values and flags. It is not recursive and must not be held
// when a query routine is called, as the routine may use the registry itself.
std::mutex g_RegLock;
KeyPtr g_pRoot;                            // "\Registry"

// Turns generic rights into key rights. The key rights are added first and the generic bits
// stripped last: GENERIC_READ becomes KEY_READ, and kMaximumAllowed becomes KEY_ALL_ACCESS.
ACCESS_MASK MapAccess(ACCESS_MASK a)
{
    if (a & (kGenericAll | kMaximumAllowed))
        a |= KEY_ALL_ACCESS;
    if (a & (GENERIC_READ | kGenericExecute))
        a |= KEY_READ;
    if (a & GENERIC_WRITE)
        a |= KEY_WRITE;
    return a & ~(GENERIC_READ | GENERIC_WRITE | kGenericExecute | kGenericAll | kMaximumAllowed);
}

/** Splits a path on backslashes; an empty name inside it is invalid. */
NTSTATUS Split(const std::u16string &path, std::vector<std::u16string> *pNames)
{
    size_t i = 0;
    while (i < path.size())
    {
        size_t j = path.find(u'\\', i);
        if (j == std::u16string::npos)
            j = path.size();
        // Two backslashes in a row, or one at the start, give an empty name and fail. One at the
        // end is accepted: for "A\" the first round stores "A" and sets i to 2, which is the size,
        // and the loop ends. An empty path gives no names and succeeds.
        if (j == i)
            return STATUS_OBJECT_NAME_INVALID;
        pNames->push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return STATUS_SUCCESS;
}

/** The key an absolute path ("\Registry\...") starts from and the names below it. */
NTSTATUS ParseAbsolute(const std::u16string &path, std::vector<std::u16string> *pNames)
{
    if (path.empty() || path[0] != u'\\')
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    NTSTATUS rc = Split(path.substr(1), pNames);
    if (rc != STATUS_SUCCESS)
        return rc;
    // The first name has to be the root's, in whatever case. It is removed, so "\Registry\User"
    // leaves one name and "\Registry" leaves none, which stands for the root itself.
    if (pNames->empty() || Upcased(pNames->front()) != u"REGISTRY")
        return STATUS_OBJECT_PATH_NOT_FOUND;
    pNames->erase(pNames->begin());
    return STATUS_SUCCESS;
}

/** Walks the names from a key; with fCreate the last one is created when missing.
 *  Called with g_RegLock held. */
NTSTATUS WalkLocked(KeyPtr pKey, const std::vector<std::u16string> &names, bool fCreate, KeyPtr *ppKey,
                    bool *pfCreated)
{
    // Set before the checks, so the caller's flag has a defined value even when the walk fails.
    if (pfCreated)
        *pfCreated = false;
    // Checking the starting key is enough: a deleted key is taken out of its parent's map, so the
    // walk cannot come upon one further down.
    if (pKey->fDeleted)
        return STATUS_KEY_DELETED;
    for (size_t i = 0; i < names.size(); i++)
    {
        std::u16string up = Upcased(names[i]);
        auto it = pKey->subkeys.find(up);
        if (it == pKey->subkeys.end())
        {
            // Only the last name may be created. For "A\B" with A missing, i + 1 is 1 and smaller
            // than 2, so the walk fails even with fCreate and leaves no half-made path.
            if (!fCreate || i + 1 < names.size())
                return STATUS_OBJECT_NAME_NOT_FOUND;
            auto pNew = std::make_shared<Key>();
            // The key remembers the spelling it was created with, which ZwEnumerateKey reports;
            // the map entry uses the upcased form.
            pNew->name = names[i];
            pNew->pParent = pKey.get();
            it = pKey->subkeys.emplace(up, pNew).first;
            if (pfCreated)
                *pfCreated = true;
        }
        pKey = it->second;
    }
    *ppKey = pKey;
    return STATUS_SUCCESS;
}

// The path is parsed before the lock is taken, so a malformed one fails without touching the tree.
NTSTATUS LookupPath(const std::u16string &path, bool fCreate, KeyPtr *ppKey)
{
    std::vector<std::u16string> names;
    NTSTATUS rc = ParseAbsolute(path, &names);
    if (rc != STATUS_SUCCESS)
        return rc;
    std::lock_guard<std::mutex> lock(g_RegLock);
    return WalkLocked(g_pRoot, names, fCreate, ppKey, nullptr);
}

/** A referenced key object behind a handle; released when it goes out of scope. */
class KeyRef
{
public:
    KeyRef() = default;
    KeyRef(const KeyRef &) = delete;
    KeyRef &operator=(const KeyRef &) = delete;
    ~KeyRef()
    {
        if (m_p)
            ObfDereferenceObject(m_p);
    }
    /** Fails unless the handle is a key handle opened with every right in need. */
    NTSTATUS Take(HANDLE h, ACCESS_MASK need)
    {
        void *pv;
        // The object manager is asked for no rights and no type here. Both are checked below,
        // because the granted rights are kept in KeyOpen.
        NTSTATUS rc = ObReferenceObjectByHandle(h, 0, nullptr, KernelMode, &pv, nullptr);
        if (rc != STATUS_SUCCESS)
            return rc;
        if (ObjTypeOf(pv) != &g_TypeKey)
        {
            // m_p is not set yet, so the destructor would not release this reference and it has to
            // be dropped by hand.
            ObfDereferenceObject(pv);
            return STATUS_OBJECT_TYPE_MISMATCH;
        }
        // Stored before the access check, so that a refusal below still releases the object
        // through the destructor.
        m_p = static_cast<KeyOpen *>(pv);
        if ((m_p->access & need) != need)
            return STATUS_ACCESS_DENIED;
        // The answer holds for this moment only, as the lock is released on return. A caller that
        // must be sure tests again under its own lock, as ZwDeleteKey does.
        std::lock_guard<std::mutex> lock(g_RegLock);
        return m_p->key->fDeleted ? STATUS_KEY_DELETED : STATUS_SUCCESS;
    }
    // Valid only after Take has found a key handle; before that m_p is null.
    const KeyPtr &Key() const { return m_p->key; }

private:
    KeyOpen *m_p = nullptr;
};

// The common part of opening and creating. It finds the start key, walks the names under the lock,
// then wraps the result in a KeyOpen object and a handle. The requested access is granted as
// asked, after mapping.
NTSTATUS OpenOrCreate(PHANDLE phKey, ACCESS_MASK access, POBJECT_ATTRIBUTES poa, bool fCreate, PULONG puDisposition)
{
    if (!phKey || !poa)
        return STATUS_INVALID_PARAMETER;
    *phKey = nullptr;
    std::u16string path = ToU16(poa->ObjectName);
    std::vector<std::u16string> names;
    KeyRef root;
    KeyPtr pStart;
    if (poa->RootDirectory)
    {
        // No rights are needed on the root handle. The root object stays referenced until the
        // function returns.
        NTSTATUS rc = root.Take(poa->RootDirectory, 0);
        if (rc != STATUS_SUCCESS)
            return rc;
        // A name below a root handle has to be relative. An empty one is allowed and opens the
        // same key a second time.
        if (!path.empty() && path[0] == u'\\')
            return STATUS_OBJECT_PATH_SYNTAX_BAD;
        if ((rc = Split(path, &names)) != STATUS_SUCCESS)
            return rc;
        pStart = root.Key();
    }
    else
    {
        NTSTATUS rc = ParseAbsolute(path, &names);
        if (rc != STATUS_SUCCESS)
            return rc;
        pStart = g_pRoot;
    }
    KeyPtr pKey;
    bool fCreated;
    {
        std::lock_guard<std::mutex> lock(g_RegLock);
        NTSTATUS rc = WalkLocked(pStart, names, fCreate, &pKey, &fCreated);
        if (rc != STATUS_SUCCESS)
            return rc;
    }
    if (puDisposition)
        *puDisposition = fCreated ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    // pOpen shares ownership of the key, so the key outlives its removal from the tree until the
    // handle is closed.
    auto *pOpen = new KeyOpen{pKey, MapAccess(access)};
    ObjInsert(pOpen, &g_TypeKey, [](void *p) { delete static_cast<KeyOpen *>(p); });
    *phKey = HandleCreate(pOpen, (poa->Attributes & OBJ_KERNEL_HANDLE) ? nullptr : CurThread()->pProcess);
    // Drops the reference from the creation, so that the object's life now hangs on the handle.
    ObfDereferenceObject(pOpen);
    return STATUS_SUCCESS;
}

/** Copies an information record of fixed part cbFixed and cbNeeded bytes in all: too small
 *  for the fixed part fails, room for the fixed part only gives it with STATUS_BUFFER_OVERFLOW. */
NTSTATUS PutInfo(const std::vector<uint8_t> &info, size_t cbFixed, PVOID pvOut, ULONG cbOut, PULONG pcbResult)
{
    // The full size is reported first, so a caller whose buffer is too small learns how much to
    // bring.
    if (pcbResult)
        *pcbResult = static_cast<ULONG>(info.size());
    if (cbOut < cbFixed)
        return STATUS_BUFFER_TOO_SMALL;
    // Example with a partial value record of 12 fixed bytes and 10 data bytes, 22 in all: a buffer
    // of 8 fails above, one of 16 gets the 12 fixed bytes and STATUS_BUFFER_OVERFLOW, and one of
    // 22 gets everything.
    if (cbOut < info.size())
    {
        memcpy(pvOut, info.data(), cbFixed);
        return STATUS_BUFFER_OVERFLOW;
    }
    memcpy(pvOut, info.data(), info.size());
    return STATUS_SUCCESS;
}

// The vector must already be large enough, as the offset is not checked here. The same goes for
// PutBytes.
void PutU32(std::vector<uint8_t> &v, size_t off, ULONG u) { memcpy(v.data() + off, &u, sizeof(u)); }

void PutBytes(std::vector<uint8_t> &v, size_t off, const void *pv, size_t cb)
{
    // An empty value or name may have a null data pointer, which memcpy must not be given.
    if (cb)
        memcpy(v.data() + off, pv, cb);
}

// A null name stands for the key's unnamed value, stored under the empty string.
std::u16string NameOf(PCUNICODE_STRING p) { return p ? ToU16(p) : std::u16string(); }

/** A snapshot of a value, so that query routines run without the registry lock. */
bool GetValue(const KeyPtr &pKey, const std::u16string &name, Value *pValue)
{
    std::lock_guard<std::mutex> lock(g_RegLock);
    auto it = pKey->values.find(Upcased(name));
    if (it == pKey->values.end())
        return false;
    *pValue = it->second;
    return true;
}

// Creates the value or replaces it whole: type, data and the spelling of the name. The bytes are
// copied, so the caller's buffer is free again on return.
void SetValue(const KeyPtr &pKey, const std::u16string &name, ULONG uType, const void *pv, size_t cb)
{
    std::lock_guard<std::mutex> lock(g_RegLock);
    Value &v = pKey->values[Upcased(name)];
    v.name = name;
    v.uType = uType;
    auto *pb = static_cast<const uint8_t *>(pv);
    v.data.assign(pb, pb + cb);
}

// Table queries.

bool IsString(ULONG uType) { return uType == REG_SZ || uType == REG_EXPAND_SZ || uType == REG_MULTI_SZ; }

/** The length of default data given as 0: the string with its terminator (two for a multi-string). */
ULONG DefaultLength(ULONG uType, const void *pv, ULONG cb)
{
    // A given length is taken as it is; the measuring below is for strings passed with length 0.
    if (cb || !pv || !IsString(uType))
        return cb;
    auto *pwc = static_cast<const WCHAR *>(pv);
    size_t cwc = 0;
    // Runs to the first pair of zeros. For "A", "B" stored as A 0 B 0 0 it stops at index 3, and 3
    // + 2 units make 10 bytes.
    if (uType == REG_MULTI_SZ)
        while (pwc[cwc] || pwc[cwc + 1])
            cwc++;
    else
        while (pwc[cwc])
            cwc++;
    return static_cast<ULONG>((cwc + (uType == REG_MULTI_SZ ? 2 : 1)) * sizeof(WCHAR));
}

/** Stores a value into a direct entry's EntryContext. */
NTSTATUS StoreDirect(const RTL_QUERY_REGISTRY_TABLE &e, ULONG uType, const uint8_t *pb, ULONG cb)
{
    if (IsString(uType))
    {
        auto *pStr = static_cast<PUNICODE_STRING>(e.EntryContext);
        // Drops an odd last byte, since the text consists of two-byte units.
        ULONG cbText = cb & ~ULONG(1);
        // Length in a counted string leaves out the terminator, so one is taken off: the 6 bytes
        // of "AB" with its zero become 4. A multi-string keeps its zeros, as they are part of its
        // structure.
        if (uType != REG_MULTI_SZ && cbText >= sizeof(WCHAR) && !pb[cbText - 1] && !pb[cbText - 2])
            cbText -= sizeof(WCHAR);
        // Both lengths of a counted string are 16 bits wide. Text and terminator together have to
        // fit, or the casts below would cut the value short.
        if (cbText + sizeof(WCHAR) > 0xFFFF)
            return STATUS_BUFFER_TOO_SMALL;
        // A null Buffer asks for one to be allocated, and it then belongs to the caller. A buffer
        // that is supplied is used as it is and never replaced.
        if (!pStr->Buffer)
        {
            pStr->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, cbText + sizeof(WCHAR), kTagString));
            if (!pStr->Buffer)
                return STATUS_INSUFFICIENT_RESOURCES;
            pStr->MaximumLength = static_cast<USHORT>(cbText + sizeof(WCHAR));
        }
        else if (cbText > pStr->MaximumLength)
            return STATUS_BUFFER_TOO_SMALL;
        if (cbText)
            memcpy(pStr->Buffer, pb, cbText);
        pStr->Length = static_cast<USHORT>(cbText);
        // A supplied buffer may be just as large as the text. The value is then stored without a
        // terminator and still succeeds, so a reader has to go by Length.
        if (cbText + sizeof(WCHAR) <= pStr->MaximumLength)
            pStr->Buffer[cbText / sizeof(WCHAR)] = 0;
        return STATUS_SUCCESS;
    }
    auto *pbCtx = static_cast<uint8_t *>(e.EntryContext);
    // Up to four bytes are stored bare, without looking at the buffer first. A shorter value
    // leaves the remaining bytes of the context as they were.
    if (cb <= sizeof(ULONG))
    {
        if (cb)
            memcpy(pbCtx, pb, cb);
        return STATUS_SUCCESS;
    }
    LONG lSize;
    // For longer data the buffer's first LONG gives its size, so it has to be read before the data
    // overwrites it. The sign chooses the form.
    memcpy(&lSize, pbCtx, sizeof(lSize));
    // A negative size means bare data: with -16, up to 16 bytes fit. The negation is done in 64
    // bits because the smallest LONG has no positive counterpart.
    if (lSize < 0)
    {
        if (cb > ULONG(-int64_t(lSize)))
            return STATUS_BUFFER_TOO_SMALL;
        memcpy(pbCtx, pb, cb);
        return STATUS_SUCCESS;
    }
    // A positive size covers a header of length and type as well: with 24, data of 16 bytes just
    // fits, as 16 + 8 = 24. The sum is made in 64 bits so that a huge cb cannot wrap round.
    if (uint64_t(cb) + 2 * sizeof(ULONG) > ULONG(lSize))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(pbCtx, &cb, sizeof(ULONG));
    memcpy(pbCtx + sizeof(ULONG), &uType, sizeof(ULONG));
    memcpy(pbCtx + 2 * sizeof(ULONG), pb, cb);
    return STATUS_SUCCESS;
}

/** Hands one value to an entry: stored directly, or given to its routine (a multi-string
 *  string by string unless NOEXPAND). There is no environment to expand with, so an
 *  expandable string is handed on as a plain one. */
NTSTATUS Deliver(const RTL_QUERY_REGISTRY_TABLE &e, const std::u16string &name, bool fNamed, ULONG uType,
                 const uint8_t *pb, ULONG cb, PVOID pvContext)
{
    if (e.Flags & RTL_QUERY_REGISTRY_DIRECT)
        return StoreDirect(e, uType, pb, cb);
    // The routine takes a writable pointer, so it gets a copy and cannot alter the stored name.
    std::u16string nameCopy = name;
    PWSTR pwszName = fNamed ? nameCopy.data() : nullptr;
    bool fExpand = !(e.Flags & RTL_QUERY_REGISTRY_NOEXPAND);
    if (uType == REG_MULTI_SZ && fExpand)
    {
        // One zero unit more than the data needs, so the scan for the end of a string stops inside
        // the vector even if the stored value lacks its terminators.
        std::vector<WCHAR> text(cb / sizeof(WCHAR) + 1, 0);
        memcpy(text.data(), pb, cb & ~ULONG(1));
        for (size_t i = 0; i < text.size() && text[i];)
        {
            size_t cwc = 0;
            while (text[i + cwc])
                cwc++;
            // Each string goes out as REG_SZ with its terminator counted: "A", "BC" leads to two
            // calls, of 4 and 6 bytes. An empty string ends the list, and a failing call ends it
            // early.
            NTSTATUS rc = e.QueryRoutine(pwszName, REG_SZ, &text[i], static_cast<ULONG>((cwc + 1) * sizeof(WCHAR)),
                                         pvContext, e.EntryContext);
            if (!NT_SUCCESS(rc))
                return rc;
            i += cwc + 1;
        }
        return STATUS_SUCCESS;
    }
    // Strings reach the routine terminated, their length counting the terminator.
    std::vector<uint8_t> data(pb, pb + cb);
    // The length test comes first, so the last two bytes are not looked at when there are fewer.
    // An unterminated "AB" of 4 bytes is handed on as 6, and an empty string value as a lone
    // terminator.
    if (IsString(uType) && (cb < sizeof(WCHAR) || pb[cb - 1] || pb[cb - 2]))
        data.insert(data.end(), sizeof(WCHAR) - (cb & 1), 0);
    if (uType == REG_EXPAND_SZ && fExpand)
        uType = REG_SZ;
    return e.QueryRoutine(pwszName, uType, data.empty() ? nullptr : data.data(), static_cast<ULONG>(data.size()),
                          pvContext, e.EntryContext);
}

NTSTATUS DeliverDefault(const RTL_QUERY_REGISTRY_TABLE &e, const std::u16string &name, bool fNamed, PVOID pvContext)
{
    // No default type means no default: the routine is not called, and a missing value that is not
    // required passes as success.
    if (e.DefaultType == REG_NONE)
        return STATUS_SUCCESS;
    ULONG cb = DefaultLength(e.DefaultType, e.DefaultData, e.DefaultLength);
    return Deliver(e, name, fNamed, e.DefaultType, static_cast<const uint8_t *>(e.DefaultData), cb, pvContext);
}

/** Runs one entry that names no key against the current key. */
NTSTATUS QueryEntry(const KeyPtr &pKey, const RTL_QUERY_REGISTRY_TABLE &e, PVOID pvContext)
{
    // The entry wants a call but no value, so its routine is run once with nothing. Without a
    // routine there is nothing to do.
    if (e.Flags & RTL_QUERY_REGISTRY_NOVALUE)
        return e.QueryRoutine ? e.QueryRoutine(nullptr, REG_NONE, nullptr, 0, pvContext, e.EntryContext)
                              : STATUS_SUCCESS;
    if (!e.Name)
    {
        // One context cannot take a whole series of values, so an entry without a name needs a
        // routine.
        if (e.Flags & RTL_QUERY_REGISTRY_DIRECT)
            return STATUS_INVALID_PARAMETER;
        // All values are copied under the lock and handed over without it. What a routine adds or
        // deletes meanwhile does not change this round.
        std::vector<Value> all;
        {
            std::lock_guard<std::mutex> lock(g_RegLock);
            for (auto &[up, v] : pKey->values)
                all.push_back(v);
        }
        if (all.empty())
            return (e.Flags & RTL_QUERY_REGISTRY_REQUIRED) ? STATUS_OBJECT_NAME_NOT_FOUND
                                                           : DeliverDefault(e, {}, false, pvContext);
        for (const Value &v : all)
        {
            NTSTATUS rc = Deliver(e, v.name, true, v.uType, v.data.data(), static_cast<ULONG>(v.data.size()), pvContext);
            if (!NT_SUCCESS(rc))
                return rc;
        }
        return STATUS_SUCCESS;
    }
    std::u16string name(e.Name);
    Value v;
    if (!GetValue(pKey, name, &v))
        return (e.Flags & RTL_QUERY_REGISTRY_REQUIRED) ? STATUS_OBJECT_NAME_NOT_FOUND
                                                       : DeliverDefault(e, name, true, pvContext);
    NTSTATUS rc = Deliver(e, name, true, v.uType, v.data.data(), static_cast<ULONG>(v.data.size()), pvContext);
    // Deleted only once it has been delivered, so a value that a routine refused or that did not
    // fit its buffer stays for another try.
    if (NT_SUCCESS(rc) && (e.Flags & RTL_QUERY_REGISTRY_DELETE))
    {
        std::lock_guard<std::mutex> lock(g_RegLock);
        pKey->values.erase(Upcased(name));
    }
    return rc;
}

/** The key a RelativeTo and Path pair names; created (its last name) when asked. */
NTSTATUS RtlKey(ULONG uRelativeTo, PCWSTR pwszPath, bool fCreate, ACCESS_MASK need, KeyPtr *ppKey)
{
    // The optional flag does not help to find the key; RtlQueryRegistryValues looks at it
    // afterwards.
    ULONG uBase = uRelativeTo & ~RTL_REGISTRY_OPTIONAL;
    // With this flag the path argument is really a key handle. The rights in need are checked on
    // this way alone, as a path carries no granted access.
    if (uBase & RTL_REGISTRY_HANDLE)
    {
        KeyRef ref;
        NTSTATUS rc = ref.Take(reinterpret_cast<HANDLE>(const_cast<PWSTR>(pwszPath)), need);
        // Copying the pointer shares ownership, so the key stays alive after ref lets go of the
        // handle's object.
        if (rc == STATUS_SUCCESS)
            *ppKey = ref.Key();
        return rc;
    }
    std::u16string path = pwszPath ? std::u16string(pwszPath) : std::u16string();
    // The kernel-mode code names keys absolutely or below these three; a path that starts
    // with a backslash is absolute whatever the base says.
    const char16_t *pwszBase = uBase == RTL_REGISTRY_SERVICES    ? kServices
                               : uBase == RTL_REGISTRY_CONTROL   ? kControl
                               : uBase == RTL_REGISTRY_DEVICEMAP ? kDeviceMap
                                                                 : nullptr;
    if (!pwszBase && uBase != RTL_REGISTRY_ABSOLUTE)
        return STATUS_INVALID_PARAMETER;
    // With RTL_REGISTRY_SERVICES the path "Foo" becomes the services key followed by "\Foo", and a
    // null or empty path names the services key itself.
    if (pwszBase && (path.empty() || path[0] != u'\\'))
        path = path.empty() ? std::u16string(pwszBase) : pwszBase + (u"\\" + path);
    return LookupPath(path, fCreate, ppKey);
}

} // namespace

namespace ntsim::detail {

// Creates a whole path, keys that are missing on the way included. A path that cannot be parsed is
// ignored without a word.
void RegistryEnsureKey(const std::u16string &path)
{
    std::vector<std::u16string> names;
    if (ParseAbsolute(path, &names) != STATUS_SUCCESS)
        return;
    std::lock_guard<std::mutex> lock(g_RegLock);
    KeyPtr pKey = g_pRoot;
    // Walks one name at a time, as WalkLocked creates only the last name it is given. Each step
    // leaves the key found or made in pKey, the start of the next step.
    for (const std::u16string &name : names)
        WalkLocked(pKey, {name}, true, &pKey, nullptr);
}

void RegistryReset()
{
    {
        std::lock_guard<std::mutex> lock(g_RegLock);
        // Keys still held by handles of the last run must not point into the old tree.
        std::vector<Key *> todo;
        if (g_pRoot)
            todo.push_back(g_pRoot.get());
        // Visits the old tree with a list of its own instead of recursion. The plain pointers
        // hold, because the old root owns all these keys until it is replaced below.
        while (!todo.empty())
        {
            Key *p = todo.back();
            todo.pop_back();
            // From here on, old handles to this key fail with STATUS_KEY_DELETED in KeyRef::Take.
            p->fDeleted = true;
            p->pParent = nullptr;
            for (auto &[up, sub] : p->subkeys)
                todo.push_back(sub.get());
        }
        g_pRoot = std::make_shared<Key>();
        g_pRoot->name = u"REGISTRY";
    }
    // Stands outside the block above because RegistryEnsureKey takes g_RegLock itself, and a
    // second lock by the same thread would hang.
    for (const char16_t *pwsz : {kServices, kControl, kDeviceMap, u"\\Registry\\Machine\\Software", u"\\Registry\\User"})
        RegistryEnsureKey(pwsz);
}

} // namespace ntsim::detail

extern "C" {

// Opens the key if it exists and creates it otherwise; Disposition tells which. The title index,
// class and create options are not used.
NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, ULONG,
                     PUNICODE_STRING, ULONG, PULONG Disposition) noexcept
{
    return OpenOrCreate(KeyHandle, DesiredAccess, ObjectAttributes, true, Disposition);
}

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes) noexcept
{
    return OpenOrCreate(KeyHandle, DesiredAccess, ObjectAttributes, false, nullptr);
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation,
                         ULONG Length, PULONG ResultLength) noexcept
{
    KeyRef ref;
    NTSTATUS rc = ref.Take(KeyHandle, KEY_QUERY_VALUE);
    if (rc != STATUS_SUCCESS)
        return rc;
    Value v;
    if (!GetValue(ref.Key(), NameOf(ValueName), &v))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    size_t cbName = v.name.size() * sizeof(WCHAR), cbData = v.data.size();
    std::vector<uint8_t> info;
    size_t cbFixed;
    // Each record is built whole in info, whose bytes start as zero, and then cut to the caller's
    // buffer by PutInfo. Fields not written here therefore read as 0.
    switch (KeyValueInformationClass)
    {
        case KeyValueBasicInformation:
            cbFixed = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
            info.resize(cbFixed + cbName);
            PutU32(info, offsetof(KEY_VALUE_BASIC_INFORMATION, NameLength), static_cast<ULONG>(cbName));
            PutBytes(info, cbFixed, v.name.data(), cbName);
            break;
        case KeyValueFullInformation:
        {
            cbFixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
            // Rounds the start of the data up to a multiple of four. With 20 fixed bytes and a
            // name of 3 characters, 26 becomes 28, and the two bytes between stay zero.
            size_t offData = (cbFixed + cbName + 3) & ~size_t(3);
            info.resize(offData + cbData);
            PutU32(info, offsetof(KEY_VALUE_FULL_INFORMATION, DataOffset), static_cast<ULONG>(offData));
            PutU32(info, offsetof(KEY_VALUE_FULL_INFORMATION, DataLength), static_cast<ULONG>(cbData));
            PutU32(info, offsetof(KEY_VALUE_FULL_INFORMATION, NameLength), static_cast<ULONG>(cbName));
            PutBytes(info, cbFixed, v.name.data(), cbName);
            PutBytes(info, offData, v.data.data(), cbData);
            break;
        }
        case KeyValuePartialInformation:
            cbFixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
            info.resize(cbFixed + cbData);
            PutU32(info, offsetof(KEY_VALUE_PARTIAL_INFORMATION, DataLength), static_cast<ULONG>(cbData));
            PutBytes(info, cbFixed, v.data.data(), cbData);
            break;
        default:
            return STATUS_INVALID_PARAMETER;
    }
    // TitleIndex and Type lead every one of the three records.
    PutU32(info, 4, v.uType);
    return PutInfo(info, cbFixed, KeyValueInformation, Length, ResultLength);
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG, ULONG Type, PVOID Data,
                       ULONG DataSize) noexcept
{
    KeyRef ref;
    NTSTATUS rc = ref.Take(KeyHandle, KEY_SET_VALUE);
    if (rc != STATUS_SUCCESS)
        return rc;
    // A null pointer is accepted with length 0, which stores an empty value.
    if (DataSize && !Data)
        return STATUS_INVALID_PARAMETER;
    SetValue(ref.Key(), NameOf(ValueName), Type, Data, DataSize);
    return STATUS_SUCCESS;
}

NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                        PVOID KeyInformation, ULONG Length, PULONG ResultLength) noexcept
{
    KeyRef ref;
    NTSTATUS rc = ref.Take(KeyHandle, KEY_ENUMERATE_SUB_KEYS);
    if (rc != STATUS_SUCCESS)
        return rc;
    if (KeyInformationClass != KeyBasicInformation)
        return STATUS_INVALID_PARAMETER;
    std::u16string name;
    {
        std::lock_guard<std::mutex> lock(g_RegLock);
        const auto &subkeys = ref.Key()->subkeys;
        // The index counts subkeys in the order of their upcased names, so creating or deleting
        // one shifts those behind it. A caller that deletes while listing should keep asking for
        // index 0.
        if (Index >= subkeys.size())
            return STATUS_NO_MORE_ENTRIES;
        // The name is copied under the lock, as the key may be deleted once the lock is released.
        name = std::next(subkeys.begin(), Index)->second->name;
    }
    size_t cbFixed = offsetof(KEY_BASIC_INFORMATION, Name), cbName = name.size() * sizeof(WCHAR);
    std::vector<uint8_t> info(cbFixed + cbName);
    PutU32(info, offsetof(KEY_BASIC_INFORMATION, NameLength), static_cast<ULONG>(cbName));
    PutBytes(info, cbFixed, name.data(), cbName);
    return PutInfo(info, cbFixed, KeyInformation, Length, ResultLength);
}

NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName) noexcept
{
    KeyRef ref;
    NTSTATUS rc = ref.Take(KeyHandle, KEY_SET_VALUE);
    if (rc != STATUS_SUCCESS)
        return rc;
    std::lock_guard<std::mutex> lock(g_RegLock);
    return ref.Key()->values.erase(Upcased(NameOf(ValueName))) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS ZwDeleteKey(HANDLE KeyHandle) noexcept
{
    KeyRef ref;
    NTSTATUS rc = ref.Take(KeyHandle, DELETE);
    if (rc != STATUS_SUCCESS)
        return rc;
    std::lock_guard<std::mutex> lock(g_RegLock);
    Key *p = ref.Key().get();
    // Tested again under this lock: another handle may have deleted the key since Take looked.
    if (p->fDeleted)
        return STATUS_KEY_DELETED;
    // The root is the one live key without a parent, and it cannot be deleted.
    if (!p->pParent)
        return STATUS_ACCESS_DENIED;
    // Refusing a key with subkeys keeps a live key from having a deleted parent, which both
    // WalkLocked and pParent depend on.
    if (!p->subkeys.empty())
        return STATUS_CANNOT_DELETE;
    p->fDeleted = true;
    // Takes away the tree's share of the key. p stays valid because the open handle's object, held
    // by ref, still owns one.
    p->pParent->subkeys.erase(Upcased(p->name));
    p->pParent = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID) noexcept
{
    if (!QueryTable)
        return STATUS_INVALID_PARAMETER;
    KeyPtr pTop;
    NTSTATUS rc = RtlKey(RelativeTo, Path, false, KEY_QUERY_VALUE, &pTop);
    // An optional key that is missing counts as success, and no routine is called. Other errors,
    // such as a bad path, are still returned.
    if (rc == STATUS_OBJECT_NAME_NOT_FOUND && (RelativeTo & RTL_REGISTRY_OPTIONAL))
        return STATUS_SUCCESS;
    if (rc != STATUS_SUCCESS)
        return rc;
    KeyPtr pCur = pTop;
    // The table ends at an entry with neither routine nor name, so a direct entry needs a name to
    // be seen at all.
    for (PRTL_QUERY_REGISTRY_TABLE e = QueryTable; e->QueryRoutine || e->Name; e++)
    {
        if (e->Flags & (RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_TOPKEY))
        {
            // A subkey is always looked up from the top key and not from the current one: entries
            // for "A" and then "B" read Top\A and Top\B, never Top\A\B. The chosen key stays
            // current for the entries that follow.
            pCur = pTop;
            if ((e->Flags & RTL_QUERY_REGISTRY_SUBKEY) && e->Name)
            {
                std::vector<std::u16string> names;
                if ((rc = Split(e->Name, &names)) != STATUS_SUCCESS)
                    return rc;
                // Released at the end of this block, before QueryEntry below takes the same lock.
                std::lock_guard<std::mutex> lock(g_RegLock);
                if ((rc = WalkLocked(pTop, names, false, &pCur, nullptr)) != STATUS_SUCCESS)
                    return rc;
            }
            // A key-switching entry with a routine is handed every value of its key.
            if (!e->QueryRoutine)
                continue;
            // Works on a copy, so the caller's table is not changed. Clearing the name leads
            // QueryEntry to its branch for all values, and the direct flag has to go because that
            // branch rejects it.
            RTL_QUERY_REGISTRY_TABLE all = *e;
            all.Name = nullptr;
            all.Flags &= ~RTL_QUERY_REGISTRY_DIRECT;
            if (!NT_SUCCESS(rc = QueryEntry(pCur, all, Context)))
                return rc;
            continue;
        }
        rc = QueryEntry(pCur, *e, Context);
        if (!NT_SUCCESS(rc))
            return rc;
    }
    return STATUS_SUCCESS;
}

NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType, PVOID ValueData,
                               ULONG ValueLength) noexcept
{
    if (ValueLength && !ValueData)
        return STATUS_INVALID_PARAMETER;
    KeyPtr pKey;
    // Creates the last key of the path when it is missing, but not the keys above it. For a handle
    // it demands the right to set values.
    NTSTATUS rc = RtlKey(RelativeTo, Path, true, KEY_SET_VALUE, &pKey);
    if (rc != STATUS_SUCCESS)
        return rc;
    SetValue(pKey, ValueName ? std::u16string(ValueName) : std::u16string(), ValueType, ValueData, ValueLength);
    return STATUS_SUCCESS;
}

} // extern "C"
