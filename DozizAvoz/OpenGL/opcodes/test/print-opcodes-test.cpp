// The opcode printer walks an opcode block the way an opcode message stores it: downward.
#include <gtest/gtest.h>

#include "cr_opcode_printer.h"
#include "cr_opcodes.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace
{

std::string printed(const unsigned char *ops, unsigned n)
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    crPrintOpcodeNames(out, ops, n);
    fclose(out);
    std::string text(buf, size);
    free(buf);
    return text;
}

TEST(OpcodePrinter, WalksDownwardAndSkipsNonMainOpcodes)
{
    // Stored backwards: Begin at the start, the extended byte one below, End two below.
    const unsigned char block[] = {CR_END_OPCODE, CR_EXTENDED_OPCODE, CR_BEGIN_OPCODE};
    EXPECT_EQ(printed(&block[2], 3), "CR_BEGIN_OPCODE\nCR_END_OPCODE\n");
}

TEST(OpcodePrinter, EdgesOfTheTable)
{
    const unsigned char block[] = {255, 248, CR_VIEWPORT_OPCODE, CR_ALPHAFUNC_OPCODE};
    EXPECT_EQ(printed(&block[3], 4), "CR_ALPHAFUNC_OPCODE\nCR_VIEWPORT_OPCODE\n");
    EXPECT_EQ(printed(&block[3], 0), "");
}

} // namespace
