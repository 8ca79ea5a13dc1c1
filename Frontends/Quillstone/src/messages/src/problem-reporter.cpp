// The core of the message service: one box per message, suppression, open boxes and guards.
#include <messages/QuilProblemReporter.h>

#include <widgets/QIMessageBox.h>
#include <widgets/UIProgressDialog.h>

#include <globals/QuilGlobal.h>
#include <globals/StorageSlot.h>
#include <globals/extra-data-keys.h>

#include <QMetaType>
#include <QWidget>

namespace {

// Puts messages on the screen and turns the user's answers into button bits. A call builds a
// QIMessageBox, enters it in m_openMessageBoxes, hands it to the current Presenter, which returns
// the result, and then deletes it. The wait may run an event loop in which the box is destroyed,
// so the box is held by a QPointer and tested afterwards. Ids of messages the user no longer wants
// are kept as comma-separated extra data and looked up before a box is built. The yes/no and
// OK/cancel forms go through message(), while messageWithOption() builds its own box and reports
// its checkbox as an extra bit.
const char *const g_pszSuppressKey = QuilDefs::GUI_SuppressMessages;

/** Shows the box modally and waits for it. */
class ModalPresenter : public QuilProblemReporter::Presenter
{
public:
    int run(QIMessageBox *pBox, QuilProblemReporter::Type) override { return pBox->exec(); }
};

// Skips names the meta-type system already knows. Queued signal connections look up their argument
// types by name, so pszName must be spelled exactly as in the signal's signature.
template <class T>
void registerOnce(const char *pszName)
{
    if (QMetaType::type(pszName) == QMetaType::UnknownType)
        qRegisterMetaType<T>(pszName);
}

// Empty parts are kept, so splitting and joining gives back the stored text: "a,,b" becomes three
// entries and "a,,b" again. An id must not contain a comma, or it would come back in pieces and
// never match.
QStringList suppressedMessages()
{
    return QuilGlobal::instance().quillstone().GetExtraData(g_pszSuppressKey).split(',', Qt::KeepEmptyParts);
}

} // namespace

QuilProblemReporter &QuilProblemReporter::instance()
{
    static QuilProblemReporter s_instance;
    return s_instance;
}

QuilProblemReporter::QuilProblemReporter()
    : m_pPresenter(std::make_unique<ModalPresenter>())
{
    registerOnce<CProgress>("CProgress");
    registerOnce<CHost>("CHost");
    registerOnce<CMachine>("CMachine");
    registerOnce<CConsole>("CConsole");
    registerOnce<CHostNetworkInterface>("CHostNetworkInterface");
    registerOnce<QuilDefs::MediumType>("QuilDefs::MediumType");
    registerOnce<StorageSlot>("StorageSlot");
    prepareCrossThreadEntries();

    // Texts the API server reports about host USB access, so that the error formatter finds
    // their translations in this context.
    tr("Could not load the Host USB Proxy Service (VERR_FILE_NOT_FOUND). The service might not be installed on the "
       "host computer");
    tr("Quillstone is not currently allowed to access USB devices.  You can change this by adding your user to the "
       "'quilusers' group.  Please see the user manual for a more detailed explanation");
    tr("Quillstone is not currently allowed to access USB devices.  You can change this by allowing your user to "
       "access the 'usbfs' folder and files.  Please see the user manual for a more detailed explanation");
    tr("The USB Proxy Service has not yet been ported to this host");
    tr("Could not load the Host USB Proxy service");
}

QuilProblemReporter::~QuilProblemReporter() = default;

// Hands the previous presenter back to the caller, who can set it again later. Null selects a new
// ModalPresenter, so m_pPresenter is never null and message() can use it without a test.
std::unique_ptr<QuilProblemReporter::Presenter>
QuilProblemReporter::setPresenter(std::unique_ptr<Presenter> pPresenter)
{
    if (!pPresenter)
        pPresenter = std::make_unique<ModalPresenter>();
    // After the swap the local pointer owns the old presenter, which is what gets returned.
    std::swap(pPresenter, m_pPresenter);
    return pPresenter;
}

