// The in-memory registry: keys, values, information records and their size rules, access
// and deletion, and the run-time library's table queries and value writes.
#include "nt-fixture.h"

#include <nt/reg.h>
#include <nt/rtl.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using NtRegistry = NtKernel;

/** A counted string over a literal. */
struct Name
{
    // Points at the caller's characters without copying them, so the string has to outlive this
    // object.
    UNICODE_STRING us;
    explicit Name(const char16_t *pwsz) { RtlInitUnicodeString(&us, pwsz); }
    // Lets &name be passed wherever the kernel wants a PUNICODE_STRING. The usual address of a
    // Name is hidden by this.
    PUNICODE_STRING operator&() { return &us; }
};

// Opens a key, or creates it if fCreate is set. With a null hRoot the path must be absolute;
// otherwise it is relative to that key. The disposition is filled in only when creating.
NTSTATUS OpenKey(HANDLE *ph, const char16_t *pwszPath, ACCESS_MASK access, bool fCreate = false,
                 HANDLE hRoot = nullptr, ULONG *puDisposition = nullptr)
{
    Name name(pwszPath);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, hRoot, nullptr);
    return fCreate ? ZwCreateKey(ph, access, &oa, 0, nullptr, REG_OPTION_NON_VOLATILE, puDisposition)
                   : ZwOpenKey(ph, access, &oa);
}

/** The value's type and data through the partial-information record. */
NTSTATUS ReadValue(HANDLE hKey, const char16_t *pwszName, ULONG *puType, std::vector<uint8_t> *pData)
{
    Name name(pwszName);
    // The record has 12 fixed bytes, so this holds up to 500 bytes of data. A longer value comes
    // back as an error status, not cut short.
    std::vector<uint8_t> buf(512);
    ULONG cb = 0;
    NTSTATUS rc = ZwQueryValueKey(hKey, &name, KeyValuePartialInformation, buf.data(), ULONG(buf.size()), &cb);
    // Any status but plain success, including the overflow warning, returns here and leaves the
    // caller's type and data as they were.
    if (rc != STATUS_SUCCESS)
        return rc;
    auto *p = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buf.data());
    *puType = p->Type;
    pData->assign(p->Data, p->Data + p->DataLength);
    return rc;
}

// Length counts bytes and leaves out the terminator, so half of it is the number of characters.
std::u16string Text(const UNICODE_STRING &us) { return std::u16string(us.Buffer, us.Length / 2); }

