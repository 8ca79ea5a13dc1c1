// Guest properties in the console: the service's set-up at power-up, reading, writing and
// listing through the session, the guest's changes reaching the server, the clean-up at reset,
// and the notification record's checks. What reached the service is read from its record.
#include "running-machine.h"

#include "config/config-builder.h"

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <hgsvc/guest-prop-svc.h>

#include <rt/buildconfig.h>
#include <rt/err.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace guestpropstest {

class GuestPropsTest : public RunningMachineTest
{
protected:
    void SetUp() override
    {
        RunningMachineTest::SetUp();
        recordServiceCalls();
    }
    void TearDown() override
    {
        RunningMachineTest::TearDown();
        ::unsetenv("QUIL_GP_ENUM_TEST");
    }

    /** What reached the property service since the last call. */
    std::vector<std::string> serviceCalls()
    {
        return RunningMachineTest::serviceCalls({"block", "get", "set", "delete", "enumerate"});
    }
    /** A read through the session: "<value>|<flags>", or "untouched" when the outputs stayed. */
    std::string read(const char *pszName, HRESULT *phrc = nullptr)
    {
        // Outputs preset by hand: a read that finds nothing must leave them as they are.
        BSTR const bstrKeepValue = SysAllocString(u"keep"), bstrKeepFlags = SysAllocString(u"keep");
        BSTR bstrValue = bstrKeepValue, bstrFlags = bstrKeepFlags;
        LONG64 i64Timestamp = 42;
        HRESULT const hrc = control()->AccessGuestProperty(com::Bstr(pszName).raw(), nullptr, nullptr, FALSE,
                                                           &bstrValue, &i64Timestamp, &bstrFlags);
        if (phrc)
            *phrc = hrc;
        bool const fUntouched = bstrValue == bstrKeepValue && bstrFlags == bstrKeepFlags && i64Timestamp == 42;
        std::string const strValue = com::Utf8Str(bstrValue).c_str(), strFlags = com::Utf8Str(bstrFlags).c_str();
        // Out parameters are written over, not freed: the presets are this test's to free.
        for (BSTR bstr : {bstrValue, bstrFlags, bstrKeepValue, bstrKeepFlags})
            if (bstr != bstrKeepValue && bstr != bstrKeepFlags)
                SysFreeString(bstr);
        SysFreeString(bstrKeepValue);
        SysFreeString(bstrKeepFlags);
        serviceCalls(); // the read's own line
        return fUntouched ? std::string("untouched") : strValue + "|" + strFlags;
    }
    HRESULT write(const char *pszName, const char *pszValue, const char *pszFlags)
    {
        com::Bstr const bstrValue(pszValue), bstrFlags(pszFlags);
        com::Bstr bstrOut, bstrOutFlags;
        LONG64 i64 = 0;
        return control()->AccessGuestProperty(com::Bstr(pszName).raw(), pszValue ? bstrValue.raw() : nullptr,
                                              pszFlags ? bstrFlags.raw() : nullptr, TRUE, bstrOut.asOutParam(), &i64,
                                              bstrOutFlags.asOutParam());
    }
    /** An enumeration through the session: "name=value flags;" per property. */
    HRESULT enumerate(const char *pszPatterns, std::string *pstrOut, size_t *pcArrays = nullptr)
    {
        com::SafeArray<BSTR> names, values, flags;
        com::SafeArray<LONG64> timestamps;
        HRESULT const hrc = control()->EnumerateGuestProperties(com::Bstr(pszPatterns).raw(), names.outParam(),
                                                                values.outParam(), timestamps.outParam(),
                                                                flags.outParam());
        pstrOut->clear();
        for (size_t i = 0; i < names.size(); i++)
        {
            *pstrOut += std::string(com::Utf8Str(names[i]).c_str()) + "=" + com::Utf8Str(values[i]).c_str() + " "
                      + com::Utf8Str(flags[i]).c_str() + ";";
            EXPECT_GT(timestamps[i], 0);
        }
        if (pcArrays)
            *pcArrays = !names.isNull() + !values.isNull() + !flags.isNull() + !timestamps.isNull();
        return hrc;
    }
};

} // namespace guestpropstest

using namespace guestpropstest;

