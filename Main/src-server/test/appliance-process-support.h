// What the appliance tests through the server program share: shell commands and the outside
// tools (qemu-img, sha1sum), and the entries of virtual system descriptions as text.
#pragma once

#include "progress-outcome.h"
#include "server-fixture.h"

#include <com/rpc/endpoint.h>
#include <glue/safearray.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace applianceprocess {

namespace fs = std::filesystem;

/** Runs a shell command line; its exit status and what it wrote to stdout. */
inline ProgramResult shell(const std::string &strCommand)
{
    return runProgram("/bin/sh", {"-c", strCommand}, {});
}

inline std::string shellQuoted(const fs::path &path)
{
    return "'" + path.string() + "'";
}

inline std::string sha1Of(const fs::path &path)
{
    return shell("sha1sum " + shellQuoted(path)).strStdout.substr(0, 40);
}

inline void writeText(const fs::path &path, const std::string &strText)
{
    std::ofstream(path, std::ios::binary) << strText;
}

/** The pid of the server of the home folder (its endpoint's peer), or -1. */
inline pid_t serverPidOf(const fs::path &home)
{
    std::string strPath;
    if (FAILED(com::rpc::endpointPath(home.c_str(), strPath)))
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strPath.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
    pid_t pid = -1;
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ucred cred{};
    socklen_t cbCred = sizeof(cred);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0
        && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cbCred) == 0)
        pid = cred.pid;
    ::close(fd);
    return pid;
}

/** The files below the folder whose name is the import's marker. */
inline std::vector<fs::path> importMarkersIn(const fs::path &dir)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), itEnd; !ec && it != itEnd; it.increment(ec))
        if (it->path().filename() == ".quil-import-unfinished")
            found.push_back(it->path());
    return found;
}

/** Whether the image (any format qemu-img reads) holds exactly the bytes of the raw file. */
inline bool imageEquals(const fs::path &image, const fs::path &raw)
{
    fs::path const tmp = raw.string() + ".check";
    bool const fSame = shell("qemu-img convert -O raw " + shellQuoted(image) + " " + shellQuoted(tmp) + " && cmp -s " + shellQuoted(tmp)
                             + " " + shellQuoted(raw))
                           .rcExit
                       == 0;
    fs::remove(tmp);
    return fSame;
}

/** One description entry as "type|ref|ovf|value|extra". */
inline std::vector<std::string> entriesOf(IVirtualSystemDescription *pDesc)
{
    com::SafeArray<VirtualSystemDescriptionType> types;
    com::SafeArray<BSTR> refs, ovfs, values, extras;
    EXPECT_EQ(pDesc->GetDescription(types.outParam(), refs.outParam(), ovfs.outParam(), values.outParam(),
                                    extras.outParam()),
              S_OK);
    std::vector<std::string> lines;
    for (size_t i = 0; i < types.size(); i++)
        lines.push_back(std::to_string(int(types[i])) + "|" + str(com::Bstr(refs[i])) + "|" + str(com::Bstr(ovfs[i])) + "|"
                        + str(com::Bstr(values[i])) + "|" + str(com::Bstr(extras[i])));
    return lines;
}

/** Entries of one type only, as entriesOf writes them. */
inline std::vector<std::string> entriesOf(IVirtualSystemDescription *pDesc, VirtualSystemDescriptionType enmType)
{
    std::vector<std::string> lines;
    std::string const strPrefix = std::to_string(int(enmType)) + "|";
    for (const std::string &strLine : entriesOf(pDesc))
        if (strLine.rfind(strPrefix, 0) == 0)
            lines.push_back(strLine);
    return lines;
}

/** Changes final values: fnEdit(type, value, extra) returns false to disable the entry. */
template <class Fn>
void editEntries(IVirtualSystemDescription *pDesc, Fn &&fnEdit)
{
    com::SafeArray<VirtualSystemDescriptionType> types;
    com::SafeArray<BSTR> refs, ovfs, values, extras;
    ASSERT_EQ(pDesc->GetDescription(types.outParam(), refs.outParam(), ovfs.outParam(), values.outParam(),
                                    extras.outParam()),
              S_OK);
    std::vector<BOOL> enabled;
    std::vector<com::Bstr> newValues, newExtras;
    for (size_t i = 0; i < types.size(); i++)
    {
        std::string strValue = str(com::Bstr(values[i])), strExtra = str(com::Bstr(extras[i]));
        enabled.push_back(fnEdit(types[i], strValue, strExtra) ? TRUE : FALSE);
        newValues.emplace_back(strValue.c_str());
        newExtras.emplace_back(strExtra.c_str());
    }
    com::SafeArray<BOOL> aEnabled(enabled.size());
    std::copy(enabled.begin(), enabled.end(), aEnabled.raw());
    com::SafeArray<BSTR> aValues(newValues.size()), aExtras(newExtras.size());
    for (size_t i = 0; i < newValues.size(); i++)
    {
        newValues[i].cloneTo(&aValues[i]);
        newExtras[i].cloneTo(&aExtras[i]);
    }
    ASSERT_EQ(pDesc->SetFinalValues(aEnabled.array(), aValues.array(), aExtras.array()), S_OK) << lastErrorText();
}

