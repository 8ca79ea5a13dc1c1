// The configuration tree. Names are case-sensitive; nodes and values have separate name
// spaces; children and values keep their insertion order (the dump shows it).
#include "cfgm-internal.h"

#include <rt/err.h>
#include <rt/format.h>
#include <rt/log.h>
#include <rt/string.h>

#include <cinttypes>
#include <cstring>

namespace {

/** Splits a path into its names. A trailing "/" is allowed ("Devices/%s/%u/"); an empty name
 *  elsewhere, or an empty path, is not. */
bool splitPath(const char *pszPath, std::vector<std::string> &names)
{
    names.clear();
    if (!pszPath || !*pszPath)
        return false;
    const char *p = pszPath;
    while (*p)
    {
        const char *end = std::strchr(p, '/');
        size_t cch = end ? size_t(end - p) : std::strlen(p);
        if (cch == 0)
            return false;
        names.emplace_back(p, cch);
        if (!end)
            break;
        p = end + 1;
    }
    return true;
}

CFGMNODE *findChild(CFGMNODE *pNode, const std::string &name)
{
    for (auto &child : pNode->children)
        if (child->name == name)
            return child.get();
    return nullptr;
}

CFGMLEAF *findLeaf(PCFGMNODE pNode, const char *pszName)
{
    if (!pNode || !pszName)
        return nullptr;
    for (auto &leaf : pNode->leaves)
        if (leaf.name == pszName)
            return &leaf;
    return nullptr;
}

bool validValueName(const char *pszName)
{
    return pszName && *pszName && !std::strchr(pszName, '/');
}

int insertLeaf(PCFGMNODE pNode, const char *pszName, CFGMLEAF &&leaf)
{
    if (!pNode)
        return VERR_CFGM_NO_PARENT;
    if (!validValueName(pszName))
        return VERR_CFGM_INVALID_CHILD_PATH;
    if (findLeaf(pNode, pszName))
        return VERR_CFGM_LEAF_EXISTS;
    leaf.name = pszName;
    pNode->leaves.push_back(std::move(leaf));
    return VINF_SUCCESS;
}

/** Finds a value for a query: VERR_CFGM_NO_PARENT without a node, else VALUE_NOT_FOUND. */
int lookupLeaf(PCFGMNODE pNode, const char *pszName, CFGMLEAF::Type type, const CFGMLEAF **ppLeaf)
{
    if (!pNode)
        return VERR_CFGM_NO_PARENT;
    const CFGMLEAF *pLeaf = findLeaf(pNode, pszName);
    if (!pLeaf)
        return VERR_CFGM_VALUE_NOT_FOUND;
    if (pLeaf->type != type)
        return type == CFGMLEAF::Type::Integer ? VERR_CFGM_NOT_INTEGER
             : type == CFGMLEAF::Type::String  ? VERR_CFGM_NOT_STRING : VERR_CFGM_NOT_BYTES;
    *ppLeaf = pLeaf;
    return VINF_SUCCESS;
}

std::string nodePath(PCFGMNODE pNode)
{
    if (!pNode->parent)
        return "/";
    std::string path;
    for (PCFGMNODE p = pNode; p->parent; p = p->parent)
        path.insert(0, "/" + p->name);
    return path;
}

void dumpNode(PCFGMNODE pNode, std::string &out)
{
    out += "[" + nodePath(pNode) + "]\n";
    char sz[96];
    for (const auto &leaf : pNode->leaves)
    {
        out += "  " + leaf.name;
        switch (leaf.type)
        {
            case CFGMLEAF::Type::Integer:
                std::snprintf(sz, sizeof(sz), " <integer> = %#" PRIx64 " (%" PRIu64 ")\n", leaf.u64, leaf.u64);
                out += sz;
                break;
            case CFGMLEAF::Type::String:
                out += " <string> = \"" + leaf.data + "\"\n";
                break;
            case CFGMLEAF::Type::Bytes:
                out += " <bytes> =";
                for (unsigned char ch : leaf.data)
                {
                    std::snprintf(sz, sizeof(sz), " %02x", ch);
                    out += sz;
                }
                std::snprintf(sz, sizeof(sz), " (cb=%zu)\n", leaf.data.size());
                out += sz;
                break;
        }
    }
    for (const auto &child : pNode->children)
        dumpNode(child.get(), out);
}

} // namespace

std::unique_ptr<CFGMNODE> cfgmCreateRoot(PVM pVM)
{
    auto root = std::make_unique<CFGMNODE>();
    root->pVM = pVM;
    return root;
}

