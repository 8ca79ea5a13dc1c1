// The new machine wizard's summary page: shows the choices and, on "Create", makes the machine,
// applies its OS type's recommendations, registers it, attaches the boot disk and an empty
// CD/DVD drive and saves it. A machine that cannot be finished is unregistered and deleted,
// and the next "Create" starts with a new one.
#include "UINewVMWzdPages.h"
#include "page-layout.h"

#include <globals/QuilDefs.h>
#include <globals/QuilGlobal.h>
#include <globals/QuilMedium.h>
#include <globals/StorageSlot.h>
#include <globals/extra-data-keys.h>
#include <messages/QuilProblemReporter.h>
#include <widgets/QILabel.h>

#include <QCoreApplication>
#include <QSpacerItem>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWizard>

namespace {

constexpr char kNewVmExtPackName[] = "Tessel VM Quillstone Extension Pack";

} // namespace

UINewVMWzdPage5::UINewVMWzdPage5()
{
    QVBoxLayout *pLayout = wizardMainLayout(this);
    m_pPage5Text1 = wizardLabel(this, "m_pPage5Text1");
    pLayout->addWidget(m_pPage5Text1);
    m_pSummaryText = new QTextEdit(this);
    m_pSummaryText->setObjectName("m_pSummaryText");
    m_pSummaryText->setFrameShape(QFrame::NoFrame);
    m_pSummaryText->setReadOnly(true);
    m_pSummaryText->viewport()->setAutoFillBackground(false);
    pLayout->addWidget(m_pSummaryText);
    m_pPage5Text2 = wizardLabel(this, "m_pPage5Text2");
    pLayout->addWidget(m_pPage5Text2);
    pLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    registerField("machine", this, "machine");
}

void UINewVMWzdPage5::retranslateUi()
{
    setTitle(tr("Summary"));
    m_pPage5Text1->setText(tr("<p>You are going to create a new virtual machine with the following parameters:</p>"));

    /* What the user typed shows as typed, never as markup. */
    const CGuestOSType type = field("type").value<CGuestOSType>();
    QString strRows =
        QString("<tr><td><nobr>%1: </nobr></td><td>%2</td></tr>"
                "<tr><td><nobr>%3: </nobr></td><td>%4</td></tr>"
                "<tr><td><nobr>%5: </nobr></td><td>%6 %7</td></tr>")
            .arg(tr("Name", "summary"), QuilGlobal::replaceHtmlEntities(field("name").toString()),
                 tr("OS Type", "summary"),
                 QuilGlobal::replaceHtmlEntities(type.hasInterface() ? type.GetDescription() : QString()),
                 tr("Base Memory", "summary"), QString::number(field("ram").toInt()),
                 QCoreApplication::translate("QuilGlobal", "MB", "size suffix MBytes=1024KBytes"));
    int cLines = 3;
    if (!field("hardDiskId").toString().isNull())
    {
        strRows += QString("<tr><td><nobr>%1: </nobr></td><td><nobr>%2</nobr></td></tr>")
                       .arg(tr("Boot Hard Disk", "summary"),
                            QuilGlobal::replaceHtmlEntities(field("hardDiskName").toString()));
        cLines = 4;
    }
    m_pSummaryText->setText("<table cellspacing=0 cellpadding=0>" + strRows + "</table>");
    fitFieldToLines(m_pSummaryText, cLines);

    const QString strFinish = wizard() ? wizard()->buttonText(QWizard::FinishButton) : QString();
    m_pPage5Text2->setText(
        tr("<p>If the above is correct press the <b>%1</b> button. Once you press it, a new virtual machine "
           "will be created. </p><p>Note that you can alter these and all other setting of the created virtual "
           "machine at any time using the <b>Settings</b> dialog accessible through the menu of the main "
           "window.</p>")
            .arg(QuilGlobal::replaceHtmlEntities(QuilGlobal::removeAccelMark(strFinish))));
}

void UINewVMWzdPage5::initializePage()
{
    retranslateUi();
    m_pSummaryText->setFocus();
}

bool UINewVMWzdPage5::validatePage()
{
    startProcessing();
    const bool fResult = constructMachine();
    endProcessing();
    return fResult;
}

QString UINewVMWzdPage5::nextControllerName(KStorageBus enmBus)
{
    const char *pszBase = nullptr;
    int *pCounter = nullptr;
    switch (enmBus)
    {
        case KStorageBus_IDE: pszBase = "IDE Controller"; pCounter = &m_iIDECount; break;
        case KStorageBus_SATA: pszBase = "SATA Controller"; pCounter = &m_iSATACount; break;
        case KStorageBus_SCSI: pszBase = "SCSI Controller"; pCounter = &m_iSCSICount; break;
        case KStorageBus_Floppy: pszBase = "Floppy Controller"; pCounter = &m_iFloppyCount; break;
        case KStorageBus_SAS: pszBase = "SAS Controller"; pCounter = &m_iSASCount; break;
        default: return QString();
    }
    const QString strBase = QCoreApplication::translate("UIMachineSettingsStorage", pszBase);
    ++*pCounter;
    return *pCounter > 1 ? QString("%1 %2").arg(strBase).arg(*pCounter) : strBase;
}

