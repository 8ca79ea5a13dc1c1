// The configuration tree through a real VM: insert, look-up, query, removal and the dump.
#include "vmm-test-util.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

class VmmCfgm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(VINF_SUCCESS, vm.create(1));
        pRoot = CFGMR3GetRoot(vm.pVM);
        ASSERT_NE(nullptr, pRoot);
    }
    TestVM vm;
    PCFGMNODE pRoot = nullptr;
};

TEST_F(VmmCfgm, InsertAndLookupRules)
{
    PCFGMNODE pInst = nullptr;
    ASSERT_EQ(VINF_SUCCESS, CFGMR3InsertNode(pRoot, "Devices/piix3ide/0", &pInst));
    PCFGMNODE pDevices = CFGMR3GetChild(pRoot, "Devices");

    struct Case { const char *what; int rc; int expected; };
    const Case cases[] = {
        {"the same path again", CFGMR3InsertNode(pRoot, "Devices/piix3ide/0", nullptr), VERR_CFGM_NODE_EXISTS},
        {"a path below an existing node", CFGMR3InsertNode(pDevices, "piix3ide/0/LUN#0/AttachedDriver", nullptr), VINF_SUCCESS},
        {"another case is another name", CFGMR3InsertNode(pRoot, "devices", nullptr), VINF_SUCCESS},
        {"an empty name inside a path", CFGMR3InsertNode(pRoot, "A//B", nullptr), VERR_CFGM_INVALID_NODE_PATH},
        {"an empty path", CFGMR3InsertNode(pRoot, "", nullptr), VERR_CFGM_INVALID_NODE_PATH},
        {"no parent", CFGMR3InsertNode(nullptr, "X", nullptr), VERR_CFGM_NO_PARENT},
        {"a value", CFGMR3InsertInteger(pInst, "Trusted", 1), VINF_SUCCESS},
        {"the value again", CFGMR3InsertInteger(pInst, "Trusted", 2), VERR_CFGM_LEAF_EXISTS},
        {"the value again as a string", CFGMR3InsertString(pInst, "Trusted", "x"), VERR_CFGM_LEAF_EXISTS},
        {"the value in another case", CFGMR3InsertString(pInst, "trusted", "yes"), VINF_SUCCESS},
        {"a value named like a node", CFGMR3InsertInteger(pDevices, "piix3ide", 7), VINF_SUCCESS},
        {"a value name with a separator", CFGMR3InsertInteger(pInst, "a/b", 1), VERR_CFGM_INVALID_CHILD_PATH},
        {"removing a missing value", CFGMR3RemoveValue(pInst, "Missing"), VERR_CFGM_VALUE_NOT_FOUND},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, c.rc) << c.what;

    EXPECT_EQ(pInst, CFGMR3GetChildF(pRoot, "Devices/%s/%u/", "piix3ide", 0u));   // trailing "/"
    EXPECT_EQ(pInst, CFGMR3GetChild(pDevices, "piix3ide/0"));
    EXPECT_EQ(nullptr, CFGMR3GetChild(pRoot, "devices/piix3ide"));
    EXPECT_EQ(nullptr, CFGMR3GetChild(pRoot, "Devices//piix3ide"));
    EXPECT_EQ(nullptr, CFGMR3GetChild(nullptr, "Devices"));
    EXPECT_EQ(pDevices, CFGMR3GetParent(CFGMR3GetParent(pInst)));
    EXPECT_EQ(nullptr, CFGMR3GetParent(pRoot));
    EXPECT_NE(nullptr, CFGMR3GetChild(pInst, "LUN#0/AttachedDriver"));

    CFGMR3RemoveNode(CFGMR3GetChild(pInst, "LUN#0"));
    EXPECT_EQ(nullptr, CFGMR3GetChild(pInst, "LUN#0"));
    EXPECT_EQ(VINF_SUCCESS, CFGMR3RemoveValue(pInst, "trusted"));
    uint32_t u32 = 0;
    EXPECT_EQ(VINF_SUCCESS, CFGMR3QueryU32(pInst, "Trusted", &u32));
    EXPECT_EQ(1u, u32);
}

