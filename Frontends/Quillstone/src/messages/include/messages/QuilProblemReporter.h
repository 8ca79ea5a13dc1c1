// QuilProblemReporter: the one message service of the process. Every message the program
// shows passes through message() or messageWithOption(), which own the titles and icons,
// the buttons and results, suppression through "GUI/SuppressMessages", the HTML form of
// API error details and the closing of all open boxes at once.
#pragma once

#include "QuilGuiWrappers.h"

#include <api/call-result.h>

#include <globals/QuilDefs.h>
#include <globals/StorageSlot.h>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class QIMessageBox;
class QuilMedium;
class QWidget;

class QuilProblemReporter : public QObject
{
    Q_OBJECT

public:
    // A fixed underlying type: callers may pass any int, which shows as Info.
    enum Type : int { Info = 1, Question, Warning, Error, Critical, GuruMeditation };

    /**
     * Runs a message box and returns its result. The service builds the box completely;
     * the presenter only runs it. The real one shows it modally; tests install their own.
     */
    class Presenter
    {
    public:
        virtual ~Presenter() = default;
        virtual int run(QIMessageBox *pBox, Type enmType) = 0;
    };

    static QuilProblemReporter &instance();

    /** Installs a presenter (null restores the real one); returns the previous one. */
    std::unique_ptr<Presenter> setPresenter(std::unique_ptr<Presenter> pPresenter);
    /** Tests: told the title, image and minimum duration of each progress dialog before it runs. */
    using ProgressDialogHook = std::function<void(const QString &, const QString &, int)>;
    void setProgressDialogHook(ProgressDialogHook hook) { m_progressDialogHook = std::move(hook); }

    /* Core operations. */
    int message(QWidget *pParent, Type enmType, const QString &strMessage, const QString &strDetails,
                const char *pszAutoConfirmId = nullptr, int iButton1 = 0, int iButton2 = 0, int iButton3 = 0,
                const QString &strText1 = QString(), const QString &strText2 = QString(),
                const QString &strText3 = QString()) const;
    int message(QWidget *pParent, Type enmType, const QString &strMessage, const char *pszAutoConfirmId,
                int iButton1 = 0, int iButton2 = 0, int iButton3 = 0, const QString &strText1 = QString(),
                const QString &strText2 = QString(), const QString &strText3 = QString()) const
    {
        return message(pParent, enmType, strMessage, QString(), pszAutoConfirmId, iButton1, iButton2, iButton3,
                       strText1, strText2, strText3);
    }
    bool messageYesNo(QWidget *pParent, Type enmType, const QString &strMessage, const QString &strDetails = QString(),
                      const char *pszAutoConfirmId = nullptr, const QString &strYesText = QString(),
                      const QString &strNoText = QString()) const;
    bool messageOkCancel(QWidget *pParent, Type enmType, const QString &strMessage, const QString &strDetails = QString(),
                         const char *pszAutoConfirmId = nullptr, const QString &strOkText = QString(),
                         const QString &strCancelText = QString()) const;
    bool messageOkCancel(QWidget *pParent, Type enmType, const QString &strMessage, const char *pszAutoConfirmId,
                         const QString &strOkText = QString(), const QString &strCancelText = QString()) const
    {
        return messageOkCancel(pParent, enmType, strMessage, QString(), pszAutoConfirmId, strOkText, strCancelText);
    }
    int messageWithOption(QWidget *pParent, Type enmType, const QString &strMessage, const QString &strOptionText,
                          bool fDefaultOptionValue = true, const QString &strDetails = QString(),
                          int iButton1 = 0, int iButton2 = 0, int iButton3 = 0, const QString &strText1 = QString(),
                          const QString &strText2 = QString(), const QString &strText3 = QString()) const;

