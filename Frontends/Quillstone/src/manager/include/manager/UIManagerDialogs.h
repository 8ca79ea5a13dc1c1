// The dialogs and wizards of other parts of the program that the manager window opens, reached
// through one replaceable entry each, so that the window never includes their code. An entry
// that is not set answers as a user who cancelled; the program installs the real ones at its
// start, tests install their own.
#pragma once

#include "QuilGuiWrappers.h"

#include <QString>

#include <functional>

class QWidget;

struct UIManagerDialogs
{
    /** The global preferences, run modally, saved when accepted. */
    std::function<void(QWidget *pParent)> globalSettings;
    /** The machine's settings opened on a page ("#general") and control, run modally. */
    std::function<void(QWidget *pParent, const QString &strMachineId, const QString &strCategory,
                       const QString &strControl)> machineSettings;
    /** The new-machine wizard: the created machine, or a null wrapper when it was cancelled. */
    std::function<CMachine(QWidget *pParent)> newMachine;
    std::function<void(QWidget *pParent, const CMachine &machine)> cloneMachine;
    /**
     * The import wizard for the file (empty: the user picks one); runs it modally unless a named
     * file cannot be read, which the wizard reports itself.
     */
    std::function<void(QWidget *pParent, const QString &strFile)> importAppliance;
    /** The export wizard with the machine of that name preselected (empty: none). */
    std::function<void(QWidget *pParent, const QString &strMachineName)> exportAppliance;
    std::function<void(QWidget *pParent, const QString &strFile)> installExtPack;
    /** Opens or raises the media manager; fRefresh enumerates the media again. */
    std::function<void(QWidget *pCenter, bool fRefresh)> mediaManager;
    /** Opens or raises the log viewer of the machine. */
    std::function<void(QWidget *pCenter, const CMachine &machine)> logViewer;
    /** A new progress widget of the living user manual download for the window; null when none lives. */
    std::function<QWidget *(QWidget *pParent)> userManualProgress;
};

/** The program's entries; change them on the GUI thread only. */
UIManagerDialogs &managerDialogs();
