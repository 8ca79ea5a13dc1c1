// Handle tables, the page bitmap, the registry keys and the polling wait.
#include "wddm-world.h"

#include <quilwddm/QuilWddmMisc.h>

#include <nt/reg.h>

#include <atomic>
#include <thread>

using namespace wddm_world;

namespace {

class WddmMisc : public WddmWorld
{
protected:
    StartOptions Options() override { return StartOptions{false}; }

    /** Creates a key (and the keys above it) with one value. */
    static void SetValue(const std::u16string &path, const char16_t *pwszName, ULONG uType, const void *pv, ULONG cb)
    {
        for (size_t i = path.find(u'\\', 1); i != std::u16string::npos; i = path.find(u'\\', i + 1))
            CreateKey(path.substr(0, i));
        CreateKey(path);
        std::u16string name(pwszName);
        ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, path.c_str(), name.c_str(), uType, const_cast<void *>(pv), cb),
                  STATUS_SUCCESS);
    }
    static void CreateKey(std::u16string path)
    {
        UNICODE_STRING Name{USHORT(path.size() * 2), USHORT(path.size() * 2), path.data()};
        OBJECT_ATTRIBUTES Attr;
        InitializeObjectAttributes(&Attr, &Name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        HANDLE h = nullptr;
        if (ZwCreateKey(&h, KEY_ALL_ACCESS, &Attr, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr) == STATUS_SUCCESS)
            ZwClose(h);
    }
    static void SetService(const std::u16string &subkey, const char16_t *pwszService, ULONG uType)
    {
        std::u16string const path = std::u16string(QUILWDDM_REG_VIDEO_KEY) + subkey + u"\\Video";
        size_t cch = std::char_traits<char16_t>::length(pwszService);
        SetValue(path, u"Service", uType, pwszService, ULONG((cch + 1) * 2));
    }
};

TEST_F(WddmMisc, HandleTablesGrowByAQuarterAndAtLeastTen)
{
    struct Case
    {
        uint32_t cCapacity, cGrown;
    } const aCases[] = {{4, 14}, {100, 125}};
    for (Case const &c : aCases)
    {
        QuilWddmHTable t;
        ASSERT_EQ(quilWddmHTableCreate(&t, c.cCapacity), STATUS_SUCCESS);
        std::vector<int> aObjs(c.cCapacity + 1);
        for (uint32_t i = 0; i < c.cCapacity; i++)
            EXPECT_EQ(quilWddmHTablePut(&t, &aObjs[i]), i + 1);
        EXPECT_EQ(t.cSize, c.cCapacity);
        // The put after full grows the table and lands at the old capacity.
        EXPECT_EQ(quilWddmHTablePut(&t, &aObjs[c.cCapacity]), c.cCapacity + 1) << c.cCapacity;
        EXPECT_EQ(t.cSize, c.cGrown);
        EXPECT_EQ(quilWddmHTableGet(&t, c.cCapacity + 1), &aObjs[c.cCapacity]);
        quilWddmHTableDestroy(&t);
    }
}