// The key above the last one exists in a fresh kernel; Echo itself does not, so the tests have to
// create it.
constexpr char16_t kSvc[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Echo";

TEST_F(NtRegistry, KeysOpenIgnoringCaseAndKeepValuesOfEveryType)
{
    HANDLE hKey;
    ULONG uDisp = 0;
    ASSERT_EQ(OpenKey(&hKey, kSvc, KEY_ALL_ACCESS, true, nullptr, &uDisp), STATUS_SUCCESS);
    EXPECT_EQ(uDisp, REG_CREATED_NEW_KEY);
    HANDLE hAgain;
    // Creating a key that exists opens it, with the access asked for here: this handle can read
    // but not write, which a later check depends on.
    ASSERT_EQ(OpenKey(&hAgain, u"\\REGISTRY\\machine\\SYSTEM\\currentcontrolset\\services\\ECHO", KEY_READ, true,
                      nullptr, &uDisp),
              STATUS_SUCCESS);
    EXPECT_EQ(uDisp, REG_OPENED_EXISTING_KEY);

    const uint32_t u32 = 0x12345678;
    const uint64_t u64 = 0x1122334455667788;
    const char16_t sz[] = u"QUIL";
    // The literal's own terminator closes the list: a, 0, b, c, 0, 0 are six characters, or 12
    // bytes.
    const char16_t multi[] = u"a\0bc\0";
    const uint8_t ab[] = {1, 2, 3};
    struct Case
    {
        const char16_t *pwszName;
        ULONG uType;
        const void *pv;
        // The size in bytes with any terminator included: "QUIL" is (4 + 1) * 2 = 10.
        ULONG cb;
    } cases[] = {
        {u"Dword", REG_DWORD, &u32, 4},   {u"Qword", REG_QWORD, &u64, 8},
        {u"String", REG_SZ, sz, 10},      {u"Multi", REG_MULTI_SZ, multi, sizeof(multi)},
        {u"Binary", REG_BINARY, ab, 3},   {u"", REG_NONE, nullptr, 0},    // the key's default value, empty
    };
    // All values are written before the first is read, so a write that damages an earlier value is
    // noticed.
    for (const Case &c : cases)
    {
        Name name(c.pwszName);
        ASSERT_EQ(ZwSetValueKey(hKey, &name, 0, c.uType, const_cast<void *>(c.pv), c.cb), STATUS_SUCCESS);
    }
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.uType);
        ULONG uType;
        std::vector<uint8_t> data;
        // Read through the second handle, with the name in other case.
        std::u16string lower(c.pwszName);
        // Lowers A to Z only, which is enough for these names: "Dword" becomes "dword".
        for (char16_t &ch : lower)
            ch = ch >= u'A' && ch <= u'Z' ? char16_t(ch + 32) : ch;
        ASSERT_EQ(ReadValue(hAgain, lower.c_str(), &uType, &data), STATUS_SUCCESS);
        EXPECT_EQ(uType, c.uType);
        // For the empty default value both pointers are null, and the range is an empty vector.
        EXPECT_EQ(data, std::vector<uint8_t>(static_cast<const uint8_t *>(c.pv),
                                             static_cast<const uint8_t *>(c.pv) + c.cb));
    }

    // The full record keeps the name as it was written and the data at its offset.
    uint8_t buf[128];
    ULONG cb;
    // Asked for in lower case, yet the record must return "Dword", the spelling used when the
    // value was written.
    Name name(u"dword");
    ASSERT_EQ(ZwQueryValueKey(hKey, &name, KeyValueFullInformation, buf, sizeof(buf), &cb), STATUS_SUCCESS);
    auto *pFull = reinterpret_cast<KEY_VALUE_FULL_INFORMATION *>(buf);
    EXPECT_EQ(std::u16string(pFull->Name, pFull->NameLength / 2), u"Dword");
    EXPECT_EQ(pFull->DataLength, 4u);
    // DataOffset counts from the start of the record, not from the end of the name.
    EXPECT_EQ(memcmp(buf + pFull->DataOffset, &u32, 4), 0);

    // Writing replaces the type too; a key opened for reading refuses writes.
    Name dword(u"Dword");
    // The handle was opened with KEY_READ, which does not include the right to set values.
    EXPECT_EQ(ZwSetValueKey(hAgain, &dword, 0, REG_SZ, const_cast<char16_t *>(sz), 10), STATUS_ACCESS_DENIED);
    EXPECT_EQ(ZwSetValueKey(hKey, &dword, 0, REG_SZ, const_cast<char16_t *>(sz), 10), STATUS_SUCCESS);
    ULONG uType;
    std::vector<uint8_t> data;
    // Read through the other handle, to show that both handles see the same key and not a copy.
    ASSERT_EQ(ReadValue(hAgain, u"Dword", &uType, &data), STATUS_SUCCESS);
    EXPECT_EQ(uType, REG_SZ);

    EXPECT_EQ(ZwClose(hAgain), STATUS_SUCCESS);
    // A closed handle is no longer valid, while the other handle to the same key is unaffected and
    // closes normally below.
    EXPECT_EQ(ZwClose(hAgain), STATUS_INVALID_HANDLE);
    EXPECT_EQ(ZwClose(hKey), STATUS_SUCCESS);
}

