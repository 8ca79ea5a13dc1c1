// The VM window's notices: input capture, mouse integration, a paused machine's input, the
// display modes and their lack of video memory, the colour depth, the duver edorazuvi for
// shared folders and the reset question. Most are reminders the user silences once.
#include <messages/QuilProblemReporter.h>

#include <widgets/QIMessageBox.h>

#include <globals/UIHotKeyCombination.h>

#include "catalogue.h"

using quilmsg::escaped;

namespace {

/** The current host-key combination as the user reads it, escaped ("<key_7>" is a key name too). */
QString hostKeyText()
{
    return escaped(UIHotKeyCombination::toReadableString(QuilGlobal::instance().guiSettings().hostCombo()));
}

/** The paragraph that names the host key, closing the capture notices. */
QString hostKeyParagraph()
{
    return QuilProblemReporter::tr("<p>The host key is currently defined as <b>%1</b>.</p>",
                                   "additional message box paragraph")
        .arg(hostKeyText());
}

/** A size of video memory in the notices' form: two decimals, rounded to the nearest. */
QString videoMemoryText(qulonglong cbSize)
{
    return QuilGlobal::formatSize(cbSize, 2, 0);
}

/**
 * Closes the open notice of that id, so that a newer one replaces it on screen. The box ignores
 * a plain close while it waits for an answer, so it is answered with its first button, as the
 * user would have done.
 */
void closeOpenNotice(const char *pszId)
{
    auto *pBox = qobject_cast<QIMessageBox *>(QuilGlobal::lookupWidget(nullptr, pszId, "QIMessageBox"));
    if (pBox && pBox->isVisible())
        pBox->done(pBox->buttonWord(0) & QIMessageBox::ButtonMask);
}

/**
 * A switch to a display mode: the text (a source text of the service's context) names the key
 * that leaves the mode and the host key. True to switch, also when the notice is suppressed.
 */
bool confirmGoingToMode(const char *pszId, const char *pszText, const QString &strHotKey,
                        const QString &strSwitchText)
{
    const QuilProblemReporter &reporter = QuilProblemReporter::instance();
    return (reporter.message(reporter.shownMachineWindow(), QuilProblemReporter::Info,
                             QuilProblemReporter::tr(pszText).arg(escaped(strHotKey), hostKeyText()), pszId,
                             QIMessageBox::Ok | QIMessageBox::Default, QIMessageBox::Cancel | QIMessageBox::Escape, 0,
                             strSwitchText)
            & QIMessageBox::ButtonMask)
        == QIMessageBox::Ok;
}

/**
 * Too little guest video memory for the host screens: the text names the size needed. With
 * fAsk, the user may go on anyway (Ignore) or stay (Cancel); the raw result.
 */
int reportVideoMemoryShortage(const char *pszText, qulonglong uMinVRAM, bool fAsk)
{
    const QuilProblemReporter &reporter = QuilProblemReporter::instance();
    const QString strText = QuilProblemReporter::tr(pszText).arg(videoMemoryText(uMinVRAM));
    if (!fAsk)
        return reporter.message(reporter.shownMachineWindow(), QuilProblemReporter::Error, strText, nullptr);
    return reporter.message(reporter.shownMachineWindow(), QuilProblemReporter::Warning, strText, nullptr,
                            QIMessageBox::Ignore | QIMessageBox::Default, QIMessageBox::Cancel | QIMessageBox::Escape);
}

/** More guest screens than host screens: an error with its single OK; the raw result. */
int reportTooFewHostScreens(const char *pszText)
{
    const QuilProblemReporter &reporter = QuilProblemReporter::instance();
    return reporter.message(reporter.shownMachineWindow(), QuilProblemReporter::Error,
                            QuilProblemReporter::tr(pszText), nullptr, QIMessageBox::Ok | QIMessageBox::Default);
}

const char *const g_pszMouseIntegrationGuard = "remindAboutMouseIntegration";
const char *const g_pszWrongColorDepthId = "remindAboutWrongColorDepth";

} // namespace