TEST_F(WddmMisc, HandleTableLookupsRemovalsAndIteration)
{
    QuilWddmHTable t;
    ASSERT_EQ(quilWddmHTableCreate(&t, 4), STATUS_SUCCESS);
    int a = 0, b = 0, c = 0;
    uint32_t const ha = quilWddmHTablePut(&t, &a), hb = quilWddmHTablePut(&t, &b), hc = quilWddmHTablePut(&t, &c);
    for (uint32_t h : {0u, 5u, 4u})
    {
        EXPECT_EQ(quilWddmHTableGet(&t, h), nullptr) << h;
        EXPECT_EQ(quilWddmHTableRemove(&t, h), nullptr) << h;
    }
    EXPECT_EQ(t.cData, 3u);
    EXPECT_EQ(quilWddmHTableRemove(&t, hb), &b);
    EXPECT_EQ(quilWddmHTableRemove(&t, hb), nullptr);
    EXPECT_EQ(t.cData, 2u);
    // The freed entry is the next one filled.
    EXPECT_EQ(quilWddmHTablePut(&t, &b), hb);

    QuilWddmHTableIterator it;
    quilWddmHTableIterInit(&it, &t);
    uint32_t h = 0;
    std::vector<void *> seen;
    while (void *pv = quilWddmHTableIterNext(&it, &h))
    {
        seen.push_back(pv);
        if (pv == &b)
        {
            EXPECT_EQ(quilWddmHTableIterRemoveCurrent(&it), &b);
        }
    }
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(seen, (std::vector<void *>{&a, &b, &c}));
    EXPECT_EQ(quilWddmHTableGet(&t, ha), &a);
    EXPECT_EQ(quilWddmHTableGet(&t, hc), &c);
    EXPECT_EQ(t.cData, 2u);

    EXPECT_EQ(quilWddmHTableGrow(&t, 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(quilWddmHTableGrow(&t, 3), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(quilWddmHTableGrow(&t, 4), STATUS_NOT_IMPLEMENTED);
    quilWddmHTableDestroy(&t);
}

TEST_F(WddmMisc, BitmapHandsOutRunsFromTheStart)
{
    QuilWddmBitmap bm;
    ASSERT_EQ(quilWddmBitmapCreate(&bm, 10), STATUS_SUCCESS);
    EXPECT_EQ(quilWddmBitmapAlloc(&bm, 4), 0);
    EXPECT_EQ(quilWddmBitmapAlloc(&bm, 4), 4);
    EXPECT_EQ(quilWddmBitmapAlloc(&bm, 3), -1);
    quilWddmBitmapFree(&bm, 0, 4);
    EXPECT_EQ(quilWddmBitmapAlloc(&bm, 3), 0);
    EXPECT_EQ(bm.cBitsInUse, 2u);
    quilWddmBitmapDestroy(&bm);
}

TEST_F(WddmMisc, DriverKeyNameFollowsTheClassPrefix)
{
    ULONG cb = 0;
    char16_t wsz[8];
    // Too small for the prefix: the length only.
    EXPECT_EQ(quilWddmRegQueryDrvKeyName(m_pDevExt, sizeof(wsz), wsz, &cb), STATUS_BUFFER_TOO_SMALL);
    std::u16string const name = u"{00000000-0000-0000-0000-000000000000}\\0000";
    EXPECT_EQ(cb, 114 + (name.size() + 1) * 2);
    char16_t wszBig[512];
    ASSERT_EQ(quilWddmRegQueryDrvKeyName(m_pDevExt, sizeof(wszBig), wszBig, &cb), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(wszBig), std::u16string(QUILWDDM_REG_DRVKEY_PREFIX) + name);
    // Room for the prefix but not the name.
    EXPECT_EQ(quilWddmRegQueryDrvKeyName(m_pDevExt, 130, wszBig, &cb), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(cb, 114 + (name.size() + 1) * 2);
}

TEST_F(WddmMisc, VideoKeyNameAndDisplaySettings)
{
    // Another driver's service, and the right text of the wrong type, do not match.
    SetService(u"{AAAA}", u"OtherVideo", REG_SZ);
    SetService(u"{BBBB}", QUILWDDM_REG_SERVICE_NAME, REG_EXPAND_SZ);
    ULONG cb = 0;
    char16_t wsz[64];
    EXPECT_NE(quilWddmRegFindVideoKeyName(sizeof(wsz), wsz, &cb), STATUS_SUCCESS);
    char16_t wszPath[512];
    EXPECT_EQ(quilWddmRegDisplaySettingsPath(m_pDevExt, 3, sizeof(wszPath), wszPath, &cb), STATUS_UNSUCCESSFUL);

    SetService(u"{CCCC}", QUILWDDM_REG_SERVICE_NAME, REG_SZ);
    ASSERT_EQ(quilWddmRegFindVideoKeyName(sizeof(wsz), wsz, &cb), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(wsz), u"{CCCC}");
    EXPECT_EQ(cb, 14u);
    EXPECT_EQ(quilWddmRegFindVideoKeyName(12, wsz, &cb), STATUS_BUFFER_TOO_SMALL);

    std::u16string const prefix = QUILWDDM_REG_DISPLAYSETTINGS_PREFIX;
    ULONG const cbNeeded = ULONG((prefix.size() + 1) * 2 + 12 + 10);
    EXPECT_EQ(quilWddmRegDisplaySettingsPath(m_pDevExt, 3, 20, wszPath, &cb), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(cb, cbNeeded);
    ASSERT_EQ(quilWddmRegDisplaySettingsPath(m_pDevExt, 3, sizeof(wszPath), wszPath, &cb), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(wszPath), prefix + u"{CCCC}\\0003");
    m_pDevExt->enmVersionClass = QUILWDDM_VERSION_CLASS_VISTA;
    ASSERT_EQ(quilWddmRegDisplaySettingsPath(m_pDevExt, 12, sizeof(wszPath), wszPath, &cb), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(wszPath), std::u16string(QUILWDDM_REG_DISPLAYSETTINGS_PREFIX_VISTA) + u"{CCCC}\\0012");

    // The desktop position: both values as DWORDs, else nothing is written.
    std::u16string const key = std::u16string(QUILWDDM_REG_DISPLAYSETTINGS_PREFIX_VISTA) + u"{CCCC}\\0001";
    uint32_t const x = 1024;
    SetValue(key, u"Attach.RelativeX", REG_DWORD, &x, 4);
    int32_t px = -5, py = -5;
    EXPECT_EQ(quilWddmRegGetDisplayPosition(m_pDevExt, 1, &px, &py), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(px, -5);
    SetValue(key, u"Attach.RelativeY", REG_SZ, u"7", 4);
    EXPECT_EQ(quilWddmRegGetDisplayPosition(m_pDevExt, 1, &px, &py), STATUS_INVALID_PARAMETER);
    uint32_t const y = uint32_t(-20);
    SetValue(key, u"Attach.RelativeY", REG_DWORD, &y, 4);
    EXPECT_EQ(quilWddmRegGetDisplayPosition(m_pDevExt, 1, &px, &py), STATUS_SUCCESS);
    EXPECT_EQ(px, 1024);
    EXPECT_EQ(py, -20);
}

TEST_F(WddmMisc, DriverKeyWrappersFoldFailuresInto87)
{
    HANDLE hKey = nullptr;
    uint32_t u = 9;
    EXPECT_EQ(quilWddmRegQueryDwordNull(nullptr, u"X", &u), 87u);
    EXPECT_EQ(u, 0u);
    EXPECT_EQ(quilWddmRegSetDwordNull(nullptr, u"X", 1), 87u);
    EXPECT_EQ(quilWddmRegCloseKey(nullptr), 87u);

    // The platform made the driver key when it found the device.
    ASSERT_EQ(quilWddmRegOpenDrvKey(m_pDevExt, &hKey), 0u);
    EXPECT_EQ(quilWddmRegSetDwordNull(hKey, u"Count", 42), 0u);
    EXPECT_EQ(quilWddmRegQueryDwordNull(hKey, u"Count", &u), 0u);
    EXPECT_EQ(u, 42u);
    EXPECT_EQ(quilWddmRegQueryDwordNull(hKey, u"Missing", &u), 87u);
    EXPECT_EQ(quilWddmRegCloseKey(hKey), 0u);
}

TEST_F(WddmMisc, WaitUntilEqualReturnsOnceAnotherThreadSetsIt)
{
    volatile uint32_t u = 0;
    EXPECT_EQ(KmWaitUntilEqual(&u, 0), 0u);
    std::atomic<bool> fDone{false};
    std::thread t([&] {
        EXPECT_EQ(KmWaitUntilEqual(&u, 3), 3u);
        fDone = true;
    });
    __atomic_store_n(&u, 2, __ATOMIC_RELEASE);
    __atomic_store_n(&u, 3, __ATOMIC_RELEASE);
    t.join();
    EXPECT_TRUE(fDone);
}

} // namespace

namespace {

NTSTATUS g_rcInitialize;
ULONG g_uVersion;

NTSTATUS testDriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING pRegistryPath)
{
    DRIVER_INITIALIZATION_DATA d = testDriver();
    d.Version = g_uVersion;
    g_rcInitialize = DxgkInitialize(pDriver, pRegistryPath, &d);
    return g_rcInitialize;
}

TEST_F(WddmMisc, DxgkInitializeTakesOnlyItsVersion)
{
    struct Case
    {
        ULONG uVersion;
        NTSTATUS rc;
    } const aCases[] = {{0x2004, STATUS_REVISION_MISMATCH}, {DXGKDDI_INTERFACE_VERSION_VISTA_SP1, STATUS_SUCCESS}};
    for (Case const &c : aCases)
    {
        g_uVersion = c.uVersion;
        NTSTATUS rc = STATUS_UNSUCCESSFUL;
        PDRIVER_OBJECT pDriver = ntsim::CreateDriver(u"\\Driver\\QuilVideoWddmTest", testDriverEntry, &rc);
        EXPECT_EQ(g_rcInitialize, c.rc);
        if (c.rc != STATUS_SUCCESS)
        {
            EXPECT_EQ(pDriver, nullptr);
            continue;
        }
        ASSERT_NE(pDriver, nullptr);
        // The kernel calls what the driver registered: a second adapter of the same driver.
        const DRIVER_INITIALIZATION_DATA *pDdi = dxgksim::RegisteredDriver(pDriver);
        ASSERT_NE(pDdi, nullptr);
        EXPECT_EQ(pDdi->DxgkDdiInterruptRoutine, &DxgkDdiInterruptRoutine);
        EXPECT_EQ(dxgksim::RegisteredDriver(nullptr), nullptr);
        EXPECT_EQ(DxgkInitialize(pDriver, nullptr, nullptr), STATUS_INVALID_PARAMETER);
        ntsim::UnloadDriver(pDriver);
    }
}

} // namespace
