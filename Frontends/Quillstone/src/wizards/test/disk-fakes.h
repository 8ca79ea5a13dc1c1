// Fakes of the disk calls the new-disk wizard and the media manager make (creating, copying,
// deleting and closing storage, the type, the largest disk size), on the fake API's classes,
// and a fixture that installs such a root in the global object and checks every reference is
// returned at the end.
#pragma once

#include "fake-api.h"
#include "../../globals/support/event-wait.h"

#include <globals/QuilGlobal.h>
#include <globals/QuilMediaList.h>

#include <QApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace diskfakes {

inline BSTR bstrOf(const std::u16string &str)
{
    return SysAllocStringLen(str.data(), static_cast<UINT>(str.size()));
}

inline std::u16string textOf(BSTR bstr)
{
    return bstr ? std::u16string(bstr, SysStringLen(bstr)) : std::u16string();
}

/** A finished operation: result 0, or the failure with its error entry. */
inline IProgress *finishedProgress(LONG lResult, const std::u16string &strText = u"operation failed")
{
    fakeapi::Object<fakeapi::Progress> *p = fakeapi::make<fakeapi::Progress>();
    p->fCompleted = 1;
    p->ulPercent = 100;
    if (lResult)
        p->setError({lResult, u"", u"Medium", strText});
    return p;
}

/** A medium whose storage calls are scripted and recorded. */
class Disk : public fakeapi::Medium
{
public:
    fakeapi::Script startScript;   ///< CreateBaseStorage, CloneTo, DeleteStorage
    LONG lOperationResult = 0;     ///< the result of the operation they start
    fakeapi::Script closeScript;
    fakeapi::Script typeScript;
    LONG64 cbCreated = -1;
    ULONG ulCreatedVariant = 0;
    std::u16string strClonedTo;
    long cCloses = 0, cDeletes = 0;
    std::vector<MediumType> typesSet;

    HRESULT CreateBaseStorage(LONG64 cbSize, ULONG ulVariantArg, IProgress **ppProgress) override
    {
        *ppProgress = nullptr;
        if (FAILED(startScript.hrc))
            return startScript.finish();
        cbCreated = cbSize;
        ulCreatedVariant = ulVariantArg;
        *ppProgress = finishedProgress(lOperationResult);
        return S_OK;
    }
    HRESULT CloneTo(IMedium *pTarget, ULONG ulVariantArg, IMedium *, IProgress **ppProgress) override
    {
        *ppProgress = nullptr;
        if (FAILED(startScript.hrc))
            return startScript.finish();
        auto *pTargetDisk = static_cast<Disk *>(pTarget);
        strClonedTo = pTargetDisk->strLocation;
        pTargetDisk->ulCreatedVariant = ulVariantArg;
        pTargetDisk->cbCreated = cbLogicalSize;
        *ppProgress = finishedProgress(lOperationResult);
        return S_OK;
    }
    HRESULT DeleteStorage(IProgress **ppProgress) override
    {
        *ppProgress = nullptr;
        if (FAILED(startScript.hrc))
            return startScript.finish();
        ++cDeletes;
        *ppProgress = finishedProgress(lOperationResult, u"cannot delete");
        return S_OK;
    }
    HRESULT Close() override
    {
        ++cCloses;
        return closeScript.finish();
    }
    HRESULT put_Type(MediumType enmType) override
    {
        typesSet.push_back(enmType);
        if (FAILED(typeScript.hrc))
            return typeScript.finish();
        enmMediumType = enmType;
        return S_OK;
    }
};

class SystemProperties : public fakeapi::SystemProperties
{
public:
    LONG64 cbInfoVDSize = 2199022206976LL; /* 2 TiB - 1 MiB */
    HRESULT get_InfoVDSize(LONG64 *pcb) override
    {
        *pcb = cbInfoVDSize;
        return S_OK;
    }
};

