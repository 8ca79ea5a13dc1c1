// The outcome of a progress a test waits for: its result code and, for a failure, the text of
// its error.
#pragma once

#include <QuilAPI.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/utf8str.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

/** Waits for the progress; its result and, for a failure, its error text. */
inline std::pair<HRESULT, std::string> finish(IProgress *pProgress)
{
    EXPECT_EQ(pProgress->WaitForCompletion(-1), S_OK);
    LONG lResult = 0;
    EXPECT_EQ(pProgress->get_ResultCode(&lResult), S_OK);
    std::string strText;
    if (FAILED(lResult))
    {
        ComPtr<IQuillstoneErrorInfo> pInfo;
        EXPECT_EQ(pProgress->get_ErrorInfo(pInfo.asOutParam()), S_OK);
        com::Bstr bstr;
        if (pInfo)
            pInfo->get_Text(bstr.asOutParam());
        strText = com::Utf8Str(bstr).c_str();
    }
    return {HRESULT(lResult), strText};
}
