// A fake API root for the global object, with a host, system properties and guest OS types
// that a test sets before it installs the root; the global object gets an empty root back,
// and every reference is returned, at the end.
#pragma once

#include "fake-api.h"

#include <globals/QuilGlobal.h>

#include <gtest/gtest.h>

class FakeRoot
{
public:
    FakeRoot()
        : m_start(fakeapi::counts())
        , m_pRoot(fakeapi::make<fakeapi::Quillstone>())
    {
    }
    ~FakeRoot()
    {
        QuilGlobal::instance().setQuillstone(CQuillstone());
        QuilGlobal::instance().loadGuestOSTypes();
        m_pRoot->Release();
        EXPECT_EQ(fakeapi::counts(), m_start) << "references kept or lost";
    }
    FakeRoot(const FakeRoot &) = delete;
    FakeRoot &operator=(const FakeRoot &) = delete;

    fakeapi::Host &host() { return *m_pRoot->host(); }
    fakeapi::Quillstone &root() { return *m_pRoot; }
    fakeapi::SystemProperties &systemProperties()
    {
        ISystemProperties *p = nullptr;
        m_pRoot->get_SystemProperties(&p);
        p->Release(); /* the root keeps its own reference */
        return *static_cast<fakeapi::SystemProperties *>(p);
    }
    void addType(const char16_t *pszId, const char16_t *pszFamilyId, bool fIs64Bit = false)
    {
        fakeapi::GuestOSType *pType = m_pRoot->addGuestOSType(pszId, std::u16string(pszId) + u" description");
        pType->strFamilyId = pszFamilyId;
        pType->strFamilyDescription = std::u16string(pszFamilyId) + u" family";
        pType->fIs64Bit = fIs64Bit;
    }
    /** Hands the root to the global object, which reads its guest OS types. */
    void install()
    {
        QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(m_pRoot)));
        QuilGlobal::instance().loadGuestOSTypes();
    }

private:
    fakeapi::Counts m_start;
    fakeapi::Object<fakeapi::Quillstone> *m_pRoot;
};