bool QuilProblemReporter::confirmInputCapture(bool *pfAutoConfirmed) const
{
    const int iResult =
        message(shownMachineWindow(), Info,
                tr("<p>You have <b>clicked the mouse</b> inside the Virtual Machine display or pressed the <b>host "
                   "key</b>. This will cause the Virtual Machine to <b>capture</b> the host mouse pointer (only if the "
                   "mouse pointer integration is not currently supported by the guest OS) and the keyboard, which will "
                   "make them unavailable to other applications running on your host machine.</p><p>You can press the "
                   "<b>host key</b> at any time to <b>uncapture</b> the keyboard and mouse (if it is captured) and "
                   "return them to normal operation. The currently assigned host key is shown on the status bar at the "
                   "bottom of the Virtual Machine window, next to the&nbsp;<img src=:/hostkey_16px.png/>&nbsp;icon. "
                   "This icon, together with the mouse icon placed nearby, indicate the current keyboard and mouse "
                   "capture state.</p>")
                    + hostKeyParagraph(),
                "confirmInputCapture", QIMessageBox::Ok | QIMessageBox::Default,
                QIMessageBox::Cancel | QIMessageBox::Escape, 0, tr("Capture", "do input capture"));
    if (pfAutoConfirmed)
        *pfAutoConfirmed = (iResult & QIMessageBox::AutoConfirmed) != 0;
    return (iResult & QIMessageBox::ButtonMask) == QIMessageBox::Ok;
}

void QuilProblemReporter::remindAboutAutoCapture() const
{
    message(shownMachineWindow(), Info,
            tr("<p>You have the <b>Auto capture keyboard</b> option turned on. This will cause the Virtual Machine to "
               "automatically <b>capture</b> the keyboard every time the VM window is activated and make it "
               "unavailable to other applications running on your host machine: when the keyboard is captured, all "
               "keystrokes (including system ones like Alt-Tab) will be directed to the VM.</p><p>You can press the "
               "<b>host key</b> at any time to <b>uncapture</b> the keyboard and mouse (if it is captured) and return "
               "them to normal operation. The currently assigned host key is shown on the status bar at the bottom of "
               "the Virtual Machine window, next to the&nbsp;<img src=:/hostkey_16px.png/>&nbsp;icon. This icon, "
               "together with the mouse icon placed nearby, indicate the current keyboard and mouse capture state.</p>")
                + hostKeyParagraph(),
            "remindAboutAutoCapture");
}

void QuilProblemReporter::remindAboutMouseIntegration(bool fSupportsAbsolute) const
{
    // One notice at a time, and never a stale one: a change while a notice is shown closes it
    // when it no longer holds, and the notice of the state the guest reports last follows.
    m_fMouseAbsoluteReported = fSupportsAbsolute;
    if (isWarningShown(g_pszMouseIntegrationGuard))
    {
        closeOpenNotice(fSupportsAbsolute ? "remindAboutMouseIntegrationOff" : "remindAboutMouseIntegrationOn");
        return;
    }
    markWarningShown(g_pszMouseIntegrationGuard);
    for (bool fShown = !m_fMouseAbsoluteReported; fShown != m_fMouseAbsoluteReported;)
    {
        fShown = m_fMouseAbsoluteReported;
        closeOpenNotice(fShown ? "remindAboutMouseIntegrationOff" : "remindAboutMouseIntegrationOn");
        if (fShown)
            message(shownMachineWindow(), Info,
                    tr("<p>The Virtual Machine reports that the guest OS supports <b>mouse pointer integration</b>. This "
                       "means that you do not need to <i>capture</i> the mouse pointer to be able to use it in your guest "
                       "OS -- all mouse actions you perform when the mouse pointer is over the Virtual Machine's display "
                       "are directly sent to the guest OS. If the mouse is currently captured, it will be automatically "
                       "uncaptured.</p><p>The mouse icon on the status bar will look like&nbsp;<img "
                       "src=:/mouse_seamless_16px.png/>&nbsp;to inform you that mouse pointer integration is supported by "
                       "the guest OS and is currently turned on.</p><p><b>Note</b>: Some applications may behave "
                       "incorrectly in mouse pointer integration mode. You can always disable it for the current session "
                       "(and enable it again) by selecting the corresponding action from the menu bar.</p>"),
                    "remindAboutMouseIntegrationOn");
        else
            message(shownMachineWindow(), Info,
                    tr("<p>The Virtual Machine reports that the guest OS does not support <b>mouse pointer integration</b> "
                       "in the current video mode. You need to capture the mouse (by clicking over the VM display or "
                       "pressing the host key) in order to use the mouse inside the guest OS.</p>"),
                    "remindAboutMouseIntegrationOff");
    }
    clearWarningShown(g_pszMouseIntegrationGuard);
}

