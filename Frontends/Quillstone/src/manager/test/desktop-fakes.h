// Fakes of the right pane's tests: snapshots in a tree, a machine that finds its root snapshot
// and answers its saved screenshot, and media in a differencing chain.
#pragma once

#include "manager-test.h"

#include <globals/UIQuillstoneEventHandler.h>

#include <QBuffer>
#include <QImage>

namespace desktopfakes {

/** A snapshot whose children and machine are owned elsewhere (the machine's list). */
class TreeSnapshot : public fakeapi::Snapshot
{
public:
    std::vector<ISnapshot *> children;
    IMachine *pMachine = nullptr;
    std::u16string strDescription;
    LONG64 llTimeStamp = 0;
    BOOL fOnline = FALSE;
    std::vector<std::u16string> renames;

    HRESULT get_Description(BSTR *a) override { *a = fakeevents::bstrOf(strDescription); return S_OK; }
    HRESULT get_TimeStamp(LONG64 *a) override { *a = llTimeStamp; return S_OK; }
    HRESULT get_Online(BOOL *a) override { *a = fOnline; return S_OK; }
    HRESULT get_Machine(IMachine **a) override
    {
        *a = pMachine;
        pMachine->AddRef();
        return S_OK;
    }
    HRESULT get_Children(SAFEARRAY **a) override
    {
        com::SafeIfaceArray<ISnapshot> arr(children.size());
        for (size_t i = 0; i < children.size(); ++i)
        {
            children[i]->AddRef();
            arr[i] = children[i];
        }
        arr.detachTo(a);
        return S_OK;
    }
    HRESULT put_Name(BSTR a) override
    {
        strName = a ? std::u16string(a) : std::u16string();
        renames.push_back(strName);
        return S_OK;
    }
};

class SnapMachine : public mgrfakes::ListMachine
{
public:
    BOOL fModified = FALSE;
    /** The saved screenshot, encoded as PNG on request; none when null. */
    QImage savedScreenshot;
    HRESULT ReadSavedScreenshotPNGToArray(ULONG, ULONG *aWidth, ULONG *aHeight, SAFEARRAY **aData) override
    {
        QByteArray png;
        if (!savedScreenshot.isNull())
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            savedScreenshot.save(&buffer, "PNG");
        }
        *aWidth = ULONG(savedScreenshot.width());
        *aHeight = ULONG(savedScreenshot.height());
        com::SafeArray<BYTE> arr(size_t(png.size()));
        for (int i = 0; i < png.size(); ++i)
            arr[size_t(i)] = BYTE(png[i]);
        arr.detachTo(aData);
        return S_OK;
    }
    HRESULT get_CurrentStateModified(BOOL *a) override { *a = fModified; return S_OK; }
    HRESULT FindSnapshot(BSTR aNameOrId, ISnapshot **aSnapshot) override
    {
        if ((!aNameOrId || !*aNameOrId) && !snapshots.empty())
        {
            *aSnapshot = snapshots.front();
            snapshots.front()->AddRef();
            return S_OK;
        }
        return fakeapi::Machine::FindSnapshot(aNameOrId, aSnapshot);
    }
};

/**
 * A console whose snapshot calls either fail (callScript) or hand out a completed progress
 * started by this console, failed with progressError when fProgressFails; the calls are noted
 * in the journal ("Take NAME", "Restore ID", "Delete ID").
 */
class SnapConsole : public fakeapi::Console
{
public:
    fakeapi::Script callScript;
    bool fProgressFails = false;
    fakeapi::ErrorEntry progressError{};

    HRESULT TakeSnapshot(BSTR aName, BSTR, IProgress **aProgress) override
    {
        return answer("Take ", aName, aProgress);
    }
    HRESULT RestoreSnapshot(ISnapshot *aSnapshot, IProgress **aProgress) override
    {
        return answer("Restore ", static_cast<fakeapi::Snapshot *>(aSnapshot)->strId.c_str(), aProgress);
    }
    HRESULT DeleteSnapshot(BSTR aId, IProgress **aProgress) override { return answer("Delete ", aId, aProgress); }

private:
    HRESULT answer(const char *pszCall, const char16_t *pszArgument, IProgress **aProgress)
    {
        journal.push_back(pszCall + QString::fromStdU16String(pszArgument ? pszArgument : u"").toStdString());
        *aProgress = nullptr;
        if (FAILED(callScript.hrc))
            return callScript.finish();
        auto *p = fakeapi::make<fakeapi::Progress>();
        p->fCompleted = TRUE;
        if (fProgressFails)
            p->setError(progressError);
        AddRef();
        p->pInitiator = static_cast<IConsole *>(this);
        *aProgress = p;
        return S_OK;
    }
};

/** A medium that knows the base of its chain. */
class ChainMedium : public fakeapi::Medium
{
public:
    HRESULT get_Base(IMedium **aBase) override
    {
        fakeapi::Medium *p = this;
        while (p->pParent)
            p = p->pParent;
        p->AddRef();
        *aBase = p;
        return S_OK;
    }
    /** A differencing child owned by this medium. */
    ChainMedium *addDiff()
    {
        auto *p = fakeapi::make<ChainMedium>();
        p->pParent = this;
        children.push_back(p);
        return p;
    }
};

/** The manager's fixture; the event handler the widgets made goes with the test's root. */
class DesktopTest : public ManagerTest
{
protected:
    void TearDown() override
    {
        UIQuillstoneEventHandler::destroy();
        ManagerTest::TearDown();
    }
};

} // namespace desktopfakes
