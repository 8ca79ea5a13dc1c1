// The appliance frame in process: locations, buckets, progress plans, the busy state, unique
// names and paths, following a nested progress, and a task thread that does not start.
#include "error-text.h"
#include "progress-outcome.h"
#include "registry-fixture.h"

#include <server/appliance/appliance.h>
#include <server/appliance/virtual-system-description.h>

#include <main/progress.h>

#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/err.h>

#include <fstream>

namespace appliancetest {

namespace fs = std::filesystem;

class ApplianceTest : public RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
        ASSERT_EQ(m_pAppliance.createObject(), S_OK);
        ASSERT_EQ(m_pAppliance->init(m_pRoot), S_OK);
    }
    void TearDown() override
    {
        m_pAppliance.setNull();
        RegistryTest::TearDown();
    }

    /** Runs a thrown-result operation: S_OK, or the result it threw. */
    template <class Fn>
    static HRESULT thrown(Fn &&fn)
    {
        try
        {
            fn();
            return S_OK;
        }
        catch (HRESULT hrc)
        {
            return hrc;
        }
    }

    /** A description with hard disk images of these sizes, appended to the appliance. */
    void addDisks(std::initializer_list<uint32_t> sizesMB)
    {
        ComObjPtr<VirtualSystemDescription> pDescription;
        ASSERT_EQ(pDescription.createObject(), S_OK);
        ASSERT_EQ(pDescription->init(), S_OK);
        pDescription->addEntry(VirtualSystemDescriptionType_Name, "", "vm", "vm");
        for (uint32_t cMB : sizesMB)
            pDescription->addEntry(VirtualSystemDescriptionType_HardDiskImage, "d", "d.vmdk", "/x/d.vmdk", cMB);
        m_pAppliance->appendDescription(pDescription);
    }

    ComObjPtr<Appliance> m_pAppliance;
};

TEST_F(ApplianceTest, LocationsParseAsTheirPrefixSays)
{
    struct
    {
        const char *pszLocation;
        int32_t iKind;
        const char *pszPath, *pszHost, *pszUser, *pszPassword;
    } const aCases[] = {
        {"file:///vms/a.ovf", 1, "/vms/a.ovf", "", "", ""},
        {"FiLE:///vms/a.ovf", 1, "/vms/a.ovf", "", "", ""},
        {"/vms/a.ovf", 1, "/vms/a.ovf", "", "", ""},
        {"/vms/user@host:x/a.ovf", 1, "/vms/user@host:x/a.ovf", "", "", ""},
        {"S3://s3.example.com/bucket/x.ova", 3, "/bucket/x.ova", "s3.example.com", "", ""},
        {"s3://key:se:cret@s3.example.com/b/x.ovf", 3, "/b/x.ovf", "s3.example.com", "key", "se:cret"},
        {"S3://key@s3.example.com/b/x.ovf", 3, "/b/x.ovf", "s3.example.com", "key", ""},
        {"molcloud://key:pw@host/b/x.ovf", 3, "/b/x.ovf", "host", "key", "pw"},
        {"MolCloud://host", 3, "host", "", "", ""},
    };
    for (const auto &rCase : aCases)
    {
        ApplianceLocation location;
        ASSERT_EQ(thrown([&] { m_pAppliance->parseLocation(rCase.pszLocation, location); }), S_OK) << rCase.pszLocation;
        EXPECT_EQ(location.storageKind, rCase.iKind) << rCase.pszLocation;
        EXPECT_STREQ(location.path.c_str(), rCase.pszPath) << rCase.pszLocation;
        EXPECT_STREQ(location.hostname.c_str(), rCase.pszHost) << rCase.pszLocation;
        EXPECT_STREQ(location.username.c_str(), rCase.pszUser) << rCase.pszLocation;
        EXPECT_STREQ(location.password.c_str(), rCase.pszPassword) << rCase.pszLocation;
    }

    // WebDAV: E_NOTIMPL without a text, the record as it was.
    ApplianceLocation location;
    location.path = "kept";
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(thrown([&] { m_pAppliance->parseLocation("WebDAV://host/x.ovf", location); }), E_NOTIMPL);
    EXPECT_STREQ(location.path.c_str(), "kept");
    EXPECT_EQ(lastErrorText(), "");
    // A location without a prefix keeps the record's storage kind.
    location.storageKind = 3;
    ASSERT_EQ(thrown([&] { m_pAppliance->parseLocation("h2/b/y.ovf", location); }), S_OK);
    EXPECT_EQ(location.storageKind, 3);
    EXPECT_STREQ(location.hostname.c_str(), "h2");
}