bool QuilProblemReporter::remindAboutPausedVMInput() const
{
    const int iResult =
        message(shownMachineWindow(), Info,
                tr("<p>The Virtual Machine is currently in the <b>Paused</b> state and not able to see any keyboard or "
                   "mouse input. If you want to continue to work inside the VM, you need to resume it by selecting the "
                   "corresponding action from the menu bar.</p>"),
                "remindAboutPausedVMInput");
    return !(iResult & QIMessageBox::AutoConfirmed);
}

bool QuilProblemReporter::confirmGoingFullscreen(const QString &strHotKey) const
{
    return confirmGoingToMode(
        "confirmGoingFullscreen",
        QT_TRANSLATE_NOOP("QuilProblemReporter",
                          "<p>The virtual machine window will be now switched to <b>fullscreen</b> mode. You can go "
                          "back to windowed mode at any time by pressing <b>%1</b>.</p><p>Note that the <i>Host</i> "
                          "key is currently defined as <b>%2</b>.</p><p>Note that the main menu bar is hidden in "
                          "fullscreen mode. You can access it by pressing <b>Host+Home</b>.</p>"),
        strHotKey, tr("Switch", "fullscreen"));
}

bool QuilProblemReporter::confirmGoingSeamless(const QString &strHotKey) const
{
    return confirmGoingToMode(
        "confirmGoingSeamless",
        QT_TRANSLATE_NOOP("QuilProblemReporter",
                          "<p>The virtual machine window will be now switched to <b>Seamless</b> mode. You can go "
                          "back to windowed mode at any time by pressing <b>%1</b>.</p><p>Note that the <i>Host</i> "
                          "key is currently defined as <b>%2</b>.</p><p>Note that the main menu bar is hidden in "
                          "seamless mode. You can access it by pressing <b>Host+Home</b>.</p>"),
        strHotKey, tr("Switch", "seamless"));
}

bool QuilProblemReporter::confirmGoingScale(const QString &strHotKey) const
{
    return confirmGoingToMode(
        "confirmGoingScale",
        QT_TRANSLATE_NOOP("QuilProblemReporter",
                          "<p>The virtual machine window will be now switched to <b>Scale</b> mode. You can go back "
                          "to windowed mode at any time by pressing <b>%1</b>.</p><p>Note that the <i>Host</i> key is "
                          "currently defined as <b>%2</b>.</p><p>Note that the main menu bar is hidden in scale mode. "
                          "You can access it by pressing <b>Host+Home</b>.</p>"),
        strHotKey, tr("Switch", "scale"));
}

int QuilProblemReporter::cannotEnterFullscreenMode(ulong, ulong, ulong, qulonglong uMinVRAM) const
{
    return reportVideoMemoryShortage(
        QT_TRANSLATE_NOOP("QuilProblemReporter",
                          "<p>Could not switch the guest display to fullscreen mode due to insufficient guest video "
                          "memory.</p><p>You should configure the virtual machine to have at least <b>%1</b> of "
                          "video memory.</p><p>Press <b>Ignore</b> to switch to fullscreen mode anyway or press "
                          "<b>Cancel</b> to cancel the operation.</p>"),
        uMinVRAM, true);
}

int QuilProblemReporter::cannotSwitchScreenInFullscreen(qulonglong uMinVRAM) const
{
    return reportVideoMemoryShortage(
        QT_TRANSLATE_NOOP("QuilProblemReporter",
                          "<p>Could not change the guest screen to this host screen due to insufficient guest video "
                          "memory.</p><p>You should configure the virtual machine to have at least <b>%1</b> of "
                          "video memory.</p><p>Press <b>Ignore</b> to switch the screen anyway or press "
                          "<b>Cancel</b> to cancel the operation.</p>"),
        uMinVRAM, true);
}

