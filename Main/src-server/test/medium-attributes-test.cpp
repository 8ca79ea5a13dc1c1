// Medium attributes, type changes and properties over a registry of real images: what each
// change returns, says and whether it rewrote the global settings file.
#include "medium-images.h"
#include "registry-fixture.h"

#include <server/medium/medium.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <fstream>
#include <sstream>

namespace {

constexpr char g_szDyn[] = "44444444-0000-4000-8000-000000000001";
constexpr char g_szFixed[] = "44444444-0000-4000-8000-000000000002";
constexpr char g_szParent[] = "44444444-0000-4000-8000-000000000003";
constexpr char g_szChild[] = "44444444-0000-4000-8000-000000000004";
constexpr char g_szUsed[] = "44444444-0000-4000-8000-000000000005";
constexpr char g_szMissing[] = "44444444-0000-4000-8000-000000000006";
constexpr char g_szDvd[] = "44444444-0000-4000-8000-000000000007";
constexpr char g_szFloppy[] = "44444444-0000-4000-8000-000000000008";

class MediumAttributesTest : public RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        fs::path const d = m_base / "d";
        makeBase(d / "dyn.qdi", com::Guid(g_szDyn), 2 * 1024 * 1024);
        makeBase(d / "fixed.qdi", com::Guid(g_szFixed), 1024 * 1024, VD_IMAGE_FLAGS_FIXED);
        makeBase(d / "parent.qdi", com::Guid(g_szParent), 3 * 1024 * 1024);
        makeDiff(d / "child.qdi", d / "parent.qdi", com::Guid(g_szChild));
        makeBase(d / "used.qdi", com::Guid(g_szUsed));
        std::ofstream(d / "disc.iso", std::ios::binary) << std::string(0x8800, '\0');
        std::ofstream(d / "f.img", std::ios::binary) << std::string(1474560, '\0');

        settings::MediaRegistry media;
        auto rec = [&](const char *pszId, const char *pszFile, const char *pszFormat = "QDI") {
            settings::Medium r;
            r.uuid = com::Guid(pszId);
            r.location = (d / pszFile).c_str();
            r.format = pszFormat;
            return r;
        };
        media.hardDisks.push_back(rec(g_szDyn, "dyn.qdi"));
        media.hardDisks.push_back(rec(g_szFixed, "fixed.qdi"));
        settings::Medium parent = rec(g_szParent, "parent.qdi");
        settings::Medium child = rec(g_szChild, "child.qdi");
        child.autoReset = true;
        parent.autoReset = true; // a base ignores it
        parent.children.push_back(child);
        media.hardDisks.push_back(parent);
        media.hardDisks.push_back(rec(g_szUsed, "used.qdi"));
        settings::Medium missing = rec(g_szMissing, "missing.qdi");
        missing.properties["LUN"] = "1";
        missing.properties["Target"] = "t";
        media.hardDisks.push_back(missing);
        media.dvdImages.push_back(rec(g_szDvd, "disc.iso", "RAW"));
        media.floppyImages.push_back(rec(g_szFloppy, "f.img", "RAW"));
        writeGlobalFile({}, media);
        ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
        for (const char *pszId : {g_szDyn, g_szFixed, g_szParent, g_szChild, g_szUsed})
        {
            MediumState enm;
            ASSERT_EQ(find(pszId)->RefreshState(&enm), S_OK);
            ASSERT_EQ(enm, MediumState_Created) << pszId;
        }
        ASSERT_EQ(find(g_szUsed)->addBackReference(com::Guid("55555555-0000-4000-8000-000000000001")), S_OK);
    }
    ComObjPtr<Medium> find(const char *pszId)
    {
        ComObjPtr<Medium> p;
        com::Guid const id(pszId);
        for (DeviceType enm : {DeviceType_DVD, DeviceType_Floppy})
            if (SUCCEEDED(m_pRoot->findImage(enm, &id, com::Utf8Str(), false, &p)) && p)
                return p;
        EXPECT_EQ(m_pRoot->findHardDiskById(id, false, &p), S_OK) << pszId;
        return p;
    }
    std::string location(const char *pszId) { return find(pszId)->getLocationFull().c_str(); }
    std::string settingsText()
    {
        std::ifstream in(settingsFile());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    /** Runs the change with the settings file removed: whether the change wrote it again. */
    template <class Fn>
    bool saves(Fn &&fnChange)
    {
        fs::remove(settingsFile());
        fnChange();
        return fs::exists(settingsFile());
    }
};

