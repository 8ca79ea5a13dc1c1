// QuilGlobal: the one global object of the graphical program. Every window reaches the API
// through its root wrapper; it also keeps the guest OS type lists and icons, the enumeration
// texts of the current language, the options of the command line, the manager window or the
// VM window of this process, and the helpers that windows share (placement, formatting, type
// utilities, help and URL opening).
#pragma once

#include "QuilGuiWrappers.h"

#include <globals/QuilDefs.h>
#include <globals/QuilGlobalSettings.h>
#include <globals/StorageSlot.h>

#include <QColor>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QUrl>

#include <rt/ldr.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class CMedium;
class QFileIconProvider;
class QuilMediaEnumEvent;
class QuilMediaList;
class QuilMedium;
struct QuilGlobalMedia;
class QuilSelectorWnd;
class QuilUpdateDlg;
class QWidget;
class UIMachine;

class QuilGlobal : public QObject
{
    Q_OBJECT

public:
    /** The one object, created on first use. Call it on the GUI thread only. */
    static QuilGlobal &instance();

    /** Initialised and not yet cleaned up: the API connection and the settings are there. */
    bool isReady() const { return m_fReady; }
    /**
     * The API server has gone and the user has not been told yet (the connection is being
     * given up, then made anew): calls on the old objects fail, their messages are not shown.
     */
    bool isServerLost() const { return m_fServerLost; }
    /**
     * Asks the root now whether the server has gone (true). A machine's process that finds it
     * so leaves its end to the loss's handling: the user is told, and the program ends once the
     * box is answered.
     */
    bool checkServerGone();
    /**
     * Ends the program with the status: every event loop that runs leaves (the dialogs' own as
     * well), and the main loop does not begin when it has not begun yet.
     */
    void exitProgram(int iStatus);
    /** The status that exitProgram asked for; -1 while the program is not ending. */
    int exitStatus() const { return m_iExitStatus; }
    /** A copy of the root wrapper: a new reference to the same API object. */
    CQuillstone quillstone() const { return m_quillstone; }
    /**
     * Hands the object a root wrapper; the initialisation keeps a root that is already set
     * instead of creating one. A null root clears the connection as the clean-up does: the
     * windows and the machine event handler let go of the server's objects first
     * (sigQuillstoneReleasing), so that the server can end. A root after a cleared one brings
     * them back (sigQuillstoneSet).
     */
    void setQuillstone(const CQuillstone &root);

    /** The live GUI settings; read and written on the GUI thread. */
    QuilGlobalSettings &guiSettings() { return m_settings; }
    /**
     * Saves the settings through the root; on failure reports it through the message service
     * and returns false.
     */
    bool applySettings(QuilGlobalSettings &settings);

    /**
     * Records the program main window and takes its window id text here, on the GUI thread,
     * for the API event threads that compare against it.
     */
    void setMainWidget(QWidget *pWidget);
    QWidget *mainWidget() const { return m_pMainWidget; }
    /** The main window's id in decimal; empty without a main window. Any thread. */
    QString mainWindowIdText() const;
    /** The manager window, made on first use as a top-level window; deleted by the clean-up. */
    QuilSelectorWnd &selectorWnd();
    /** The main window of the running machine, as the VM window registered it; null without one. */
    QWidget *vmWindow() const;
    /** The VM window registers its main window here (null: none); a deleted window reads as null. */
    void setVMWindow(QWidget *pWindow);

