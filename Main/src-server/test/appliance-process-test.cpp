// The appliance through the server program: a new appliance's empty answers, locations as Read
// takes them, WebDAV refused, and a password that never reaches the release log.
#include "progress-outcome.h"
#include "server-fixture.h"

#include <glue/result-codes.h>
#include <glue/safearray.h>

namespace applianceprocesstest {

using ApplianceProcessTest = ServerTest<>;

TEST_F(ApplianceProcessTest, ANewApplianceAndItsLocations)
{
    connectRoot();
    ComPtr<IAppliance> pAppliance;
    ASSERT_EQ(m_pRoot->CreateAppliance(pAppliance.asOutParam()), S_OK) << lastErrorText();
    ASSERT_TRUE(pAppliance);

    com::SafeArray<BSTR> texts;
    ASSERT_EQ(pAppliance->get_Disks(texts.outParam()), S_OK);
    EXPECT_FALSE(texts.isNull());
    EXPECT_EQ(texts.size(), 0u);
    ASSERT_EQ(pAppliance->get_Machines(texts.outParam()), S_OK);
    EXPECT_FALSE(texts.isNull());
    EXPECT_EQ(texts.size(), 0u);
    ASSERT_EQ(pAppliance->GetWarnings(texts.outParam()), S_OK);
    EXPECT_EQ(texts.size(), 0u);
    com::SafeIfaceArray<IVirtualSystemDescription> descriptions;
    ASSERT_EQ(pAppliance->get_VirtualSystemDescriptions(descriptions.outParam()), S_OK);
    EXPECT_EQ(descriptions.size(), 0u);

    // What Read keeps as the path; each read starts from a fresh location, so a plain path after
    // an S3 location is a file path again. The files are not there, and no S3 service answers.
    struct
    {
        const char *pszLocation, *pszPath;
        HRESULT hrcRead;
    } const aCases[] = {
        {"FiLe:///vms/a.ovf", "/vms/a.ovf", QUIL_E_FILE_ERROR},
        {"S3://key:TopSecretPw@127.0.0.1:1/bucket/x.ova", "/bucket/x.ova", QUIL_E_RUNTIME_ERROR},
        {"dir/y.ovf", "dir/y.ovf", QUIL_E_FILE_ERROR},
        {"molcloud://key:TopSecretPw@host.invalid/b/z.OVF", "/b/z.OVF", QUIL_E_RUNTIME_ERROR},
        {"/vms/u@h:1/a.ovf", "/vms/u@h:1/a.ovf", QUIL_E_FILE_ERROR},
    };
    for (const auto &rCase : aCases)
    {
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(pAppliance->Read(com::Bstr(rCase.pszLocation).raw(), pProgress.asOutParam()), S_OK) << lastErrorText();
        auto const outcome = finish(pProgress);
        EXPECT_EQ(outcome.first, rCase.hrcRead) << rCase.pszLocation;
        EXPECT_EQ(outcome.second.find("TopSecretPw"), std::string::npos) << outcome.second;
        com::Bstr bstrPath;
        ASSERT_EQ(pAppliance->get_Path(bstrPath.asOutParam()), S_OK);
        EXPECT_EQ(str(bstrPath), rCase.pszPath);
    }
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(pAppliance->Read(com::Bstr("webdav://host/x.ovf").raw(), pProgress.asOutParam()), E_NOTIMPL);
    EXPECT_EQ(pAppliance->Read(com::Bstr("/x/a.vmdk").raw(), pProgress.asOutParam()), static_cast<HRESULT>(0x80BB0004));
    EXPECT_EQ(lastErrorText(), "Appliance file must have .ovf extension");

    // The password went nowhere: not into the log, nor into the failed reads' texts.
    pAppliance.setNull();
    pProgress.setNull();
    m_pRoot.setNull();
    ASSERT_TRUE(waitForServerEnd(m_home));
    std::string const strLog = readFile(m_home / "QuilSVC.log");
    EXPECT_EQ(strLog.find("TopSecretPw"), std::string::npos);
}

} // namespace applianceprocesstest
