// The ring-0 module programs' start-up, calls and answers.
#include <diag/r0-driver.h>

#include <sup/SUPR3.h>

#include <rt/err.h>
#include <rt/path.h>

#include <string>

int DiagR0Load(RTTEST hTest, const char *pszModule, const char *pszHandler, void **ppvImage, bool fLongLoadText)
{
    int rc = SUPR3Init(nullptr);
    if (RT_FAILURE(rc))
    {
        RTTestFailed(hTest, "SUPR3Init failed with rc=%Rrc\n", rc);
        return RTTestSummaryAndDestroy(hTest);
    }
    char szPath[4100];
    rc = RTPathExecDir(szPath, sizeof(szPath));
    if (RT_SUCCESS(rc))
        rc = RTPathAppend(szPath, sizeof(szPath), (std::string(pszModule) + ".r0").c_str());
    if (RT_FAILURE(rc))
    {
        RTTestFailed(hTest, "Failed constructing .r0 filename (rc=%Rrc)", rc);
        return RTTestSummaryAndDestroy(hTest);
    }
    rc = SUPR3LoadServiceModule(szPath, pszModule, pszHandler, ppvImage);
    if (RT_FAILURE(rc))
    {
        if (fLongLoadText)
            RTTestFailed(hTest, "SUPR3LoadServiceModule(%s,%s,%s,) failed with rc=%Rrc\n", szPath, pszModule,
                         pszHandler, rc);
        else
            RTTestFailed(hTest, "SUPR3LoadServiceModule(%s,,,) failed with rc=%Rrc\n", szPath, rc);
        return RTTestSummaryAndDestroy(hTest);
    }
    return -1;
}

int DiagR0Call(RTTEST hTest, unsigned uLine, const char *pszCallText, const char *pszSrv, size_t cchSrv,
               uint32_t uOp, uint64_t u64Arg, SUPREQPACKETHDR *pHdr)
{
    int rc = SUPR3CallR0Service(pszSrv, cchSrv, uOp, u64Arg, pHdr);
    if (rc != VINF_SUCCESS)
        RTTestFailed(hTest, "line %u: %s: expected %Rrc, got %Rrc", uLine, pszCallText, VINF_SUCCESS, rc);
    return rc;
}

bool DiagR0Answer(RTTEST hTest, const char *pszMsg)
{
    if (pszMsg[0] == '!')
    {
        RTTestFailed(hTest, "%s", pszMsg + 1);
        return true;
    }
    if (pszMsg[0])
        RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "%s", pszMsg);
    return false;
}

bool DiagR0SplitAnswer(RTTEST hTest, char *pszMsg, size_t cbMsg)
{
    if (!cbMsg || !pszMsg[0])
        return false;
    pszMsg[cbMsg - 1] = '\0';
    bool fFailed = false;
    const char *psz = pszMsg;
    while (*psz)
    {
        // The message runs to the next "!" or "?" that follows two newlines.
        const char *pszEnd = psz + 1;
        while (*pszEnd && !(pszEnd[0] == '\n' && pszEnd[1] == '\n' && (pszEnd[2] == '!' || pszEnd[2] == '?')))
            pszEnd++;
        const char *pszNext = *pszEnd ? pszEnd + 2 : pszEnd;
        while (pszEnd > psz + 1 && pszEnd[-1] == '\n')
            pszEnd--;
        std::string const strText(psz + 1, pszEnd);
        if (psz[0] == '!')
        {
            fFailed = true;
            RTTestFailed(hTest, "%s", strText.c_str());
        }
        else
            RTTestPrintfNl(hTest, RTTESTLVL_ALWAYS, "%s\n", strText.c_str());
        psz = pszNext;
    }
    return fFailed;
}

int DiagR0Sanity(RTTEST hTest, const char *pszSrv, size_t cchSrv, uint32_t uOk, const char *pszOkText,
                 unsigned uOkLine, uint32_t uFailure, const char *pszFailureText, unsigned uFailureLine)
{
    RTTestSub(hTest, "Sanity");
    DiagR0Req<256> req;
    req.Init();
    int rc = DiagR0Call(hTest, uOkLine, pszOkText, pszSrv, cchSrv, uOk, 0, &req.Hdr);
    if (RT_FAILURE(rc))
        return RTTestSummaryAndDestroy(hTest);
    if (rc == VINF_SUCCESS && req.szMsg[0] != '\0')
    {
        RTTestFailed(hTest, "line %u: %s", uOkLine, "Req.szMsg[0] == '\\0'");
        RTTestFailureDetails(hTest, "%s", req.szMsg);
        return RTTestSummaryAndDestroy(hTest);
    }
    req.Init();
    rc = DiagR0Call(hTest, uFailureLine, pszFailureText, pszSrv, cchSrv, uFailure, 0, &req.Hdr);
    if (RT_FAILURE(rc))
        return RTTestSummaryAndDestroy(hTest);
    if (rc == VINF_SUCCESS && std::strncmp(req.szMsg, "!42failure42", 12) != 0)
    {
        RTTestFailed(hTest, "line %u: %s", uFailureLine, "!strncmp(Req.szMsg, \"!42failure42\", sizeof(\"!42failure42\") - 1)");
        RTTestFailureDetails(hTest, "%s", req.szMsg);
        return RTTestSummaryAndDestroy(hTest);
    }
    return -1;
}
