// Named mutexes shared between the processes of one user. A process that ends while holding one
// releases it (the mutex is "abandoned"), so another process can tell that the holder is gone.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace win {

class NamedMutex
{
public:
    /**
     * Creates the mutex called pszName, or opens it when it exists; the new handle does not hold
     * it. VERR_ACCESS_DENIED when the user's private mutex folder is not safe (a link, another
     * user's, open to others); VERR_INVALID_PARAMETER for an empty name.
     */
    static int create(const char *pszName, std::unique_ptr<NamedMutex> &pMutex) noexcept;

    ~NamedMutex();
    NamedMutex(const NamedMutex &) = delete;
    NamedMutex &operator=(const NamedMutex &) = delete;

    /** Takes the mutex without waiting: VINF_SUCCESS, or VERR_SEM_BUSY while another handle holds it. */
    int tryAcquire() noexcept;
    /**
     * Blocks until this handle holds the mutex: its holder released it or ended. Cannot be
     * cancelled; a caller that must stop waiting makes the holder release.
     */
    int wait() noexcept;
    /** Gives the mutex up: VINF_SUCCESS, or VERR_NOT_OWNER when this handle does not hold it. */
    int release() noexcept;
    /** Whether this handle holds the mutex. */
    bool isOwned() const noexcept { return m_fOwned.load(); }
    const std::string &name() const noexcept { return m_strName; }

private:
    NamedMutex(int fd, std::string strName) noexcept : m_fd(fd), m_strName(std::move(strName)) {}
    int lock(bool fWait) noexcept;

    int const m_fd;
    std::string const m_strName;
    std::atomic<bool> m_fOwned{false};
};

/**
 * The user's private folder that holds the mutexes' lock files: "quil-mutex" in $XDG_RUNTIME_DIR,
 * else "/tmp/quil-mutex-<uid>". Created with mode 0700 when missing; VERR_ACCESS_DENIED when it
 * is a link, belongs to another user or is open to others.
 */
int namedMutexFolder(std::string &strFolder) noexcept;

} // namespace win
