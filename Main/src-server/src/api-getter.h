// The opening every simple attribute getter of the server's objects shares: the output
// pointer check, then a caller (limited or not) for the length of the answer.
#pragma once

#include <main/auto-caller.h>

/** Checks pOut, adds a caller of kind Caller to pObj and returns fnAnswer()'s result. */
template <class Caller, class T, class Fn>
HRESULT answerGetter(QuillstoneBase *pObj, T *pOut, const char *pszName, Fn &&fnAnswer)
{
    HRESULT const hrc = pObj->outPointerCheck(pOut, pszName);
    if (FAILED(hrc))
        return hrc;
    Caller autoCaller(pObj);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    return fnAnswer();
}
