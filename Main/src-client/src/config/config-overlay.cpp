// The extra-data overlay: every global or machine extra-data key "QuilInternal/<path>" sets,
// replaces or (with an empty value) removes the value at that path of the tree. Global keys
// come first, so a machine key of the same name wins.
#include "config-error.h"

#include <client/console.h>

#include "../console-log.h"

#include <glue/result-text.h>
#include <glue/bstr.h>
#include <glue/safearray.h>

#include <vmm/cfgm.h>

#include <rt/err.h>
#include <rt/strtonum.h>

#include <cstring>
#include <vector>

namespace {

constexpr char g_szOverlayPrefix[] = "QuilInternal/";

/** The extra-data keys of the root object or the machine; none when they cannot be read. */
template <class Owner>
void overlayKeys(Owner *pOwner, std::vector<com::Utf8Str> &rKeys)
{
    com::SafeArray<BSTR> aKeys;
    if (FAILED(pOwner->GetExtraDataKeys(aKeys.outParam())))
        return;
    for (size_t i = 0; i < aKeys.size(); i++)
        rKeys.emplace_back(aKeys[i]);
}

} // namespace

int Console::configCfgmOverlay(VM *pVM, IQuillstone *pRoot, IMachine *pMachine)
{
    CFGMNODE *pRootNode = CFGMR3GetRoot(pVM);
    std::vector<com::Utf8Str> keys;
    overlayKeys(pRoot, keys);
    size_t const cGlobalKeys = keys.size();
    overlayKeys(pMachine, keys);

    int vrc = VINF_SUCCESS;
    try
    {
        for (size_t iKey = 0; iKey < keys.size(); iKey++)
        {
            com::Utf8Str const &rStrKey = keys[iKey];
            if (!rStrKey.startsWith(g_szOverlayPrefix))
                continue;
            com::Bstr bstrValue;
            com::Bstr const bstrKey(rStrKey);
            HRESULT const hrc = iKey < cGlobalKeys ? pRoot->GetExtraData(bstrKey.raw(), bstrValue.asOutParam())
                                                   : pMachine->GetExtraData(bstrKey.raw(), bstrValue.asOutParam());
            if (FAILED(hrc))
            {
                quilcLogRel("Warning: Cannot get extra data key %s, rc = %s\n", rStrKey.c_str(),
                            com::resultText(hrc).c_str());
                bstrValue.setNull();
            }

            // The path splits at its last "/" into the node below the root and the value's name.
            com::Utf8Str const strPath = rStrKey.substr(sizeof(g_szOverlayPrefix) - 1);
            const char *pszSlash = std::strrchr(strPath.c_str(), '/');
            CFGMNODE *pNode = pRootNode;
            com::Utf8Str strNodePath, strValueName;
            if (pszSlash)
            {
                strNodePath = com::Utf8Str(strPath.c_str(), static_cast<size_t>(pszSlash - strPath.c_str()));
                strValueName = pszSlash + 1;
                pNode = CFGMR3GetChild(pRootNode, strNodePath.c_str());
                if (pNode)
                    CFGMR3RemoveValue(pNode, strValueName.c_str());
                else
                {
                    // Not settled what a node that cannot be made means for the keys after it:
                    // the overlay stops here with that status, so no later value is blamed.
                    vrc = CFGMR3InsertNode(pRootNode, strNodePath.c_str(), &pNode);
                    if (RT_FAILURE(vrc))
                    {
                        quilcLogRelAssertSuccess(vrc, "vrc", __FILE__, __LINE__, __func__);
                        quilcLogRel("failed to insert node '%s'\n", strNodePath.c_str());
                        break;
                    }
                }
            }
            else
            {
                strValueName = strPath;
                strNodePath = com::Utf8StrFmt("/%s", strPath.c_str());
                CFGMR3RemoveValue(pNode, strValueName.c_str());
            }

            com::Utf8Str const strValue(bstrValue);
            if (strValue.isEmpty())
                continue; // removed, nothing new
            uint64_t u64Value = 0;
            if (strValue.startsWith("string:"))
                cfgInsertString(pNode, strValueName.c_str(), com::Utf8Str(strValue.substr(7)));
            else if (strValue.startsWith("integer:"))
            {
                vrc = RTStrToUInt64Full(strValue.c_str() + 8, 0, &u64Value);
                if (RT_SUCCESS(vrc))
                    vrc = CFGMR3InsertInteger(pNode, strValueName.c_str(), u64Value);
            }
            else if (strValue.startsWith("bytes:"))
                vrc = VERR_NOT_IMPLEMENTED;
            else if (RT_SUCCESS(RTStrToUInt64Full(strValue.c_str(), 0, &u64Value)))
                vrc = CFGMR3InsertInteger(pNode, strValueName.c_str(), u64Value);
            else
                cfgInsertString(pNode, strValueName.c_str(), strValue);
            if (RT_FAILURE(vrc))
            {
                quilcLogRelAssertSuccess(vrc, "vrc", __FILE__, __LINE__, __func__);
                quilcLogRel("failed to insert CFGM value '%s' to key '%s'\n", strValue.c_str(), strNodePath.c_str());
                break;
            }
        }
    }
    catch (const ConfigError &rError)
    {
        vrc = rError.status();
    }
    return vrc;
}
