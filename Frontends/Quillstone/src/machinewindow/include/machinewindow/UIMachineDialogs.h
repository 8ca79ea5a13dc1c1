// The dialogs of other parts of the program that the VM window's commands open, reached through
// one replaceable entry each, so that the machine logic never includes their code. An entry that
// is not set answers as a user who cancelled (settings, snapshot) or does nothing (information,
// downloader); the program installs the real ones at its start, tests install their own.
#pragma once

#include "QuilGuiWrappers.h"

#include <QString>

#include <functional>

class QAction;
class QObject;
class QPixmap;
class QWidget;
class UIMachineWindow;

struct UIMachineDialogs
{
    /** The machine's settings on a page ("#network"; null: the first) and control, run modally. */
    std::function<void(QWidget *pParent, const QString &strMachineId, const QString &strCategory,
                       const QString &strControl)> machineSettings;
    /**
     * The take-snapshot dialog with the icon and the proposed name preset, run modally; true when
     * it was accepted, with the name (trimmed) and the description (plain text) the user gave.
     */
    std::function<bool(QWidget *pParent, const CMachine &machine, const QPixmap &icon, const QString &strProposedName,
                       QString &strName, QString &strDescription)> takeSnapshot;
    /** Opens the session information dialog of the machine window, or raises the one already open. */
    std::function<void(UIMachineWindow *pMainWindow)> informationDialog;
    /**
     * The process's single additions downloader for the source and target, which disables the
     * action while it runs, with its progress parented to the widget; none: no downloader. The
     * object emits downloadFinished(QString) with the target and has a slot start().
     */
    std::function<QObject *(QWidget *pParent, const QString &strSource, const QString &strTarget, QAction *pAction)>
        additionsDownloader;
    /** A new progress widget of the living additions download for the window; null when none lives. */
    std::function<QWidget *(QWidget *pParent)> additionsProgress;
    /** The same for the user manual download. */
    std::function<QWidget *(QWidget *pParent)> userManualProgress;
    /** Points the messages of a living additions download at the window. */
    std::function<void(QWidget *pWindow)> adoptAdditionsDownload;
};

/** The program's entries; change them on the GUI thread only. */
UIMachineDialogs &machineDialogs();
