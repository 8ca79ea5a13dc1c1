// Prints the names of a run of wire opcodes, for debugging.
#pragma once

#include <stdio.h>

// Prints the names of n opcodes, one per line, walking from ops toward lower addresses (the
// order in which an opcode message stores them). Bytes that are not main opcodes print nothing.
void crPrintOpcodeNames(FILE *out, const unsigned char *ops, unsigned n);
