// The API server program for the GUI's process tests: a private home folder and registry
// file, the server registered into them, and root objects activated through the transport.
// The GUI never links the server; it starts the program as the user's session would.
#pragma once

#include "QuilGuiWrappers.h"
#include "../support/wait-guard.h"

#include <chrono>
#include <filesystem>
#include <string>

class QuilSvcHome
{
public:
    /**
     * Makes the folder, points the process at it and registers the server ("--regserver"):
     * the build's server program, or the one named (a copy with programs of a test beside it,
     * which its launches start).
     */
    explicit QuilSvcHome(const std::string &strProgram = std::string());
    /** Waits for the server to end, then restores the environment and removes the folder. */
    ~QuilSvcHome();
    QuilSvcHome(const QuilSvcHome &) = delete;
    QuilSvcHome &operator=(const QuilSvcHome &) = delete;

    /** Whether the folder exists and the registration succeeded. */
    bool ok() const noexcept { return m_fOk; }
    const std::filesystem::path &home() const noexcept { return m_home; }

    /** A root object of the server for this home (the server starts on demand). */
    CQuillstone activate() const;
    /** A new machine of the name in the home's default machine folder, its settings saved when
     *  asked, registered through the root object; whether each call succeeded is the root's. */
    CMachine registerMachine(CQuillstone &root, const QString &strName, bool fSave = false) const;
    /** Until no server holds the home folder's instance lock any more. */
    bool waitForServerEnd(std::chrono::seconds wait = kTestWaitGuard) const;
    /** The process of the server that holds the home folder's instance lock; -1 when none does. */
    int serverPid() const;

private:
    std::string m_strProgram;
    std::filesystem::path m_folder;
    std::filesystem::path m_home;
    std::string m_strOldHome, m_strOldRegistry;
    bool m_fHadHome = false, m_fHadRegistry = false;
    bool m_fOk = false;
};