bool UINewVMWzdPage5::constructMachine()
{
    QuilGlobal &global = QuilGlobal::instance();
    QuilProblemReporter &reporter = msgCenter();
    const CQuillstone root = global.quillstone();
    const CGuestOSType type = field("type").value<CGuestOSType>();
    const QString strTypeId = type.GetId();
    const QString strHardDiskId = field("hardDiskId").toString();

    if (!m_machine.hasInterface())
    {
        CMachine machine = root.CreateMachine(QString(""), field("name").toString(), strTypeId, QString(""), FALSE);
        if (!root.succeeded())
        {
            reporter.cannotCreateMachine(root, this);
            return false;
        }
        m_machine = machine;
        /* The first start offers the installation media only when no existing disk was chosen. */
        if (strHardDiskId.isNull() || field("hardDisk").value<CMedium>().hasInterface())
            m_machine.SetExtraData(QuilDefs::GUI_FirstRun, "yes");
    }

    m_machine.SetMemorySize(field("ram").toUInt());
    const ULONG uNeedMB = ULONG(QuilGlobal::requiredVideoMemory(strTypeId, 1) >> 20);
    m_machine.SetVRAMSize(qMax(uNeedMB, type.GetRecommendedVRAM()));
    m_machine.SetChipsetType(type.GetRecommendedChipset());
    m_machine.GetAudioAdapter().SetAudioController(type.GetRecommendedAudioController());
    m_machine.GetAudioAdapter().SetEnabled(TRUE);

    const CUSBController usb = m_machine.GetUSBController();
    if (usb.hasInterface() && usb.GetProxyAvailable())
    {
        usb.SetEnabled(TRUE);
        if (root.GetExtensionPackManager().IsExtPackUsable(kNewVmExtPackName))
            usb.SetEnabledEhci(TRUE);
    }

    const KStorageBus enmDvdBus = type.GetRecommendedDvdStorageBus();
    const KStorageControllerType enmDvdType = type.GetRecommendedDvdStorageController();
    const QString strDvdName = nextControllerName(enmDvdBus);
    m_machine.AddStorageController(strDvdName, enmDvdBus);
    m_machine.GetStorageControllerByName(strDvdName).SetControllerType(enmDvdType);

    const KStorageBus enmHdBus = type.GetRecommendedHdStorageBus();
    const KStorageControllerType enmHdType = type.GetRecommendedHdStorageController();
    QString strHdName = strDvdName;
    if (enmHdBus != enmDvdBus || enmHdType != enmDvdType)
    {
        strHdName = nextControllerName(enmHdBus);
        m_machine.AddStorageController(strHdName, enmHdBus);
        const CStorageController hdController = m_machine.GetStorageControllerByName(strHdName);
        hdController.SetControllerType(enmHdType);
        if (enmHdType == KStorageControllerType_IntelAhci)
            hdController.SetPortCount(1);
    }

    m_machine.SetCPUProperty(KCPUPropertyType_PAE, type.GetRecommendedPae());
    m_machine.SetFirmwareType(type.GetRecommendedFirmware());
    if (type.GetRecommendedUsbHid())
    {
        m_machine.SetKeyboardHidType(KKeyboardHidType_USBKeyboard);
        m_machine.SetPointingHidType(KPointingHidType_USBMouse);
        if (usb.hasInterface())
            usb.SetEnabled(TRUE);
    }
    if (type.GetRecommendedUsbTablet())
    {
        m_machine.SetPointingHidType(KPointingHidType_USBTablet);
        if (usb.hasInterface())
            usb.SetEnabled(TRUE);
    }
    m_machine.SetHpetEnabled(type.GetRecommendedHpet());
    m_machine.SetRTCUseUTC(type.GetRecommendedRtcUseUtc());

    root.RegisterMachine(m_machine);
    if (!root.succeeded())
    {
        reporter.cannotCreateMachine(root, m_machine, this);
        return false;
    }

    bool fSuccess = false;
    CSession session = global.openSession(m_machine.GetId());
    if (session.hasInterface())
    {
        CMachine machine = session.GetMachine();
        if (!strHardDiskId.isNull())
        {
            const QuilMedium medium = global.findMedium(strHardDiskId);
            machine.AttachDevice(strHdName, 0, 0, KDeviceType_HardDisk, medium.medium());
            if (!machine.succeeded())
                reporter.cannotAttachDevice(machine, QuilDefs::MediumType_HardDisk,
                                            field("hardDiskLocation").toString(), StorageSlot(enmHdBus, 0, 0), this);
        }
        machine.AttachDevice(strDvdName, 1, 0, KDeviceType_DVD, CMedium());
        if (!machine.succeeded())
            reporter.cannotAttachDevice(machine, QuilDefs::MediumType_DVD, QString(), StorageSlot(enmDvdBus, 1, 0),
                                        this);
        else
        {
            machine.SaveSettings();
            if (machine.succeeded())
                fSuccess = true;
            else
                reporter.cannotSaveMachineSettings(machine, this);
        }
        session.UnlockMachine();
    }
    if (fSuccess)
        return true;

    /* The machine was registered but cannot be finished: take it away again, and forget it,
       so that the next "Create" makes a new one rather than working on a deleted machine. */
    const QVector<CMedium> media = m_machine.Unregister(KCleanupMode_UnregisterOnly);
    CProgress progress = m_machine.Delete(media);
    if (progress.hasInterface())
        reporter.showModalProgressDialog(progress, windowTitle(), QString(), this, true, 2000);
    m_machine = CMachine();
    return false;
}
