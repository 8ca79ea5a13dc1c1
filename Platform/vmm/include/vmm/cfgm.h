// The configuration tree: named nodes holding named integer, string and byte values.
#pragma once

#include <vmm/vm.h>

PCFGMNODE CFGMR3GetRoot(PVM pVM);
/** The node at a "/"-separated path below pNode (a trailing "/" is allowed); null when absent. */
PCFGMNODE CFGMR3GetChild(PCFGMNODE pNode, const char *pszPath);
PCFGMNODE CFGMR3GetChildF(PCFGMNODE pNode, const char *pszPathFormat, ...);
PCFGMNODE CFGMR3GetParent(PCFGMNODE pNode);
/** The first child node and the next sibling, in insertion order. */
PCFGMNODE CFGMR3GetFirstChild(PCFGMNODE pNode);
PCFGMNODE CFGMR3GetNextChild(PCFGMNODE pNode);
/** The node's own name (the root's is empty). */
const char *CFGMR3GetName(PCFGMNODE pNode);

/** Inserts a node; a path creates the missing nodes on the way. VERR_CFGM_NODE_EXISTS when it exists. */
int CFGMR3InsertNode(PCFGMNODE pNode, const char *pszPath, PCFGMNODE *ppChild);
int CFGMR3InsertString(PCFGMNODE pNode, const char *pszName, const char *pszString);
int CFGMR3InsertStringN(PCFGMNODE pNode, const char *pszName, const char *pchString, size_t cchString);
int CFGMR3InsertBytes(PCFGMNODE pNode, const char *pszName, const void *pvBytes, size_t cbBytes);
int CFGMR3InsertInteger(PCFGMNODE pNode, const char *pszName, uint64_t u64Integer);
/** Unlinks and frees the node and everything below it. */
void CFGMR3RemoveNode(PCFGMNODE pNode);
int CFGMR3RemoveValue(PCFGMNODE pNode, const char *pszName);

/** Writes the tree below pNode to the release log. */
void CFGMR3Dump(PCFGMNODE pNode);
/** True when every value name of pNode is in pszzValid ("A\0B\0", ends with an empty name). */
bool CFGMR3AreValuesValid(PCFGMNODE pNode, const char *pszzValid);

int CFGMR3QueryInteger(PCFGMNODE pNode, const char *pszName, uint64_t *pu64);
int CFGMR3QueryU32(PCFGMNODE pNode, const char *pszName, uint32_t *pu32);
int CFGMR3QueryBool(PCFGMNODE pNode, const char *pszName, bool *pf);
int CFGMR3QueryPtr(PCFGMNODE pNode, const char *pszName, void **ppv);
int CFGMR3QueryPtrDef(PCFGMNODE pNode, const char *pszName, void **ppv, void *pvDef);
/** Copies a string value (with its terminator) into the buffer; VERR_CFGM_NOT_ENOUGH_SPACE when short. */
int CFGMR3QueryString(PCFGMNODE pNode, const char *pszName, char *pszString, size_t cchString);
/** A copy of a string value; free it with RTStrFree. */
int CFGMR3QueryStringAlloc(PCFGMNODE pNode, const char *pszName, char **ppszString);