/** The root: CreateHardDisk hands out new disks of the format at the location. */
class Root : public fakeapi::Quillstone
{
public:
    fakeapi::Script createScript;
    std::vector<IMedium *> created; ///< owned references
    /* What the next created disk's storage calls answer. */
    fakeapi::Script nextStartScript;
    LONG lNextOperationResult = 0;
    Disk *createdDisk(size_t i) const { return static_cast<Disk *>(created.at(i)); }

    void FinalRelease() noexcept
    {
        for (IMedium *p : created)
            p->Release();
        created.clear();
        fakeapi::Quillstone::FinalRelease();
    }
    HRESULT CreateHardDisk(BSTR bstrFormat, BSTR bstrLocation, IMedium **ppMedium) override
    {
        *ppMedium = nullptr;
        if (FAILED(createScript.hrc))
            return createScript.finish();
        fakeapi::Object<Disk> *p = fakeapi::make<Disk>();
        p->strFormat = textOf(bstrFormat);
        p->strLocation = textOf(bstrLocation);
        p->strId = u"c0000000-0000-0000-0000-00000000000" + std::u16string(1, char16_t(u'0' + created.size() % 10));
        p->lOperationResult = lNextOperationResult;
        p->startScript = nextStartScript;
        created.push_back(p);
        p->AddRef();
        *ppMedium = p;
        return S_OK;
    }
    /** Registers a disk with storage calls of its own (owned by the root). */
    Disk *addDisk(DeviceType enmKind, const std::u16string &strName, const std::u16string &strId)
    {
        fakeapi::Object<Disk> *p = fakeapi::make<Disk>();
        p->strName = strName;
        p->strId = strId;
        p->strLocation = u"/media/" + strName;
        if (enmKind == DeviceType_HardDisk)
        {
            p->strFormat = u"QDI";
            hardDisks.push_back(p);
        }
        else if (enmKind == DeviceType_DVD)
            dvdImages.push_back(p);
        else
            floppyImages.push_back(p);
        return p;
    }
};

inline void waitForEnumerationEnd()
{
    quilguitest::runEventsUntil([] { return !QuilGlobal::instance().isMediaEnumerationStarted(); });
}

/**
 * A root of class R (a Root with more calls, if a test needs them) in the global object for one
 * test; the media list lets go of its media at the end.
 */
template <class R>
class FakeRoot
{
public:
    FakeRoot()
        : m_start(fakeapi::counts())
        , m_pRoot(fakeapi::make<R>())
    {
        m_pSystemProperties = fakeapi::make<SystemProperties>();
        m_pRoot->pSystemProperties = m_pSystemProperties;
    }
    ~FakeRoot()
    {
        waitForEnumerationEnd();
        m_pRoot->clearMedia();
        QuilGlobal::instance().startEnumeratingMedia();
        waitForEnumerationEnd();
        QuilGlobal::instance().setQuillstone(CQuillstone());
        m_pRoot->Release();
        EXPECT_EQ(fakeapi::counts(), m_start) << "references kept or lost";
    }
    FakeRoot(const FakeRoot &) = delete;
    FakeRoot &operator=(const FakeRoot &) = delete;

    R &root() { return *m_pRoot; }
    SystemProperties &systemProperties() { return *m_pSystemProperties; }
    /** A format with the capabilities and extensions given. */
    fakeapi::MediumFormat &addFormat(const std::u16string &strName, ULONG fCaps,
                                     std::vector<std::pair<std::u16string, DeviceType>> exts)
    {
        m_pSystemProperties->addMediumFormat(strName, std::move(exts));
        auto *pFormat = static_cast<fakeapi::MediumFormat *>(m_pSystemProperties->mediumFormats.back());
        pFormat->fCapabilities = fCaps;
        return *pFormat;
    }
    /** Hands the root to the global object and reads the media. */
    void install()
    {
        QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(m_pRoot)));
        QuilGlobal::instance().startEnumeratingMedia();
        waitForEnumerationEnd();
    }

private:
    fakeapi::Counts m_start;
    fakeapi::Object<R> *m_pRoot;
    SystemProperties *m_pSystemProperties;
};

using DiskRoot = FakeRoot<Root>;

} // namespace diskfakes