    /* Error details. */
    static QString formatErrorInfo(const COMErrorRecord &info, HRESULT wrapperRC = S_OK);
    static QString formatErrorInfo(const CQuillstoneErrorInfo &info);
    static QString formatErrorInfo(const COMBaseWithEI &wrapper);
    static QString formatErrorInfo(const COMCallResult &rc);
    static QString doFormatErrorInfo(const COMErrorRecord &info, HRESULT wrapperRC = S_OK);
    static QString formatResultCode(HRESULT rc);
    /** The cause of a failed file operation in the user's words, from the runtime status its
     *  text names ("the disk is full"); null for a text without a status known here. */
    static QString failureReason(const COMErrorRecord &info);
    /** The details with the error's own text (and status) moved below the message, into the
     *  details part, for a box that gives the reason in words. */
    static QString formatErrorInfoBehindReason(const COMBaseWithEI &wrapper);

    /* The default parents: the program's main window (the VM window in a machine's process) while shown. */
    QWidget *shownMainWindow() const;
    QWidget *shownMachineWindow() const;

    /* Open boxes and guards. */
    bool hasOpenMessageBoxes() const;
    bool isWarningShown(const QString &strName) const { return m_shownWarnings.contains(strName); }
    void markWarningShown(const QString &strName) const;
    void clearWarningShown(const QString &strName) const { m_shownWarnings.removeAll(strName); }

    /* Services for the catalogue. */
    QString mediumKindText(QuilDefs::MediumType enmType, bool fIsHostDrive) const;
    /** Runs the progress dialog until the operation completes; the caller reads its result. */
    bool showModalProgressDialog(CProgress &progress, const QString &strTitle, const QString &strImage = QString(),
                                 QWidget *pParent = nullptr, bool fSheetOnDarwin = false, int cMinDuration = 2000);
    /** A start-up hook; nothing to check. */
    void checkHostUSBSetup() {}

    /* Start-up, configuration and translations. */
    void warnAboutPrereleaseVersion() const;
    void cannotOpenURL(const QString &strUrl) const;
    void cannotFindLanguageFile(const QString &strLangId, const QString &strNlsPath) const;
    void cannotLoadLanguageFile(const QString &strLangFile) const;
    void cannotInitCOM(HRESULT rc) const;
    /**
     * The API server went away while the program ran (rc the failed call's result): the program
     * starts it again and reads the machines anew, or, with fClosing, ends. Every other message
     * is dropped while QuilGlobal::isServerLost() holds; this one is shown.
     */
    void warnAboutServerLost(HRESULT rc, bool fClosing) const;
    /** Whether the wrapper's last call failed because the server ended: the box about the lost
     *  server, shown already, stands alone for the operation it cut. */
    static bool cutByServerEnd(const COMBase &wrapper) { return COMBase::isPeerLost(wrapper.lastResult()); }
    void cannotCreateCOMObject(const CQuillstone &root) const;
    void cannotLoadGlobalConfig(const CQuillstone &root, const QString &strError) const;
    void cannotSaveGlobalConfig(const CQuillstone &root) const;
    void cannotSetGlobalProperties(const CSystemProperties &properties) const;
    void cannotAccessUSB(const COMCallResult &res) const;
    void cannotRunInSelectorMode() const;

    /* Machine registry and settings. */
    void cannotCreateMachine(const CQuillstone &root, QWidget *pParent = nullptr) const;
    void cannotCreateMachine(const CQuillstone &root, const CMachine &machine, QWidget *pParent = nullptr) const;
    void cannotOpenMachine(QWidget *pParent, const QString &strLocation, const CQuillstone &root) const;
    /** A machine file named on the command line is not there (or is a folder). */
    void cannotFindMachineFile(QWidget *pParent, const QString &strLocation, bool fIsFolder) const;
    void cannotRegisterMachine(const CQuillstone &root, const CMachine &machine, QWidget *pParent = nullptr) const;
    void cannotAddMachine(QWidget *pParent, const QString &strLocation, const QString &strName) const;
    void cannotSaveMachineSettings(const CMachine &machine, QWidget *pParent = nullptr) const;
    void warnAboutStateChange(QWidget *pParent = nullptr) const;
    void cannotCloneMachine(const CMachine &machine, QWidget *pParent = nullptr) const;
    void cannotCloneMachine(const CMachine &machine, const CProgress &progress, QWidget *pParent = nullptr) const;
    void cannotCreateShortcut(const QString &strMachineName, const QString &strReason, QWidget *pParent = nullptr) const;
    void cannotRemoveMachine(const CMachine &machine) const;
    void cannotRemoveMachine(const CMachine &machine, const CProgress &progress) const;
    void cannotFindMachineByName(const CQuillstone &root, const QString &strName) const;

