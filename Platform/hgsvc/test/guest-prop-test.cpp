// The guest-property service through its table: flag texts, each side's read-only flag, reads,
// enumerations with patterns, the host's block, waits, the extension and the saved store.
#include "loaded-service.h"

#include <hgsvc/guest-prop-svc.h>

#include <vmm/ssm.h>

#include <rt/file.h>
#include <rt/path.h>
#include <rt/time.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kGpTestClient = 1;

/** What a read returned: status, value, flags, time stamp and the size the service asked for. */
struct GpRead
{
    int rc;
    std::string strValue;
    std::string strFlags;
    uint64_t u64Timestamp;
    uint32_t cbNeeded;
};

/** Splits a buffer of zero-terminated strings into its strings (the first cStrings of them). */
std::vector<std::string> gpTestSplit(const std::vector<char> &ab, size_t cStrings)
{
    std::vector<std::string> aStr;
    for (size_t off = 0; aStr.size() < cStrings && off < ab.size();)
    {
        aStr.emplace_back(&ab[off]);
        off += aStr.back().size() + 1;
    }
    return aStr;
}

class HgsvcGuestProp : public ServiceTest
{
protected:
    void SetUp() override
    {
        load("QuilGuestPropSvc");
        ASSERT_EQ(VINF_SUCCESS, svc().connect(kGpTestClient));
    }

    int write(bool fGuest, const std::string &strName, const std::string &strValue, const char *pszFlags)
    {
        std::vector<QUILHGCMSVCPARM> aParms = {svcTestStr(strName.c_str()), svcTestStr(strValue.c_str())};
        if (pszFlags)
            aParms.push_back(svcTestStr(pszFlags));
        if (fGuest)
            return svc().call(kGpTestClient, QUIL_GP_FN_WRITE, aParms);
        return svc().host(pszFlags ? QUIL_GP_HOST_FN_WRITE : QUIL_GP_HOST_FN_WRITE_VALUE, aParms);
    }

    int remove(bool fGuest, const std::string &strName)
    {
        std::vector<QUILHGCMSVCPARM> aParms = {svcTestStr(strName.c_str())};
        return fGuest ? svc().call(kGpTestClient, QUIL_GP_FN_DELETE, aParms)
                      : svc().host(QUIL_GP_HOST_FN_DELETE, aParms);
    }

    /** The host passes the two outputs without a type, the guest with theirs; both get them set. */
    GpRead read(bool fGuest, const std::string &strName, uint32_t cbBuf = 163)
    {
        std::vector<char> ab(cbBuf);
        std::vector<QUILHGCMSVCPARM> aParms = {svcTestStr(strName.c_str()), svcTestPtr(ab.data(), cbBuf),
                                               fGuest ? svcTestU64(0) : QUILHGCMSVCPARM{},
                                               fGuest ? svcTestU32(0) : QUILHGCMSVCPARM{}};
        GpRead Result{};
        Result.rc = fGuest ? svc().call(kGpTestClient, QUIL_GP_FN_READ, aParms)
                           : svc().host(QUIL_GP_HOST_FN_READ, aParms);
        if (aParms[3].type == QUIL_HGCM_SVC_PARM_32BIT)
            Result.cbNeeded = aParms[3].u.uint32;
        if (RT_SUCCESS(Result.rc))
        {
            EXPECT_EQ(QUIL_HGCM_SVC_PARM_64BIT, aParms[2].type);
            Result.u64Timestamp = aParms[2].u.uint64;
            std::vector<std::string> aStr = gpTestSplit(ab, 2);
            Result.strValue = aStr[0];
            Result.strFlags = aStr[1];
        }
        return Result;
    }

