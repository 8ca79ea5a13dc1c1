// Runs the program's entry in a child process of the test, as the program would run: the test
// process makes no application, so each child starts like a fresh program and ends with the
// entry's exit code (through exit, so the clean-up at process end and the leak check run too).
// In the child, every message box of the message service is recorded instead of shown, a plain
// message box (the runtime's error box) is recorded and answered with its only button, and the
// manager window, once shown, is recorded and ends the event loop.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

/** What one run showed and left behind. */
struct EntryOutcome
{
    int iExitCode = -1;        ///< -1: the child did not exit normally (or took too long)
    QStringList messages;      ///< "<type>: <text>" of every box, in order
    QStringList details;       ///< the details of every box of the message service, in order
    QString strWindow;         ///< the manager window's title when it was shown
    QMap<QString, QString> values; ///< what the after-hook noted
};

using EntryValues = QMap<QString, QString>;

/**
 * Forks; the child runs before, then QuillstoneMain with the program name and args, then after
 * with the map to fill, and exits with the entry's code. The parent collects the outcome.
 */
EntryOutcome runEntryInChild(const QStringList &args, const std::function<void()> &before = {},
                             const std::function<void(EntryValues &)> &after = {});