    /* Sessions. */
    void cannotOpenSession(const CSession &session) const;
    /** The machine is named by its name, else its file's base name, else strMachineId, else not at all. */
    void cannotOpenSession(const CQuillstone &root, const CMachine &machine, const CProgress &progress = CProgress(),
                           const QString &strMachineId = QString()) const;
    /** The machine runs in a process without a window (headless): there is nothing to show. */
    void cannotShowMachineWindow(const CMachine &machine) const;

    /*
     * Running machines. The console forms report the failed call itself (the console wrapper
     * holds its result); the progress forms an operation that failed later, named by the
     * machine of the progress's initiator.
     */
    void cannotStartMachine(const CConsole &console) const;
    void cannotStartMachine(const CProgress &progress) const;
    void cannotPauseMachine(const CConsole &console) const;
    void cannotResumeMachine(const CConsole &console) const;
    void cannotSendACPIPowerButton(const CConsole &console) const;
    void warnAboutACPIShutdownUnavailable() const;
    void cannotSaveMachineState(const CConsole &console) const;
    void cannotSaveMachineState(const CProgress &progress) const;
    void cannotStopMachine(const CConsole &console) const;
    void cannotStopMachine(const CProgress &progress) const;
    void cannotDiscardSavedState(const CConsole &console) const;
    void cannotAttachUSBDevice(const CConsole &console, const QString &strDevice) const;
    void cannotAttachUSBDevice(const CConsole &console, const QString &strDevice,
                               const CQuillstoneErrorInfo &error) const;
    void cannotDetachUSBDevice(const CConsole &console, const QString &strDevice) const;
    void cannotDetachUSBDevice(const CConsole &console, const QString &strDevice,
                               const CQuillstoneErrorInfo &error) const;

    /*
     * Runtime errors: pauses the machine before a fatal error's box and always powers it down
     * after it, also when the box is suppressed.
     */
    void showRuntimeError(const CConsole &console, bool fFatal, const QString &strErrorId,
                          const QString &strMessage) const;
    /** True when the user chose to power the machine off. */
    bool remindAboutGuruMeditation(const CConsole &console, const QString &strLogFolder) const;
    /** True for "Close VM". */
    bool warnAboutVirtNotEnabled64BitsGuest(bool fHWVirtExSupported) const;
    bool warnAboutVirtNotEnabledGuestRequired(bool fHWVirtExSupported) const;
    /** The hardware-virtualisation warning's question: true for "Close VM", which never has the focus. */
    bool closeVmOrContinue(const QString &strText) const;

