// Stream-processing units: the unit record, the contract every unit library offers, and the
// loader that builds a chain of units.
//
// A unit library exports SPULoad, which describes the unit. The loader opens the library
// "QuilOGL<name>spu.so" (in the given directory, or by the platform's search without one),
// loads the unit's super unit (the one that serves what the unit does not implement; "error"
// when the unit names none, and none for the error unit itself), initialises the unit and
// builds its dispatch table from its own named functions, then those of its super units.
#pragma once

#include "cr_dll.h"
#include "cr_spu_dispatch.h"
#include "cr_spu_options.h"

struct SPU;

/** What a unit's init returns: two fields that belong to the unit, then its named functions. */
struct SPUFunctionList
{
    void *reserved0;
    void *reserved1;
    SPUNamedFunctionTable *table;
};

/** init(id, child, self, context id, context count); the loader passes 0 and 1 for the last two. */
typedef SPUFunctionList *(*SPUInitFuncPtr)(int id, SPU *child, SPU *self, unsigned int context_id,
                                           unsigned int num_contexts);
/** Receives the unit's finished dispatch table; units that need it keep a copy. */
typedef void (*SPUSelfDispatchFuncPtr)(SPUDispatchTable *self);
typedef int (*SPUCleanupFuncPtr)(void);
/** The one export of a unit library: stores the seven values and returns nonzero. */
typedef int (*SPULoadFunction)(const char **name, const char **super, SPUInitFuncPtr *init,
                               SPUSelfDispatchFuncPtr *self, SPUCleanupFuncPtr *cleanup,
                               const SPUOptions **options, int *flags);

/** One loaded unit, owned by the loader. */
struct SPU
{
    const char *name;             /**< the unit's own name, a string of its library */
    const char *super_unit_name;  /**< "error" when the unit named none */
    int id;                       /**< the chain position's id, shared by the super units it pulls in */
    int flags;                    /**< for the unit's users; the loader does not read it */
    SPU *super_unit;              /**< null only for the error unit */
    CRDLL *library;
    SPULoadFunction entry;
    SPUInitFuncPtr init;
    SPUSelfDispatchFuncPtr self;
    SPUCleanupFuncPtr cleanup;
    SPUFunctionList *functions;   /**< what init returned */
    const SPUOptions *options;    /**< stored only */
    SPUDispatchTable dispatch_table;
    void *private_data;
};

extern "C" {

/** Loads one unit and its super units; null (after unloading them) when an init fails. */
SPU *crSPULoad(SPU *child, int id, const char *name, const char *dir, void *server);
/**
 * Loads names[count-1] first, each unit the child of the one named before it, and links each
 * new unit's tables into its child's copy list. Returns the head (names[0]), or null when an
 * init fails; units loaded for later positions then stay loaded.
 */
SPU *crSPULoadChain(int count, const int *ids, const char *const *names, const char *dir, void *server);
/** Unloads the unit and every unit along its super-unit links; null is ignored. */
void crSPUUnloadChain(SPU *headSPU);

/** The function that the first unit of the chain from spu offers under name, or null. */
SPUSlotFunction crSPUFindInUnitChain(const char *name, const SPU *spu);
/** Fills every slot of the unit's own table through its chain of super units. */
void crSPUFillUnitDispatch(SPU *spu);

} // extern "C"