namespace {

struct TypeLook
{
    QString strTitle;
    QIMessageBox::Icon enmIcon;
};

// Error and Critical share an icon and differ in the title alone. The guru title is not passed
// through tr(), so it is the same in every language. Types without a case of their own look like
// information.
TypeLook typeLook(QuilProblemReporter::Type enmType)
{
    switch (enmType)
    {
    case QuilProblemReporter::Question:
        return {QuilProblemReporter::tr("Quillstone - Question", "msg box title"), QIMessageBox::Question};
    case QuilProblemReporter::Warning:
        return {QuilProblemReporter::tr("Quillstone - Warning", "msg box title"), QIMessageBox::Warning};
    case QuilProblemReporter::Error:
        return {QuilProblemReporter::tr("Quillstone - Error", "msg box title"), QIMessageBox::Critical};
    case QuilProblemReporter::Critical:
        return {QuilProblemReporter::tr("Quillstone - Critical Error", "msg box title"), QIMessageBox::Critical};
    case QuilProblemReporter::GuruMeditation:
        return {QStringLiteral("Quillstone - Guru Meditation"), QIMessageBox::GuruMeditation};
    default:
        return {QuilProblemReporter::tr("Quillstone - Information", "msg box title"), QIMessageBox::Information};
    }
}

// A null text leaves the box's own button text in place; an empty but non-null string counts as a
// text and is set. The indexes 0 to 2 follow the order of iButton1 to iButton3.
void applyButtonTexts(QIMessageBox *pBox, const QString &strText1, const QString &strText2, const QString &strText3)
{
    if (!strText1.isNull())
        pBox->setButtonText(0, strText1);
    if (!strText2.isNull())
        pBox->setButtonText(1, strText2);
    if (!strText3.isNull())
        pBox->setButtonText(2, strText3);
}

} // namespace

// Returns the pressed button's bits, AutoConfirmed with the default button if the id is
// suppressed, or 0 if no box was shown or the box was destroyed while open. Callers must therefore
// treat 0 as "no answer".
int QuilProblemReporter::message(QWidget *pParent, Type enmType, const QString &strMessage, const QString &strDetails,
                                 const char *pszAutoConfirmId, int iButton1, int iButton2, int iButton3,
                                 const QString &strText1, const QString &strText2, const QString &strText3) const
{
    // This comes before the suppression check, so a suppressed message without buttons still finds
    // a default and returns AutoConfirmed | Ok.
    if (iButton1 == 0 && iButton2 == 0 && iButton3 == 0)
        iButton1 = QIMessageBox::Ok | QIMessageBox::Default;

    /* What failed because the server is gone is said once, by the message about the server. */
    if (QuilGlobal::instance().isServerLost() && !m_fShowingServerLost)
        return 0;

    if (pszAutoConfirmId)
    {
        const QStringList suppressed = suppressedMessages();
        if (suppressed.contains(QString::fromLatin1(pszAutoConfirmId)))
        {
            int iResult = QIMessageBox::AutoConfirmed;
            // The button marked Default answers for the user, reduced to its ButtonMask bits. With
            // Yes | Default and No | Escape the result is AutoConfirmed | Yes; if no button is
            // marked Default, it is AutoConfirmed alone.
            for (int iButton : {iButton1, iButton2, iButton3})
                if (iButton & QIMessageBox::Default)
                    iResult |= iButton & QIMessageBox::ButtonMask;
            return iResult;
        }
    }

    const TypeLook look = typeLook(enmType);
    QPointer<QIMessageBox> pBox = new QIMessageBox(look.strTitle, strMessage, look.enmIcon, iButton1, iButton2,
                                                   iButton3, pParent, pszAutoConfirmId, true);
    // Emitting the signal ends an open box by deleting it, which the test after run() then
    // notices. Deleting the box also drops this connection.
    connect(this, &QuilProblemReporter::sigToCloseAllWarnings, pBox.data(), &QObject::deleteLater);
    applyButtonTexts(pBox, strText1, strText2, strText3);
    if (!strDetails.isEmpty())
        pBox->setDetailsText(strDetails);
    if (pszAutoConfirmId)
    {
        pBox->setFlagText(tr("Do not show this message again", "msg box flag"));
        pBox->setFlagChecked(false);
    }

    // Entered before the wait, so that hasOpenMessageBoxes() is true for code that runs while the
    // box is open.
    m_openMessageBoxes << pBox;
    const int iResult = m_pPresenter->run(pBox, enmType);
    // The QPointer is null if the box was destroyed during the wait, by the close signal or
    // together with its parent. Touching or deleting it here would use freed memory, and the
    // result is no answer of the user.
    if (!pBox)
        return 0;
    m_openMessageBoxes.removeAll(pBox);
    // The tick counts whichever button closed the box. Later calls return the default button, not
    // the answer given this time.
    if (pszAutoConfirmId && pBox->isFlagChecked())
    {
        // Read again: another process may have added an id while the box was open.
        QStringList suppressed = suppressedMessages();
        const QString strId = QString::fromLatin1(pszAutoConfirmId);
        // The same id may have been stored by another process in the meantime; without this test
        // it would be listed twice.
        if (!suppressed.contains(strId))
        {
            suppressed << strId;
            QuilGlobal::instance().quillstone().SetExtraData(g_pszSuppressKey, suppressed.join(','));
        }
    }
    // The box is deleted here even if it has a parent; otherwise it would live on until the parent
    // goes.
    delete pBox;
    return iResult;
}