    /* The VM window's notices. */
    /** True to capture (also when suppressed, which *pfAutoConfirmed then tells). */
    bool confirmInputCapture(bool *pfAutoConfirmed = nullptr) const;
    void remindAboutAutoCapture() const;
    /** Closes the open notice of the opposite capability first; shows nothing while one of them is being shown. */
    void remindAboutMouseIntegration(bool fSupportsAbsolute) const;
    /** True when the notice was really shown, false when suppressed. */
    bool remindAboutPausedVMInput() const;
    /** True to switch; hotKey leaves the mode again. */
    bool confirmGoingFullscreen(const QString &strHotKey) const;
    bool confirmGoingSeamless(const QString &strHotKey) const;
    bool confirmGoingScale(const QString &strHotKey) const;
    /** The raw results: Ignore goes on anyway, Cancel stays. Only the video memory enters the text. */
    int cannotEnterFullscreenMode(ulong uWidth, ulong uHeight, ulong uBpp, qulonglong uMinVRAM) const;
    int cannotSwitchScreenInFullscreen(qulonglong uMinVRAM) const;
    /** More guest screens than host screens. */
    int cannotEnterFullscreenMode() const;
    int cannotEnterSeamlessMode() const;
    /** Too little guest video memory; only the last argument enters the text. */
    void cannotEnterSeamlessMode(ulong uWidth, ulong uHeight, ulong uBpp, qulonglong uMinVRAM) const;
    void cannotSwitchScreenInSeamless(qulonglong uMinVRAM) const;
    void remindAboutGuestAdditionsAreNotActive(QWidget *pParent) const;
    /** True to reset (also when suppressed); a null parent is the shown VM window. */
    bool confirmVMReset(QWidget *pParent = nullptr) const;

    /* Machines, their saved state, snapshots and settings. */
    void cannotCreateMachineFolder(QWidget *pParent, const QString &strFolder) const;
    /** True to go on without a hard disk. */
    bool confirmHardDisklessMachine(QWidget *pParent) const;
    /** The raw result: Yes deletes the files too, No (Ok for an inaccessible machine) only unregisters. */
    int confirmMachineDeletion(const CMachine &machine) const;
    bool confirmDiscardSavedState(const CMachine &machine) const;
    void cannotTakeSnapshot(const CConsole &console) const;
    void cannotTakeSnapshot(const CProgress &progress) const;
    void cannotRestoreSnapshot(const CConsole &console, const QString &strSnapshotName) const;
    void cannotRestoreSnapshot(const CProgress &progress, const QString &strSnapshotName) const;
    void cannotDeleteSnapshot(const CConsole &console, const QString &strSnapshotName) const;
    void cannotDeleteSnapshot(const CProgress &progress, const QString &strSnapshotName) const;
    /** The raw result: restore when Ok is set, and take a snapshot first when FlagChecked is. */
    int askAboutSnapshotRestoring(const QString &strSnapshotName, bool fAlsoCreateNewSnapshot) const;
    bool askAboutSnapshotDeleting(const QString &strSnapshotName) const;
    /** True to reload, false to keep the user's changes. */
    bool askAboutReloadingChangedSettings(QWidget *pParent) const;

    /*
     * Entries for any thread. The blocking ones show the message on the GUI thread and return
     * once it was closed (called on the GUI thread, at once); the two reminders return at
     * once and are shown later from the GUI thread's event loop. A blocking entry must not be
     * called by a thread the GUI thread waits for.
     */
    void cannotCreateHostInterface(const CHost &host, QWidget *pParent = nullptr);
    void cannotCreateHostInterface(const CProgress &progress, QWidget *pParent = nullptr);
    void cannotRemoveHostInterface(const CHost &host, const CHostNetworkInterface &iface, QWidget *pParent = nullptr);
    void cannotRemoveHostInterface(const CProgress &progress, const CHostNetworkInterface &iface,
                                   QWidget *pParent = nullptr);
    void cannotAttachDevice(const CMachine &machine, QuilDefs::MediumType type, const QString &strLocation,
                            const StorageSlot &storageSlot, QWidget *pParent = nullptr);
    void cannotCreateSharedFolder(const CMachine &machine, const QString &strName, const QString &strPath,
                                  QWidget *pParent = nullptr);
    void cannotRemoveSharedFolder(const CMachine &machine, const QString &strName, const QString &strPath,
                                  QWidget *pParent = nullptr);
    void cannotCreateSharedFolder(const CConsole &console, const QString &strName, const QString &strPath,
                                  QWidget *pParent = nullptr);
    void cannotRemoveSharedFolder(const CConsole &console, const QString &strName, const QString &strPath,
                                  QWidget *pParent = nullptr);
    void remindAboutWrongColorDepth(ulong uRealBPP, ulong uWantedBPP);
    void remindAboutUnsupportedUSB2(const QString &strExtPackName, QWidget *pParent = nullptr);

