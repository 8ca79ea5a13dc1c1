// The global object against the fake API: guest OS type lists, storage slot names and the
// enumeration texts with their rebuild on a language change.
#include <globals/QuilGlobal.h>

#include "fake-api.h"

#include <QApplication>
#include <QTranslator>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

/** Hands the global object a fake root; takes it back (and every reference) at the end. */
class GlobalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_start = fakeapi::counts();
        m_pRoot = fakeapi::make<fakeapi::Quillstone>();
    }
    void TearDown() override
    {
        global().setQuillstone(CQuillstone());
        global().loadGuestOSTypes();
        m_pRoot->Release();
        EXPECT_EQ(fakeapi::counts(), m_start) << "references kept or lost";
    }
    void addType(const char16_t *pszId, const char16_t *pszFamily)
    {
        m_pRoot->addGuestOSType(pszId, std::u16string(u"Description of ") + pszId)->strFamilyId = pszFamily;
    }
    void useRoot()
    {
        global().setQuillstone(CQuillstone(static_cast<IQuillstone *>(m_pRoot)));
        global().loadGuestOSTypes();
    }
    static QuilGlobal &global() { return QuilGlobal::instance(); }
    static QStringList ids(const QList<CGuestOSType> &types)
    {
        QStringList list;
        for (const CGuestOSType &type : types)
            list << type.GetId();
        return list;
    }

    fakeapi::Object<fakeapi::Quillstone> *m_pRoot = nullptr;

private:
    fakeapi::Counts m_start{};
};

TEST_F(GlobalTest, GroupsGuestOSTypesByFamilyWithTheFirstTypeLast)
{
    addType(u"Other", u"Other");
    addType(u"WindowsXP", u"Windows");
    addType(u"Linux26", u"Linux");
    addType(u"Windows7", u"Windows");
    addType(u"QNX", u"Other");
    useRoot();

    EXPECT_EQ(ids(global().guestOSFamilies()), QStringList({"WindowsXP", "Linux26", "QNX"}));
    EXPECT_EQ(ids(global().guestOSTypesOfFamily("Other")), QStringList({"QNX", "Other"}));
    EXPECT_EQ(ids(global().guestOSTypesOfFamily("Windows")), QStringList({"WindowsXP", "Windows7"}));
    EXPECT_TRUE(global().guestOSTypesOfFamily("BeOS").isEmpty());

    EXPECT_EQ(global().vmGuestOSType("Windows7").GetId(), "Windows7");
    EXPECT_EQ(global().vmGuestOSType("Windows7", "Windows").GetId(), "Windows7");
    /* A known family without the id gives nothing, even though another family has it. */
    EXPECT_FALSE(global().vmGuestOSType("Windows7", "Linux").hasInterface());
    EXPECT_EQ(global().vmGuestOSType("Windows7", "BeOS").GetId(), "Windows7");
    EXPECT_FALSE(global().vmGuestOSType("windows7").hasInterface());
    EXPECT_EQ(global().vmGuestOSTypeDescription("Linux26"), "Description of Linux26");
    EXPECT_TRUE(global().vmGuestOSTypeDescription("BeOS").isNull());
}

TEST_F(GlobalTest, NoGuestOSTypesGiveEmptyAnswers)
{
    useRoot();
    EXPECT_TRUE(global().guestOSFamilies().isEmpty());
    EXPECT_FALSE(global().vmGuestOSType("Other").hasInterface());
    EXPECT_EQ(QuilGlobal::osTypeIconIds().size(), 68);
}

TEST_F(GlobalTest, StorageSlotNamesBothWays)
{
    useRoot();
    struct Case
    {
        StorageSlot slot;
        const char *pszName;
    };
    const Case aCases[] = {
        {{KStorageBus_IDE, 0, 0}, "IDE Primary Master"},
        {{KStorageBus_IDE, 1, 1}, "IDE Secondary Slave"},
        {{KStorageBus_SATA, 29, 0}, "SATA Port 29"},
        {{KStorageBus_SCSI, 3, 0}, "SCSI Port 3"},
        {{KStorageBus_SAS, 7, 0}, "SAS Port 7"},
        {{KStorageBus_Floppy, 0, 1}, "Floppy Device 1"},
    };
    for (const Case &c : aCases)
    {
        EXPECT_EQ(global().toString(c.slot), c.pszName);
        EXPECT_EQ(global().toStorageSlot(c.pszName), c.slot) << c.pszName;
    }
    EXPECT_EQ(global().toStorageSlot("USB Port 1"), StorageSlot());
    EXPECT_TRUE(global().toString(StorageSlot(KStorageBus_IDE, 2, 0)).isNull());
    EXPECT_TRUE(global().toString(StorageSlot()).isNull());
    EXPECT_NE(QMetaType::type("StorageSlot"), 0);
    /* Entries are searched anywhere, in index order. */
    EXPECT_EQ(global().toStorageSlot("SATA Port 3 or IDE Primary Slave"), StorageSlot(KStorageBus_IDE, 0, 1));
}

