// Expanding a glCallLists array into single list numbers.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Calls fn(base + entry) for each of the n entries read as type; 0, or 0x500 for a bad type. */
int crExpandCallLists(unsigned int n, unsigned int type, const void *lists, unsigned int base,
                      void (*fn)(unsigned int list));
/** As crExpandCallLists, calling fn(base + entry, index of the entry, data). */
int crExpandCallListsWithData(unsigned int n, unsigned int type, const void *lists, unsigned int base,
                              void (*fn)(unsigned int list, unsigned int index, void *data), void *data);

#ifdef __cplusplus
}
#endif
