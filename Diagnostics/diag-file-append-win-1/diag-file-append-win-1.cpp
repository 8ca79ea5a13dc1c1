// Append mode through the platform's file API: where the position stands after opening,
// writing and reading a file opened with the append right, and that appending alone beside
// the read right does not write. Links nothing of the runtime.
#include <win/fileapi.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace win;

namespace {

const char g_szFile[] = "diag-file-append-win-1.tst";
int g_cErrors = 0;

void error(const char *pszFormat, ...)
{
    g_cErrors++;
    std::printf("diag-file-append-win-1: ERROR: ");
    va_list va;
    va_start(va, pszFormat);
    std::vprintf(pszFormat, va);
    va_end(va);
}

[[noreturn]] void fatal(const char *pszFormat, ...)
{
    g_cErrors++;
    std::printf("diag-file-append-win-1: FATAL: ");
    va_list va;
    va_start(va, pszFormat);
    std::vprintf(pszFormat, va);
    va_end(va);
    std::fflush(stdout);
    std::exit(1);
}

/** The position as the program prints it: its low 32 bits. */
long low(const LARGE_INTEGER &off)
{
    return static_cast<long>(off.u.LowPart);
}

/** Queries the position; prints the failure line with the last error. */
bool queryPos(HANDLE hFile, LARGE_INTEGER &offActual, const char *pszFailure)
{
    LARGE_INTEGER off;
    off.QuadPart = 0;
    offActual.QuadPart = ~0LL;
    if (!SetFilePointerEx(hFile, off, &offActual, FILE_CURRENT))
    {
        error(pszFailure, int(GetLastError()));
        return false;
    }
    return true;
}

/** Queries the position and checks it: the wrong-position line, or the progress line when right. */
void checkPos(HANDLE hFile, long offExpect, const char *pszFailure, const char *pszWrong, const char *pszProgress)
{
    LARGE_INTEGER offActual;
    if (!queryPos(hFile, offActual, pszFailure))
        return;
    if (offActual.QuadPart != offExpect)
        error(pszWrong, low(offActual));
    else if (pszProgress)
        std::printf(pszProgress, low(offActual));
}

/** Moves to offNew from the start; whether it got there. */
bool seekTo(HANDLE hFile, long offNew, const char *pszFailure, const char *pszWrong)
{
    LARGE_INTEGER off, offActual;
    off.QuadPart = offNew;
    offActual.QuadPart = ~0LL;
    if (!SetFilePointerEx(hFile, off, &offActual, FILE_BEGIN))
    {
        error(pszFailure, int(GetLastError()));
        return false;
    }
    if (offActual.QuadPart != offNew)
    {
        error(pszWrong, low(offActual));
        return false;
    }
    return true;
}

HANDLE openFile(DWORD fAccess, DWORD dwDisposition, const char *pszFatal)
{
    HANDLE hFile = CreateFileA(g_szFile, fAccess, FILE_SHARE_READ, NULL, dwDisposition, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE)
        fatal(pszFatal, int(GetLastError()));
    return hFile;
}

} // namespace

