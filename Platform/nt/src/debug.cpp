// Debug output captured for the tests, raised statuses and bug checks.
//
// Linux notes:
// - KeBugCheckEx does not stop the machine: it records its text as a failure. A system thread
//   made by PsCreateSystemThread is then ended without unwinding its stack (it is parked for
//   good), so a bug check from a noexcept function ends that thread, not the process; on other
//   threads it throws, so the simulated entry (a DPC, a client call, NtGuard) ends there.
#include "kernel.h"

#include <nt/rtl.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

std::mutex g_DbgLock;
std::string g_DbgText;
/** The statuses of the debugger breaks taken, oldest first. */
std::vector<ULONG> g_DebugBreaks;

/** Appends one printf conversion, translating the platform's UTF-16 and counted-string forms. */
void FormatInto(std::string &out, const char *pszFormat, va_list va)
{
    for (const char *p = pszFormat; *p;)
    {
        if (*p != '%')
        {
            out += *p++;
            continue;
        }
        const char *pStart = p++;
        if (*p == '%')
        {
            out += '%';
            p++;
            continue;
        }
        while (*p && strchr("-+ #0", *p))
            p++;
        bool fStarWidth = false, fStarPrec = false;
        if (*p == '*')
            fStarWidth = true, p++;
        while (*p >= '0' && *p <= '9')
            p++;
        if (*p == '.')
        {
            p++;
            if (*p == '*')
                fStarPrec = true, p++;
            while (*p >= '0' && *p <= '9')
                p++;
        }
        const char *pFlagsEnd = p;
        std::string mod;
        while (*p && strchr("hlLqjztIw", *p))
        {
            if (*p == 'I' && p[1] == '6' && p[2] == '4')
                mod += "ll", p += 3;
            else if (*p == 'I')
                mod += "z", p++;   // pointer-sized
            else
                mod += *p++;
        }
        char conv = *p ? *p++ : '\0';
        std::string spec(pStart, size_t(p - pStart));
        int iWidth = fStarWidth ? va_arg(va, int) : 0;
        int iPrec = fStarPrec ? va_arg(va, int) : 0;
        // Sized for the conversion, so a long %s argument comes out whole.
        auto emit = [&](auto value, const std::string &fmt) {
            auto print = [&](char *psz, size_t cb) {
                if (fStarWidth && fStarPrec)
                    return snprintf(psz, cb, fmt.c_str(), iWidth, iPrec, value);
                if (fStarWidth || fStarPrec)
                    return snprintf(psz, cb, fmt.c_str(), fStarWidth ? iWidth : iPrec, value);
                return snprintf(psz, cb, fmt.c_str(), value);
            };
            int const cch = print(nullptr, 0);
            if (cch <= 0)
                return;
            std::string sz(size_t(cch) + 1, '\0');
            print(sz.data(), sz.size());
            sz.resize(size_t(cch));
            out += sz;
        };
        // The flags, width and precision, without the size prefix and the conversion.
        std::string base(pStart, size_t(pFlagsEnd - pStart));
        switch (conv)
        {
            case 's':
            case 'S':
                if (mod == "w" || mod == "l" || conv == 'S')
                {
                    auto *pwsz = va_arg(va, const char16_t *);
                    size_t cwc = 0;
                    while (pwsz && pwsz[cwc])
                        cwc++;
                    out += pwsz ? ntsim::detail::ToUtf8(pwsz, cwc) : "(null)";
                }
                else
                {
                    const char *psz = va_arg(va, const char *);
                    emit(psz ? psz : "(null)", base + "s");
                }
                break;
            case 'Z':
                if (mod == "w")
                {
                    auto *pus = va_arg(va, const UNICODE_STRING *);
                    out += pus ? ntsim::detail::ToUtf8(ntsim::detail::ToU16(pus)) : "(null)";
                }
                else
                {
                    auto *pas = va_arg(va, const ANSI_STRING *);
                    out += pas && pas->Buffer ? std::string(pas->Buffer, pas->Length) : "(null)";
                }
                break;
            case 'c':
                emit(va_arg(va, int), base + "c");
                break;
            case 'p':
                emit(va_arg(va, void *), base + "p");
                break;
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                if (mod == "ll" || mod == "q")
                    emit(va_arg(va, long long), base + "ll" + conv);
                else if (mod == "l" || mod == "z" || mod == "j" || mod == "t")
                    emit(va_arg(va, long), base + "l" + conv);
                else
                    emit(va_arg(va, int), base + conv);
                break;
            default:
                out += spec;
                break;
        }
    }
}

} // namespace

namespace ntsim {

namespace detail {
void DebugReset()
{
    std::lock_guard<std::mutex> lock(g_DbgLock);
    g_DbgText.clear();
    g_DebugBreaks.clear();
    KdDebuggerEnabled = FALSE;
    KdDebuggerNotPresent = TRUE;
}
} // namespace detail

void SetKernelDebugger(bool fAttached)
{
    KdDebuggerEnabled = fAttached;
    KdDebuggerNotPresent = !fAttached;
}

std::vector<ULONG> TakeDebugBreaks()
{
    std::lock_guard<std::mutex> lock(g_DbgLock);
    return std::exchange(g_DebugBreaks, {});
}

std::string TakeDbgPrint()
{
    std::lock_guard<std::mutex> lock(g_DbgLock);
    std::string s;
    s.swap(g_DbgText);
    return s;
}

} // namespace ntsim

extern "C" ULONG DbgPrint(PCSTR Format, ...) noexcept
{
    std::string text;
    va_list va;
    va_start(va, Format);
    FormatInto(text, Format, va);
    va_end(va);
    std::lock_guard<std::mutex> lock(g_DbgLock);
    g_DbgText += text;
    return 0;
}

extern "C" {
BOOLEAN KdDebuggerEnabled = FALSE;
BOOLEAN KdDebuggerNotPresent = TRUE;

void DbgBreakPointWithStatus(ULONG Status) noexcept
{
    std::lock_guard<std::mutex> lock(g_DbgLock);
    g_DebugBreaks.push_back(Status);
}
}

void ExRaiseStatus(NTSTATUS Status)
{
    throw NtRaisedStatus{Status};
}

extern "C" void KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4)
{
    ntsim::detail::Fail(ntsim::detail::Format("bug check %#x (%#zx, %#zx, %#zx, %#zx)", BugCheckCode, size_t(P1),
                                              size_t(P2), size_t(P3), size_t(P4)));
    ntsim::detail::HaltIfSystemThread();
    throw NtRaisedStatus{STATUS_INTERNAL_ERROR};
}