int QuilProblemReporter::cannotEnterFullscreenMode() const
{
    return reportTooFewHostScreens(QT_TRANSLATE_NOOP(
        "QuilProblemReporter",
        "<p>Can not switch the guest display to fullscreen mode. You have more virtual screens configured than "
        "physical screens are attached to your host.</p><p>Please either lower the virtual screens in your VM "
        "configuration or attach additional screens to your host.</p>"));
}

int QuilProblemReporter::cannotEnterSeamlessMode() const
{
    return reportTooFewHostScreens(QT_TRANSLATE_NOOP(
        "QuilProblemReporter",
        "<p>Can not switch the guest display to seamless mode. You have more virtual screens configured than "
        "physical screens are attached to your host.</p><p>Please either lower the virtual screens in your VM "
        "configuration or attach additional screens to your host.</p>"));
}

void QuilProblemReporter::cannotEnterSeamlessMode(ulong, ulong, ulong, qulonglong uMinVRAM) const
{
    reportVideoMemoryShortage(QT_TRANSLATE_NOOP("QuilProblemReporter",
                                                "<p>Could not enter seamless mode due to insufficient guest video "
                                                "memory.</p><p>You should configure the virtual machine to have at "
                                                "least <b>%1</b> of video memory.</p>"),
                              uMinVRAM, false);
}

void QuilProblemReporter::cannotSwitchScreenInSeamless(qulonglong uMinVRAM) const
{
    reportVideoMemoryShortage(QT_TRANSLATE_NOOP("QuilProblemReporter",
                                                "<p>Could not change the guest screen to this host screen due to "
                                                "insufficient guest video memory.</p><p>You should configure the "
                                                "virtual machine to have at least <b>%1</b> of video memory.</p>"),
                              uMinVRAM, false);
}

void QuilProblemReporter::sltRemindAboutWrongColorDepth(ulong uRealBPP, ulong uWantedBPP)
{
    // Only the newest reminder stays on screen.
    closeOpenNotice(g_pszWrongColorDepthId);
    const QString strWanted = QString::number(uWantedBPP);
    message(shownMachineWindow(), Info,
            tr("<p>The virtual machine window is optimized to work in <b>%1&nbsp;bit</b> color mode but the virtual "
               "display is currently set to <b>%2&nbsp;bit</b>.</p><p>Please open the display properties dialog of "
               "the guest OS and select a <b>%3&nbsp;bit</b> color mode, if it is available, for best possible "
               "performance of the virtual video subsystem.</p><p><b>Note</b>. Some operating systems, like OS/2, may "
               "actually work in 32&nbsp;bit mode but report it as 24&nbsp;bit (16 million colors). You may try to "
               "select a different color mode to see if this message disappears or you can simply disable the "
               "message now if you are sure the required color mode (%4&nbsp;bit) is not available in the guest "
               "OS.</p>")
                .arg(strWanted, QString::number(uRealBPP), strWanted, strWanted),
            g_pszWrongColorDepthId);
}

void QuilProblemReporter::remindAboutGuestAdditionsAreNotActive(QWidget *pParent) const
{
    message(pParent, Warning,
            tr("<p>The Quillstone Guest Software does not appear to be available on this virtual machine, and shared "
               "folders cannot be used without it. To use shared folders inside the virtual machine, please install "
               "the Guest Software if it is not installed, or re-install it if it is not working correctly, "
               "by selecting <b>Install Guest Software</b> from the <b>Devices</b> menu. If it is installed but "
               "the machine is not yet fully started then shared folders will be available once it is.</p>"),
            "remindAboutGuestAdditionsAreNotActive");
}

bool QuilProblemReporter::confirmVMReset(QWidget *pParent) const
{
    return (message(pParent ? pParent : shownMachineWindow(), Question,
                    tr("<p>Do you really want to reset the virtual machine?</p><p>This will cause any unsaved data in "
                       "applications running inside it to be lost.</p>"),
                    "confirmVMReset", QIMessageBox::Ok | QIMessageBox::Default,
                    QIMessageBox::Cancel | QIMessageBox::Escape, 0, tr("Reset", "machine"))
            & QIMessageBox::ButtonMask)
        == QIMessageBox::Ok;
}