    /* The command line and the start of machines. */
    bool isMachineProcess() const { return !m_strStartupMachineId.isNull(); }
    QString startupMachineId() const { return m_strStartupMachineId; }
    /** The files named on the command line, for the manager window to open (and empty). */
    QList<QUrl> &argUrlList() { return m_argUrlList; }
    /** False after "--no-startvm-errormsgbox": a failed start of the machine shows no box. */
    bool showStartVMErrors() const { return m_fShowStartVMErrors; }
    bool isStartPausedEnabled() const { return m_fStartPaused; }
    /** Always the image mode, 2, once initialised. */
    int32_t renderMode() const { return m_iRenderMode; }
    /** "GUI/RenderMode" or the argument of "--rmode"; null before initialisation. */
    const char *renderModeName() const { return m_pszRenderModeName; }
    /** The debugger module "QuilDbg", NIL_RTLDRHANDLE when it is not loaded. */
    RTLDRHANDLE debuggerModule() const { return m_hDbgModule; }
    /** Replaces the debugger module (closing the old one); for tests that load modules of their own. */
    void setDebuggerModule(RTLDRHANDLE hModule);
    /** The four debugger variables: enabled, windows at start, command-line window, statistics. */
    std::array<int32_t, 4> debuggerVariables() const
    {
        return {m_iDbgEnabled, m_iDbgAutoShow, m_iDbgAutoShowCommandLine, m_iDbgAutoShowStatistics};
    }
    /** Hands machine files of the command line to their own processes; true when one started. */
    bool openCommandLineFiles();
    /** Opens a write session on the machine and the VM window in this process. */
    bool startMachine(const QString &strId);
    /** A shared (fExisting) or write session on the machine; a null session after a reported failure. */
    CSession openSession(const QString &strId, bool fExisting = false);
    /** Starts the machine in a process of its own, or brings the window of its process to the front. */
    bool spawnMachineProcess(CMachine &machine);
    /** Restores, shows and raises a window of any process by its id (fSwitchDesktop: not used here). */
    static bool bringWindowToFront(WId winId, bool fSwitchDesktop = true);

    /* Help, documents, branding. */
    static QString helpFilePath();
    static QString documentsPath();
    bool brandingIsActive(bool fForce = false);
    QString brandingGetKey(const QString &strKey);

    /* Media (the list and its enumeration: src/media-list.cpp). */
    /**
     * Rebuilds the media list from the API, every medium not checked yet, and starts the
     * thread that checks them one by one; nothing while one runs, before the initialisation
     * or during the clean-up.
     */
    void startEnumeratingMedia();
    bool isMediaEnumerationStarted() const;
    const QuilMediaList &currentMediaList();
    /** Inserts a copy at its sorted place and emits mediumAdded (a differencing disk needs its parent listed). */
    void addMedium(const QuilMedium &medium);
    /** Replaces the item with the same id and emits mediumUpdated; nothing for an unknown id. */
    void updateMedium(const QuilMedium &medium);
    /** Removes the item, emits mediumRemoved, then refreshes its parent and emits mediumUpdated for it. */
    void removeMedium(QuilDefs::MediumType enmType, const QString &strId);
    /** A copy of the item with the id, or the no-medium item. */
    QuilMedium findMedium(const QString &strId) const;
    /** The item of the API medium (null matches the no-medium item); false when none is listed. */
    bool findMedium(const CMedium &medium, QuilMedium &found) const;
    /** The details of the API medium with differencing disks hidden; enumerates again when it is not listed. */
    QString details(const CMedium &medium, bool fPredictDiff);
    /** The machine's settings as an HTML table, one section per settings area (src/details-report.cpp);
        with fLinkTitles each section title links to its anchor ("#general", "#system", ...). */
    QString detailsReport(const CMachine &machine, bool fLinkTitles);
    /* Medium files (src/medium-dialogs.cpp). */
    /** The medium formats handling files of the device type: (name, "*.ext *.ext") in the API's order. */
    QList<QPair<QString, QString>> mediumFormatFilters(KDeviceType enmType) const;
    QList<QPair<QString, QString>> hardDiskFormatFilters() const { return mediumFormatFilters(KDeviceType_HardDisk); }
    QList<QPair<QString, QString>> dvdFormatFilters() const { return mediumFormatFilters(KDeviceType_DVD); }
    QList<QPair<QString, QString>> floppyFormatFilters() const { return mediumFormatFilters(KDeviceType_Floppy); }
    /** Lets the user choose an image file of the kind and opens it; its id, or null (cancelled or failed). */
    QString openMediumWithFileOpenDialog(QuilDefs::MediumType enmType, QWidget *pParent = nullptr,
                                         const QString &strFallbackFolder = QString(), bool fStartInLastFolder = true);
    /**
     * Registers the file as a medium of the kind (reported on failure), notes its folder and
     * puts it first in the kind's recent list; the id of its list item, or null.
     */
    QString openMedium(QuilDefs::MediumType enmType, QString strLocation, QWidget *pParent = nullptr);