    /** The names an enumeration returned (after checking each record's four strings). */
    std::vector<std::string> enumerate(bool fGuest, const std::vector<std::string> &aPatterns, int *prc = nullptr,
                                       uint32_t cbBuf = 4096)
    {
        std::string strPatterns;
        for (std::string const &str : aPatterns)
            strPatterns.append(str).push_back('\0');
        strPatterns.push_back('\0');
        std::vector<char> ab(cbBuf);
        std::vector<QUILHGCMSVCPARM> aParms = {
            svcTestPtr(strPatterns.data(), static_cast<uint32_t>(strPatterns.size())), svcTestPtr(ab.data(), cbBuf),
            svcTestU32(0)};
        int rc = fGuest ? svc().call(kGpTestClient, QUIL_GP_FN_ENUMERATE, aParms)
                        : svc().host(QUIL_GP_HOST_FN_ENUMERATE, aParms);
        if (prc)
            *prc = rc;
        std::vector<std::string> aNames;
        if (RT_FAILURE(rc))
            return aNames;
        for (size_t off = 0;;)
        {
            std::vector<std::string> aRecord;
            for (int i = 0; i < 4; i++)
            {
                aRecord.emplace_back(&ab[off]);
                off += aRecord.back().size() + 1;
            }
            if (aRecord[0].empty())
                break;
            EXPECT_EQ(std::to_string(read(false, aRecord[0]).u64Timestamp), aRecord[2]);
            aNames.push_back(aRecord[0]);
        }
        return aNames;
    }
};

TEST_F(HgsvcGuestProp, FlagTextsAreReadInAnyCaseAndWrittenInTheirFixedOrder)
{
    struct
    {
        const char *pszIn;
        int rcExpected;
        const char *pszOut;
    } const aCases[] = {
        {"", VINF_SUCCESS, ""},
        {"TRANSIENT, RDONLYGUEST", VINF_SUCCESS, "TRANSIENT, RDONLYGUEST"},
        {"rdonlyguest,RDONLYHOST transreset", VINF_SUCCESS, "TRANSIENT, READONLY, TRANSRESET"},
        {"TRANSRESET", VINF_SUCCESS, "TRANSIENT, TRANSRESET"},
        {"RDONLYHOST", VINF_SUCCESS, "RDONLYHOST"},
        {"TRANSIENT, BOGUS", VERR_PARSE_ERROR, nullptr},
    };
    int i = 0;
    for (auto const &c : aCases)
    {
        std::string const strName = "/flags/" + std::to_string(i++);
        EXPECT_EQ(c.rcExpected, write(false, strName, "v", c.pszIn)) << c.pszIn;
        if (c.pszOut)
        {
            EXPECT_EQ(c.pszOut, read(true, strName).strFlags) << c.pszIn;
        }
        else
        {
            EXPECT_EQ(VERR_NOT_FOUND, read(true, strName).rc);
        }
    }
}

TEST_F(HgsvcGuestProp, EachSideIsHeldToItsOwnReadOnlyFlag)
{
    struct
    {
        const char *pszFlags;
        bool fGuest;
        bool fDelete;
        int rcExpected;
    } const aCases[] = {
        {"RDONLYGUEST", true, false, VERR_PERMISSION_DENIED}, {"RDONLYGUEST", true, true, VERR_PERMISSION_DENIED},
        {"RDONLYGUEST", false, false, VINF_SUCCESS},          {"RDONLYGUEST", false, true, VINF_SUCCESS},
        {"RDONLYHOST", false, false, VERR_PERMISSION_DENIED}, {"RDONLYHOST", false, true, VERR_PERMISSION_DENIED},
        {"RDONLYHOST", true, false, VINF_SUCCESS},            {"RDONLYHOST", true, true, VINF_SUCCESS},
        {"READONLY", true, false, VERR_PERMISSION_DENIED},    {"READONLY", false, true, VERR_PERMISSION_DENIED},
        {"", true, false, VINF_SUCCESS},                      {"", false, true, VINF_SUCCESS},
    };
    int i = 0;
    for (auto const &c : aCases)
    {
        SCOPED_TRACE(testing::Message() << c.pszFlags << (c.fGuest ? " guest" : " host")
                                        << (c.fDelete ? " delete" : " write"));
        // Each case starts from a property of its own that the other side set up.
        std::string const strName = "/ro/" + std::to_string(i++);
        ASSERT_EQ(VINF_SUCCESS, write(!c.fGuest, strName, "before", c.pszFlags));
        EXPECT_EQ(c.rcExpected, c.fDelete ? remove(c.fGuest, strName) : write(c.fGuest, strName, "after", nullptr));
        GpRead const After = read(true, strName);
        std::string const strExpected = RT_FAILURE(c.rcExpected) ? "before" : c.fDelete ? "" : "after";
        EXPECT_EQ(strExpected, After.strValue);
        EXPECT_EQ(strExpected.empty() ? VERR_NOT_FOUND : VINF_SUCCESS, After.rc);
    }
}

