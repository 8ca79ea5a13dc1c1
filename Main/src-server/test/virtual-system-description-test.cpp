// Virtual system descriptions through their API members and the internal lookups.
#include "bstr-text.h"
#include "error-text.h"

#include <server/appliance/virtual-system-description.h>

#include <glue/safearray.h>

#include <gtest/gtest.h>

namespace vsdtest {

class VirtualSystemDescriptionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_p.createObject(), S_OK);
        ASSERT_EQ(m_p->init(), S_OK);
    }

    struct Arrays
    {
        com::SafeArray<VirtualSystemDescriptionType> types;
        com::SafeArray<BSTR> refs, ovfValues, values, extraConfigs;
    };
    HRESULT describe(Arrays &a)
    {
        return m_p->GetDescription(a.types.outParam(), a.refs.outParam(), a.ovfValues.outParam(),
                                   a.values.outParam(), a.extraConfigs.outParam());
    }
    HRESULT describeByType(VirtualSystemDescriptionType enmType, Arrays &a)
    {
        return m_p->GetDescriptionByType(enmType, a.types.outParam(), a.refs.outParam(), a.ovfValues.outParam(),
                                         a.values.outParam(), a.extraConfigs.outParam());
    }
    std::vector<std::string> values(VirtualSystemDescriptionType enmType, int iWhich)
    {
        com::SafeArray<BSTR> a;
        EXPECT_EQ(m_p->GetValuesByType(enmType, static_cast<VirtualSystemDescriptionValueType>(iWhich), a.outParam()),
                  S_OK);
        std::vector<std::string> v;
        for (size_t i = 0; i < a.size(); i++)
        {
            EXPECT_NE(a[i], nullptr) << "empty texts are empty elements";
            v.push_back(str(a[i]));
        }
        return v;
    }

    ComObjPtr<VirtualSystemDescription> m_p;
};

TEST_F(VirtualSystemDescriptionTest, ANewDescriptionAndAddedEntries)
{
    ULONG c = 99;
    EXPECT_EQ(m_p->get_Count(&c), S_OK);
    EXPECT_EQ(c, 0u);
    Arrays a;
    EXPECT_EQ(describe(a), S_OK);
    EXPECT_FALSE(a.types.isNull());
    EXPECT_EQ(a.types.size() + a.refs.size() + a.ovfValues.size() + a.values.size() + a.extraConfigs.size(), 0u);
    EXPECT_EQ(m_p->get_Count(nullptr), E_POINTER);
    EXPECT_EQ(m_p->GetDescription(nullptr, nullptr, nullptr, nullptr, nullptr), E_POINTER);

    m_p->addEntry(VirtualSystemDescriptionType_Name, "", "web", "web_1", 0, "");
    EXPECT_EQ(m_p->AddDescription(VirtualSystemDescriptionType_Product, com::Bstr("Thing").raw(), com::Bstr("").raw()),
              S_OK);
    EXPECT_EQ(m_p->AddDescription(static_cast<VirtualSystemDescriptionType>(77), nullptr, nullptr), S_OK);
    EXPECT_EQ(m_p->get_Count(&c), S_OK);
    EXPECT_EQ(c, 3u);
    EXPECT_EQ(describeByType(VirtualSystemDescriptionType_Product, a), S_OK);
    ASSERT_EQ(a.types.size(), 1u);
    EXPECT_EQ(a.types[0], VirtualSystemDescriptionType_Product);
    EXPECT_EQ(str(a.refs[0]), "");
    EXPECT_EQ(str(a.ovfValues[0]), "Thing");
    EXPECT_EQ(str(a.values[0]), "Thing");
    EXPECT_EQ(str(a.extraConfigs[0]), "");
    const auto entries = m_p->findByType(VirtualSystemDescriptionType_Product);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front()->index, 1u);
    EXPECT_EQ(entries.front()->sizeMB, 0u);
    EXPECT_EQ(m_p->findByType(static_cast<VirtualSystemDescriptionType>(77)).size(), 1u);
}

