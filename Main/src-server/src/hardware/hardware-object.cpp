// The checks every hardware object's setters share.
#include <server/hardware/hardware-object.h>

#include <main/state-names.h>

#include <glue/result-codes.h>

#include <xml/xml.h>

namespace hardware {

HRESULT settingsTextCheck(QuillstoneBase *pObject, const com::Utf8Str &str, const char *pszName)
{
    return pObject->argumentConditionCheck(xml::isWritableText(str.c_str()), pszName,
                                           "text without control characters in valid UTF-8");
}

HRESULT propertyTextCheck(QuillstoneBase *pObject, const com::Utf8Str &strKey, const com::Utf8Str &strValue)
{
    HRESULT const hrc = settingsTextCheck(pObject, strKey, "aKey");
    return FAILED(hrc) ? hrc : settingsTextCheck(pObject, strValue, "aValue");
}

HRESULT unguardedWriteCheck(QuillstoneBase *pObject, Machine *pMachine, bool *pfInPlace)
{
    MachineState enmState;
    switch (machineUnguardedWrite(pMachine, &enmState))
    {
        case UnguardedWrite::Backup:
            *pfInPlace = false;
            return S_OK;
        case UnguardedWrite::InPlace:
            *pfInPlace = true;
            return S_OK;
        case UnguardedWrite::Refused:
            break;
    }
    *pfInPlace = false;
    return pObject->setError(QUIL_E_INVALID_VM_STATE, "The machine is not mutable (state is %s)",
                             machineStateToString(enmState));
}

} // namespace hardware
