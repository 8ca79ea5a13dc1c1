// Loading shared libraries by name and looking up their symbols.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CRDLL
{
    char *name;   /**< copy of the name the library was opened by, owned by the record */
    void *handle; /**< the loader's handle */
} CRDLL;

/**
 * Opens the library by name through the platform's search rules. With quiet 0 a failure is
 * fatal ("DLL Loader couldn't find/open %s"); with quiet 1 it answers null silently.
 */
CRDLL *crDLLOpen(const char *name, int quiet);
/** The symbol's address, or null after a warning naming the symbol and the library. */
void *crDLLGet(CRDLL *dll, const char *symname);
/** The symbol's address, or null, silently. */
void *crDLLGetNoError(CRDLL *dll, const char *symname);
/** Unloads the library and frees the record; null is ignored. */
void crDLLClose(CRDLL *dll);

#ifdef __cplusplus
}
#endif
