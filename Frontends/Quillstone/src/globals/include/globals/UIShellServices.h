// The desktop shell as the manager and the VM window use it: a desktop shortcut that starts a
// machine in its own window, the folder of a machine's files in the file manager, and the
// screen area that windows staying on top of all others cover.
#pragma once

class QRegion;
class QString;

class UIShellServices
{
public:
    /**
     * Writes "<folder>/<machine name>.desktop", a launcher that runs this program with
     * "--comment" and the name, "--startvm" and the id. The first argument (the machine's
     * settings file) is not needed here. An existing file of that name is replaced. False, and
     * nothing written, for a name that is no file name or a file that cannot be written (the
     * reason in *pstrError).
     */
    static bool createStartShortcut(const QString &strSettingsFile, const QString &strFolder,
                                    const QString &strMachineName, const QString &strMachineId,
                                    QString *pstrError = nullptr);
    /** The file createStartShortcut writes; null for a name that is no file name. */
    static QString startShortcutPath(const QString &strFolder, const QString &strMachineName);
    /** Opens the folder that holds the file in the desktop's file manager. */
    static bool showInFileManager(const QString &strFile);
    /** The union of the frames of every shown, not hidden window that stays on top; empty off X. */
    static QRegion topMostWindowsRegion();
};
