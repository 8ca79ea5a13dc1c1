// The machine's saved-state path and its logs: the log folder beside the settings file, the
// names of the current and the rotated log files, and reading a log in bounded chunks.
//
// Linux notes:
// - The log folder and file names are joined with '/', the host's separator.
#include "machine-data.h"


#include <main/api-getter.h>
#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/err.h>
#include <rt/file.h>

#include <algorithm>

namespace {

/** The most a single ReadLog call hands out. */
constexpr LONG64 kMaxLogChunk = 32768;

} // namespace

HRESULT Machine::get_StateFilePath(BSTR *aStateFilePath)
{
    return answerGetter<AutoCaller>(this, aStateFilePath, "aStateFilePath", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        mSSData->strStateFilePath.cloneTo(aStateFilePath);
        return S_OK;
    });
}

HRESULT Machine::get_LogFolder(BSTR *aLogFolder)
{
    return answerGetter<AutoCaller>(this, aLogFolder, "aLogFolder", [&]() -> HRESULT {
        logFolderPath().cloneTo(aLogFolder);
        return S_OK;
    });
}

com::Utf8Str Machine::logFolderPath()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return com::Utf8Str();
    util::AutoReadLock alock(this);
    com::Utf8Str strFolder(mData->m_strConfigFileFull);
    strFolder.stripFilename();
    return com::Utf8StrFmt("%s/Logs", strFolder.c_str());
}

com::Utf8Str Machine::logFilePath(ULONG aIdx)
{
    com::Utf8Str const strFolder = logFolderPath();
    if (aIdx == 0)
        return com::Utf8StrFmt("%s/Quil.log", strFolder.c_str());
    return com::Utf8StrFmt("%s/Quil.log.%d", strFolder.c_str(), static_cast<int>(aIdx));
}

HRESULT Machine::QueryLogFilename(ULONG aIdx, BSTR *aFilename)
{
    return answerGetter<AutoCaller>(this, aFilename, "aName", [&]() -> HRESULT {
        com::Utf8Str const strPath = logFilePath(aIdx);
        (RTFileExists(strPath.c_str()) ? strPath : com::Utf8Str("")).cloneTo(aFilename);
        return S_OK;
    });
}

HRESULT Machine::ReadLog(ULONG aIdx, LONG64 aOffset, LONG64 aSize, SAFEARRAY **aData)
{
    HRESULT hrc = outPointerCheck(aData, "aData");
    if (FAILED(hrc))
        return hrc;
    if (aSize < 0)
        return setError(E_INVALIDARG, "The size argument (%lld) is negative", static_cast<long long>(aSize));
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // The path is made under the read lock; the file is read without it.
    com::Utf8Str const strPath = logFilePath(aIdx);

    com::SafeArray<BYTE> data(static_cast<size_t>(std::min(aSize, kMaxLogChunk)));
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    int vrc = RTFileOpen(&hFile, strPath.c_str(), RTFILE_O_READ | RTFILE_O_OPEN | RTFILE_O_DENY_NONE);
    if (RT_FAILURE(vrc))
    {
        hrc = setError(QUIL_E_RUNTIME_ERROR, "Could not open log file '%s' (%Rrc)", strPath.c_str(), vrc);
        data.resize(0);
    }
    else
    {
        size_t cbRead = 0;
        vrc = data.size() ? RTFileReadAt(hFile, aOffset, data.raw(), data.size(), &cbRead) : VINF_SUCCESS;
        if (RT_FAILURE(vrc))
        {
            hrc = setError(QUIL_E_RUNTIME_ERROR, "Could not read log file '%s' (%Rrc)", strPath.c_str(), vrc);
            cbRead = 0;
        }
        data.resize(cbRead);
        RTFileClose(hFile);
    }
    data.detachTo(aData); // also after a failure: an empty array
    return hrc;
}
