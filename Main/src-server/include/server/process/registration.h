// Registration of the API server's class in the registry stand-in (the process's store,
// QUIL_COM_REGISTRY when set).
#pragma once

#include <com/hresult.h>

#include <string>

/** Which way a registration step goes. */
enum class RegistrationMode
{
    Register,
    Unregister
};

/**
 * Applies the class's registration script: the application id, both program ids and the class
 * id with its local server strServerPath. The AppID and CLSID roots are never removed; the
 * class's own key is removed and written anew on registration.
 */
HRESULT applyRegistrationScript(RegistrationMode enmMode, const std::string &strServerPath);

/** Writes (or removes) the name of every API interface under "Interface\{iid}". */
HRESULT applyTypeLibraryRegistration(RegistrationMode enmMode);

/** The steps of "--unregserver"/"--regserver"; returns the result of the last step that ran. */
HRESULT runRegistration(bool fUnregister, bool fRegister, const std::string &strServerPath);
