// Assertion reports: the exported buffers of the last report and the switches. Where the
// reports go is the build's own (assert-output.cpp here, a kernel form in the kernel runtime).
#include "assert-internal.h"

#include <rt/assert.h>
#include <rt/format.h>
#include <rt/types.h>

#include <atomic>

extern "C" {
// The texts of the last report, filled even when reports are quiet. RTAssertMsg1 and RTAssertMsg2V
// start theirs afresh; RTAssertMsg2AddV extends the second.
char g_szRTAssertMsg1[1024];
char g_szRTAssertMsg2[4096];
// These keep the caller's pointers, not copies, so they are readable only as long as the caller's
// strings live.
const char *volatile g_pszRTAssertExpr;
const char *volatile g_pszRTAssertFile;
const char *volatile g_pszRTAssertFunction;
uint32_t volatile g_u32RTAssertLine;
}

namespace {

// Where the next RTAssertMsg2AddV continues in g_szRTAssertMsg2.
std::atomic<uint32_t> g_cchRTAssertMsg2{0};
std::atomic<bool> g_fAssertQuiet{false};
std::atomic<bool> g_fAssertMayPanic{true};

// The arguments are expression, file, line, function. The same format serves the buffer and the
// outputs, and %d is why the line is cast to int.
constexpr char g_szMsg1Format[] = "\n!!Assertion Failed!!\nExpression: %s\nLocation  : %s(%d) %s\n";

} // namespace

void RTAssertMsg1(const char *pszExpr, unsigned uLine, const char *pszFile, const char *pszFunction) noexcept
{
    g_pszRTAssertExpr = pszExpr;
    g_pszRTAssertFile = pszFile;
    g_pszRTAssertFunction = pszFunction;
    g_u32RTAssertLine = uLine;
    RTStrPrintf(g_szRTAssertMsg1, sizeof(g_szRTAssertMsg1), g_szMsg1Format, pszExpr, pszFile,
                static_cast<int>(uLine), pszFunction);
    if (g_fAssertQuiet.load(std::memory_order_relaxed))
        return;
    rtAssertWriteMsg1(g_szMsg1Format, pszExpr, pszFile, static_cast<int>(uLine), pszFunction);
}

// Begins a new second part, replacing the previous text and its length. The buffer is formatted
// from a copy of the list because rtAssertWriteMsg2 still needs va unread.
void RTAssertMsg2V(const char *pszFormat, va_list va) noexcept
{
    va_list vaCopy;
    va_copy(vaCopy, va);
    size_t const cch = RTStrPrintfV(g_szRTAssertMsg2, sizeof(g_szRTAssertMsg2), pszFormat, vaCopy);
    va_end(vaCopy);
    g_cchRTAssertMsg2.exchange(static_cast<uint32_t>(cch));
    if (!g_fAssertQuiet.load(std::memory_order_relaxed))
        rtAssertWriteMsg2(pszFormat, va);
}

void RTAssertMsg2AddV(const char *pszFormat, va_list va) noexcept
{
    uint32_t const cchOld = g_cchRTAssertMsg2.load();
    // Text is added only while the old length is below 4092. From there on the buffer stays as it
    // is, but the piece still goes to the outputs.
    if (cchOld < sizeof(g_szRTAssertMsg2) - 4)
    {
        va_list vaCopy;
        va_copy(vaCopy, va);
        size_t const cch = RTStrPrintfV(&g_szRTAssertMsg2[cchOld], sizeof(g_szRTAssertMsg2) - cchOld, pszFormat, vaCopy);
        va_end(vaCopy);
        g_cchRTAssertMsg2.exchange(static_cast<uint32_t>(cchOld + cch));
    }
    if (!g_fAssertQuiet.load(std::memory_order_relaxed))
        rtAssertWriteMsg2(pszFormat, va);
}

// Returns the previous setting, so a caller can silence reports for a while and then restore what
// it found.
bool RTAssertSetQuiet(bool fQuiet) noexcept
{
    return g_fAssertQuiet.exchange(fQuiet);
}

bool RTAssertAreQuiet() noexcept
{
    return g_fAssertQuiet.load(std::memory_order_relaxed);
}

bool RTAssertSetMayPanic(bool fMayPanic) noexcept
{
    return g_fAssertMayPanic.exchange(fMayPanic);
}

bool RTAssertMayPanic() noexcept
{
    return g_fAssertMayPanic.load(std::memory_order_relaxed);
}

// The switch is checked first: when it is off, the build's own decision is not asked for at all.
bool RTAssertShouldPanic() noexcept
{
    if (!g_fAssertMayPanic.load(std::memory_order_relaxed))
        return false;
    return rtAssertShouldPanicNow();
}