TEST_F(GlobalTest, IdeSlotWithoutBusLimitsIsEmptyRatherThanADivisionByZero)
{
    /* No root: the limits read as 0. */
    EXPECT_EQ(global().toStorageSlot("IDE Primary Slave"), StorageSlot());
    EXPECT_EQ(global().toStorageSlot("SATA Port 2"), StorageSlot(KStorageBus_SATA, 2, 0));
}

TEST_F(GlobalTest, BetaFromTheApiVersion)
{
    useRoot();
    EXPECT_FALSE(global().isBeta());
    m_pRoot->strVersion = u"4.2.0_Beta1";
    EXPECT_TRUE(global().isBeta());
    EXPECT_EQ(global().quillstone().GetVersion(), "4.2.0_Beta1");
}

TEST(EnumTexts, TablesAndReverseLookups)
{
    const QuilGlobal &global = QuilGlobal::instance();
    for (KMachineState enmState : {KMachineState_DeletingSnapshotOnline, KMachineState_DeletingSnapshotPaused,
                                   KMachineState_DeletingSnapshot})
        EXPECT_EQ(global.toString(enmState), "Deleting Snapshot");
    EXPECT_EQ(global.toString(KMachineState_Stuck), "Guru Meditation");
    EXPECT_EQ(global.toString(KMachineState_TeleportingIn), "Teleporting");

    /* Value 0 has no text in some tables and a text in others. */
    EXPECT_TRUE(global.toString(KMachineState_Null).isEmpty());
    EXPECT_TRUE(global.toString(KSessionState_Null).isEmpty());
    EXPECT_TRUE(global.toString(KUSBDeviceFilterAction_Null).isEmpty());
    EXPECT_TRUE(global.toString(KNetworkAdapterType_Null).isEmpty());
    EXPECT_TRUE(global.toString(KNetworkAdapterPromiscModePolicy_Null).isEmpty());
    EXPECT_TRUE(global.toString(KStorageControllerType_Null).isEmpty());
    EXPECT_TRUE(global.toString(KChipsetType_Null).isEmpty());
    EXPECT_EQ(global.toString(KDeviceType_Null), "None");
    EXPECT_EQ(global.toString(KAuthType_Null), "Null");
    EXPECT_EQ(global.toString(KAudioDriverType_Null), "Null Audio Driver");
    EXPECT_EQ(global.toString(KNetworkAttachmentType_Null), "Not attached");
    EXPECT_EQ(global.toString(KMediumType_Normal), "Normal");
    EXPECT_EQ(global.toString(KUSBDeviceState_NotSupported), "Not supported");
    EXPECT_TRUE(global.toString(KAudioDriverType_MMPM).isEmpty());

    EXPECT_EQ(global.toString(KStorageControllerType_LsiLogic), "Lsilogic");
    EXPECT_EQ(global.toString(KStorageControllerType_LsiLogicSas), "LsiLogic SAS");
    EXPECT_EQ(global.differencingText(), "Differencing");

    EXPECT_EQ(global.controllerTypeFromText("LsiLogic SAS"), KStorageControllerType_LsiLogicSas);
    EXPECT_EQ(global.controllerTypeFromText("Lsilogic"), KStorageControllerType_LsiLogic);
    EXPECT_EQ(global.audioDriverFromText("PulseAudio"), KAudioDriverType_Pulse);
    EXPECT_EQ(global.audioControllerFromText("Intel HD Audio"), KAudioControllerType_HDA);
    EXPECT_EQ(global.portModeFromText("Raw File"), KPortMode_RawFile);
    EXPECT_EQ(global.usbFilterActionFromText("Hold"), KUSBDeviceFilterAction_Hold);
    EXPECT_EQ(global.authTypeFromText("Guest"), KAuthType_Guest);
}

/** Prefixes every text of the global object's context and counts one table's rebuilds. */
class CountingTranslator : public QTranslator
{
public:
    QString translate(const char *pszContext, const char *pszSource, const char *pszComment, int) const override
    {
        if (qstrcmp(pszContext, "QuilGlobal") != 0)
            return QString();
        if (qstrcmp(pszSource, "Powered Off") == 0 && qstrcmp(pszComment, "MachineState") == 0)
            ++cRebuilds;
        return QString("~") + QString::fromLatin1(pszSource);
    }
    bool isEmpty() const override { return false; }
    mutable int cRebuilds = 0;
};

TEST(EnumTexts, OneRebuildPerLanguageChangeWhateverTheNumberOfWindows)
{
    QuilGlobal &global = QuilGlobal::instance();
    std::unique_ptr<QWidget> windows[3];
    for (auto &pWindow : windows)
    {
        pWindow = std::make_unique<QWidget>();
        pWindow->show();
    }
    CountingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    QCoreApplication::processEvents();
    EXPECT_EQ(translator.cRebuilds, 1);
    EXPECT_EQ(global.toString(KMachineState_PoweredOff), "~Powered Off");
    EXPECT_EQ(global.toCOMPortName(1, 1), "~User-defined");

    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::processEvents();
    EXPECT_EQ(global.toString(KMachineState_PoweredOff), "Powered Off");
}

} // namespace
