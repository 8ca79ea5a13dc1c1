// Every start-up, configuration and machine-registry message called with fixed arguments,
// recorded and compared with a golden file. QUIL_UPDATE_GOLDEN=1 rewrites the file.
#include "reporter-test.h"

#include <QFile>
#include <QTextStream>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using R = QuilProblemReporter;

TEST_F(ReporterTest, MessagesMatchTheGoldenFile)
{
    QWidget given;
    fakeapi::Machine *pRawMachine = m_pRoot->addMachine(u"Alpha <1>");
    pRawMachine->strSettingsFilePath = u"/vms/Alpha/Alpha.xml";
    pRawMachine->script = {E_ACCESSDENIED, {{E_ACCESSDENIED, u"", u"Machine", u"No 'access'"}}};
    m_pRoot->strSettingsFilePath = u"/home/u/.config/global.xml";
    CMachine machine(static_cast<IMachine *>(pRawMachine));
    machine.GetName();  // fails: leaves its code and record
    pRawMachine->script = {};
    CQuillstone root(static_cast<IQuillstone *>(m_pRoot));
    CSystemProperties properties;
    CSession session;
    fakeapi::Object<fakeapi::Progress> *pRawProgress = fakeapi::make<fakeapi::Progress>();
    CProgress progress(static_cast<IProgress *>(pRawProgress));
    pRawProgress->Release();

    const R &r = R::instance();
    r.warnAboutPrereleaseVersion();
    r.cannotOpenURL("http://example.com/?a=1&b=2");
    r.cannotFindLanguageFile("xx_YY", "/usr/share/nls");
    r.cannotLoadLanguageFile("/usr/share/nls/xx.qm");
    r.cannotInitCOM(E_FAIL);
    r.cannotCreateCOMObject(CQuillstone());
    r.cannotLoadGlobalConfig(root, "bad line 3");
    r.cannotSaveGlobalConfig(root);
    r.cannotSetGlobalProperties(properties);
    r.cannotRunInSelectorMode();
    r.cannotCreateMachine(root, &given);
    r.cannotCreateMachine(root, machine);
    r.cannotOpenMachine(nullptr, "/vms/Beta/Beta.xml", root);
    r.cannotRegisterMachine(root, machine, &given);
    r.cannotAddMachine(&given, "/vms/Gamma", "Gamma");
    r.cannotSaveMachineSettings(machine);
    r.warnAboutStateChange(&given);
    r.cannotCloneMachine(machine);
    r.cannotCloneMachine(machine, progress);
    r.cannotRemoveMachine(machine);
    r.cannotRemoveMachine(machine, progress);
    r.cannotFindMachineByName(root, "Delta");
    r.cannotOpenSession(session);
    r.cannotOpenSession(root, machine, progress);

    QString strRecorded;
    QTextStream out(&strRecorded);
    static const char *const s_apszTypes[] = {"?", "Info", "Question", "Warning", "Error", "Critical", "GuruMeditation"};
    for (const Shown &shown : m_pRecorder->shown)
        out << "type: " << s_apszTypes[shown.enmType] << "\ntitle: " << shown.strTitle
            << "\nparent: " << (shown.pParent == &given ? "given" : shown.pParent ? "other" : "none")
            << "\nid: " << shown.strObjectName << "\ntext: " << shown.strText << "\ndetails: " << shown.strDetails
            << "\n\n";
    out.flush();

    const QString strGolden = QUIL_GOLDEN_DIR "/messages-startup.golden";
    if (std::getenv("QUIL_UPDATE_GOLDEN"))
    {
        QFile file(strGolden);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(strRecorded.toUtf8());
    }
    QFile file(strGolden);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << strGolden.toStdString();
    EXPECT_EQ(QString::fromUtf8(file.readAll()), strRecorded);
}

} // namespace