TEST_F(HgsvcGuestProp, ReadsGiveValueFlagsTimeStampAndTheSizeNeeded)
{
    EXPECT_EQ(VERR_NOT_FOUND, read(true, "/missing").rc);
    RTTIMEVALUE Before;
    RTTimeNow(&Before);
    ASSERT_EQ(VINF_SUCCESS, write(true, "/r/a", "value-a", "TRANSIENT"));
    ASSERT_EQ(VINF_SUCCESS, write(true, "/r/b", "value-b", nullptr));
    for (bool fGuest : {true, false})
    {
        GpRead const A = read(fGuest, "/r/a");
        EXPECT_EQ(VINF_SUCCESS, A.rc);
        EXPECT_EQ("value-a", A.strValue);
        EXPECT_EQ("TRANSIENT", A.strFlags);
        EXPECT_EQ(sizeof("value-a") + sizeof("TRANSIENT"), A.cbNeeded);
        EXPECT_GE(A.u64Timestamp, static_cast<uint64_t>(Before.i64NanoSinceEpoch));
        EXPECT_GT(read(fGuest, "/r/b").u64Timestamp, A.u64Timestamp);

        GpRead const Small = read(fGuest, "/r/a", 8);
        EXPECT_EQ(VERR_BUFFER_OVERFLOW, Small.rc);
        EXPECT_EQ(A.cbNeeded, Small.cbNeeded);
    }
    // A value without flags keeps the flags the property has.
    ASSERT_EQ(VINF_SUCCESS, write(false, "/r/a", "value-a2", nullptr));
    EXPECT_EQ("TRANSIENT", read(true, "/r/a").strFlags);
}

TEST_F(HgsvcGuestProp, EnumerationsMatchStarsQuestionMarksAndAlternatives)
{
    for (const char *pszName : {"/A/x", "/A/yy", "/B/x", "/C"})
        ASSERT_EQ(VINF_SUCCESS, write(false, pszName, "v", ""));
    struct
    {
        std::vector<std::string> aPatterns;
        std::vector<std::string> aExpected;
    } const aCases[] = {
        {{}, {"/A/x", "/A/yy", "/B/x", "/C"}},
        {{"/A/*"}, {"/A/x", "/A/yy"}},
        {{"/?/x"}, {"/A/x", "/B/x"}},
        {{"/A/x|/C"}, {"/A/x", "/C"}},
        {{"/B/*", "/C"}, {"/B/x", "/C"}},
        {{"/D*"}, {}},
    };
    for (auto const &c : aCases)
    {
        // The guest sends a block of patterns, the host one text; both mean the same here.
        EXPECT_EQ(c.aExpected, enumerate(true, c.aPatterns));
        if (c.aPatterns.size() <= 1)
        {
            EXPECT_EQ(c.aExpected, enumerate(false, c.aPatterns));
        }
    }
    int rc = VINF_SUCCESS;
    EXPECT_TRUE(enumerate(true, {}, &rc, 16).empty());
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, rc);
}