TEST_F(ApplianceTest, BucketSplit)
{
    struct
    {
        const char *pszPath;
        HRESULT hrc;
        const char *pszBucket, *pszRest, *pszError;
    } const aCases[] = {
        {"/b1/dir/x.ovf", S_OK, "b1", "/dir/x.ovf", ""},
        {"/b1", E_INVALIDARG, "", "/b1", "You doesn't provide a bucket name in the URI '/b1'"},
        {"b1/x", E_INVALIDARG, "", "b1/x", "The path 'b1/x' must start with /"},
        {"//x", E_INVALIDARG, "", "/x", "You doesn't provide a bucket name in the URI '/x'"},
    };
    for (const auto &rCase : aCases)
    {
        com::Utf8Str strPath(rCase.pszPath), strBucket;
        EXPECT_EQ(thrown([&] { m_pAppliance->splitBucket(strPath, strBucket); }), rCase.hrc) << rCase.pszPath;
        EXPECT_EQ(lastErrorText(), rCase.pszError);
        EXPECT_STREQ(strBucket.c_str(), rCase.pszBucket) << rCase.pszPath;
        EXPECT_STREQ(strPath.c_str(), rCase.pszRest) << rCase.pszPath;
    }
}

TEST_F(ApplianceTest, ProgressPlansGiveTheWorkedWeights)
{
    struct
    {
        Appliance::ProgressLayout enmLayout;
        ULONG cOperations, uFirst, uTotal;
    } const aTwoDisks[] = {
        {Appliance::FileImport, 3, 30, 3030},
        {Appliance::FileWrite, 4, 30, 3033},
        {Appliance::S3Import, 5, 1500, 4504},
        {Appliance::S3Write, 5, 30, 4545},
    }, aNoDisks[] = {
        {Appliance::FileImport, 1, 1, 1},
        {Appliance::S3Import, 3, 0, 1},
    };
    addDisks({});
    for (const auto &rCase : aNoDisks)
    {
        Appliance::ProgressPlan const plan = m_pAppliance->planProgress(rCase.enmLayout);
        EXPECT_EQ(plan.cOperations, rCase.cOperations) << rCase.enmLayout;
        EXPECT_EQ(plan.uFirstWeight, rCase.uFirst) << rCase.enmLayout;
        EXPECT_EQ(plan.uTotalWeight, rCase.uTotal) << rCase.enmLayout;
    }
    addDisks({1000, 2000});
    for (const auto &rCase : aTwoDisks)
    {
        Appliance::ProgressPlan const plan = m_pAppliance->planProgress(rCase.enmLayout);
        EXPECT_EQ(plan.cOperations, rCase.cOperations) << rCase.enmLayout;
        EXPECT_EQ(plan.uFirstWeight, rCase.uFirst) << rCase.enmLayout;
        EXPECT_EQ(plan.uTotalWeight, rCase.uTotal) << rCase.enmLayout;
    }
    EXPECT_EQ(m_pAppliance->planProgress(Appliance::S3Write).uManifestWeight, 0u) << "only a file write has one";
    EXPECT_EQ(m_pAppliance->planProgress(Appliance::FileWrite).uManifestWeight, 3u);

    // The progress itself: its operations, first operation and the appliance as initiator.
    ComObjPtr<Progress> pProgress;
    ASSERT_EQ(m_pAppliance->prepareProgress(pProgress, "Importing appliance 'x'", Appliance::FileImport), S_OK);
    ULONG u = 0;
    EXPECT_EQ(pProgress->get_OperationCount(&u), S_OK);
    EXPECT_EQ(u, 3u);
    EXPECT_EQ(pProgress->get_OperationWeight(&u), S_OK);
    EXPECT_EQ(u, 30u);
    com::Bstr bstr;
    EXPECT_EQ(pProgress->get_OperationDescription(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "Importing appliance 'x'");
    ComPtr<IUnknown> pInitiator;
    EXPECT_EQ(pProgress->get_Initiator(pInitiator.asOutParam()), S_OK);
    ComPtr<IAppliance> pInitiatorAppliance;
    ASSERT_TRUE(pInitiator);
    EXPECT_EQ(pInitiator->QueryInterface(IID_IAppliance, reinterpret_cast<void **>(pInitiatorAppliance.asOutParam())), S_OK);
    EXPECT_EQ(static_cast<IAppliance *>(pInitiatorAppliance), static_cast<IAppliance *>(m_pAppliance));
    pProgress->notifyComplete(S_OK);
}

TEST_F(ApplianceTest, ABusyApplianceRefusesAllButWarningsAndExplorers)
{
    ComPtr<IAppliance> pAppliance(static_cast<IAppliance *>(m_pAppliance));
    m_pAppliance->addWarning("warning %d of %s", 1, "two");
    struct
    {
        Appliance::BusyState enmState;
        const char *pszText;
    } const aStates[] = {
        {Appliance::StateImporting, "The appliance is busy importing files"},
        {Appliance::StateExporting, "The appliance is busy exporting files"},
    };
    for (const auto &rState : aStates)
    {
        m_pAppliance->testSetBusyState(rState.enmState);
        ComPtr<IProgress> pProgress;
        EXPECT_EQ(pAppliance->Read(com::Bstr("/x/a.ovf").raw(), pProgress.asOutParam()), E_ACCESSDENIED);
        com::ErrorInfo info;
        info.initFromCurrentThread();
        EXPECT_EQ(info.getResultCode(), QUIL_E_INVALID_OBJECT_STATE);
        EXPECT_EQ(str(info.getText()), rState.pszText);
        com::Bstr bstrPath;
        EXPECT_EQ(pAppliance->get_Path(bstrPath.asOutParam()), E_ACCESSDENIED);
        com::SafeArray<BSTR> texts;
        EXPECT_EQ(pAppliance->get_Disks(texts.outParam()), E_ACCESSDENIED);
        EXPECT_EQ(pAppliance->get_Machines(texts.outParam()), E_ACCESSDENIED);
        EXPECT_EQ(pAppliance->Interpret(), E_ACCESSDENIED);
        EXPECT_EQ(pAppliance->Write(com::Bstr("ovf-1.0").raw(), TRUE, com::Bstr("/x/a.ova").raw(),
                                    pProgress.asOutParam()),
                  E_ACCESSDENIED);
        EXPECT_EQ(lastErrorText(), rState.pszText);
        EXPECT_EQ(pAppliance->GetWarnings(texts.outParam()), S_OK);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(str(texts[0]), "warning 1 of two");
        ComPtr<IVFSExplorer> pExplorer;
        EXPECT_EQ(pAppliance->CreateVFSExplorer(com::Bstr("/x").raw(), pExplorer.asOutParam()), S_OK);
        EXPECT_TRUE(pExplorer);
    }
    m_pAppliance->testSetBusyState(Appliance::StateIdle);
}

TEST_F(ApplianceTest, UniqueMachineNamesAndDiskPaths)
{
    for (const char *pszName : {"X", "X_1"})
    {
        ComPtr<IMachine> pMachine = createMachine(pszName);
        ASSERT_TRUE(pMachine);
        ASSERT_EQ(m_pRoot->RegisterMachine(pMachine), S_OK) << lastErrorText();
    }
    com::Utf8Str strName("X");
    m_pAppliance->makeUniqueMachineName(strName);
    EXPECT_STREQ(strName.c_str(), "X_2");
    strName = "Free";
    m_pAppliance->makeUniqueMachineName(strName);
    EXPECT_STREQ(strName.c_str(), "Free");

    // Taken by files: with an extension and without one; the separator is this host's '/'.
    fs::path const dir = m_base / "disks";
    fs::create_directories(dir);
    for (const char *pszFile : {"d.vmdk", "d_1.vmdk", "raw"})
        std::ofstream(dir / pszFile) << "x";
    struct
    {
        const char *pszFile, *pszUnique;
    } const aCases[] = {
        {"d.vmdk", "d_2.vmdk"},
        {"raw", "raw_1"},
        {"new.vmdk", "new.vmdk"},
    };
    for (const auto &rCase : aCases)
    {
        com::Utf8Str strPath((dir / rCase.pszFile).c_str());
        m_pAppliance->makeUniqueDiskPath(strPath);
        EXPECT_EQ(std::string(strPath.c_str()), (dir / rCase.pszUnique).string());
    }
}

TEST_F(ApplianceTest, NetworkAttachmentNames)
{
    const char * const apszNames[] = {"Null", "NAT", "Bridged", "Internal", "HostOnly", "Generic", ""};
    for (uint32_t i = 0; i < sizeof(apszNames) / sizeof(apszNames[0]); i++)
        EXPECT_STREQ(Appliance::networkAttachmentName(i), apszNames[i]);
    EXPECT_STREQ(Appliance::networkAttachmentName(UINT32_MAX), "");
}

TEST_F(ApplianceTest, FollowsANestedProgressAlreadyCompleteOnceAndPassesItsFailure)
{
    auto newProgress = [&](ComObjPtr<Progress> &rp, ULONG cOperations, ULONG uTotal) {
        ASSERT_EQ(rp.createObject(), S_OK);
        ASSERT_EQ(rp->init(m_pRoot, static_cast<IAppliance *>(m_pAppliance), com::Bstr("own").raw(), TRUE,
                           cOperations, uTotal, com::Bstr("first").raw(), 1),
                  S_OK);
    };
    ComObjPtr<Progress> pOwn, pNested;
    newProgress(pOwn, 3, 30);
    newProgress(pNested, 3, 3);
    ASSERT_EQ(pNested->SetNextOperation(com::Bstr("second").raw(), 1), S_OK);
    ASSERT_EQ(pNested->SetNextOperation(com::Bstr("third").raw(), 7), S_OK);
    ASSERT_EQ(pNested->SetCurrentOperationProgress(40), S_OK);
    ASSERT_EQ(pNested->notifyComplete(S_OK), S_OK);

    EXPECT_EQ(thrown([&] { m_pAppliance->followAsyncProgress(pOwn, pNested); }), S_OK);
    ULONG u = 0;
    EXPECT_EQ(pOwn->get_Operation(&u), S_OK);
    EXPECT_EQ(u, 2u);
    EXPECT_EQ(pOwn->get_OperationWeight(&u), S_OK);
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(pOwn->get_OperationPercent(&u), S_OK);
    EXPECT_EQ(u, 100u);
    com::Bstr bstr;
    EXPECT_EQ(pOwn->get_OperationDescription(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "third");
    pOwn->notifyComplete(S_OK);

    // A failed nested operation: its result and text, verbatim.
    newProgress(pOwn, 1, 1);
    newProgress(pNested, 1, 1);
    ASSERT_EQ(pNested->notifyComplete(QUIL_E_FILE_ERROR, IID_IAppliance, "Appliance", "Cannot read '%s'", "x.vmdk"),
              S_OK);
    EXPECT_EQ(thrown([&] { m_pAppliance->followAsyncProgress(pOwn, pNested); }), QUIL_E_FILE_ERROR);
    EXPECT_EQ(lastErrorText(), "Cannot read 'x.vmdk'");
    pOwn->notifyComplete(S_OK);
}

TEST_F(ApplianceTest, ReadStartsATaskOrSaysWhyNot)
{
    ComPtr<IAppliance> pAppliance(static_cast<IAppliance *>(m_pAppliance));
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(pAppliance->Read(com::Bstr("/x/a.txt").raw(), pProgress.asOutParam()), QUIL_E_FILE_ERROR);
    EXPECT_EQ(lastErrorText(), "Appliance file must have .ovf extension");
    EXPECT_EQ(pAppliance->Read(nullptr, pProgress.asOutParam()), E_POINTER);

    Appliance::testFailNextTaskThread(VERR_NO_MEMORY);
    EXPECT_EQ(pAppliance->Read(com::Bstr("/x/a.OVA").raw(), pProgress.asOutParam()), E_FAIL);
    EXPECT_EQ(lastErrorText().rfind("Could not create OVF task thread (", 0), 0u);
    EXPECT_FALSE(pProgress);

    // Started: the body completes the progress with its result; the read left no descriptor.
    ASSERT_EQ(pAppliance->Read(com::Bstr("/x/a.ovf").raw(), pProgress.asOutParam()), S_OK) << lastErrorText();
    ASSERT_TRUE(pProgress);
    auto const [hrc, strText] = finish(pProgress);
    EXPECT_EQ(hrc, QUIL_E_FILE_ERROR);
    EXPECT_EQ(strText.rfind("Could not read OVF file 'a.ovf' (", 0), 0u) << strText;
    ComPtr<IProgress> pImport;
    EXPECT_EQ(pAppliance->ImportMachines(nullptr, pImport.asOutParam()), E_FAIL);
    EXPECT_EQ(lastErrorText(), "Cannot import machines without reading it first (call read() before importMachines())");
}

TEST_F(ApplianceTest, ReadsOnItsTaskThreadAndInterpretsWithoutItsLock)
{
    // The read runs on the task thread through the SHA-1 worker; the interpretation calls the
    // root object with the appliance's lock released. Also run under ThreadSanitizer.
    fs::path const path = m_base / "a.ovf";
    std::ofstream(path) << "<Envelope xmlns=\"http://schemas.dmtf.org/ovf/envelope/1\""
                           " xmlns:ovf=\"http://schemas.dmtf.org/ovf/envelope/1\"><References/>"
                           "<VirtualSystem ovf:id=\"vm\"><Info/><OperatingSystemSection ovf:id=\"96\"><Info/>"
                           "</OperatingSystemSection></VirtualSystem></Envelope>\n";
    ComPtr<IAppliance> pAppliance(static_cast<IAppliance *>(m_pAppliance));
    for (int i = 0; i < 3; i++)
    {
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(pAppliance->Read(com::Bstr(path.c_str()).raw(), pProgress.asOutParam()), S_OK) << lastErrorText();
        ASSERT_EQ(finish(pProgress).first, S_OK);
        ASSERT_EQ(pAppliance->Interpret(), S_OK) << lastErrorText();
    }
    com::SafeIfaceArray<IVirtualSystemDescription> descriptions;
    ASSERT_EQ(pAppliance->get_VirtualSystemDescriptions(descriptions.outParam()), S_OK);
    ASSERT_EQ(descriptions.size(), 1u);
    com::SafeArray<BSTR> names;
    ASSERT_EQ(descriptions[0]->GetValuesByType(VirtualSystemDescriptionType_Name, VirtualSystemDescriptionValueType_Auto,
                                               names.outParam()),
              S_OK);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(str(com::Bstr(names[0])), "vm");
}

} // namespace appliancetest