std::string cfgmDumpToString(PCFGMNODE pNode)
{
    std::string out;
    if (pNode)
        dumpNode(pNode, out);
    return out;
}

PCFGMNODE CFGMR3GetChild(PCFGMNODE pNode, const char *pszPath)
{
    std::vector<std::string> names;
    if (!pNode || !splitPath(pszPath, names))
        return nullptr;
    for (const auto &name : names)
        if (!(pNode = findChild(pNode, name)))
            return nullptr;
    return pNode;
}

PCFGMNODE CFGMR3GetChildF(PCFGMNODE pNode, const char *pszPathFormat, ...)
{
    va_list va;
    va_start(va, pszPathFormat);
    char *pszPath = nullptr;
    int rc = RTStrAPrintfV(&pszPath, pszPathFormat, va);
    va_end(va);
    if (RT_FAILURE(rc))
        return nullptr;
    PCFGMNODE pChild = CFGMR3GetChild(pNode, pszPath);
    RTStrFree(pszPath);
    return pChild;
}

PCFGMNODE CFGMR3GetParent(PCFGMNODE pNode)
{
    return pNode ? pNode->parent : nullptr;
}

PCFGMNODE CFGMR3GetFirstChild(PCFGMNODE pNode)
{
    return pNode && !pNode->children.empty() ? pNode->children.front().get() : nullptr;
}

PCFGMNODE CFGMR3GetNextChild(PCFGMNODE pNode)
{
    if (!pNode || !pNode->parent)
        return nullptr;
    auto &siblings = pNode->parent->children;
    for (size_t i = 0; i + 1 < siblings.size(); i++)
        if (siblings[i].get() == pNode)
            return siblings[i + 1].get();
    return nullptr;
}

const char *CFGMR3GetName(PCFGMNODE pNode)
{
    return pNode ? pNode->name.c_str() : nullptr;
}

int CFGMR3InsertNode(PCFGMNODE pNode, const char *pszPath, PCFGMNODE *ppChild)
{
    if (ppChild)
        *ppChild = nullptr;
    if (!pNode)
        return VERR_CFGM_NO_PARENT;
    std::vector<std::string> names;
    if (!splitPath(pszPath, names))
        return VERR_CFGM_INVALID_NODE_PATH;
    for (size_t i = 0; i < names.size(); i++)
    {
        CFGMNODE *pChild = findChild(pNode, names[i]);
        if (pChild)
        {
            if (i + 1 == names.size())
                return VERR_CFGM_NODE_EXISTS;
            pNode = pChild;
            continue;
        }
        auto node = std::make_unique<CFGMNODE>();
        node->parent = pNode;
        node->pVM = pNode->pVM;
        node->name = names[i];
        pNode->children.push_back(std::move(node));
        pNode = pNode->children.back().get();
    }
    if (ppChild)
        *ppChild = pNode;
    return VINF_SUCCESS;
}

int CFGMR3InsertString(PCFGMNODE pNode, const char *pszName, const char *pszString)
{
    if (!pszString)
        return VERR_INVALID_POINTER;
    return CFGMR3InsertStringN(pNode, pszName, pszString, std::strlen(pszString));
}

int CFGMR3InsertStringN(PCFGMNODE pNode, const char *pszName, const char *pchString, size_t cchString)
{
    if (!pchString && cchString)
        return VERR_INVALID_POINTER;
    CFGMLEAF leaf;
    leaf.type = CFGMLEAF::Type::String;
    // A string value ends at its first terminator even when cchString reaches further.
    leaf.data.assign(pchString ? pchString : "", pchString ? strnlen(pchString, cchString) : 0);
    return insertLeaf(pNode, pszName, std::move(leaf));
}

int CFGMR3InsertBytes(PCFGMNODE pNode, const char *pszName, const void *pvBytes, size_t cbBytes)
{
    if (!pvBytes && cbBytes)
        return VERR_INVALID_POINTER;
    CFGMLEAF leaf;
    leaf.type = CFGMLEAF::Type::Bytes;
    if (cbBytes)
        leaf.data.assign(static_cast<const char *>(pvBytes), cbBytes);
    return insertLeaf(pNode, pszName, std::move(leaf));
}

int CFGMR3InsertInteger(PCFGMNODE pNode, const char *pszName, uint64_t u64Integer)
{
    CFGMLEAF leaf;
    leaf.u64 = u64Integer;
    return insertLeaf(pNode, pszName, std::move(leaf));
}