TEST_F(HgsvcGuestProp, TheHostsBlockSetsEveryPropertyOrNone)
{
    const char *apszNames[] = {"/blk/a", "/blk/b", nullptr};
    const char *apszValues[] = {"1", "2", nullptr};
    int64_t ai64Timestamps[] = {1000, 0, 0};
    const char *apszFlags[] = {"TRANSIENT, RDONLYGUEST", "", nullptr};
    std::vector<QUILHGCMSVCPARM> aParms = {svcTestPtr(apszNames, 0), svcTestPtr(apszValues, 0),
                                           svcTestPtr(ai64Timestamps, 0), svcTestPtr(apszFlags, 0)};
    ASSERT_EQ(VINF_SUCCESS, svc().host(QUIL_GP_HOST_FN_SET_BLOCK, aParms));
    GpRead const A = read(true, "/blk/a");
    EXPECT_EQ("1", A.strValue);
    EXPECT_EQ("TRANSIENT, RDONLYGUEST", A.strFlags);
    EXPECT_EQ(1000u, A.u64Timestamp);
    EXPECT_EQ("2", read(true, "/blk/b").strValue);

    const char *apszNames2[] = {"/blk/c", "/blk/d", nullptr};
    const char *apszFlags2[] = {"", "NOSUCHFLAG", nullptr};
    aParms[0] = svcTestPtr(apszNames2, 0);
    aParms[3] = svcTestPtr(apszFlags2, 0);
    EXPECT_EQ(VERR_PARSE_ERROR, svc().host(QUIL_GP_HOST_FN_SET_BLOCK, aParms));
    EXPECT_EQ(VERR_NOT_FOUND, read(true, "/blk/c").rc);
}

TEST_F(HgsvcGuestProp, TheStoreKeepsToItsTotalWhicheverSideWrites)
{
    // Values of 8000 quotes (48,000 bytes each in a settings file) up to the total, then one
    // that fills it to the byte.
    std::string const strValue(8000, '"');
    size_t cbTotal = 0;
    int i = 0;
    for (;; i++)
    {
        std::string const strName = "/t/" + std::to_string(i);
        if (cbTotal + strName.size() + strValue.size() > QUIL_GP_MAX_TOTAL_LEN)
            break;
        ASSERT_EQ(VINF_SUCCESS, write(i % 2 == 0, strName, strValue, nullptr)) << i;
        cbTotal += strName.size() + strValue.size();
    }
    ASSERT_GT(QUIL_GP_MAX_TOTAL_LEN - cbTotal, 2u);
    std::string const strFill(QUIL_GP_MAX_TOTAL_LEN - cbTotal - 2, 'f');
    ASSERT_EQ(VINF_SUCCESS, write(true, "/f", strFill, nullptr));
    for (bool fGuest : {true, false})
    {
        EXPECT_EQ(VERR_TOO_MUCH_DATA, write(fGuest, "/t/new", "1", nullptr)) << fGuest;
        EXPECT_EQ(VERR_NOT_FOUND, read(true, "/t/new").rc);
        // Growing one that is there is refused too; what does not grow is taken.
        EXPECT_EQ(VERR_TOO_MUCH_DATA, write(fGuest, "/f", strFill + "f", nullptr));
        EXPECT_EQ(strFill, read(true, "/f", 8192).strValue);
        EXPECT_EQ(VINF_SUCCESS, write(fGuest, "/f", strFill, "TRANSIENT"));
    }
    // Room made by a shorter value or a removal is taken again.
    EXPECT_EQ(VINF_SUCCESS, write(true, "/t/1", "short", nullptr));
    EXPECT_EQ(VINF_SUCCESS, write(true, "/t/new", "fits now", nullptr));
    EXPECT_EQ(VINF_SUCCESS, remove(false, "/t/2"));
    EXPECT_EQ(VINF_SUCCESS, write(true, "/t/2", strValue, nullptr));
}

