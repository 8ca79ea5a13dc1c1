// ExtPackManager: running the install helper program and reading what it reports. The helper
// writes messages to its standard error and ends a success with the marker
// "rcExit=RTEXITCODE_SUCCESS" and exit status 0; anything else is a failure with its message.
//
// Linux notes:
// - The program is "QuilExtPackHelperApp" (no suffix) in the program's own folder.
// - The pipe's write end is not made inheritable: the child gets it as its standard error, and
//   other children started meanwhile never hold it (which would keep the pipe from closing).
// - A helper killed by a signal fails with E_UNEXPECTED "The installer was killed by signal %d
//   (stderr: %s)".
// - Once a piece of the helper's output does not fit below 256 KiB the collecting stops, so
//   the text is always a beginning of what the helper wrote (no later piece joins across a gap).
// - The text is made fit for an API string: what is not UTF-8 and control characters other
//   than line feed and tab become '?'.
#include "ext-pack-assert.h"
#include "ext-pack-text.h"

#include <main/ext-pack-manager.h>

#include <glue/result-codes.h>

#include <rt/err.h>
#include <rt/log.h>
#include <rt/path.h>
#include <rt/pipe.h>
#include <rt/process.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr char kszExtPackHelperName[] = "QuilExtPackHelperApp";
constexpr char kszExtPackHelperSuccess[] = "rcExit=RTEXITCODE_SUCCESS";
/** The collected text with its terminator stays below this. */
constexpr size_t kcbExtPackHelperOutputMax = 256 * 1024;
/** Program, display information pair, command and options. */
constexpr size_t kcExtPackHelperArgsMax = 18;

/** Closes the pipe end it holds. */
class ExtPackPipeEnd
{
public:
    ExtPackPipeEnd() noexcept = default;
    ~ExtPackPipeEnd() { close(); }
    ExtPackPipeEnd(const ExtPackPipeEnd &) = delete;
    ExtPackPipeEnd &operator=(const ExtPackPipeEnd &) = delete;
    RTPIPEHANDLE get() const noexcept { return m_h; }
    RTPIPEHANDLE *put() noexcept { return &m_h; }
    bool isOpen() const noexcept { return m_h != NIL_RTPIPEHANDLE; }
    void close() noexcept
    {
        RTPipeClose(m_h);
        m_h = NIL_RTPIPEHANDLE;
    }

private:
    RTPIPEHANDLE m_h = NIL_RTPIPEHANDLE;
};

/** The helper's standard error read to its end and the process reaped. */
struct ExtPackHelperOutcome
{
    RTPROCSTATUS status = {-42, RTPROCEXITREASON_ABEND};
    std::string strText;
    bool fWroteAnything = false;
};

void extPackCollectHelperOutput(RTPROCESS pid, ExtPackPipeEnd &rRead, ExtPackHelperOutcome &rOutcome)
{
    bool fCollecting = true;
    bool fReaped = false;
    while (rRead.isOpen() || !fReaped)
    {
        if (rRead.isOpen())
        {
            char achBuf[1024];
            size_t cbRead = 0;
            int vrc = RTPipeSelectOne(rRead.get(), RT_INDEFINITE_WAIT);
            if (RT_SUCCESS(vrc))
                vrc = RTPipeRead(rRead.get(), achBuf, sizeof(achBuf), &cbRead);
            if (RT_SUCCESS(vrc))
            {
                rOutcome.fWroteAnything |= cbRead > 0;
                // The text with this piece and its terminator must stay below the limit; once a
                // piece does not fit, the rest is read and dropped.
                if (fCollecting && rOutcome.strText.size() + cbRead + 1 < kcbExtPackHelperOutputMax)
                    rOutcome.strText.append(achBuf, cbRead);
                else if (cbRead > 0)
                    fCollecting = false;
            }
            else
            {
                if (vrc != VERR_BROKEN_PIPE)
                    extPackLogAssertion("vrc == VERR_BROKEN_PIPE", __FILE__, __LINE__,
                                        "ExtPackManager::runSetUidToRootHelper", vrc);
                rRead.close();
            }
        }
        if (!fReaped)
        {
            RTPROCSTATUS Status;
            int const vrc = RTProcWait(pid, rRead.isOpen() ? RTPROCWAIT_FLAGS_NOBLOCK : RTPROCWAIT_FLAGS_BLOCK, &Status);
            if (RT_SUCCESS(vrc))
            {
                rOutcome.status = Status;
                fReaped = true;
            }
            else if (vrc != VERR_PROCESS_RUNNING)
            {
                extPackLogAssertion("vrc == VERR_PROCESS_RUNNING", __FILE__, __LINE__,
                                    "ExtPackManager::runSetUidToRootHelper", vrc);
                fReaped = true;
            }
        }
    }
}

} // namespace