    /* Media. */
    void cannotChangeMediumType(QWidget *pParent, const CMedium &medium, KMediumType enmOldType,
                                KMediumType enmNewType) const;
    void cannotOverwriteHardDiskStorage(QWidget *pParent, const QString &strLocation) const;
    void cannotDeleteHardDiskStorage(QWidget *pParent, const CMedium &medium, const CProgress &progress) const;
    void cannotCreateHardDiskStorage(QWidget *pParent, const CQuillstone &root, const QString &strLocation,
                                     const CMedium &medium, const CProgress &progress) const;
    void cannotDetachDevice(QWidget *pParent, const CMachine &machine, QuilDefs::MediumType type,
                            const QString &strLocation, const StorageSlot &storageSlot) const;
    void cannotOpenMedium(QWidget *pParent, const CQuillstone &root, QuilDefs::MediumType type,
                          const QString &strLocation) const;
    void cannotCloseMedium(QWidget *pParent, const QuilMedium &medium, const COMCallResult &rc) const;
    void cannotDetermineMediumAccessibility(const QuilMedium &medium) const;

    /* Storage attachments and the media manager. */
    /** With fRetry: 1 when the user asks for a forced retry, else 0. */
    int cannotRemountMedium(QWidget *pParent, const CMachine &machine, const QuilMedium &medium, bool fMount,
                            bool fRetry) const;
    bool confirmReleaseMedium(QWidget *pParent, const QuilMedium &medium, const QString &strUsage) const;
    bool confirmRemoveMedium(QWidget *pParent, const QuilMedium &medium) const;
    /** Yes deletes the storage, No keeps it, Cancel stops. */
    int confirmDeleteHardDiskStorage(QWidget *pParent, const QString &strLocation) const;
    /** Yes for the first choice, No for the second, Cancel adds nothing. */
    int confirmAddingHardDisk(QWidget *pParent, const QString &strControllerName) const;
    int confirmAddingDVD(QWidget *pParent, const QString &strControllerName) const;
    int confirmAddingFloppy(QWidget *pParent, const QString &strControllerName) const;
    bool confirmRemovingOfLastDVDDevice() const;
    /** True only when the user asked to check: a suppressed reminder gives false. */
    bool remindAboutInaccessibleMedia() const;

    /* Downloads and the new-version check. */
    void cannotDownloadGuestAdditions(const QString &strSource, const QString &strReason) const;
    void cannotInsertGuestAdditions(const QString &strMachineName) const;
    void cannotDownloadUserManual(const QString &strSource, const QString &strReason) const;
    void notifyAboutUserManualSaved(const QString &strSource, const QString &strTarget) const;
    void cannotSaveUserManual(const QString &strSource, const QString &strTarget) const;
    void showUpdateSuccess(QWidget *pParent, const QString &strVersion, const QString &strLink) const;
    void showUpdateFailure(QWidget *pParent, const QString &strReason) const;
    void showUpdateNotFound(QWidget *pParent) const;
    /** The stored proxy password cannot be read back (the reason given): requests go without it. */
    void cannotReadProxyPassword(const QString &strReason) const;
    /** The raw result: Yes to download. */
    int cannotFindGuestAdditions(const QString &strSrc1, const QString &strSrc2) const;
    bool confirmDownloadAdditions(const QString &strUrl, ulong uSize) const;
    bool confirmMountAdditions(const QString &strUrl, const QString &strSrc) const;
    bool cannotFindUserManual(const QString &strMissedFile) const;
    /** No manual is installed and the built-in download site publishes none: says so instead of offering it. */
    void cannotShowUserManual(const QString &strMissedFile) const;
    bool confirmUserManualDownload(const QString &strUrl, ulong uSize) const;

