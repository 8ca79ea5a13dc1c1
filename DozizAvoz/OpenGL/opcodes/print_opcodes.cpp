/*
 * Uses the bytes as indexes into g_apszCROpcodeNames, stepping downward from ops and skipping
 * values at or beyond g_cCROpcodeNames.
 */
#include "cr_opcode_printer.h"

#include "cr_opcode_names.h"

void crPrintOpcodeNames(FILE *out, const unsigned char *ops, unsigned n)
{
    for (unsigned i = 0; i < n; i++)
    {
        const unsigned char op = *(ops - i);
        if (op < g_cCROpcodeNames)
            fprintf(out, "%s\n", g_apszCROpcodeNames[op]);
    }
}
