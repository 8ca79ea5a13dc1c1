// The opening every simple attribute getter of the API objects (server and console library)
// shares: the output pointer check, then a caller (limited or not) for the length of the
// answer; and the getters that only read a field under the object's read lock.
#pragma once

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/utf8str.h>

/** A caller of answerGetter for answers that read nothing of the object (the platform's). */
struct NoCaller
{
    explicit NoCaller(QuillstoneBase *) noexcept {}
    static HRESULT rc() noexcept { return S_OK; }
};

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

/** A getter whose null output gives E_POINTER without text. */
template <class T, class Fn>
HRESULT answerPlain(QuillstoneBase *pObj, T *pOut, Fn &&fnRead)
{
    if (!pOut)
        return E_POINTER;
    AutoCaller autoCaller(pObj);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(pObj);
    *pOut = fnRead();
    return S_OK;
}

/** A getter that names its output in the pointer message. */
template <class T, class Fn>
HRESULT answerNamed(QuillstoneBase *pObj, T *pOut, const char *pszName, Fn &&fnRead)
{
    return answerGetter<AutoCaller>(pObj, pOut, pszName, [&]() -> HRESULT {
        util::AutoReadLock alock(pObj);
        *pOut = fnRead();
        return S_OK;
    });
}

/** A text getter that names its output in the pointer message. */
template <class Fn>
HRESULT answerText(QuillstoneBase *pObj, BSTR *pOut, const char *pszName, Fn &&fnRead)
{
    return answerGetter<AutoCaller>(pObj, pOut, pszName, [&]() -> HRESULT {
        util::AutoReadLock alock(pObj);
        com::Utf8Str(fnRead()).cloneTo(pOut);
        return S_OK;
    });
}