void CFGMR3RemoveNode(PCFGMNODE pNode)
{
    if (!pNode || !pNode->parent)
        return;   // the root belongs to the VM
    auto &siblings = pNode->parent->children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it)
        if (it->get() == pNode)
        {
            siblings.erase(it);
            return;
        }
}

int CFGMR3RemoveValue(PCFGMNODE pNode, const char *pszName)
{
    if (!pNode)
        return VERR_CFGM_NO_PARENT;
    for (auto it = pNode->leaves.begin(); it != pNode->leaves.end(); ++it)
        if (pszName && it->name == pszName)
        {
            pNode->leaves.erase(it);
            return VINF_SUCCESS;
        }
    return VERR_CFGM_VALUE_NOT_FOUND;
}

void CFGMR3Dump(PCFGMNODE pNode)
{
    std::string text = cfgmDumpToString(pNode);
    RTLogRelPrintf("%s", text.c_str());
}

bool CFGMR3AreValuesValid(PCFGMNODE pNode, const char *pszzValid)
{
    if (!pNode)
        return true;
    for (const auto &leaf : pNode->leaves)
    {
        bool found = false;
        for (const char *psz = pszzValid; psz && *psz; psz += std::strlen(psz) + 1)
            if (leaf.name == psz)
            {
                found = true;
                break;
            }
        if (!found)
            return false;
    }
    return true;
}

int CFGMR3QueryInteger(PCFGMNODE pNode, const char *pszName, uint64_t *pu64)
{
    const CFGMLEAF *pLeaf = nullptr;
    int rc = lookupLeaf(pNode, pszName, CFGMLEAF::Type::Integer, &pLeaf);
    if (RT_SUCCESS(rc))
        *pu64 = pLeaf->u64;
    return rc;
}

int CFGMR3QueryU32(PCFGMNODE pNode, const char *pszName, uint32_t *pu32)
{
    uint64_t u64 = 0;
    int rc = CFGMR3QueryInteger(pNode, pszName, &u64);
    if (RT_FAILURE(rc))
        return rc;
    if (u64 > UINT32_MAX)
        return VERR_CFGM_INTEGER_TOO_BIG;
    *pu32 = uint32_t(u64);
    return VINF_SUCCESS;
}

int CFGMR3QueryBool(PCFGMNODE pNode, const char *pszName, bool *pf)
{
    uint64_t u64 = 0;
    int rc = CFGMR3QueryInteger(pNode, pszName, &u64);
    if (RT_SUCCESS(rc))
        *pf = u64 != 0;
    return rc;
}

int CFGMR3QueryPtr(PCFGMNODE pNode, const char *pszName, void **ppv)
{
    uint64_t u64 = 0;
    int rc = CFGMR3QueryInteger(pNode, pszName, &u64);
    if (RT_SUCCESS(rc))
        *ppv = reinterpret_cast<void *>(uintptr_t(u64));
    return rc;
}

int CFGMR3QueryPtrDef(PCFGMNODE pNode, const char *pszName, void **ppv, void *pvDef)
{
    int rc = CFGMR3QueryPtr(pNode, pszName, ppv);
    if (rc == VERR_CFGM_VALUE_NOT_FOUND || rc == VERR_CFGM_NO_PARENT)
    {
        *ppv = pvDef;
        rc = VINF_SUCCESS;
    }
    return rc;
}

int CFGMR3QueryString(PCFGMNODE pNode, const char *pszName, char *pszString, size_t cchString)
{
    const CFGMLEAF *pLeaf = nullptr;
    int rc = lookupLeaf(pNode, pszName, CFGMLEAF::Type::String, &pLeaf);
    if (RT_FAILURE(rc))
        return rc;
    if (pLeaf->data.size() + 1 > cchString)
        return VERR_CFGM_NOT_ENOUGH_SPACE;
    std::memcpy(pszString, pLeaf->data.c_str(), pLeaf->data.size() + 1);
    return VINF_SUCCESS;
}

int CFGMR3QueryStringAlloc(PCFGMNODE pNode, const char *pszName, char **ppszString)
{
    const CFGMLEAF *pLeaf = nullptr;
    int rc = lookupLeaf(pNode, pszName, CFGMLEAF::Type::String, &pLeaf);
    if (RT_FAILURE(rc))
        return rc;
    char *psz = RTStrDup(pLeaf->data.c_str());
    if (!psz)
        return VERR_NO_MEMORY;
    *ppszString = psz;
    return VINF_SUCCESS;
}