    /* USB devices (src/usb-texts.cpp). */
    /** "Manufacturer Product [rev]", or "Unknown device VVVV:PPPP". */
    QString details(const CUSBDevice &device) const;
    QString toolTip(const CUSBDevice &device) const;

    /** Set once, by the clean-up at application exit; any thread. */
    static bool isCleaningUp();

    /* Guest OS types. */
    /** Builds the family and type lists from the root object. */
    void loadGuestOSTypes();
    /** Loads the OS type icons, the machine-state icons and colours and the snapshot icons. */
    void loadIcons();
    QList<CGuestOSType> guestOSFamilies() const;
    QList<CGuestOSType> guestOSTypesOfFamily(const QString &familyId) const;
    CGuestOSType vmGuestOSType(const QString &typeId, const QString &familyId = QString()) const;
    QString vmGuestOSTypeDescription(const QString &typeId) const;
    QPixmap vmGuestOSTypeIcon(const QString &typeId) const;
    /** The ids of the OS type icon table, in table order. */
    static QStringList osTypeIconIds();

    /* Machine-state and snapshot icons. */
    QPixmap toIcon(KMachineState enmState) const;
    QColor toColor(KMachineState enmState) const;
    QPixmap snapshotIcon(bool fOnline) const
    {
        return (fOnline ? m_onlineSnapshotIcon : m_offlineSnapshotIcon).value_or(QPixmap());
    }
    /** The program's one file icon provider, made on first use once the application exists. */
    QFileIconProvider &iconProvider();

    /* Window placement. */
    static void centerWindow(QWidget *pWidget, QWidget *pRelative, bool fCanResize = true);
    static QRect placeRectInRegion(const QRect &rect, const QRegion &region, bool fCanResize = true);
    static QRect fitRectIntoRegion(const QRect &rect, const QRegion &region, bool fCanResize = true);
    static QRegion transposeRegion(const QRegion &region);
    static QWidget *lookupWidget(QWidget *pParent, const char *pszName, const char *pszClassName = nullptr,
                                 bool fRecursive = false);

    /* Storage slot names. */
    QString toString(StorageSlot slot) const;
    StorageSlot toStorageSlot(const QString &strName) const;

    /* Text and size formatting. */
    static QString formatSize(quint64 cbSize, uint cDecimals = 2, int iMode = 0);
    static QString sizePattern();
    static quint64 parseSize(const QString &strText);
    static QChar decimalSeparator();
    static QString toString(KMediumVariant enmVariant);
    static QString replaceHtmlEntities(QString strText);
    static QString emphasizeHtml(const QString &strText);
    static QString highlightHtml(const QString &strText, bool fToolTip = false);
    static QString removeAccelMark(const QString &strText);
    static QString insertKeyToActionText(const QString &strText, const QString &strKey);
    static QString extractKeyFromActionText(const QString &strText);
    QString toCOMPortName(ulong uIRQ, ulong uIOBase) const;
    QString toLPTPortName(ulong uIRQ, ulong uIOBase) const;
    static bool toCOMPortNumbers(const QString &strName, ulong &uIRQ, ulong &uIOBase);
    static bool toLPTPortNumbers(const QString &strName, ulong &uIRQ, ulong &uIOBase);
    static QStringList COMPortNames();
    static QString joinNames(const QStringList &names);
    static QString shortLocation(const QString &strPath);
    static QString hostPlatformInfo();

