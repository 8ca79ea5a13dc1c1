// CRHashTable: unsigned 32-bit keys to opaque pointers, with a pool of free keys for handing
// out object names. Every operation but crHashtableNumElements takes the table's recursive
// lock, so callbacks may use the same table.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CRHashTable CRHashTable;

typedef void (*CRHashtableCallback)(void *data);
typedef void (*CRHashtableWalkCallback)(unsigned int key, void *data, void *userData);

CRHashTable *crAllocHashtable(void);
/** deleteFunc (may be null) runs for every non-null data; a null table is ignored. */
void crFreeHashtable(CRHashTable *hash, CRHashtableCallback deleteFunc);
void crHashtableLock(CRHashTable *h);
void crHashtableUnlock(CRHashTable *h);
/** First key of a run of range free keys, all marked used; 0 when no run is free. */
unsigned int crHashtableAllocKeys(CRHashTable *h, unsigned int range);
/** Adds an entry in front of any older one with the key and marks the key used. */
void crHashtableAdd(CRHashTable *h, unsigned int key, void *data);
/** Removes the newest entry with the key and frees the key; an absent key changes nothing. */
void crHashtableDelete(CRHashTable *h, unsigned int key, CRHashtableCallback deleteFunc);
void crHashtableDeleteBlock(CRHashTable *h, unsigned int key, unsigned int range, CRHashtableCallback deleteFunc);
void *crHashtableSearch(const CRHashTable *h, unsigned int key);
void crHashtableReplace(CRHashTable *h, unsigned int key, void *data, CRHashtableCallback deleteFunc);
unsigned int crHashtableNumElements(const CRHashTable *h);
/** 1 when the key lies in no free range of the pool, 0 when it is free. */
unsigned char crHashtableIsKeyUsed(const CRHashTable *h, unsigned int key);
/** The key of the first entry (bucket order, newest first) holding data. */
unsigned char crHashtableGetDataKey(CRHashTable *pHash, void *pData, unsigned int *pKey);
/** walkFunc runs for every entry with non-null data and may delete the entry it is given. */
void crHashtableWalk(CRHashTable *hash, CRHashtableWalkCallback walkFunc, void *userData);

#ifdef __cplusplus
}
#endif