int main()
{
    // The platform's generic write rights without FILE_WRITE_DATA, with and without GENERIC_READ.
    DWORD const fAppendOnly = SYNCHRONIZE | READ_CONTROL | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | FILE_APPEND_DATA;
    DWORD const fReadAppend = GENERIC_READ | fAppendOnly;
    DWORD const fReadAppendData = GENERIC_READ | FILE_APPEND_DATA;
    DWORD cb;
    char szBuf[256];

    std::printf("diag-file-append-win-1: TESTING...\n");

    // Create the file and append through a write-only handle.
    DeleteFileA(g_szFile);
    HANDLE hFile = openFile(fAppendOnly, CREATE_ALWAYS, "1st CreateFile: %d\n");
    checkPos(hFile, 0, "1st SetFilePointerEx failed: %d\n", "unexpected position on open: %ld - expected 0\n", nullptr);
    if (!WriteFile(hFile, "0123456789", 10, &cb, NULL))
        error("write fail: %d\n", int(GetLastError()));
    checkPos(hFile, 10, "2nd SetFilePointerEx failed: %d\n", "unexpected position on write: %ld - expected 10\n",
             "diag-file-append-win-1: off=%ld after first write\n");
    SetLastError(0);
    cb = 0;
    if (ReadFile(hFile, szBuf, 1, &cb, NULL))
        error("read didn't fail! cb=%#lx lasterr=%d\n", static_cast<unsigned long>(cb), int(GetLastError()));
    seekTo(hFile, 5, "3rd SetFilePointerEx failed: %d\n", "unexpected position after set file pointer: %ld - expected 5\n");
    CloseHandle(hFile);

    // Reopen and append again: the position is 0 until the write moves it to the end.
    hFile = openFile(fAppendOnly, OPEN_EXISTING, "2nd CreateFile: %d\n");
    checkPos(hFile, 0, "4th SetFilePointerEx failed: %d\n", "unexpected position on open: %ld - expected 0\n",
             "diag-file-append-win-1: off=%ld on 2nd open\n");
    if (!WriteFile(hFile, "abcdefghij", 10, &cb, NULL))
        error("2nd write failed: %d\n", int(GetLastError()));
    checkPos(hFile, 20, "5th SetFilePointerEx failed: %d\n", "unexpected position on 2nd write: %ld - expected 20\n",
             "diag-file-append-win-1: off=%ld after 2nd write\n");
    CloseHandle(hFile);

    // Read and append: the read starts at 0, the write still goes to the end.
    hFile = openFile(fReadAppend, OPEN_EXISTING, "3rd CreateFile: %d\n");
    checkPos(hFile, 0, "6th SetFilePointerEx failed: %d\n", "unexpected position on open: %ld - expected 0\n",
             "diag-file-append-win-1: off=%ld on 3rd open\n");
    cb = 0;
    std::memset(szBuf, 0, sizeof(szBuf));
    if (!ReadFile(hFile, szBuf, 10, &cb, NULL) || cb != 10)
        error("1st ReadFile failed: %d\n", int(GetLastError()));
    else if (std::memcmp(szBuf, "0123456789", 10))
        error("read the wrong stuff: %.10s - expected 0123456789\n", szBuf);
    checkPos(hFile, 10, "7th SetFilePointerEx failed: %d\n", "unexpected position on 1st read: %ld - expected 10\n",
             "diag-file-append-win-1: off=%ld on 1st read\n");
    if (!WriteFile(hFile, "klmnopqrst", 10, &cb, NULL))
        error("3rd write failed: %d\n", int(GetLastError()));
    checkPos(hFile, 30, "8th SetFilePointerEx failed: %d\n", "unexpected position on 3rd write: %ld - expected 30\n",
             "diag-file-append-win-1: off=%ld after 3rd write\n");
    SetLastError(0);
    cb = 0;
    if (ReadFile(hFile, szBuf, 1, &cb, NULL) && cb > 0)
        error("read after write didn't fail! cb=%#lx lasterr=%d\n", static_cast<unsigned long>(cb), int(GetLastError()));
    if (seekTo(hFile, 15, "9th SetFilePointerEx failed: %d\n", "unexpected position after set file pointer: %ld - expected 15\n"))
    {
        cb = 0;
        std::memset(szBuf, 0, sizeof(szBuf));
        if (!ReadFile(hFile, szBuf, 10, &cb, NULL) || cb != 10)
            error("2nd ReadFile failed: %d\n", int(GetLastError()));
        else if (std::memcmp(szBuf, "fghijklmno", 10))
            error("read the wrong stuff: %.10s - expected fghijklmno\n", szBuf);
        checkPos(hFile, 25, "10th SetFilePointerEx failed: %d\n", "unexpected position on 2nd read: %ld - expected 25\n",
                 "diag-file-append-win-1: off=%ld after 2nd read\n");
    }
    CloseHandle(hFile);

    // Reading with the append-data right alone does not write.
    hFile = openFile(fReadAppendData, CREATE_ALWAYS, "4th CreateFile: %d\n");
    SetLastError(0);
    cb = 0;
    if (WriteFile(hFile, "pqrstuvwx", 10, &cb, NULL))
        error("write didn't on read-only+append open: %d cb=%#lx\n", int(GetLastError()), static_cast<unsigned long>(cb));
    CloseHandle(hFile);
    DeleteFileA(g_szFile);

    if (g_cErrors)
        std::printf("diag-file-append-win-1: FAILED\n");
    else
        std::printf("diag-file-append-win-1: SUCCESS\n");
    return g_cErrors ? 1 : 0;
}