// Yes is the default and No the escape button, so a suppressed question counts as yes. A box
// destroyed while open, or one withheld because the server is lost, gives 0 and so false.
bool QuilProblemReporter::messageYesNo(QWidget *pParent, Type enmType, const QString &strMessage,
                                       const QString &strDetails, const char *pszAutoConfirmId,
                                       const QString &strYesText, const QString &strNoText) const
{
    // The mask removes AutoConfirmed; without it a suppressed AutoConfirmed | Yes would not equal
    // Yes.
    return (message(pParent, enmType, strMessage, strDetails, pszAutoConfirmId,
                    QIMessageBox::Yes | QIMessageBox::Default, QIMessageBox::No | QIMessageBox::Escape, 0,
                    strYesText, strNoText, QString())
            & QIMessageBox::ButtonMask)
        == QIMessageBox::Yes;
}

// Works like messageYesNo() with OK as default and Cancel as escape: true for a suppressed
// message, false when message() returns 0.
bool QuilProblemReporter::messageOkCancel(QWidget *pParent, Type enmType, const QString &strMessage,
                                          const QString &strDetails, const char *pszAutoConfirmId,
                                          const QString &strOkText, const QString &strCancelText) const
{
    return (message(pParent, enmType, strMessage, strDetails, pszAutoConfirmId,
                    QIMessageBox::Ok | QIMessageBox::Default, QIMessageBox::Cancel | QIMessageBox::Escape, 0,
                    strOkText, strCancelText, QString())
            & QIMessageBox::ButtonMask)
        == QIMessageBox::Ok;
}

// Takes no id and never looks at the suppression list. The caller gets the button and the checkbox
// in one value, for example Ok | FlagChecked, and has to mask with ButtonMask before comparing
// buttons.
int QuilProblemReporter::messageWithOption(QWidget *pParent, Type enmType, const QString &strMessage,
                                           const QString &strOptionText, bool fDefaultOptionValue,
                                           const QString &strDetails, int iButton1, int iButton2, int iButton3,
                                           const QString &strText1, const QString &strText2,
                                           const QString &strText3) const
{
    if (iButton1 == 0 && iButton2 == 0 && iButton3 == 0)
        iButton1 = QIMessageBox::Ok | QIMessageBox::Default;

    const TypeLook look = typeLook(enmType);
    QPointer<QIMessageBox> pBox = new QIMessageBox(look.strTitle, strMessage, look.enmIcon, iButton1, iButton2,
                                                   iButton3, pParent, nullptr, true);
    m_openMessageBoxes << pBox;
    connect(this, &QuilProblemReporter::sigToCloseAllWarnings, pBox.data(), &QObject::deleteLater);
    if (!strOptionText.isNull())
    {
        pBox->setFlagText(strOptionText);
        pBox->setFlagChecked(fDefaultOptionValue);
    }
    applyButtonTexts(pBox, strText1, strText2, strText3);
    if (!strDetails.isEmpty())
        pBox->setDetailsText(strDetails);

    int iResult = m_pPresenter->run(pBox, enmType);
    // A destroyed box gives plain 0, without the checkbox bit, since its state can no longer be
    // read.
    if (!pBox)
        return 0;
    m_openMessageBoxes.removeAll(pBox);
    if (pBox->isFlagChecked())
        iResult |= QIMessageBox::FlagChecked;
    delete pBox;
    return iResult;
}