TEST_F(HgsvcGuestProp, WaitsAreAnsweredByTheChangesTheyMatch)
{
    auto startWait = [&](const char *pszPattern, uint64_t u64Seen, std::vector<char> &ab,
                         std::vector<QUILHGCMSVCPARM> &aParms) {
        aParms = {svcTestStr(pszPattern), svcTestU64(u64Seen), svcTestPtr(ab.data(), static_cast<uint32_t>(ab.size())),
                  svcTestU32(0)};
        return svc().call(kGpTestClient, QUIL_GP_FN_WAIT, aParms);
    };
    std::vector<char> ab(64);
    std::vector<QUILHGCMSVCPARM> aParms;
    ASSERT_EQ(VINF_HGCM_ASYNC_EXECUTE, startWait("/W/*", 0, ab, aParms));
    uintptr_t const uWait = svc().lastCall();
    int rc = VINF_SUCCESS;
    ASSERT_EQ(VINF_SUCCESS, write(false, "/X/a", "no", ""));
    EXPECT_FALSE(svc().completed(uWait, &rc));
    ASSERT_EQ(VINF_SUCCESS, write(false, "/W/a", "yes", "TRANSIENT"));
    ASSERT_TRUE(svc().completed(uWait, &rc));
    EXPECT_EQ(VINF_SUCCESS, rc);
    EXPECT_EQ((std::vector<std::string>{"/W/a", "yes", "TRANSIENT"}), gpTestSplit(ab, 3));
    EXPECT_EQ(read(true, "/W/a").u64Timestamp, aParms[1].u.uint64);

    // A remembered change newer than the one seen answers at once.
    std::vector<char> ab2(64);
    std::vector<QUILHGCMSVCPARM> aParms2;
    EXPECT_EQ(VINF_SUCCESS, startWait("/W/*", 1, ab2, aParms2));
    EXPECT_EQ("/W/a", gpTestSplit(ab2, 1)[0]);

    // Too small a buffer: the change is reported with the size it needs.
    std::vector<char> abSmall(4);
    std::vector<QUILHGCMSVCPARM> aParms3;
    ASSERT_EQ(VINF_HGCM_ASYNC_EXECUTE, startWait("/W/b", 0, abSmall, aParms3));
    uintptr_t const uSmall = svc().lastCall();
    ASSERT_EQ(VINF_SUCCESS, write(true, "/W/b", "12345", nullptr));
    ASSERT_TRUE(svc().completed(uSmall, &rc));
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, rc);
    EXPECT_EQ(sizeof("/W/b") + sizeof("12345") + 1, aParms3[3].u.uint32);

    // A client that goes takes its waits along.
    std::vector<QUILHGCMSVCPARM> aParms4;
    ASSERT_EQ(VINF_HGCM_ASYNC_EXECUTE, startWait("/never", 0, ab, aParms4));
    uintptr_t const uGone = svc().lastCall();
    EXPECT_EQ(VINF_SUCCESS, svc().disconnect(kGpTestClient));
    ASSERT_TRUE(svc().completed(uGone, &rc));
    EXPECT_EQ(VERR_INTERRUPTED, rc);
}

struct GpTestNotifications
{
    std::vector<std::string> aSeen;
    static int callback(void *pvExtension, uint32_t, void *pvParm, uint32_t cbParm) noexcept
    {
        auto *pThis = static_cast<GpTestNotifications *>(pvExtension);
        auto const *pRec = static_cast<const QUILGPNOTIFICATION *>(pvParm);
        if (cbParm != sizeof(QUILGPNOTIFICATION) || pRec->u32Magic != QUILGPNOTIFICATION_MAGIC || !pRec->u64Timestamp)
            return VERR_INVALID_PARAMETER;
        pThis->aSeen.push_back(std::string(pRec->pszName) + "=" + pRec->pszValue + "|" + pRec->pszFlags);
        return VINF_SUCCESS;
    }
};

TEST_F(HgsvcGuestProp, ChangesTheGuestMakesReachTheExtension)
{
    GpTestNotifications Seen;
    QUILHGCMSVCFNTABLE const &Table = svc().Table;
    ASSERT_EQ(VINF_SUCCESS, Table.pfnRegisterExtension(Table.pvService, GpTestNotifications::callback, &Seen));
    ASSERT_EQ(VINF_SUCCESS, write(true, "/n/guest", "g", "TRANSIENT"));
    ASSERT_EQ(VINF_SUCCESS, write(false, "/n/host", "h", ""));
    ASSERT_EQ(VINF_SUCCESS, remove(true, "/n/guest"));
    ASSERT_EQ(VINF_SUCCESS, remove(true, "/n/never-there"));
    EXPECT_EQ((std::vector<std::string>{"/n/guest=g|TRANSIENT", "/n/guest=|"}), Seen.aSeen);
    ASSERT_EQ(VINF_SUCCESS, Table.pfnRegisterExtension(Table.pvService, nullptr, nullptr));
    ASSERT_EQ(VINF_SUCCESS, write(true, "/n/guest", "g2", nullptr));
    EXPECT_EQ(2u, Seen.aSeen.size());
}