    /* Appliances. */
    void cannotImportAppliance(CAppliance *pAppliance, QWidget *pParent = nullptr) const;
    void cannotImportAppliance(const CProgress &progress, CAppliance *pAppliance, QWidget *pParent = nullptr) const;
    void cannotCheckFiles(const CProgress &progress, QWidget *pParent = nullptr) const;
    void cannotRemoveFiles(const CProgress &progress, QWidget *pParent = nullptr) const;
    /* The appliance is named by its path, else by strFile (the file being written), else not at all. */
    void cannotExportAppliance(CAppliance *pAppliance, QWidget *pParent = nullptr, const QString &strFile = QString()) const;
    void cannotExportAppliance(const CMachine &machine, CAppliance *pAppliance, QWidget *pParent = nullptr,
                               const QString &strFile = QString()) const;
    void cannotExportAppliance(const CProgress &progress, CAppliance *pAppliance, QWidget *pParent = nullptr,
                               const QString &strFile = QString()) const;
    bool confirmExportMachinesInSaveState(const QStringList &machineNames, QWidget *pParent = nullptr) const;
    bool confirmOverridingFile(const QString &strPath, QWidget *pParent = nullptr) const;
    bool confirmOverridingFiles(const QVector<QString> &paths, QWidget *pParent = nullptr) const;

    /* Extension packs. */
    void cannotOpenExtPack(const QString &strFilePath, const CExtPackManager &manager,
                           QWidget *pParent = nullptr) const;
    void badExtPackFile(const QString &strFilePath, const CExtPackFile &extPackFile, QWidget *pParent = nullptr) const;
    void cannotInstallExtPack(const QString &strFilePath, const CExtPackFile &extPackFile, const CProgress &progress,
                              QWidget *pParent = nullptr) const;
    void cannotUninstallExtPack(const QString &strName, const CExtPackManager &manager, const CProgress &progress,
                                QWidget *pParent = nullptr) const;
    void notifyAboutExtPackInstalled(const QString &strName, QWidget *pParent = nullptr) const;
    bool confirmInstallingPackage(const QString &strName, const QString &strVersion, const QString &strDescription,
                                  QWidget *pParent = nullptr) const;
    bool confirmReplacePackage(const QString &strName, const QString &strNewVersion, const QString &strOldVersion,
                               const QString &strDescription, QWidget *pParent = nullptr) const;
    bool confirmRemovingPackage(const QString &strName, QWidget *pParent = nullptr) const;

    /* Host-only networks and port forwarding. */
    /** The raw result: the interface is removed unless it is Cancel. */
    int confirmDeletingHostInterface(const QString &strName, QWidget *pParent = nullptr) const;
    void warnAboutIncorrectPort(QWidget *pParent) const;
    bool confirmCancelingPortForwardingDialog(QWidget *pParent) const;