TEST_F(VmmCfgm, QueriesAndValidation)
{
    PCFGMNODE pNode = nullptr;
    ASSERT_EQ(VINF_SUCCESS, CFGMR3InsertNode(pRoot, "Config", &pNode));
    int object = 0;
    ASSERT_EQ(VINF_SUCCESS, CFGMR3InsertInteger(pNode, "Object", uintptr_t(&object)));
    ASSERT_EQ(VINF_SUCCESS, CFGMR3InsertInteger(pNode, "Big", UINT64_C(0x100000000)));
    ASSERT_EQ(VINF_SUCCESS, CFGMR3InsertStringN(pNode, "Path", "/tmp/disk.qdiXXX", 13));
    ASSERT_EQ(VINF_SUCCESS, CFGMR3InsertBytes(pNode, "Mac", "\x08\x00\x27", 3));

    void *pv = nullptr;
    EXPECT_EQ(VINF_SUCCESS, CFGMR3QueryPtr(pNode, "Object", &pv));
    EXPECT_EQ(&object, pv);
    EXPECT_EQ(VINF_SUCCESS, CFGMR3QueryPtrDef(pNode, "Absent", &pv, &pNode));
    EXPECT_EQ(static_cast<void *>(&pNode), pv);
    char *psz = nullptr;
    ASSERT_EQ(VINF_SUCCESS, CFGMR3QueryStringAlloc(pNode, "Path", &psz));
    EXPECT_STREQ("/tmp/disk.qdi", psz);
    RTStrFree(psz);
    char sz[13];
    EXPECT_EQ(VERR_CFGM_NOT_ENOUGH_SPACE, CFGMR3QueryString(pNode, "Path", sz, sizeof(sz)));

    uint32_t u32 = 0;
    struct Case { const char *name; int rc; } const u32Cases[] = {
        {"Big", VERR_CFGM_INTEGER_TOO_BIG}, {"Path", VERR_CFGM_NOT_INTEGER},
        {"Absent", VERR_CFGM_VALUE_NOT_FOUND}, {"object", VERR_CFGM_VALUE_NOT_FOUND}};
    for (const auto &c : u32Cases)
        EXPECT_EQ(c.rc, CFGMR3QueryU32(pNode, c.name, &u32)) << c.name;
    EXPECT_EQ(VERR_CFGM_NOT_STRING, CFGMR3QueryStringAlloc(pNode, "Mac", &psz));
    EXPECT_EQ(VERR_CFGM_NO_PARENT, CFGMR3QueryU32(nullptr, "Object", &u32));

    EXPECT_TRUE(CFGMR3AreValuesValid(pNode, "Object\0Big\0Path\0Mac\0Extra\0"));
    EXPECT_FALSE(CFGMR3AreValuesValid(pNode, "Object\0Big\0Path\0"));
    EXPECT_FALSE(CFGMR3AreValuesValid(pNode, "object\0Big\0Path\0Mac\0"));
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(VmmCfgmDump, BuiltTreeMatchesTheCheckedInText)
{
    std::string out = ::testing::TempDir() + "quilvmm-cfgm-dump.txt";
    setenv("QUIL_VMM_CFGM_DUMP", out.c_str(), 1);
    TestVM vm;
    vm.construct = [](PUVM, PVM pVM) {
        PCFGMNODE pRoot = CFGMR3GetRoot(pVM);
        CFGMR3InsertString(pRoot, "Name", "test vm");
        CFGMR3InsertInteger(pRoot, "RamSize", UINT64_C(0x40000000));
        PCFGMNODE pLun = nullptr;
        CFGMR3InsertNode(pRoot, "Devices/piix3ide/0/LUN#0", &pLun);
        CFGMR3InsertString(pLun, "Type", "HardDisk");
        CFGMR3InsertNode(pRoot, "Devices/acpi/0", nullptr);   // after piix3ide: insertion order
        CFGMR3InsertNode(pRoot, "PDM", nullptr);
        PCFGMNODE pNic = nullptr;
        CFGMR3InsertNode(pRoot, "Devices/e1000/0/Config", &pNic);
        CFGMR3InsertBytes(pNic, "MAC", "\x08\x00\x27\xab\xcd\xef", 6);
        return VINF_SUCCESS;
    };
    int rc = vm.create(1);
    unsetenv("QUIL_VMM_CFGM_DUMP");
    ASSERT_EQ(VINF_SUCCESS, rc);
    EXPECT_EQ(readFile(QUILVMM_TEST_DATA "/cfgm-dump.txt"), readFile(out));
    std::remove(out.c_str());
}

} // namespace
