// EventSourceAggregator.
//
// The aggregator gives its lock back before it calls its subordinate sources: they deliver
// the event to its own listeners through the proxies, and a listener that makes another
// thread call into the aggregator would otherwise wait for ever. The lock guards only the
// proxy map; the subordinate list is fixed at init.
//
// Each proxy delivers a subordinate's event to its own client's registration on the inner
// source only. Fired on the whole inner source, every event would reach each client once for
// every client registered.
#include <main/event-source-aggregator.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>
#include <main/event-listeners.h>
#include <main/event-source.h>

#include <glue/result-text.h>
#include <glue/auto-lock.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>

EventSourceAggregator::EventSourceAggregator() = default;
EventSourceAggregator::~EventSourceAggregator() = default;

void EventSourceAggregator::FinalRelease() noexcept
{
    std::map<IEventListener *, ComPtr<IEventListener>> proxies;
    proxies.swap(mProxies);
    for (auto &[pClient, pProxy] : proxies)
        for (auto &pSubordinate : mSubordinates)
            pSubordinate->UnregisterListener(pProxy);
    mSubordinates.clear();
    proxies.clear();
    if (mInnerSource.isNotNull())
        mInnerSource->uninit();
    QuillstoneBase::finalRelease();
    mInnerSource.setNull();
}

HRESULT EventSourceAggregator::init(SAFEARRAY *aSubordinates)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    HRESULT const hrc = mInnerSource.createObject();
    if (FAILED(hrc))
    {
        reportAssertion("SUCCEEDED(hrc)", __FILE__, __LINE__, "EventSourceAggregator::init",
                        com::Utf8StrFmt("Could not create source (%s)", com::resultText(hrc).c_str()).c_str());
        return E_FAIL;
    }
    if (FAILED(mInnerSource->init()))
    {
        reportAssertion("SUCCEEDED(hrc)", __FILE__, __LINE__, "EventSourceAggregator::init",
                        com::Utf8StrFmt("Could not init source (%Rrc)", E_FAIL).c_str());
        return E_FAIL;
    }
    com::SafeIfaceArray<IEventSource> aSources(aSubordinates);
    for (size_t i = 0; i < aSources.size(); i++)
        if (aSources[i])
            mSubordinates.emplace_back(aSources[i]);
    autoInitScope.markSucceeded();
    return S_OK;
}

HRESULT EventSourceAggregator::createProxyListener(IEventListener *aListener, ComPtr<IEventListener> &rProxy)
{
    ComObjPtr<ProxyEventListener> pProxy;
    HRESULT const hrc = pProxy.createObject();
    if (FAILED(hrc))
        return reportAssertion("SUCCEEDED(hrc)", __FILE__, __LINE__, "EventSourceAggregator::createProxyListener",
                               com::Utf8StrFmt("Could not create proxy (%s)", com::resultText(hrc).c_str()).c_str());
    pProxy->setTarget(mInnerSource, aListener);
    if (mProxies.count(aListener))
        return setError(E_INVALIDARG, "This listener already registered");
    rProxy = static_cast<IEventListener *>(pProxy);
    mProxies.emplace(aListener, rProxy);
    return S_OK;
}

HRESULT EventSourceAggregator::getProxyListener(IEventListener *aListener, ComPtr<IEventListener> &rProxy)
{
    auto it = mProxies.find(aListener);
    if (it == mProxies.end())
        return setError(E_INVALIDARG, "This listener never registered");
    rProxy = it->second;
    return S_OK;
}

HRESULT EventSourceAggregator::removeProxyListener(IEventListener *aListener)
{
    auto it = mProxies.find(aListener);
    if (it == mProxies.end())
        return setError(E_INVALIDARG, "This listener never registered");
    mProxies.erase(it);
    return S_OK;
}

HRESULT EventSourceAggregator::CreateListener(IEventListener **aListener)
{
    return mInnerSource->CreateListener(aListener);
}

HRESULT EventSourceAggregator::CreateAggregator(SAFEARRAY *aSubordinates, IEventSource **aResult)
{
    return mInnerSource->CreateAggregator(aSubordinates, aResult);
}

HRESULT EventSourceAggregator::GetEvent(IEventListener *aListener, LONG aTimeout, IEvent **aEvent)
{
    return mInnerSource->GetEvent(aListener, aTimeout, aEvent);
}

HRESULT EventSourceAggregator::EventProcessed(IEventListener *aListener, IEvent *aEvent)
{
    return mInnerSource->EventProcessed(aListener, aEvent);
}

HRESULT EventSourceAggregator::RegisterListener(IEventListener *aListener, SAFEARRAY *aInteresting, BOOL aActive)
{
    if (!aListener)
        return argumentNotNullCheck(aListener, "aListener");
    if (!aInteresting)
        return argumentNotNullCheck(aInteresting, "aInterested");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    ComPtr<IEventListener> pProxy;
    {
        util::AutoWriteLock alock(this);
        HRESULT const hrc = createProxyListener(aListener, pProxy);
        if (FAILED(hrc))
            return hrc;
    }
    for (auto &pSubordinate : mSubordinates)
        pSubordinate->RegisterListener(pProxy, aInteresting, TRUE);
    mInnerSource->RegisterListener(aListener, aInteresting, aActive);
    return S_OK;
}

HRESULT EventSourceAggregator::UnregisterListener(IEventListener *aListener)
{
    if (!aListener)
        return argumentNotNullCheck(aListener, "aListener");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    ComPtr<IEventListener> pProxy;
    {
        util::AutoWriteLock alock(this);
        HRESULT const hrc = getProxyListener(aListener, pProxy);
        if (FAILED(hrc))
            return hrc;
        removeProxyListener(aListener);
    }
    for (auto &pSubordinate : mSubordinates)
        pSubordinate->UnregisterListener(pProxy);
    mInnerSource->UnregisterListener(aListener);
    return S_OK;
}

HRESULT EventSourceAggregator::FireEvent(IEvent *aEvent, LONG aTimeout, BOOL *aResult)
{
    if (!aEvent)
        return argumentNotNullCheck(aEvent, "aEvent");
    HRESULT const hrc = outPointerCheck(aResult, "aProcessed");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    for (auto &pSubordinate : mSubordinates)
        pSubordinate->FireEvent(aEvent, aTimeout, aResult);
    return S_OK;
}