TEST_F(NtRegistry, MissingKeysValuesAndBadNamesFail)
{
    HANDLE h;
    struct Case
    {
        const char16_t *pwszPath;
        bool fCreate;
        NTSTATUS rc;
    } cases[] = {
        {u"\\Registry\\Machine\\System\\NoSuchKey", false, STATUS_OBJECT_NAME_NOT_FOUND},
        {u"\\Registry\\Machine\\NoSuchKey\\Child", true, STATUS_OBJECT_NAME_NOT_FOUND},   // one level at a time
        {u"Registry\\Machine", false, STATUS_OBJECT_PATH_SYNTAX_BAD},
        {u"\\Device\\Echo", false, STATUS_OBJECT_PATH_NOT_FOUND},
        {u"\\Registry\\\\Machine", false, STATUS_OBJECT_NAME_INVALID},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << "case " << &c - cases);
        // Starts as something other than null, so the check below proves that a failed call clears
        // the handle.
        h = reinterpret_cast<HANDLE>(1);
        EXPECT_EQ(OpenKey(&h, c.pwszPath, KEY_ALL_ACCESS, c.fCreate), c.rc);
        EXPECT_EQ(h, nullptr);
    }

    // This key is opened without being created first, so the failure that follows is about the
    // value and not the key.
    ASSERT_EQ(OpenKey(&h, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services", KEY_READ), STATUS_SUCCESS);
    ULONG uType;
    std::vector<uint8_t> data;
    EXPECT_EQ(ReadValue(h, u"Missing", &uType, &data), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
}

TEST_F(NtRegistry, ShortBuffersGiveTheNeededSize)
{
    HANDLE hKey;
    ASSERT_EQ(OpenKey(&hKey, kSvc, KEY_ALL_ACCESS, true), STATUS_SUCCESS);
    Name name(u"NetCfgInstanceId");
    const char16_t sz[] = u"{1234}";   // 14 bytes with the terminator
    ASSERT_EQ(ZwSetValueKey(hKey, &name, 0, REG_SZ, const_cast<char16_t *>(sz), sizeof(sz)), STATUS_SUCCESS);

    // Partial: 12 fixed bytes and the data. Basic: 12 fixed bytes and the name (32 bytes).
    struct Case
    {
        // The edges of each rule. Below the 12 fixed bytes nothing is written. From 12 up to one
        // byte short of the whole, the fixed part is filled in and the status is a warning. The
        // whole is 12 + 14 = 26 bytes for the partial record and 12 + 32 = 44 for the basic one.
        KEY_VALUE_INFORMATION_CLASS cls;
        ULONG cbBuf;
        NTSTATUS rc;
    } cases[] = {
        {KeyValuePartialInformation, 0, STATUS_BUFFER_TOO_SMALL},
        {KeyValuePartialInformation, 11, STATUS_BUFFER_TOO_SMALL},
        {KeyValuePartialInformation, 12, STATUS_BUFFER_OVERFLOW},
        {KeyValuePartialInformation, 25, STATUS_BUFFER_OVERFLOW},
        {KeyValuePartialInformation, 26, STATUS_SUCCESS},
        {KeyValueBasicInformation, 43, STATUS_BUFFER_OVERFLOW},
        {KeyValueBasicInformation, 44, STATUS_SUCCESS},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << "class " << c.cls << " buffer " << c.cbBuf);
        // One byte more than the call is told about, as a guard. It also gives the case of size 0
        // a real buffer to point at.
        std::vector<uint8_t> buf(c.cbBuf + 1, 0xEE);
        ULONG cbNeeded = 0;
        EXPECT_EQ(ZwQueryValueKey(hKey, &name, c.cls, buf.data(), c.cbBuf, &cbNeeded), c.rc);
        // The needed size is the same for each buffer size, so a caller can ask with an empty
        // buffer and then allocate.
        EXPECT_EQ(cbNeeded, c.cls == KeyValuePartialInformation ? 26u : 44u);
        EXPECT_EQ(buf[c.cbBuf], 0xEE) << "wrote past the buffer";
        if (c.rc == STATUS_BUFFER_TOO_SMALL)
            EXPECT_EQ(buf[0], 0xEE) << "wrote into a buffer too small for the fixed part";
        else
        {
            ULONG uType, uLength;
            // Both records have the type at offset 4 and a length at offset 8: the data's in the
            // partial record, the name's in the basic one. Copying the bytes lets one check serve
            // both, even when the buffer is cut short.
            memcpy(&uType, &buf[4], 4);
            memcpy(&uLength, &buf[8], 4);
            EXPECT_EQ(uType, REG_SZ);
            EXPECT_EQ(uLength, c.cls == KeyValuePartialInformation ? 14u : 32u);
        }
    }
    EXPECT_EQ(ZwClose(hKey), STATUS_SUCCESS);
}

TEST_F(NtRegistry, SubkeysEnumerateAndDeleteLeavesFirst)
{
    constexpr char16_t kVideo[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video";
    HANDLE hVideo, hB, hA, hAChild;
    ASSERT_EQ(OpenKey(&hVideo, kVideo, KEY_ALL_ACCESS, true), STATUS_SUCCESS);
    // Created before {a}, but expected after it: enumeration goes by name ignoring case, not by
    // creation.
    ASSERT_EQ(OpenKey(&hB, u"{B}", KEY_ALL_ACCESS, true, hVideo), STATUS_SUCCESS);
    ASSERT_EQ(OpenKey(&hA, u"{a}", KEY_ALL_ACCESS, true, hVideo), STATUS_SUCCESS);
    // The path runs through the existing {a}, found ignoring case. No second key {A} appears, and
    // the first spelling stays.
    ASSERT_EQ(OpenKey(&hAChild, u"{A}\\Video", KEY_ALL_ACCESS, true, hVideo), STATUS_SUCCESS);

    std::vector<std::u16string> names;
    // No count is asked for; the index grows until the call reports that there are no more
    // entries.
    for (ULONG i = 0;; i++)
    {
        uint8_t buf[536];
        ULONG cb;
        NTSTATUS rc = ZwEnumerateKey(hVideo, i, KeyBasicInformation, buf, sizeof(buf), &cb);
        if (rc == STATUS_NO_MORE_ENTRIES)
            break;
        ASSERT_EQ(rc, STATUS_SUCCESS);
        auto *p = reinterpret_cast<PKEY_BASIC_INFORMATION>(buf);
        // The fixed part is 16 bytes, so "{a}" gives 16 + 6 = 22. The name has no terminator,
        // which is why its length is used below.
        EXPECT_EQ(cb, 16 + p->NameLength);
        names.emplace_back(p->Name, p->NameLength / 2);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"{a}", u"{B}"}));

    // A key with subkeys stays; once they are gone it can go. Its handles then fail.
    EXPECT_EQ(ZwDeleteKey(hA), STATUS_CANNOT_DELETE);
    EXPECT_EQ(ZwDeleteKey(hAChild), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteKey(hA), STATUS_SUCCESS);
    Name name(u"Service");
    // The handle itself is still valid, so the error names the deleted key and not a bad handle.
    EXPECT_EQ(ZwSetValueKey(hA, &name, 0, REG_SZ, nullptr, 0), STATUS_KEY_DELETED);
    EXPECT_EQ(ZwDeleteKey(hA), STATUS_KEY_DELETED);
    HANDLE h;
    EXPECT_EQ(OpenKey(&h, u"{A}", KEY_READ, false, hVideo), STATUS_OBJECT_NAME_NOT_FOUND);

    // Deleting needs the right to; the handle is still closed normally.
    HANDLE hRead;
    ASSERT_EQ(OpenKey(&hRead, u"{B}", KEY_READ, false, hVideo), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteKey(hRead), STATUS_ACCESS_DENIED);
    // Handles to deleted keys have to be closed too, and closing them succeeds.
    for (HANDLE hClose : {hVideo, hB, hA, hAChild, hRead})
        EXPECT_EQ(ZwClose(hClose), STATUS_SUCCESS);
}

