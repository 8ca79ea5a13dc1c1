// QuilProblemReporter: the one message service of the process. Every message the program
// shows passes through message() or messageWithOption(), which own the titles and icons,
// the buttons and results, suppression through "GUI/SuppressMessages", the HTML form of
// API error details and the closing of all open boxes at once.
#pragma once

#include "QuilGuiWrappers.h"

#include <api/call-result.h>

#include <globals/QuilDefs.h>

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

class QIMessageBox;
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

    /* Windows: none until the manager and VM windows exist. */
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
    void cannotRegisterMachine(const CQuillstone &root, const CMachine &machine, QWidget *pParent = nullptr) const;
    void cannotAddMachine(QWidget *pParent, const QString &strLocation, const QString &strName) const;
    void cannotSaveMachineSettings(const CMachine &machine, QWidget *pParent = nullptr) const;
    void warnAboutStateChange(QWidget *pParent = nullptr) const;
    void cannotCloneMachine(const CMachine &machine, QWidget *pParent = nullptr) const;
    void cannotCloneMachine(const CMachine &machine, const CProgress &progress, QWidget *pParent = nullptr) const;
    void cannotRemoveMachine(const CMachine &machine) const;
    void cannotRemoveMachine(const CMachine &machine, const CProgress &progress) const;
    void cannotFindMachineByName(const CQuillstone &root, const QString &strName) const;

    /* Sessions. */
    void cannotOpenSession(const CSession &session) const;
    void cannotOpenSession(const CQuillstone &root, const CMachine &machine, const CProgress &progress = CProgress()) const;

signals:
    void sigDownloaderUserManualCreated();
    void sigToCloseAllWarnings();

public slots:
    void resetSuppressedMessages();

private:
    QuilProblemReporter();
    ~QuilProblemReporter() override;
    Q_DISABLE_COPY(QuilProblemReporter)

    QWidget *mainWindowOr(QWidget *pParent) const { return pParent ? pParent : shownMainWindow(); }

    std::unique_ptr<Presenter> m_pPresenter;
    mutable QStringList m_shownWarnings;
    mutable QList<QPointer<QIMessageBox>> m_openMessageBoxes;
};

/** The message service, short. */
inline QuilProblemReporter &msgCenter()
{
    return QuilProblemReporter::instance();
}