    /* Type utilities. */
    static QRect availableGeometry(int iScreen = 0);
    static QPixmap joinPixmaps(const QPixmap &pixmap1, const QPixmap &pixmap2);
    static quint64 extra2DVideoMemory() { return 12582912; }
    /** Whether the VM window can offer 2D video acceleration (tested once per process). */
    static bool isAcceleration2DVideoAvailable();
    static bool hasAllowedExtension(const QString &strFileName, const QStringList &extensions);
    static bool isDosLikeOsType(const QString &strOSTypeId);
    static bool osTypeSupportsWddm(const QString &strOSTypeId);
    /**
     * The video memory in bytes, a whole number of MiB, that cMonitors guest screens need to
     * cover the host's largest screens at 32 bits per pixel; more for Windows guests.
     */
    static quint64 requiredVideoMemory(const QString &strGuestOSTypeId, int cMonitors = 1);
    static KDeviceType toDeviceType(QuilDefs::MediumType enmType);
    static QuilDefs::MediumType toMediumType(KDeviceType enmType);
    bool isBeta() const;
    static QString qtRuntimeVersionString();
    static QString qtCompiledVersionString();
    static uint qtRuntimeVersion();
    static uint qtCompiledVersion();
    /** a × 65536 + b × 256 + c of a version text "a.b.c"; missing or bad parts count as 0. */
    static uint versionNumber(const QString &strVersion);

    /* Enumeration texts of the current language. */
    void retranslateUi();
    QString toString(KMachineState enmValue) const { return m_machineStates.value(enmValue); }
    QString toString(KSessionState enmValue) const { return m_sessionStates.value(enmValue); }
    QString toString(KDeviceType enmValue) const { return m_deviceTypes.value(enmValue); }
    QString toString(KStorageBus enmValue) const { return m_storageBuses.value(enmValue); }
    QString toString(KMediumType enmValue) const { return m_mediumTypes.value(enmValue); }
    QString toString(KAuthType enmValue) const { return m_authTypes.value(enmValue); }
    QString toString(KPortMode enmValue) const { return m_portModes.value(enmValue); }
    QString toString(KUSBDeviceFilterAction enmValue) const { return m_usbFilterActions.value(enmValue); }
    QString toString(KAudioDriverType enmValue) const { return m_audioDrivers.value(enmValue); }
    QString toString(KAudioControllerType enmValue) const { return m_audioControllers.value(enmValue); }
    QString toString(KNetworkAdapterType enmValue) const { return m_networkAdapterTypes.value(enmValue); }
    QString toString(KNetworkAttachmentType enmValue) const { return m_networkAttachmentTypes.value(enmValue); }
    QString toString(KNetworkAdapterPromiscModePolicy enmValue) const { return m_promiscPolicies.value(enmValue); }
    QString toString(KNATProtocol enmValue) const { return m_natProtocols.value(enmValue); }
    QString toString(KClipboardMode enmValue) const { return m_clipboardModes.value(enmValue); }
    QString toString(KStorageControllerType enmValue) const { return m_controllerTypes.value(enmValue); }
    QString toString(KUSBDeviceState enmValue) const { return m_usbDeviceStates.value(enmValue); }
    QString toString(KChipsetType enmValue) const { return m_chipsetTypes.value(enmValue); }
    QString differencingText() const { return m_strDiffDisk; }
    QString userDefinedPortText() const { return m_strUserDefinedPort; }
    KAuthType authTypeFromText(const QString &strText) const;
    KPortMode portModeFromText(const QString &strText) const;
    KUSBDeviceFilterAction usbFilterActionFromText(const QString &strText) const;
    KAudioDriverType audioDriverFromText(const QString &strText) const;
    KAudioControllerType audioControllerFromText(const QString &strText) const;
    KStorageControllerType controllerTypeFromText(const QString &strText) const;
    QPixmap warningIcon() const { return m_warningIcon.value_or(QPixmap()); }
    QPixmap errorIcon() const { return m_errorIcon.value_or(QPixmap()); }

    /* Languages. */
    /**
     * Installs the language (null or empty: the system language) with Qt's own file; failures
     * are reported when an id was passed, an unloadable GUI file always. The program entry
     * calls it before the global object exists.
     */
    static void loadLanguage(const QString &strLangId = QString());
    static QString currentLanguageId();
    /** The folder of the translation files: "<private data>/nls". */
    static QString languagePath();
    static QString systemLanguageId();
    static QString nativeLanguageName();
    static QString nativeCountryName();
    static QString englishLanguageName();
    static QString englishCountryName();
    static QString translatorsList();