/** Collects what a query routine is handed. */
struct Seen
{
    // The three lists grow together, one entry for each call that CollectRoutine accepts, so equal
    // indexes belong to the same call.
    std::vector<std::u16string> names;
    std::vector<ULONG> types;
    std::vector<std::u16string> texts;
};

NTSTATUS CollectRoutine(PWSTR pwszName, ULONG uType, PVOID pvData, ULONG cb, PVOID pvCtx, PVOID)
{
    auto *pSeen = static_cast<Seen *>(pvCtx);
    // A null name is recorded as text, since a string cannot be built from a null pointer.
    pSeen->names.emplace_back(pwszName ? pwszName : u"(null)");
    pSeen->types.push_back(uType);
    auto *pwc = static_cast<const char16_t *>(pvData);
    // Strings arrive with their terminator counted.
    if (uType == REG_SZ && (cb < 2 || pwc[cb / 2 - 1]))
        return STATUS_INVALID_PARAMETER;
    // Drops the terminator: "one" arrives as 8 bytes and gives 8 / 2 - 1 = 3 characters. Other
    // types add an empty text to keep the lists in step.
    pSeen->texts.emplace_back(uType == REG_SZ ? std::u16string(pwc, cb / 2 - 1) : std::u16string());
    return STATUS_SUCCESS;
}