// Gives a window to use as parent, or null if there is none on the screen. A machine process
// answers with its machine window, any other process with the registered main widget.
QWidget *QuilProblemReporter::shownMainWindow() const
{
    QuilGlobal &global = QuilGlobal::instance();
    if (!global.isReady())
        return nullptr;
    if (global.isMachineProcess())
        return shownMachineWindow();
    // The manager registers itself as the program's main window.
    QWidget *pWindow = global.mainWidget();
    return pWindow && pWindow->isVisible() ? pWindow : nullptr;
}

// Tests isReady() itself because it can also be called without going through shownMainWindow().
QWidget *QuilProblemReporter::shownMachineWindow() const
{
    QuilGlobal &global = QuilGlobal::instance();
    QWidget *pWindow = global.isReady() ? global.vmWindow() : nullptr;
    return pWindow && pWindow->isVisible() ? pWindow : nullptr;
}

bool QuilProblemReporter::hasOpenMessageBoxes() const
{
    // An entry whose box was destroyed during the wait stays in the list as a null pointer, so the
    // list's length says nothing about open boxes.
    for (const QPointer<QIMessageBox> &pBox : m_openMessageBoxes)
        if (pBox)
            return true;
    return false;
}

// Keeps each name once, however often the warning is reported.
void QuilProblemReporter::markWarningShown(const QString &strName) const
{
    if (!m_shownWarnings.contains(strName))
        m_shownWarnings << strName;
}

// The second argument of tr() tells translators where the word is used, so the host drive and
// image forms can be translated apart. A hard disk ignores fIsHostDrive, and other types give a
// null string.
QString QuilProblemReporter::mediumKindText(QuilDefs::MediumType enmType, bool fIsHostDrive) const
{
    switch (enmType)
    {
    case QuilDefs::MediumType_HardDisk:
        return tr("hard disk", "failed to mount ...");
    case QuilDefs::MediumType_DVD:
        return fIsHostDrive ? tr("CD/DVD", "failed to mount ... host-drive") : tr("CD/DVD image", "failed to mount ...");
    case QuilDefs::MediumType_Floppy:
        return fIsHostDrive ? tr("floppy", "failed to mount ... host-drive") : tr("floppy image", "failed to mount ...");
    default:
        return QString();
    }
}

// Blocks until the dialog's run() returns. The result is true whatever became of the operation, so
// callers have to look at the progress object for failure. The unnamed bool has no effect.
bool QuilProblemReporter::showModalProgressDialog(CProgress &progress, const QString &strTitle,
                                                  const QString &strImage, QWidget *pParent, bool,
                                                  int cMinDuration)
{
    // The hook sees the arguments before the dialog exists and does not replace it; the dialog
    // runs either way.
    if (m_progressDialogHook)
        m_progressDialogHook(strTitle, strImage, cMinDuration);
    // Declared before the dialog so that it is destroyed after it, as the dialog is given a bare
    // pointer. Without an image that pointer is null.
    std::unique_ptr<QPixmap> pPixmap;
    if (!strImage.isEmpty())
        pPixmap = std::make_unique<QPixmap>(strImage);
    UIProgressDialog dialog(progress, strTitle, pPixmap.get(), cMinDuration, pParent ? pParent : shownMainWindow());
    dialog.run(350);
    return true;
}

// Boxes open at this moment are not affected: one closed later with its flag ticked reads the list
// again and adds its id to the emptied one.
void QuilProblemReporter::resetSuppressedMessages()
{
    QuilGlobal::instance().quillstone().SetExtraData(g_pszSuppressKey, QString());
}