TEST_F(HgsvcGuestProp, TheStoreIsSavedOnceAndWaitsGoWithTheSave)
{
    char szTmp[RTPATH_MAX];
    RTPathTemp(szTmp, sizeof(szTmp));
    std::string const strFile = std::string(szTmp) + "/quil-gp-" + std::to_string(getpid()) + ".sav";
    ASSERT_EQ(VINF_SUCCESS, svc().connect(2));
    ASSERT_EQ(VINF_SUCCESS, write(false, "/s/a", "A", "TRANSIENT, RDONLYGUEST"));
    ASSERT_EQ(VINF_SUCCESS, write(true, "/s/b", "B", nullptr));
    std::vector<char> ab(64);
    std::vector<QUILHGCMSVCPARM> aWait = {svcTestStr("/s/*"), svcTestU64(0), svcTestPtr(ab.data(), 64), svcTestU32(0)};
    ASSERT_EQ(VINF_HGCM_ASYNC_EXECUTE, svc().call(2, QUIL_GP_FN_WAIT, aWait));
    uintptr_t const uWait = svc().lastCall();

    PSSMHANDLE pSSM = nullptr;
    ASSERT_EQ(VINF_SUCCESS, SSMR3CreateFile(strFile.c_str(), 0, &pSSM));
    ASSERT_EQ(VINF_SUCCESS, SSMR3BeginUnit(pSSM, "gp", 0, 1, SSM_PASS_FINAL));
    for (uint32_t idClient : {kGpTestClient, 2u})
        EXPECT_EQ(VINF_SUCCESS, svc().Table.pfnSaveState(svc().Table.pvService, idClient, nullptr, pSSM));
    ASSERT_EQ(VINF_SUCCESS, SSMR3EndUnit(pSSM));
    ASSERT_EQ(VINF_SUCCESS, SSMR3FinishFile(pSSM));
    int rc = VINF_SUCCESS;
    ASSERT_TRUE(svc().completed(uWait, &rc));
    EXPECT_EQ(VERR_INTERRUPTED, rc);
    GpRead const A = read(true, "/s/a");

    LoadedService Fresh("QuilGuestPropSvc");
    ASSERT_EQ(VINF_SUCCESS, Fresh.rcLoad);
    ASSERT_EQ(VINF_SUCCESS, SSMR3Open(strFile.c_str(), 0, &pSSM));
    ASSERT_EQ(VINF_SUCCESS, SSMR3Seek(pSSM, "gp", 0, nullptr));
    for (uint32_t idClient : {kGpTestClient, 2u})
    {
        ASSERT_EQ(VINF_SUCCESS, Fresh.connect(idClient));
        EXPECT_EQ(VINF_SUCCESS, Fresh.Table.pfnLoadState(Fresh.Table.pvService, idClient, nullptr, pSSM));
    }
    EXPECT_EQ(VINF_SUCCESS, SSMR3CheckUnitFullyRead(pSSM));
    SSMR3Close(pSSM);
    RTFileDelete(strFile.c_str());

    m_pSvc.reset();
    std::vector<char> abOut(163);
    std::vector<QUILHGCMSVCPARM> aRead = {svcTestStr("/s/a"), svcTestPtr(abOut.data(), 163), {}, {}};
    ASSERT_EQ(VINF_SUCCESS, Fresh.host(QUIL_GP_HOST_FN_READ, aRead));
    EXPECT_EQ((std::vector<std::string>{"A", "TRANSIENT, RDONLYGUEST"}), gpTestSplit(abOut, 2));
    EXPECT_EQ(A.u64Timestamp, aRead[2].u.uint64);
    std::vector<QUILHGCMSVCPARM> aReadB = {svcTestStr("/s/b"), svcTestPtr(abOut.data(), 163), {}, {}};
    EXPECT_EQ(VINF_SUCCESS, Fresh.host(QUIL_GP_HOST_FN_READ, aReadB));
}

} // namespace