    /* Debugger options: bit 0 on, bit 3 set by the command line, bit 4 final. */
    /** The start-up reading: enabled and auto-show from the environment and the root's extra data. */
    void loadDebuggerOptions();
    void loadDebuggerOption(int32_t *piVar, const char *pszEnvName, const char *pszExtraDataKey, bool fDefault);
    static void forceDebuggerOption(int32_t *piVar, bool fOn);
    bool resolveDebuggerOption(int32_t *piVar, const CMachine &machine, const char *pszExtraDataKey) const;
    bool debuggerEnabledFor(const CMachine &machine) { return resolveDebuggerOption(&m_iDbgEnabled, machine, dbgEnabledKey()); }
    bool debuggerAutoShowFor(const CMachine &machine) { return resolveDebuggerOption(&m_iDbgAutoShow, machine, dbgAutoShowKey()); }
    bool debuggerAutoShowCommandLineFor(const CMachine &machine)
    {
        return resolveDebuggerOption(&m_iDbgAutoShowCommandLine, machine, dbgAutoShowKey());
    }
    bool debuggerAutoShowStatisticsFor(const CMachine &machine)
    {
        return resolveDebuggerOption(&m_iDbgAutoShowStatistics, machine, dbgAutoShowKey());
    }

public:
    /**
     * The new-version check as the program installs it (none: no check runs): whether a check
     * is due by the schedule, and the hidden dialog of one check, which stores itself in *ppSelf
     * and clears it when it goes.
     */
    struct UpdateDialogFactory
    {
        std::function<bool()> isNecessary;
        std::function<QWidget *(QuilUpdateDlg **ppSelf, bool fForce)> create;
    };
    static void setUpdateDialogFactory(UpdateDialogFactory factory);
    /** The running check's dialog; null when none runs. */
    QuilUpdateDlg *updateDialog() const { return m_pUpdateDlg; }

public slots:
    /** Opens a URL or a file with the desktop's handler; the GUI keeps running meanwhile. */
    bool openURL(const QString &aURL);
    /**
     * Arms the next daily check, then runs a check when it is forced or due, unless one runs
     * already or another GUI process holds "GUI/UpdateDlgWinID".
     */
    void showUpdateDialog(bool aForce);
    void showUpdateDialog() { showUpdateDialog(true); }
    void perDayNewVersionNotifier() { showUpdateDialog(false); }
    void sltGUILanguageChange(QString strLang) { loadLanguage(strLang); }

signals:
    /** The root is about to go: release every API object taken from it (it still works now). */
    void sigQuillstoneReleasing();
    /** A root came after the last one was released: read the server again. */
    void sigQuillstoneSet();
    void mediumEnumStarted();
    void mediumEnumerated(const QuilMedium &aMedium);
    void mediumEnumFinished(const QuilMediaList &aList);
    void mediumAdded(const QuilMedium &aMedium);
    void mediumUpdated(const QuilMedium &aMedium);
    void mediumRemoved(QuilDefs::MediumType aType, const QString &aId);

protected:
    bool eventFilter(QObject *pObject, QEvent *pEvent) override;
    /** Takes the media enumeration's events (1105). */
    bool event(QEvent *pEvent) override;

private:
    QuilGlobal() = default;
    ~QuilGlobal() override;
    Q_DISABLE_COPY(QuilGlobal)

    void init();
    /** The start-up options; false when "--startvm" names no machine (reported unless told not to). */
    bool processCommandLine();
    /** Loads "QuilDbg" when the debugger is on, clearing the show-at-start variables when it cannot. */
    void loadDebugger();
    static const char *dbgEnabledKey();
    static const char *dbgAutoShowKey();
    void loadOSTypeIcons();
    void unloadIcons();
    /** Drops the guest OS types, which are objects of the server. */
    void clearGuestOSTypes();
    /** The ids of m_types, read on the first call after the types were loaded. */
    const QList<QStringList> &guestOSTypeIds() const;
    static void cleanupPostRoutine();
    void cleanup();
    /** The common end of the connection: tells the holders, unregisters, releases the root. */
    void releaseQuillstone();
    /* The server watch (server-watch.cpp): every failed call that says its peer has gone, and a
       look at the root every few seconds, ask whether it is the server that has gone. */
    static void peerLost(HRESULT hrc);
    void startServerWatch();
    void checkServer();
    void handleServerLost(HRESULT hrc);
    QuilGlobalMedia &media();
    void handleMediaEnumEvent(const QuilMediaEnumEvent &event);
    /** Waits for a running enumeration, clears the list and drops the undelivered events. */
    void stopMediaEnumeration();

