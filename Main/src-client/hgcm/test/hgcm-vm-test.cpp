// Host-guest communication saved and restored with a stand-in VM, through a saved-state unit
// as the integration device's glue registers it.
#include "hgcm-test-util.h"

#include "release-log-capture.h"

#include <vmm/ssmunit.h>
#include <vmm/vm.h>
#include <vmm/vmsave.h>

#include <rt/file.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

/** The unit: version 2, save and load through the manager's main thread. */
struct HgcmTestUnit
{
    static inline int s_rcSave = VINF_SUCCESS;

    static void saveExec(PSSMHANDLE pSSM, void *)
    {
        s_rcSave = hgcmHostLoadSaveState(pSSM, HGCM_SAVE_STATE);
    }
    static int loadExec(PSSMHANDLE pSSM, void *, uint32_t uVersion, uint32_t)
    {
        if (uVersion != 2)
            return VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION;
        return hgcmHostLoadSaveState(pSSM, HGCM_LOAD_STATE);
    }
    static int construct(PUVM, PVM pVM, void *)
    {
        return SSMR3RegisterExternal(pVM, "HGCM", 0, 2, 4096, nullptr, nullptr, nullptr, nullptr, saveExec, nullptr,
                                     nullptr, loadExec, nullptr, nullptr);
    }
};

/** A created VM with the unit, powered off and destroyed with the scope. */
class HgcmTestVM
{
public:
    HgcmTestVM()
    {
        EXPECT_EQ(VINF_SUCCESS, VMR3Create(1, nullptr, nullptr, nullptr, HgcmTestUnit::construct, nullptr, &m_pVM));
    }
    ~HgcmTestVM()
    {
        if (m_pVM)
        {
            VMR3PowerOff(m_pVM);
            VMR3Destroy(m_pVM);
        }
    }
    HgcmTestVM(const HgcmTestVM &) = delete;
    HgcmTestVM &operator=(const HgcmTestVM &) = delete;
    PVM vm() const { return m_pVM; }

private:
    PVM m_pVM = nullptr;
};

using HgcmVm = HgcmTest;

TEST_F(HgcmVm, AVMSavedWithTwoProbeClientsRestoresThemIntoANewVM)
{
    char szTmp[RTPATH_MAX];
    RTPathTemp(szTmp, sizeof(szTmp));
    std::string const strFile = std::string(szTmp) + "/quil-hgcm-vm-" + std::to_string(getpid()) + ".sav";
    static const char s_szSecret[] = "secret-password-1234";
    ProbeRecord Record;
    ReleaseLogCapture Log;
    {
        ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilProbe", "QuilProbe"));
        HgcmTestVM Vm;
        ASSERT_NE(nullptr, Vm.vm());
        ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(Vm.vm()));
        ASSERT_EQ(1u, connect("QuilProbe"));
        ASSERT_EQ(2u, connect("QuilProbe"));
        ASSERT_EQ(VINF_SUCCESS, call(1, QUIL_PROBE_FN_SET_VALUE, {hgcmTestU32(101)}));
        ASSERT_EQ(VINF_SUCCESS, call(2, QUIL_PROBE_FN_SET_VALUE, {hgcmTestU32(202)}));
        // Parameters travel without reaching any log.
        char szSecret[sizeof(s_szSecret)];
        std::memcpy(szSecret, s_szSecret, sizeof(szSecret));
        QUILHGCMSVCPARM aParms[] = {hgcmTestU32(1), hgcmTestPtr(szSecret, sizeof(szSecret))};
        EXPECT_EQ(VERR_NOT_SUPPORTED, HGCMHostCall("QuilProbe", QUIL_PROBE_HOST_FN_EXTENSION, 2, aParms));
        EXPECT_EQ(VINF_SUCCESS, call(1, QUIL_PROBE_FN_ECHO, {hgcmTestPtr(szSecret, sizeof(szSecret))}));

        ASSERT_EQ(VINF_SUCCESS, VMR3Suspend(Vm.vm()));
        bool fSuspended = false;
        ASSERT_EQ(VINF_SUCCESS, VMR3Save(Vm.vm(), strFile.c_str(), false, nullptr, nullptr, &fSuspended));
        EXPECT_EQ(VINF_SUCCESS, HgcmTestUnit::s_rcSave);
    }
    // The VM process ends: every service is unloaded.
    ASSERT_EQ(VINF_SUCCESS, shutdown());
    EXPECT_EQ("unload", Record.lines().back());

    ASSERT_EQ(VINF_SUCCESS, HGCMHostInit());
    m_fRunning = true;
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilProbe", "QuilProbe"));
    {
        HgcmTestVM Vm;
        ASSERT_NE(nullptr, Vm.vm());
        ASSERT_EQ(VINF_SUCCESS, VMR3LoadFromFile(Vm.vm(), strFile.c_str(), nullptr, nullptr));
        std::vector<QUILHGCMSVCPARM> aGet1 = {hgcmTestU32(0)}, aGet2 = {hgcmTestU32(0)};
        EXPECT_EQ(VINF_SUCCESS, m_Port.statusOf(startCall(1, QUIL_PROBE_FN_GET_VALUE, aGet1)));
        EXPECT_EQ(VINF_SUCCESS, m_Port.statusOf(startCall(2, QUIL_PROBE_FN_GET_VALUE, aGet2)));
        EXPECT_EQ(101u, aGet1[0].u.uint32);
        EXPECT_EQ(202u, aGet2[0].u.uint32);
    }
    RTFileDelete(strFile.c_str());

    std::vector<std::string> aStateLines;
    for (std::string const &strLine : Record.lines())
        if (strLine.rfind("save ", 0) == 0 || strLine.rfind("restore ", 0) == 0)
            aStateLines.push_back(strLine);
    EXPECT_EQ((std::vector<std::string>{"save 1", "save 2", "restore 1", "restore 2"}), aStateLines);
    for (std::string const &strLine : Log.lines())
        EXPECT_EQ(std::string::npos, strLine.find(s_szSecret)) << strLine;
}

} // namespace