TEST_F(MediumAttributesTest, TypeChangesFollowTheRules)
{
    constexpr HRESULT hrcState = QUIL_E_INVALID_OBJECT_STATE;
    struct Row
    {
        const char *pszId;
        MediumType enmTarget;
        HRESULT hrc;
        const char *pszText; // "%s": the medium's location
        bool fSaved;
    };
    Row const aRows[] = {
        {g_szDyn, MediumType_Normal, S_OK, "", false},
        {g_szDvd, MediumType_Readonly, S_OK, "", false},
        {g_szDvd, MediumType_Normal, hrcState, "Cannot change the type of DVD medium '%s'", false},
        {g_szDvd, MediumType_Writethrough, hrcState, "Cannot change the type of DVD medium '%s'", false},
        {g_szFloppy, MediumType_Readonly, S_OK, "", true},
        {g_szFloppy, MediumType_Writethrough, S_OK, "", true},
        {g_szFloppy, MediumType_Immutable, hrcState, "Cannot change the type of floppy medium '%s'", false},
        {g_szUsed, MediumType_Immutable, hrcState,
         "Cannot change the type of medium '%s' because it is attached to 1 virtual machines", false},
        {g_szUsed, MediumType_MultiAttach, hrcState,
         "Cannot change the type of medium '%s' because it is attached to 1 virtual machines", false},
        {g_szUsed, MediumType_Writethrough, S_OK, "", true},
        {g_szParent, MediumType_Writethrough, QUIL_E_OBJECT_IN_USE,
         "Cannot change type for medium '%s' since it has 1 child media", false},
        {g_szParent, MediumType_Immutable, S_OK, "", true},
        {g_szChild, MediumType_Writethrough, hrcState,
         "Cannot change the type of medium '%s' because it is a differencing medium", false},
        {g_szDyn, MediumType_Shareable, hrcState,
         "Cannot change type for medium '%s' to 'Shareable' since it is a dynamic medium storage unit", false},
        {g_szFixed, MediumType_Shareable, S_OK, "", true},
        {g_szDyn, MediumType_Readonly, hrcState,
         "Cannot change type for medium '%s' to 'Readonly' since it is a hard disk", false},
        {g_szDyn, MediumType_MultiAttach, hrcState,
         "Cannot change type for medium '%s': the media type 'MultiAttach' can only be used on media registered "
         "with a machine that was created with Quillstone 4.0 or later",
         false},
        {g_szDyn, MediumType(6), E_FAIL, "", false},
        // Inaccessible media may change; Shareable checks the storage first.
        {g_szMissing, MediumType_Shareable, hrcState,
         "Cannot change type for medium '%s' to 'Shareable' since it is a dynamic medium storage unit", false},
        {g_szMissing, MediumType_Writethrough, S_OK, "", true},
        {g_szDyn, MediumType_Immutable, S_OK, "", true},
    };
    for (Row const &row : aRows)
    {
        ComObjPtr<Medium> const p = find(row.pszId);
        SCOPED_TRACE(std::string(row.pszId) + " to " + std::to_string(int(row.enmTarget)));
        MediumType const enmBefore = p->getType();
        HRESULT hrc = S_OK;
        bool const fSaved = saves([&] { hrc = p->put_Type(row.enmTarget); });
        std::string strText = row.pszText;
        if (size_t const off = strText.find("%s"); off != std::string::npos)
            strText.replace(off, 2, location(row.pszId));
        EXPECT_EQ(hrc, row.hrc);
        EXPECT_EQ(lastErrorText(), strText);
        EXPECT_EQ(fSaved, row.fSaved);
        EXPECT_EQ(p->getType(), SUCCEEDED(row.hrc) ? row.enmTarget : enmBefore);
        if (!fs::exists(settingsFile()))
        {
            util::AutoWriteLock alock(m_pRoot);
            ASSERT_EQ(m_pRoot->saveSettings(), S_OK);
        }
    }
    EXPECT_NE(settingsText().find("type=\"Immutable\""), std::string::npos);

    // A locked medium keeps its type.
    ComObjPtr<Medium> const pDyn = find(g_szDyn);
    ASSERT_EQ(pDyn->LockRead(nullptr), S_OK);
    EXPECT_EQ(pDyn->put_Type(MediumType_Normal), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(lastErrorText(), "Medium '" + location(g_szDyn) + "' is locked for reading by another task");
    ASSERT_EQ(pDyn->UnlockRead(nullptr), S_OK);
}

TEST_F(MediumAttributesTest, AutoResetOnlyOnDifferencingMedia)
{
    ComObjPtr<Medium> const pParent = find(g_szParent), pChild = find(g_szChild);
    BOOL f = TRUE;
    ASSERT_EQ(pParent->get_AutoReset(&f), S_OK);
    EXPECT_FALSE(f); // stored set, but a base has none
    EXPECT_EQ(pParent->put_AutoReset(TRUE), QUIL_E_NOT_SUPPORTED);
    EXPECT_EQ(lastErrorText(), "Medium '" + location(g_szParent) + "' is not differencing");
    ASSERT_EQ(pChild->get_AutoReset(&f), S_OK);
    EXPECT_TRUE(f);
    EXPECT_FALSE(saves([&] { EXPECT_EQ(pChild->put_AutoReset(TRUE), S_OK); }));
    EXPECT_TRUE(saves([&] { EXPECT_EQ(pChild->put_AutoReset(FALSE), S_OK); }));
    ASSERT_EQ(pChild->get_AutoReset(&f), S_OK);
    EXPECT_FALSE(f);
}

TEST_F(MediumAttributesTest, SizesBaseAndTheUnbuiltMembers)
{
    ComObjPtr<Medium> const pParent = find(g_szParent), pChild = find(g_szChild), pFixed = find(g_szFixed);
    LONG64 cb = 0;
    ASSERT_EQ(pChild->get_LogicalSize(&cb), S_OK);
    EXPECT_EQ(cb, 3 * 1024 * 1024); // the base's
    ASSERT_EQ(pParent->get_Size(&cb), S_OK);
    EXPECT_EQ(uint64_t(cb), fs::file_size(m_base / "d/parent.qdi"));
    ULONG fVariant = 0;
    ASSERT_EQ(pFixed->get_Variant(&fVariant), S_OK);
    EXPECT_EQ(fVariant, ULONG(MediumVariant_Fixed));
    ASSERT_EQ(pChild->get_Variant(&fVariant), S_OK);
    EXPECT_EQ(fVariant, ULONG(MediumVariant_Diff));
    ComPtr<IMedium> pBase;
    ASSERT_EQ(pChild->get_Base(pBase.asOutParam()), S_OK);
    EXPECT_EQ(static_cast<IMedium *>(pBase), static_cast<IMedium *>(pParent));
    EXPECT_EQ(pChild->get_Size(nullptr), E_POINTER);

    EXPECT_EQ(pParent->put_Description(com::Bstr("x").raw()), E_NOTIMPL);
    EXPECT_EQ(lastErrorText(), "Method Medium::put_Description is not implemented");
    EXPECT_EQ(pParent->put_Location(com::Bstr("").raw()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aLocation is empty or NULL");
    EXPECT_EQ(pParent->put_Location(com::Bstr("/x").raw()), E_NOTIMPL);
    EXPECT_EQ(lastErrorText(), "Method Medium::put_Location is not implemented");
    com::SafeArray<MediumType> aTypes;
    EXPECT_EQ(pParent->get_AllowedTypes(aTypes.outParam()), E_NOTIMPL);
    EXPECT_EQ(lastErrorText(), "Method Medium::get_AllowedTypes is not implemented");
}

TEST_F(MediumAttributesTest, PropertiesChangeOnlyKnownNamesAndAreSaved)
{
    ComObjPtr<Medium> const p = find(g_szMissing);
    com::Bstr bstr;
    EXPECT_EQ(p->GetProperty(com::Bstr("lun").raw(), bstr.asOutParam()), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "Property 'lun' does not exist");
    EXPECT_EQ(p->GetProperty(com::Bstr("").raw(), bstr.asOutParam()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aName is empty or NULL");
    ASSERT_EQ(p->GetProperty(com::Bstr("LUN").raw(), bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "1");

    EXPECT_TRUE(saves([&] { EXPECT_EQ(p->SetProperty(com::Bstr("LUN").raw(), com::Bstr("7").raw()), S_OK); }));
    EXPECT_NE(settingsText().find("value=\"7\""), std::string::npos);
    EXPECT_EQ(p->SetProperty(com::Bstr("Nope").raw(), com::Bstr("1").raw()), QUIL_E_OBJECT_NOT_FOUND);
    ASSERT_EQ(p->LockRead(nullptr), S_OK);
    EXPECT_EQ(p->SetProperty(com::Bstr("LUN").raw(), com::Bstr("8").raw()), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(lastErrorText(), "Medium '" + location(g_szMissing) + "' is locked for reading by another task");

    // SetProperties does not look at the state; an unknown name or a missing value changes nothing.
    auto setProperties = [&](std::vector<const char *> const &names, std::vector<const char *> const &values) {
        com::SafeArray<BSTR> aNames(names.size()), aValues(values.size());
        for (size_t i = 0; i < names.size(); i++)
            com::Bstr(names[i]).detachTo(&aNames[i]);
        for (size_t i = 0; i < values.size(); i++)
            com::Bstr(values[i]).detachTo(&aValues[i]);
        return p->SetProperties(aNames.array(), aValues.array());
    };
    EXPECT_EQ(setProperties({"Target", "Nope"}, {"u", "v"}), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "Property 'Nope' does not exist");
    EXPECT_EQ(setProperties({"Target", "LUN"}, {"u"}), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aValues is invalid (must be aValues.size() >= aNames.size())");
    EXPECT_TRUE(saves([&] { EXPECT_EQ(setProperties({"Target", "LUN", "Target"}, {"u", "9", "w", "extra"}), S_OK); }));
    ASSERT_EQ(p->UnlockRead(nullptr), S_OK);

    com::SafeArray<BSTR> aNames, aValues;
    ASSERT_EQ(p->GetProperties(com::Bstr("LUN").raw(), aNames.outParam(), aValues.outParam()), S_OK);
    ASSERT_EQ(aNames.size(), 2u);
    EXPECT_EQ(str(com::Bstr(aNames[0])), "LUN");
    EXPECT_EQ(str(com::Bstr(aValues[0])), "9");
    EXPECT_EQ(str(com::Bstr(aNames[1])), "Target");
    EXPECT_EQ(str(com::Bstr(aValues[1])), "w"); // the last of a name given twice
    EXPECT_NE(settingsText().find("value=\"w\""), std::string::npos);
    EXPECT_EQ(p->GetProperties(nullptr, nullptr, aValues.outParam()), E_POINTER);
}

} // namespace