TEST_F(GuestPropsTest, ServiceSetUpAtPowerUp)
{
    std::string const strVersion = "4.1.0"; // the product's version without its edition
    struct Case
    {
        const char *pszWhat;
        std::vector<GuestPropertyRecord> stored;
        size_t cValues;
        std::vector<std::string> calls;
        std::vector<std::pair<const char *, std::string>> reads;
    } const aCases[] = {
        {"nothing stored", {}, SIZE_MAX,
         {"set /Quillstone/HostGuest/SysprepExec", "set /Quillstone/HostGuest/SysprepArgs", "block 0",
          "set /Quillstone/HostInfo/QuilVer", "set /Quillstone/HostInfo/QuilVerExt",
          "set /Quillstone/HostInfo/QuilRev"},
         {{"/Quillstone/HostInfo/QuilVer", strVersion + "|TRANSIENT, RDONLYGUEST"},
          {"/Quillstone/HostInfo/QuilVerExt", std::string(RTBldCfgVersion()) + "|TRANSIENT, RDONLYGUEST"},
          {"/Quillstone/HostGuest/SysprepExec", "|TRANSIENT, RDONLYGUEST"}}},
        {"stored, with null texts and the host's version",
         {{"/Test/A", "a", 5, "RDONLYHOST"}, {"/Test/Null", std::nullopt, 6, std::nullopt},
          {"/Quillstone/HostInfo/QuilVer", "0.0.1", 7, ""}},
         SIZE_MAX,
         {"set /Quillstone/HostGuest/SysprepExec", "set /Quillstone/HostGuest/SysprepArgs", "block 3",
          "set /Quillstone/HostInfo/QuilVer", "set /Quillstone/HostInfo/QuilVerExt",
          "set /Quillstone/HostInfo/QuilRev"},
         {{"/Test/A", "a|RDONLYHOST"}, {"/Test/Null", "|"},
          {"/Quillstone/HostInfo/QuilVer", strVersion + "|TRANSIENT, RDONLYGUEST"}}},
        // The arrays disagree: nothing is converted, no block, no host information.
        {"three names, two values", {{"/Test/A", "a", 5, ""}, {"/Test/B", "b", 5, ""}, {"/Test/C", "c", 5, ""}}, 2,
         {"set /Quillstone/HostGuest/SysprepExec", "set /Quillstone/HostGuest/SysprepArgs"},
         {{"/Test/A", "untouched"}, {"/Quillstone/HostInfo/QuilVer", "untouched"}}},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        m_record.settings.storedGuestProperties = c.stored;
        m_record.settings.cGuestPropertyValues = c.cValues;
        startRunning();
        EXPECT_EQ(c.calls, serviceCalls());
        for (auto const &[pszName, strExpected] : c.reads)
            EXPECT_EQ(strExpected, read(pszName)) << pszName;
        nextSession();
    }
}

TEST_F(GuestPropsTest, SetUpWithoutServiceOrConsole)
{
    EXPECT_EQ(VERR_GENERAL_FAILURE, configGuestPropertyService(nullptr));
    lockConsole();
    EXPECT_EQ(VERR_GENERAL_FAILURE, configGuestPropertyService(consoleObj())) << "no integration device";
    ASSERT_EQ(S_OK, ConsoleTestAccess::openReleaseLog(consoleObj()));
    // A manager that is shut answers every load with VERR_INVALID_STATE: the machine would run
    // without properties, and nothing else is asked.
    ConsoleTestAccess::makeVMMDev(consoleObj());
    consoleObj()->getVMMDev()->hgcmShutdown();
    EXPECT_EQ(VINF_SUCCESS, configGuestPropertyService(consoleObj()));
    EXPECT_EQ(0, m_record.count("PullGuestProperties"));
    EXPECT_NE(std::string::npos, releaseLog().find("QuilGuestPropSvc is not available. rc = VERR_INVALID_STATE"));
}

