// The privileged helper's channel: SVCHlpClient, the API server's end, creates the pipe and
// waits for the helper; SVCHlpServer, the helper's end, opens it and runs the request loop.
// Values travel in the host's byte order: message codes in 4 bytes, sizes in 8, a string as
// its size and bytes (an empty one as the size of all ones alone), a UUID as its text.
#pragma once

#include <glue/guid.h>
#include <glue/utf8str.h>

#include <rt/process.h>

#include <cstddef>
#include <cstdint>

namespace win {
struct HelperPipePeer;
}

/** The message codes of the helper's pipe. */
enum SVCHlpMsgCode : int32_t
{
    helperEnd = 0,               ///< to the helper: end of the conversation
    helperOk = 1,                ///< reply: success
    helperError = 2,             ///< reply: failure; an error text follows
    helperCreateHostOnly = 100,  ///< create a host-only adapter
    helperCreatedHostOnly = 101, ///< reply to 100: the adapter's name and UUID
    helperRemoveHostOnly = 102,  ///< UUID
    helperSetDynamicIp = 103,    ///< UUID
    helperSetStaticIpV4 = 104,   ///< UUID, address (32-bit), mask (32-bit)
    helperSetStaticIpV6 = 105,   ///< UUID, address (string), prefix length (32-bit)
    helperRenewDhcp = 106,       ///< UUID
};

class SVCHlpClient
{
public:
    /** The longest string a read accepts or a write sends, in bytes: names and texts are short. */
    static constexpr size_t kcbMaxString = 64 * 1024;

    SVCHlpClient() = default;
    /** Closes the channel when it is open. */
    virtual ~SVCHlpClient();
    SVCHlpClient(const SVCHlpClient &) = delete;
    SVCHlpClient &operator=(const SVCHlpClient &) = delete;

    /**
     * Creates the pipe "\\.\pipe\<aName>", the first and only one of that name: a name in use
     * fails (the channel stays closed). VERR_INVALID_PARAMETER for a null name, VERR_WRONG_ORDER
     * when open already.
     */
    int create(const char *aName);
    /**
     * Waits until aPeer's process has opened the pipe; other processes are refused and the wait
     * goes on. VERR_BROKEN_PIPE when that process ended first, VERR_TIMEOUT after its time
     * limit; VERR_WRONG_ORDER unless this end created the pipe.
     */
    int connect(const win::HelperPipePeer &aPeer);
    /** VERR_WRONG_ORDER when not open. */
    int close();

    bool isOpen() const noexcept { return m_fOpen; }
    bool isServer() const noexcept { return m_fServer; }
    const com::Utf8Str &name() const noexcept { return m_strName; }
    /** The user of the process at the other end; VERR_WRONG_ORDER when not open. */
    int peerUid(uint32_t *aUid) const;

    /** All of aVal: VERR_INVALID_PARAMETER for null or 0 bytes, VERR_GENERAL_FAILURE when short. */
    int write(const void *aVal, size_t aLen);
    int write(size_t aVal);
    /** VERR_OUT_OF_RANGE above kcbMaxString, before anything is sent. */
    int write(const com::Utf8Str &aVal);
    int write(const com::Guid &aGuid);
    /** All of aLen bytes: a read that the peer cut short gives VERR_GENERAL_FAILURE. */
    int read(void *aVal, size_t aLen);
    int read(size_t *aVal);
    int read(uint32_t *aVal);
    /**
     * VERR_INVALID_PARAMETER for the size 0, VERR_OUT_OF_RANGE above kcbMaxString (nothing is
     * allocated for it).
     */
    int read(com::Utf8Str &aVal);
    /** A text that is no UUID reads as the null UUID. */
    int read(com::Guid &aGuid);

protected:
    /** The full name of the pipe called aName. */
    static com::Utf8Str fullName(const char *aName);
    void setOpen(int fdPipe, bool fServer, com::Utf8Str &&strName) noexcept;

private:
    bool m_fOpen = false;
    bool m_fServer = false; ///< this end created the pipe
    int m_fdPipe = -1;      ///< one duplex descriptor for reading and writing
    com::Utf8Str m_strName;
};

class SVCHlpServer : public SVCHlpClient
{
public:
    /** Opens the pipe that this process's parent created; VERR_ACCESS_DENIED when another process did. */
    int open(const char *aName);
    /** Opens the pipe that the process aCreator created. */
    int open(const char *aName, RTPROCESS aCreator);
    /**
     * The request loop: until code 0 (success) or a failure, which ends it with that status
     * (VERR_GENERAL_FAILURE for an unknown code, VERR_WRONG_ORDER when not open).
     */
    int run();
};

/**
 * Carries out request aMsgCode (100 or 102 to 106) for the loop: reads its payload from
 * aServer, does the work and writes the reply. A failure status ends the loop.
 */
using PFNNETIFHELPERSERVER = int (*)(SVCHlpServer *aServer, int32_t aMsgCode);
/**
 * The handler the loop calls; null puts the default back, which reads each request's payload
 * and answers "Unspecified error (VERR_NOT_IMPLEMENTED)".
 */
void setNetIfHelperServer(PFNNETIFHELPERSERVER pfnHandler) noexcept;
int netIfHelperServer(SVCHlpServer *aServer, int32_t aMsgCode);

/** Writes the error reply of an operation that failed with aVrc and no text: code 2, "Unspecified error (%Rrc)". */
int svcHlpReplyError(SVCHlpServer *aServer, int aVrc);

/**
 * The helper mode of the server program: opens the pipe aName made by the parent process and
 * serves it. The exit code: 0 when the loop ended with success, else 1 (also for an empty name).
 */
int runSVCHelper(const char *aName);