    using TextTable = QHash<int32_t, QString>;

    bool m_fReady = false;
    bool m_fComStarted = false;
    std::atomic<bool> m_fServerLost{false};
    int m_iExitStatus = -1;
    QPointer<QObject> m_pServerProbe; ///< the QTimer of the look at the root
    CQuillstone m_quillstone;
    QuilGlobalSettings m_settings;
    QuilSelectorWnd *m_pSelectorWnd = nullptr; ///< owned; the window clears it when deleted
    UIMachine *m_pVirtualMachine = nullptr;    ///< owned; the VM window clears it when deleted
    QWidget *m_pMainWidget = nullptr;
    QPointer<QObject> m_pVMWindow; ///< a QWidget; QObject, so that this header need not know QWidget
    mutable QMutex m_mainWindowIdMutex;
    QString m_strMainWindowId;
    QuilUpdateDlg *m_pUpdateDlg = nullptr; ///< the new-version dialog sets and clears it
    QPointer<QObject> m_pUpdateDlgWidget;   ///< the same dialog, a QWidget, as the factory returned it
    QString m_strStartupMachineId;
    QList<QUrl> m_argUrlList;
    bool m_fShowStartVMErrors = true;
    int32_t m_iRenderMode = 0;
    char *m_pszRenderModeName = nullptr; ///< runtime string, freed by the destructor
    int32_t m_iDbgEnabled = 0;
    int32_t m_iDbgAutoShow = 0;
    int32_t m_iDbgAutoShowCommandLine = 0;
    int32_t m_iDbgAutoShowStatistics = 0;
    RTLDRHANDLE m_hDbgModule = NIL_RTLDRHANDLE;
    bool m_fStartPaused = false;
    QString m_strBrandingConfigFilePath;

    QList<QString> m_familyIds;
    QList<QList<CGuestOSType>> m_types;
    /** The types' ids, family by family as m_types: read on the first lookup, since every id
        costs a call to the server and a type's id never changes. */
    mutable QList<QStringList> m_typeIds;
    QHash<QString, QPixmap *> m_osTypeIcons;
    QHash<int32_t, QPixmap *> m_stateIcons;
    QHash<int32_t, QColor *> m_stateColors;
    /* Pixmaps need the application: none are made before it (the object may be made first). */
    std::optional<QPixmap> m_offlineSnapshotIcon;
    std::optional<QPixmap> m_onlineSnapshotIcon;
    std::unique_ptr<QFileIconProvider> m_pIconProvider;

    TextTable m_machineStates;
    TextTable m_sessionStates;
    TextTable m_deviceTypes;
    TextTable m_storageBuses;
    TextTable m_slotNames;
    TextTable m_mediumTypes;
    QString m_strDiffDisk;
    TextTable m_authTypes;
    TextTable m_portModes;
    TextTable m_usbFilterActions;
    TextTable m_audioDrivers;
    TextTable m_audioControllers;
    TextTable m_networkAdapterTypes;
    TextTable m_networkAttachmentTypes;
    TextTable m_promiscPolicies;
    TextTable m_natProtocols;
    TextTable m_clipboardModes;
    TextTable m_controllerTypes;
    TextTable m_usbDeviceStates;
    TextTable m_chipsetTypes;
    QString m_strUserDefinedPort;
    std::optional<QPixmap> m_warningIcon;
    std::optional<QPixmap> m_errorIcon;
    std::unique_ptr<QuilGlobalMedia> m_pMedia;
};