HRESULT ExtPackManager::runSetUidToRootHelper(const com::Utf8Str *aDisplayInfo, const char *aCommand,
                                              const std::vector<const char *> &aOptions)
{
    char szExec[4100];
    int vrc = RTPathAppPrivateArch(szExec, sizeof(szExec));
    if (RT_SUCCESS(vrc))
        vrc = RTPathAppend(szExec, sizeof(szExec), kszExtPackHelperName);
    if (RT_FAILURE(vrc))
    {
        extPackLogAssertion("RT_SUCCESS(vrc)", __FILE__, __LINE__, "ExtPackManager::runSetUidToRootHelper", vrc);
        return E_UNEXPECTED;
    }

    // The vector and its line in the release log; the command follows the program (or the
    // display information) without a blank, as the log has always shown it.
    std::vector<const char *> apszArgs = {szExec};
    com::Utf8Str strLine = com::Utf8StrFmt("ExtPack: Executing '%s'", szExec);
    if (aDisplayInfo && aDisplayInfo->isNotEmpty())
    {
        apszArgs.push_back("--display-info-hack");
        apszArgs.push_back(aDisplayInfo->c_str());
        strLine.append(com::Utf8StrFmt(" '--display-info-hack' '%s'", aDisplayInfo->c_str()));
    }
    apszArgs.push_back(aCommand);
    strLine.append(com::Utf8StrFmt("'%s'", aCommand));
    for (const char *pszOption : aOptions)
    {
        apszArgs.push_back(pszOption);
        strLine.append(com::Utf8StrFmt(" '%s'", pszOption));
    }
    RTLogRelPrintf("%s\n", strLine.c_str());
    if (apszArgs.size() > kcExtPackHelperArgsMax)
    {
        extPackLogAssertion("cArgs <= 18", __FILE__, __LINE__, "ExtPackManager::runSetUidToRootHelper");
        return E_UNEXPECTED;
    }
    apszArgs.push_back(nullptr);

    ExtPackPipeEnd PipeRead, PipeWrite;
    vrc = RTPipeCreate(PipeRead.put(), PipeWrite.put(), 0);
    if (RT_FAILURE(vrc))
    {
        extPackLogAssertion("RT_SUCCESS(vrc)", __FILE__, __LINE__, "ExtPackManager::runSetUidToRootHelper", vrc);
        return E_UNEXPECTED;
    }
    RTHANDLE StdErr;
    StdErr.enmType = RTHANDLETYPE_PIPE;
    StdErr.u.hPipe = PipeWrite.get();
    RTPROCESS pid = NIL_RTPROCESS;
    vrc = RTProcCreateEx(szExec, apszArgs.data(), RTENV_DEFAULT, 0, nullptr, nullptr, &StdErr, nullptr, nullptr, &pid);
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_RUNTIME_ERROR, "Failed to launch the helper application '%s' (%Rrc)", szExec, vrc);
    PipeWrite.close();

    ExtPackHelperOutcome Outcome;
    extPackCollectHelperOutput(pid, PipeRead, Outcome);
    com::Utf8Str strText = extPackSafeText(Outcome.strText.data(), Outcome.strText.size());
    RTLogRelPrintf("ExtPack: enmReason=%d iStatus=%d stderr='%s'\n", static_cast<int>(Outcome.status.enmReason),
                   Outcome.status.iStatus, strText.c_str());

    std::string_view svText(strText.c_str(), strText.length());
    auto const fnStripTrailingSpace = [&svText] {
        while (!svText.empty() && std::strchr(" \t\r\n\v\f", svText.back()))
            svText.remove_suffix(1);
    };
    fnStripTrailingSpace();
    std::string_view const svMarker(kszExtPackHelperSuccess);
    bool const fMarker = svText.ends_with(svMarker);
    if (fMarker)
    {
        svText.remove_suffix(svMarker.size());
        // The message ended its line before the marker.
        fnStripTrailingSpace();
    }
    com::Utf8Str const strMessage(svText.data(), svText.size());

    int const iStatus = Outcome.status.iStatus;
    switch (Outcome.status.enmReason)
    {
        case RTPROCEXITREASON_NORMAL:
            if (fMarker && iStatus == 0)
                return S_OK;
            return setError(E_FAIL, "The installer failed with exit code %d: %s",
                            fMarker || iStatus != 0 ? iStatus : Outcome.fWroteAnything ? 667 : 666,
                            strMessage.c_str());
        case RTPROCEXITREASON_SIGNAL:
            return setError(E_UNEXPECTED, "The installer was killed by signal %d (stderr: %s)", iStatus,
                            strMessage.c_str());
        case RTPROCEXITREASON_ABEND:
            return setError(E_UNEXPECTED, "The installer aborted abnormally (stderr: %s)", strMessage.c_str());
        default:
            return setError(E_UNEXPECTED, "internal error: enmReason=%d iStatus=%d stderr='%s'",
                            static_cast<int>(Outcome.status.enmReason), iStatus, strMessage.c_str());
    }
}
