// The host's network configuration, the least of it that the console needs: find the network
// adapter whose instance GUID is given, and ask it for its bind name and whether it is
// wireless. On this host an adapter is a network interface: its bind name is the interface
// name and its GUID a name-based UUID of that name (QuilHostNetInterfaceGuid, the one function
// every part of the system uses for it). Tests replace the host's interfaces with a table.
#pragma once

#include <com/hresult.h>

#include <rt/uuid.h>

#include <string>
#include <vector>

struct QuilNetCfg;          ///< a configuration object (a snapshot of the host's interfaces)
struct QuilNetCfgComponent; ///< one adapter of it

/** The GUID of the host network interface of that name. */
RTUUIDVALUE QuilHostNetInterfaceGuid(const char *pszName) noexcept;

/**
 * A configuration object: S_OK, or E_OUTOFMEMORY. The write lock, the client description and
 * the wait only matter where other programs change the configuration; nothing does here.
 */
HRESULT QuilNetCfgWinQueryINetCfg(QuilNetCfg **ppNetCfg, bool fGetWriteLock, const char16_t *pwszClientDescription,
                                  unsigned cMsTimeout, char16_t **ppwszLockedBy) noexcept;
/** Releases the object (and every component it handed out). */
HRESULT QuilNetCfgWinFreeINetCfg(QuilNetCfg *pNetCfg, bool fHasWriteLock) noexcept;
/** The network adapter with that instance GUID: S_OK, or S_FALSE (none) with a null component. */
HRESULT QuilNetCfgWinGetComponentByGuid(QuilNetCfg *pNetCfg, const RTUUIDVALUE &rClassGuid,
                                        const RTUUIDVALUE &rComponentGuid, QuilNetCfgComponent **ppComponent) noexcept;
/** The component's bind name in a new string that the caller frees with RTUtf16Free. */
HRESULT QuilNetCfgWinGetBindName(QuilNetCfgComponent *pComponent, char16_t **ppwszBindName) noexcept;

/** Whether the adapter is wireless: S_OK with the answer, or a failure when it cannot be asked. */
HRESULT QuilHostNetIsWireless(const char *pszBindName, bool *pfWireless) noexcept;

/** The network device setup class. */
extern const RTUUIDVALUE GUID_DEVCLASS_NET;

/** A host interface of the test table. */
struct QuilHostNetTestInterface
{
    std::string strName;
    bool fWireless = false;
    bool fQueryFails = false; ///< the wireless question cannot be asked
};
/** Replaces the host's interfaces with the table (null: the host's own again). */
void QuilHostNetSetTestTable(const std::vector<QuilHostNetTestInterface> *pTable) noexcept;