/** "controller port/device type" of every attachment, with the medium's location for disks. */
inline std::vector<std::string> attachmentsOf(IMachine *pMachine)
{
    com::SafeIfaceArray<IMediumAttachment> aAttachments;
    EXPECT_EQ(pMachine->get_MediumAttachments(aAttachments.outParam()), S_OK);
    std::vector<std::string> lines;
    for (size_t i = 0; i < aAttachments.size(); i++)
    {
        com::Bstr bstrController, bstrLocation;
        LONG lPort = 0, lDevice = 0;
        DeviceType enmType = DeviceType_Null;
        ComPtr<IMedium> pMedium;
        aAttachments[i]->get_Controller(bstrController.asOutParam());
        aAttachments[i]->get_Port(&lPort);
        aAttachments[i]->get_Device(&lDevice);
        aAttachments[i]->get_Type(&enmType);
        aAttachments[i]->get_Medium(pMedium.asOutParam());
        if (pMedium)
            pMedium->get_Location(bstrLocation.asOutParam());
        lines.push_back(str(bstrController) + " " + std::to_string(lPort) + "/" + std::to_string(lDevice) + " "
                        + std::to_string(int(enmType)) + (pMedium ? " " + str(bstrLocation) : ""));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

/** A look at a running progress: its step's number and "<description> #<weight>". */
using StepLook = std::pair<ULONG, std::string>;

/**
 * Watches the progress until it completes. A step can pass between two looks (a small disk's
 * image is done in less time than a look takes on a busy host), so each look is kept under its
 * step's number; it counts when it reads the same around its weight. The last look comes after
 * the completion and shows the last step.
 */
inline std::vector<StepLook> watchSteps(IProgress *pProgress)
{
    std::vector<StepLook> looks;
    for (BOOL fDone = FALSE; !fDone;)
    {
        com::Bstr bstrStep, bstrAgain;
        ULONG uWeight = 0, uOperation = 0, uAgain = 0;
        pProgress->get_Completed(&fDone);
        pProgress->get_Operation(&uOperation);
        pProgress->get_OperationDescription(bstrStep.asOutParam());
        pProgress->get_OperationWeight(&uWeight);
        pProgress->get_OperationDescription(bstrAgain.asOutParam());
        pProgress->get_Operation(&uAgain);
        StepLook look(uOperation, str(bstrStep) + " #" + std::to_string(uWeight));
        if (uOperation == uAgain && str(bstrStep) == str(bstrAgain) && (looks.empty() || looks.back() != look))
            looks.push_back(std::move(look));
    }
    return looks;
}

/**
 * Every step seen is the one its number plans, the steps came in order, and the last look shows
 * the plan's last step. A planned text ending in "#" gives only the start of its look (a weight
 * that follows from the others).
 */
inline void expectStepsAsPlanned(const std::vector<StepLook> &looks, const std::vector<std::string> &planned)
{
    ASSERT_FALSE(looks.empty());
    EXPECT_EQ(looks.back().first + 1, planned.size()) << looks.back().second;
    for (size_t i = 0; i < looks.size(); ++i)
    {
        auto const &[uOperation, strStep] = looks[i];
        ASSERT_LT(uOperation, planned.size()) << strStep;
        if (planned[uOperation].back() == '#')
            EXPECT_EQ(strStep.rfind(planned[uOperation], 0), 0u) << strStep;
        else
            EXPECT_EQ(strStep, planned[uOperation]);
        if (i)
            EXPECT_GT(uOperation, looks[i - 1].first) << strStep << " came after " << looks[i - 1].second;
    }
}

/**
 * The server of the appliance tests: its host has a USB proxy (so that a USB controller can be
 * enabled), the console library is registered (the import locks its new machines through its
 * in-process session), and new machines go to the test's own "vms" folder.
 */
class ApplianceProcessTest : public ServerTest<>
{
protected:
    void SetUp() override
    {
        setenv("QUIL_TEST_USB_PROXY", "running", 1);
        registerServer(QUIL_USB_SVC_PATH);
        ASSERT_EQ(runProgram(QUIL_REGSVR_PATH, {QUIL_QUILC_PATH}, {}).rcExit, 0);
        m_vms = m_folder.path() / "vms";
        connect();
    }
    /** Connects m_pRoot; new machines go to the test's own folder. */
    void connect()
    {
        connectRoot();
        ComPtr<ISystemProperties> pProperties;
        ASSERT_EQ(m_pRoot->get_SystemProperties(pProperties.asOutParam()), S_OK);
        ASSERT_EQ(pProperties->put_DefaultMachineFolder(com::Bstr(m_vms.c_str()).raw()), S_OK) << lastErrorText();
    }
    void TearDown() override
    {
        m_pAppliance.setNull();
        ServerTest::TearDown();
        unsetenv("QUIL_TEST_USB_PROXY");
    }
    std::vector<ComPtr<IVirtualSystemDescription>> descriptions()
    {
        com::SafeIfaceArray<IVirtualSystemDescription> aDescs;
        EXPECT_EQ(m_pAppliance->get_VirtualSystemDescriptions(aDescs.outParam()), S_OK);
        std::vector<ComPtr<IVirtualSystemDescription>> list;
        for (size_t i = 0; i < aDescs.size(); i++)
            list.emplace_back(aDescs[i]);
        return list;
    }

    fs::path m_vms;
    ComPtr<IAppliance> m_pAppliance;
};

} // namespace applianceprocess
