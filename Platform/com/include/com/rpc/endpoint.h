// Where a local server listens: a socket file named after the server's home folder in a
// private per-user folder, so that only this user can bind or reach it.
#pragma once

#include <com/hresult.h>

#include <memory>
#include <string>

namespace com::rpc {

class Connection;

/**
 * The per-user folder of the endpoints: "$XDG_RUNTIME_DIR/quil"; without that variable
 * "<home>/.quil-run" in the user's own home folder (HOME, else the user database's) when it is
 * closed to others and short enough for socket paths, else "/tmp/quil-<uid>". Created with mode 0700 when missing;
 * E_ACCESSDENIED when it is a link, not a folder, not the user's own or open to others, with
 * an error object on the thread (and in *pstrWhy) that names the folder, its owner and what
 * to do.
 */
HRESULT endpointFolder(std::string &strFolder, std::string *pstrWhy = nullptr) noexcept;

/**
 * The socket file of the server whose home folder is pszHome: the first 32 hexadecimal
 * digits of the SHA-256 of the folder's real path, with ".sock", in endpointFolder().
 */
HRESULT endpointPath(const char *pszHome, std::string &strPath, std::string *pstrWhy = nullptr) noexcept;

/**
 * Connects to the server listening at strPath. HRESULT_RPC_S_SERVER_UNAVAILABLE when nobody
 * listens; E_ACCESSDENIED when the socket belongs to another user or the server refused us.
 */
HRESULT connectEndpoint(const std::string &strPath, std::shared_ptr<Connection> &pChannel) noexcept;

/** "QuilSVC.lock" in pszHome: the home's server holds it locked while it runs. */
std::string instanceLockPath(const char *pszHome);

/**
 * The endpoint the home's running server named in its instance lock file: where clients
 * whose environment (HOME, XDG_RUNTIME_DIR) gives another endpoint folder find it. False when
 * none is named (an absolute path that fits a socket address), when no server holds the lock
 * file (a killed server's, or one copied with its home), when the socket is not named after
 * this home folder (a copy's lock file naming the original's), when the lock file is not a
 * regular file of ours, and when the path lies in a folder that is not privately ours as
 * endpointFolder() requires (a folder, not a link, of our user, closed to others): another
 * user's socket there is never connected to. Never waits, whatever the lock file is.
 */
bool recordedEndpointPath(const char *pszHome, std::string &strPath) noexcept;

/**
 * Why the home's instance lock file cannot be used, in words a user can act on (it is a FIFO,
 * a link, a folder or another user's file), or empty when it can (or is not there yet).
 */
std::string whyInstanceLockUnusable(const char *pszHome);

/**
 * Puts the link beside the endpoint's socket file that names pszHome, the home folder of the
 * server listening there, for removeDeadEndpoints; forgetEndpointHome removes it.
 */
void nameEndpointHome(const std::string &strEndpoint, const char *pszHome) noexcept;
void forgetEndpointHome(const std::string &strEndpoint) noexcept;

/**
 * Removes the socket files of endpointFolder() (named as endpointPath names them) whose
 * server has ended: those whose home folder (nameEndpointHome) has no running server. Never
 * strKeep.
 */
void removeDeadEndpoints(const std::string &strKeep) noexcept;

} // namespace com::rpc