TEST_F(NtRegistry, QueryTableFillsValuesAndDefaults)
{
    // A driver's parameters: some values written, the rest come from the table's defaults.
    HANDLE hKey;
    ASSERT_EQ(OpenKey(&hKey, kSvc, KEY_ALL_ACCESS, true), STATUS_SUCCESS);
    HANDLE hParams;
    ASSERT_EQ(OpenKey(&hParams, u"Parameters", KEY_ALL_ACCESS, true, hKey), STATUS_SUCCESS);
    ULONG uPolling = 500;
    const char16_t szBase[] = u"MyKeyboard";
    const char16_t szMulti[] = u"one\0two\0";
    // The services root makes this path the same key as hParams. The four writes name that key by
    // service, by handle and by absolute path, and the query below must find them all.
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"Echo\\Parameters", u"PollingIterations", REG_DWORD,
                                    &uPolling, sizeof(uPolling)),
              STATUS_SUCCESS);
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"Echo\\Parameters", u"KeyboardDeviceBaseName", REG_SZ,
                                    const_cast<char16_t *>(szBase), sizeof(szBase)),
              STATUS_SUCCESS);
    // With RTL_REGISTRY_HANDLE the path argument carries the key's handle, hence the cast.
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(hParams), u"Ids", REG_MULTI_SZ,
                                    const_cast<char16_t *>(szMulti), sizeof(szMulti)),
              STATUS_SUCCESS);
    uint64_t u64 = 0xAABBCCDD11223344;
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE,
                                    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Echo\\Parameters",
                                    u"Wide", REG_QWORD, &u64, sizeof(u64)),
              STATUS_SUCCESS);

    // The default of 12000 must lose to the stored 500, while the resend count is not stored and
    // must come out as 3.
    ULONG uDefPolling = 12000, uDefResend = 3, uPollingOut = 0, uResendOut = 0;
    UNICODE_STRING usBase{}, usPointer{};                  // null buffers: the query allocates
    WCHAR awcSmall[4];
    // Room for 8 bytes, where "MyKeyboard" with its terminator needs 22.
    UNICODE_STRING usSmall{0, sizeof(awcSmall), awcSmall};
    struct
    {
        // For a direct query of such wide data, a negative number at the start of the buffer gives
        // its size. The data then overwrites the buffer from the start, this field included, which
        // is why the comparison below begins at the struct itself.
        LONG lSize;
        uint8_t ab[12];
    } wide{};
    wide.lSize = -12;                                      // data only, up to 12 bytes
    Seen seen;
    // Direct entries store into the variable; the others call CollectRoutine. A default is used if
    // the value is absent, and REG_NONE means there is no default, so an absent value is passed
    // over. The empty entry ends the table.
    RTL_QUERY_REGISTRY_TABLE table[] = {
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"PollingIterations"), &uPollingOut, REG_DWORD,
         &uDefPolling, sizeof(ULONG)},
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"ResendIterations"), &uResendOut, REG_DWORD,
         &uDefResend, sizeof(ULONG)},
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"KeyboardDeviceBaseName"), &usBase, REG_SZ,
         const_cast<PWSTR>(u"KeyboardPort"), 0},
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"PointerDeviceBaseName"), &usPointer, REG_SZ,
         const_cast<PWSTR>(u"PointerPort"), 0},
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Wide"), &wide, REG_NONE, nullptr, 0},
        {CollectRoutine, 0, const_cast<PWSTR>(u"Ids"), nullptr, REG_NONE, nullptr, 0},
        {CollectRoutine, 0, const_cast<PWSTR>(u"Absent"), nullptr, REG_SZ, const_cast<PWSTR>(u"fallback"), 0},
        {CollectRoutine, 0, const_cast<PWSTR>(u"AbsentNoDefault"), nullptr, REG_NONE, nullptr, 0},
        {},
    };
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"Echo\\Parameters", table, &seen, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(uPollingOut, 500u);
    EXPECT_EQ(uResendOut, 3u);
    EXPECT_EQ(Text(usBase), u"MyKeyboard");
    // The terminator follows the counted characters and is not part of Length.
    EXPECT_EQ(usBase.Buffer[usBase.Length / 2], 0);
    EXPECT_EQ(Text(usPointer), u"PointerPort");
    EXPECT_EQ(memcmp(&wide, &u64, 8), 0);
    // The list value is handed over one string at a time, so "Ids" appears twice. AbsentNoDefault
    // brings no call at all.
    EXPECT_EQ(seen.names, (std::vector<std::u16string>{u"Ids", u"Ids", u"Absent"}));
    EXPECT_EQ(seen.texts, (std::vector<std::u16string>{u"one", u"two", u"fallback"}));
    // The query allocated these buffers because they were null, so the caller has to free them.
    RtlFreeUnicodeString(&usBase);
    RtlFreeUnicodeString(&usPointer);

    // A caller's buffer too small for the string; a required value that is missing.
    RTL_QUERY_REGISTRY_TABLE small[] = {
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"KeyboardDeviceBaseName"), &usSmall, REG_NONE,
         nullptr, 0},
        {},
    };
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"Echo\\Parameters", small, nullptr, nullptr),
              STATUS_BUFFER_TOO_SMALL);
    // The required flag outranks the default: one is supplied here and the query fails all the
    // same.
    RTL_QUERY_REGISTRY_TABLE required[] = {
        {nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED, const_cast<PWSTR>(u"Absent"),
         &uPollingOut, REG_DWORD, &uDefPolling, sizeof(ULONG)},
        {},
    };
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"Echo\\Parameters", required, nullptr, nullptr),
              STATUS_OBJECT_NAME_NOT_FOUND);

    // A missing key fails the whole query, or passes untouched when it is optional.
    uResendOut = 77;
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"Other\\Parameters", table, &seen, nullptr),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES | RTL_REGISTRY_OPTIONAL, u"Other\\Parameters", table,
                                     &seen, nullptr),
              STATUS_SUCCESS);
    // Had the table been processed, the default would have put 3 here.
    EXPECT_EQ(uResendOut, 77u);

    // A subkey entry moves the query below the key; a routine without a name sees every value.
    Seen all;
    // The subkey entry applies to the entries after it. With NOEXPAND the list value arrives
    // whole, so four values make four calls and not five.
    RTL_QUERY_REGISTRY_TABLE sub[] = {
        {nullptr, RTL_QUERY_REGISTRY_SUBKEY, const_cast<PWSTR>(u"parameters"), nullptr, REG_NONE, nullptr, 0},
        {CollectRoutine, RTL_QUERY_REGISTRY_NOEXPAND, nullptr, nullptr, REG_NONE, nullptr, 0},
        {},
    };
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"Echo", sub, &all, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(all.names.size(), 4u);
    // The values come in order of name: Ids, KeyboardDeviceBaseName, PollingIterations, Wide. They
    // were written in a different order.
    EXPECT_EQ(all.types, (std::vector<ULONG>{REG_MULTI_SZ, REG_SZ, REG_DWORD, REG_QWORD}));

    EXPECT_EQ(ZwClose(hParams), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(hKey), STATUS_SUCCESS);
}

