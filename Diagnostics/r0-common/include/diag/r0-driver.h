// What the programs that drive a ring-0 self-check module share: the request, the start-up
// that loads the module from the program's folder, the calls and the reading of the answers.
//
// A module's answer is a NUL-terminated text in the request: empty when all went well, a text
// beginning with "!" reports a failure, any other text is information.
#pragma once

#include <sup/SUPDrvIOC.h>

#include <rt/test.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

/** A request to a module with a message buffer of cbMsg bytes. */
template <size_t cbMsg>
struct DiagR0Req
{
    SUPREQPACKETHDR Hdr;
    char szMsg[cbMsg];

    /** Writes the header and empties the message. */
    void Init()
    {
        Hdr.u32Magic = SUPR0SERVICEREQHDR_MAGIC;
        Hdr.cbReq = sizeof(*this);
        szMsg[0] = '\0';
    }
};
static_assert(sizeof(DiagR0Req<256>) == 264 && sizeof(DiagR0Req<2048>) == 2056);

/**
 * Opens the session and loads pszModule.r0 from the program's folder with its handler. On
 * failure the failure is recorded and the result is the summary's exit status; else -1.
 * fLongLoadText: the load failure names the module and the handler too.
 */
int DiagR0Load(RTTEST hTest, const char *pszModule, const char *pszHandler, void **ppvImage, bool fLongLoadText);

/** Calls the module's handler; a non-zero status is recorded with the line and the call's text. */
int DiagR0Call(RTTEST hTest, unsigned uLine, const char *pszCallText, const char *pszSrv, size_t cchSrv,
               uint32_t uOp, uint64_t u64Arg, SUPREQPACKETHDR *pHdr);

/** The text of a call as written: the module name literal, the operation and argument expressions. */
#define DIAG_R0_CALL_TEXT(pszSrvLiteral, uOp, u64Arg, Req)                                                     \
    "SUPR3CallR0Service(" #pszSrvLiteral ", sizeof(" #pszSrvLiteral ") - 1, " #uOp ", " #u64Arg ", &" #Req    \
    ".Hdr)"
#define DIAG_R0_CALL(hTest, uLine, pszSrvLiteral, uOp, u64Arg, Req)                                              \
    DiagR0Call(hTest, uLine, DIAG_R0_CALL_TEXT(pszSrvLiteral, uOp, u64Arg, Req), pszSrvLiteral,                 \
               sizeof(pszSrvLiteral) - 1, uOp, u64Arg, &(Req).Hdr)
/** The sanity sub-test of a single-message program on the module's two sanity operations. */
#define DIAG_R0_SANITY(hTest, pszSrvLiteral, uOk, uFailure)                                                     \
    DiagR0Sanity(hTest, pszSrvLiteral, sizeof(pszSrvLiteral) - 1, uOk,                                          \
                 DIAG_R0_CALL_TEXT(pszSrvLiteral, uOk, 0, Req), __LINE__, uFailure,                               \
                 DIAG_R0_CALL_TEXT(pszSrvLiteral, uFailure, 0, Req), __LINE__)

/** Reads a single-message answer: "!" text a failure, another text information. True on a failure text. */
bool DiagR0Answer(RTTEST hTest, const char *pszMsg);

/**
 * Reads an answer of several messages, each beginning with "!" (failure) or "?" (information)
 * and ending where the next one follows two newlines; the buffer's last byte is forced to NUL
 * and the messages lose their trailing newlines. True when any message was a failure.
 */
bool DiagR0SplitAnswer(RTTEST hTest, char *pszMsg, size_t cbMsg);

/**
 * The sanity sub-test of the single-message programs: operation uOk must answer nothing,
 * uFailure a text beginning with "!42failure42". The texts are the calls as written. -1 when
 * it passed, else the summary's exit status.
 */
int DiagR0Sanity(RTTEST hTest, const char *pszSrv, size_t cchSrv, uint32_t uOk, const char *pszOkText,
                 unsigned uOkLine, uint32_t uFailure, const char *pszFailureText, unsigned uFailureLine);