TEST_F(GuestPropsTest, ReadWriteAndList)
{
    startRunning();
    serviceCalls();
    struct Case
    {
        const char *pszWhat;
        const char *pszValue;
        const char *pszFlags;
        const char *pszCall;
        const char *pszRead;
    } const aCases[] = {
        {"value and flags", "1", "TRANSRESET", "set /Test/P", "1|TRANSIENT, TRANSRESET"},
        {"value only keeps the flags", "2", nullptr, "set /Test/P", "2|TRANSIENT, TRANSRESET"},
        {"no value deletes, whatever the flags", nullptr, "RDONLYGUEST", "delete /Test/P", "untouched"},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(S_OK, write("/Test/P", c.pszValue, c.pszFlags));
        EXPECT_EQ((std::vector<std::string>{c.pszCall}), serviceCalls());
        HRESULT hrc = E_FAIL;
        EXPECT_EQ(c.pszRead, read("/Test/P", &hrc));
        EXPECT_EQ(S_OK, hrc) << "a missing property is no failure";
    }
    // Values longer than the first read buffer come back whole.
    for (size_t cch : {size_t(161), size_t(1000), size_t(8191)})
    {
        SCOPED_TRACE(cch);
        std::string const strLong(cch, 'v');
        EXPECT_EQ(S_OK, write("/Test/Long", strLong.c_str(), ""));
        HRESULT hrc = E_FAIL;
        EXPECT_EQ(strLong + "|", read("/Test/Long", &hrc));
        EXPECT_EQ(S_OK, hrc);
    }
    EXPECT_EQ(S_OK, write("/Test/Long", nullptr, nullptr));
    // The service's refusals say the flag, the rule or the limit that refused the write.
    EXPECT_EQ(S_OK, write("/Test/Locked", "x", "RDONLYHOST"));
    struct Refusal
    {
        const char *pszName, *pszValue, *pszFlags, *pszText;
    } const aRefusals[] = {
        {"/Test/F", "1", "NOSUCHFLAG",
         "The guest property flag 'NOSUCHFLAG' is not one of TRANSIENT, RDONLYGUEST, RDONLYHOST, READONLY and "
         "TRANSRESET (VERR_PARSE_ERROR)"},
        {"/Test/F", "1", "transient,  rdonly guest ,",
         "The guest property flag 'rdonly guest' is not one of TRANSIENT, RDONLYGUEST, RDONLYHOST, READONLY and "
         "TRANSRESET (VERR_PARSE_ERROR)"},
        {"/Test/Locked", "y", nullptr,
         "The guest property '/Test/Locked' cannot be changed by the host: it is read-only for the host (RDONLYHOST "
         "or READONLY) (VERR_PERMISSION_DENIED)"},
        {"/Test/Locked", nullptr, nullptr,
         "The guest property '/Test/Locked' cannot be changed by the host: it is read-only for the host (RDONLYHOST "
         "or READONLY) (VERR_PERMISSION_DENIED)"},
    };
    for (Refusal const &r : aRefusals)
    {
        SCOPED_TRACE(r.pszFlags ? r.pszFlags : r.pszName);
        EXPECT_EQ(E_UNEXPECTED, write(r.pszName, r.pszValue, r.pszFlags));
        EXPECT_EQ(r.pszText, lastErrorText());
    }
    EXPECT_EQ("x|RDONLYHOST", read("/Test/Locked"));

    std::string strList;
    EXPECT_EQ(S_OK, write("/Test/Q", "q", ""));
    EXPECT_EQ(S_OK, enumerate("/Test/*", &strList));
    EXPECT_EQ("/Test/Locked=x RDONLYHOST;/Test/Q=q ;", strList);
    size_t cArrays = 0;
    EXPECT_EQ(S_OK, enumerate("/Nothing/*", &strList, &cArrays));
    EXPECT_EQ("", strList);
    EXPECT_EQ(4u, cArrays) << "an empty list is four empty arrays";

    // A list that keeps growing faster than the buffer, and a run without its end.
    serviceCalls();
    ::setenv("QUIL_GP_ENUM_TEST", "grow", 1);
    EXPECT_EQ(E_UNEXPECTED, enumerate("*", &strList));
    EXPECT_EQ("Temporary failure due to guest activity, please retry", lastErrorText());
    EXPECT_EQ(std::vector<std::string>(10, "enumerate *"), serviceCalls());
    ::setenv("QUIL_GP_ENUM_TEST", "unterminated", 1);
    EXPECT_EQ(E_FAIL, enumerate("*", &strList));
    EXPECT_EQ("Internal application error", lastErrorText());
    ::unsetenv("QUIL_GP_ENUM_TEST");

    // Pointers the session refuses before the console is asked.
    EXPECT_EQ(E_POINTER, control()->EnumerateGuestProperties(nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(GuestPropsTest, GuestChangesReachTheServer)
{
    startRunning([](FakeGuestScript &script) { script.guestPropertySet = "/Test/FromGuest=hello"; });
    // The guest's requests complete on the service's thread: it ticks until its write arrived.
    for (int i = 0; i < 200 && m_record.count("PushGuestProperty") == 0; i++)
    {
        ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(1, m_record.count("PushGuestProperty"));
    EXPECT_EQ((std::vector<std::string>{"PushGuestProperty /Test/FromGuest=hello "}), m_record.takeStateCalls());
    EXPECT_EQ("hello|", read("/Test/FromGuest"));
}

TEST_F(GuestPropsTest, NotificationRecordChecks)
{
    lockConsole();
    QUILGPNOTIFICATION notification{QUILGPNOTIFICATION_MAGIC, 0, "/Test/N", "v", 7, "TRANSIENT"};
    struct Case
    {
        uint32_t cb;
        uint32_t u32Magic;
        int rc;
    } const aCases[] = {
        {39, QUILGPNOTIFICATION_MAGIC, VERR_INVALID_PARAMETER},
        {41, QUILGPNOTIFICATION_MAGIC, VERR_INVALID_PARAMETER},
        {40, 0x69C87A79, VERR_INVALID_PARAMETER},
        {40, QUILGPNOTIFICATION_MAGIC, VINF_SUCCESS},
    };
    for (Case const &c : aCases)
    {
        notification.u32Magic = c.u32Magic;
        EXPECT_EQ(c.rc, Console::guestPropertyNotification(consoleObj(), 0, &notification, c.cb)) << c.cb;
    }
    EXPECT_EQ((std::vector<std::string>{"PushGuestProperty /Test/N=v TRANSIENT"}), m_record.takeStateCalls());
    m_record.fail("PushGuestProperty", E_ACCESSDENIED);
    EXPECT_EQ(VERR_ACCESS_DENIED, Console::guestPropertyNotification(consoleObj(), 0, &notification, 40));
}

TEST_F(GuestPropsTest, ResetDeletesOnlyTransResetProperties)
{
    startRunning();
    ASSERT_EQ(S_OK, write("/Test/R", "1", "TRANSRESET"));
    ASSERT_EQ(S_OK, write("/Test/R2", "1", "transient, transreset"));
    ASSERT_EQ(S_OK, write("/Test/K", "1", nullptr));
    ASSERT_EQ(S_OK, write("/Test/T", "1", "TRANSIENT"));
    m_record.takeStateCalls();
    ASSERT_EQ(S_OK, m_pConsole->Reset());
    // The server is asked to delete them (a null value); its own call back removes them.
    EXPECT_EQ((std::vector<std::string>{"SetGuestProperty /Test/R=(null) (null)",
                                        "SetGuestProperty /Test/R2=(null) (null)"}),
              m_record.takeStateCalls());

    // A failing delete is logged and the loop goes on.
    m_record.fail("SetGuestProperty", E_ACCESSDENIED);
    ASSERT_EQ(S_OK, m_pConsole->Reset());
    EXPECT_EQ(2u, m_record.takeStateCalls().size());
    EXPECT_NE(std::string::npos, releaseLog().find("RESET: Could not delete transient property \"/Test/R2\", rc="));
}

TEST_F(GuestPropsTest, ClosedGateIsTheServiceCallsFailure)
{
    startRunning();
    vmmDev()->hgcmShutdown();
    std::string strList;
    struct Case
    {
        const char *pszWhat;
        std::function<HRESULT()> fnCall;
    } const aCases[] = {
        {"read", [this] { HRESULT hrc = S_OK; read("/Test/P", &hrc); return hrc; }},
        {"write", [this] { return write("/Test/P", "1", nullptr); }},
        {"list", [&, this] { return enumerate("*", &strList); }},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(E_UNEXPECTED, c.fnCall());
        EXPECT_EQ("The service call failed with the error VERR_INVALID_STATE", lastErrorText());
    }
}