    /* Help. */
    /** The places the user manual is downloaded from, in the order they are tried. */
    static QStringList userManualSources(const QString &strVersion, const QString &strFileName);
    /** The download site: $QUIL_DOWNLOAD_URL when set (mirrors, tests), else the product's. */
    static QString downloadSite();
    /**
     * The program's user manual download (none: the download answer starts nothing): whether one
     * lives, and a new one from the sources to the target with its messages on the parent. The
     * object emits sigDownloadFinished(QString) with the checked, saved file and has a slot start().
     */
    struct UserManualDownloader
    {
        std::function<bool()> isRunning;
        std::function<QObject *(const QStringList &sources, const QString &strTarget, QWidget *pParent)> create;
    };
    void setUserManualDownloader(UserManualDownloader downloader) { m_userManualDownloader = std::move(downloader); }

signals:
    void sigDownloaderUserManualCreated();
    void sigToCloseAllWarnings();
    void sigCannotCreateHostInterface(const CHost &host, QWidget *pParent);
    void sigCannotCreateHostInterface(const CProgress &progress, QWidget *pParent);
    void sigCannotRemoveHostInterface(const CHost &host, const CHostNetworkInterface &iface, QWidget *pParent);
    void sigCannotRemoveHostInterface(const CProgress &progress, const CHostNetworkInterface &iface, QWidget *pParent);
    void sigCannotAttachDevice(const CMachine &machine, QuilDefs::MediumType type, const QString &strLocation,
                               const StorageSlot &storageSlot, QWidget *pParent);
    void sigCannotCreateSharedFolder(const CMachine &machine, const QString &strName, const QString &strPath,
                                     QWidget *pParent);
    void sigCannotRemoveSharedFolder(const CMachine &machine, const QString &strName, const QString &strPath,
                                     QWidget *pParent);
    void sigCannotCreateSharedFolder(const CConsole &console, const QString &strName, const QString &strPath,
                                     QWidget *pParent);
    void sigCannotRemoveSharedFolder(const CConsole &console, const QString &strName, const QString &strPath,
                                     QWidget *pParent);
    void sigRemindAboutWrongColorDepth(ulong uRealBPP, ulong uWantedBPP);
    void sigRemindAboutUnsupportedUSB2(const QString &strExtPackName, QWidget *pParent);

public slots:
    void showHelpWebDialog();
    void showHelpAboutDialog();
    void showHelpHelpDialog();
    void resetSuppressedMessages();
    /** Opens the user manual at the path; nothing is shown when that fails. */
    void sltShowUserManual(const QString &strLocation);

    void sltCannotCreateHostInterface(CHost host, QWidget *pParent);
    void sltCannotCreateHostInterface(CProgress progress, QWidget *pParent);
    void sltCannotRemoveHostInterface(CHost host, CHostNetworkInterface iface, QWidget *pParent);
    void sltCannotRemoveHostInterface(CProgress progress, CHostNetworkInterface iface, QWidget *pParent);
    void sltCannotAttachDevice(CMachine machine, QuilDefs::MediumType type, QString strLocation,
                               StorageSlot storageSlot, QWidget *pParent);
    void sltCannotCreateSharedFolder(CMachine machine, QString strName, QString strPath, QWidget *pParent);
    void sltCannotRemoveSharedFolder(CMachine machine, QString strName, QString strPath, QWidget *pParent);
    void sltCannotCreateSharedFolder(CConsole console, QString strName, QString strPath, QWidget *pParent);
    void sltCannotRemoveSharedFolder(CConsole console, QString strName, QString strPath, QWidget *pParent);
    void sltRemindAboutWrongColorDepth(ulong uRealBPP, ulong uWantedBPP);
    void sltRemindAboutUnsupportedUSB2(QString strExtPackName, QWidget *pParent);

private:
    QuilProblemReporter();
    ~QuilProblemReporter() override;
    Q_DISABLE_COPY(QuilProblemReporter)

    /** Connects the cross-thread signals to their slots. */
    void prepareCrossThreadEntries();

    QWidget *mainWindowOr(QWidget *pParent) const { return pParent ? pParent : shownMainWindow(); }

    std::unique_ptr<Presenter> m_pPresenter;
    ProgressDialogHook m_progressDialogHook;
    UserManualDownloader m_userManualDownloader;
    mutable QStringList m_shownWarnings;
    mutable bool m_fShowingServerLost = false;
    /** What the guest reported last of absolute pointing (the mouse-integration notice's state). */
    mutable bool m_fMouseAbsoluteReported = false;
    mutable QList<QPointer<QIMessageBox>> m_openMessageBoxes;
};

/** The message service, short. */
inline QuilProblemReporter &msgCenter()
{
    return QuilProblemReporter::instance();
}