TEST_F(NtRegistry, WriteCreatesTheLastKeyOnly)
{
    // The device map gets a key per port name on first write.
    const char16_t szPath[] = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\i8042";
    // The device map root exists already, so only KeyboardPort is missing and the write creates
    // it.
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_DEVICEMAP, u"KeyboardPort", u"\\Device\\KeyboardPort0", REG_SZ,
                                    const_cast<char16_t *>(szPath), sizeof(szPath)),
              STATUS_SUCCESS);
    HANDLE h;
    ASSERT_EQ(OpenKey(&h, u"\\Registry\\Machine\\Hardware\\DeviceMap\\KeyboardPort", KEY_READ), STATUS_SUCCESS);
    ULONG uType;
    std::vector<uint8_t> data;
    // A value name is not a path: its backslashes are ordinary characters and create no keys.
    ASSERT_EQ(ReadValue(h, u"\\Device\\KeyboardPort0", &uType, &data), STATUS_SUCCESS);
    EXPECT_EQ(uType, REG_SZ);
    EXPECT_EQ(data.size(), sizeof(szPath));
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);

    ULONG u = 1;
    // Two keys are missing here. Only the last one would be created, so the missing parent fails
    // the write.
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_DEVICEMAP, u"No\\Such", u"X", REG_DWORD, &u, 4),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // The first argument selects the root, and a root the call does not accept is refused before
    // any key matters.
    EXPECT_EQ(RtlWriteRegistryValue(3, u"X", u"X", REG_DWORD, &u, 4), STATUS_INVALID_PARAMETER);
}

} // namespace