TEST_F(VirtualSystemDescriptionTest, FinalValuesReplaceOrDisable)
{
    m_p->addEntry(VirtualSystemDescriptionType_Name, "", "web", "web_1");
    m_p->addEntry(VirtualSystemDescriptionType_CPU, "", "2", "2");
    m_p->addEntry(VirtualSystemDescriptionType_CPU, "", "4", "4", 0, "extra");

    auto set = [&](std::vector<BOOL> enabled, std::vector<const char *> vals, std::vector<const char *> extras) {
        com::SafeArray<BOOL> e(enabled.size());
        com::SafeArray<BSTR> v(vals.size()), x(extras.size());
        for (size_t i = 0; i < enabled.size(); i++)
            e[i] = enabled[i];
        for (size_t i = 0; i < vals.size(); i++)
            com::Utf8Str(vals[i]).cloneTo(&v[i]);
        for (size_t i = 0; i < extras.size(); i++)
            com::Utf8Str(extras[i]).cloneTo(&x[i]);
        return m_p->SetFinalValues(e.array(), v.array(), x.array());
    };

    // Short arrays, and a wrong element type, change nothing.
    EXPECT_EQ(set({1, 1}, {"a", "b"}, {"", ""}), E_INVALIDARG);
    com::SafeArray<BSTR> notFlags(3), v(3), x(3);
    EXPECT_EQ(m_p->SetFinalValues(notFlags.array(), v.array(), x.array()), E_INVALIDARG);
    EXPECT_EQ(m_p->SetFinalValues(nullptr, v.array(), x.array()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aEnabled is NULL");
    EXPECT_EQ(m_p->SetFinalValues(v.array(), nullptr, x.array()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument argQuilValues is NULL");
    EXPECT_EQ(values(VirtualSystemDescriptionType_CPU, 3), (std::vector<std::string>{"2", "4"}));

    EXPECT_EQ(set({1, 0, 1}, {"db", "8", "16"}, {"", "", "more"}), S_OK);
    EXPECT_EQ(values(VirtualSystemDescriptionType_Name, 3), (std::vector<std::string>{"db"}));
    EXPECT_EQ(values(VirtualSystemDescriptionType_Name, 2), (std::vector<std::string>{"web"}));
    EXPECT_EQ(values(VirtualSystemDescriptionType_CPU, 3), (std::vector<std::string>{"16"}));
    EXPECT_EQ(values(VirtualSystemDescriptionType_CPU, 4), (std::vector<std::string>{"more"}));
    EXPECT_EQ(values(VirtualSystemDescriptionType_Ignore, 3), (std::vector<std::string>{"2"}));
    // A value kind outside the four: one empty text per entry.
    EXPECT_EQ(values(VirtualSystemDescriptionType_CPU, 5), (std::vector<std::string>{""}));
    EXPECT_EQ(m_p->findByType(VirtualSystemDescriptionType_CPU).front()->suggestedValue, "4");

    // All disabled: every entry is Ignore, in place.
    EXPECT_EQ(set({0, 0, 0}, {"", "", ""}, {"", "", ""}), S_OK);
    Arrays a;
    EXPECT_EQ(describeByType(VirtualSystemDescriptionType_Name, a), S_OK);
    EXPECT_EQ(a.types.size(), 0u);
    EXPECT_EQ(describe(a), S_OK);
    ASSERT_EQ(a.types.size(), 3u);
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(a.types[i], VirtualSystemDescriptionType_Ignore);
    EXPECT_EQ(str(a.values[0]), "db");
}

TEST_F(VirtualSystemDescriptionTest, ControllersAreFoundByTheirDecimalId)
{
    m_p->addEntry(VirtualSystemDescriptionType_HardDiskImage, "5", "", "");
    m_p->addEntry(VirtualSystemDescriptionType_HardDiskControllerSATA, "05", "", "");
    m_p->addEntry(VirtualSystemDescriptionType_HardDiskControllerIDE, "5", "", "PIIX4");
    m_p->addEntry(VirtualSystemDescriptionType_HardDiskControllerSAS, "-3", "", "LsiLogicSas");
    const DescriptionEntry *pEntry = m_p->findControllerById(5);
    ASSERT_NE(pEntry, nullptr);
    EXPECT_EQ(pEntry->index, 2u);
    EXPECT_EQ(m_p->findControllerById(-3)->index, 3u);
    EXPECT_EQ(m_p->findControllerById(6), nullptr);
}

} // namespace vsdtest
