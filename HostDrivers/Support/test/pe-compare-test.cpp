// The comparison of a natively loaded image with the prepared bits on synthetic PE32+ images:
// the kernel may rewrite the import name tables, nothing else.
#include "supdrv-core-fixture.h"

#include <cstring>
#include <vector>

namespace {

/** A 4 KiB PE32+ image with one import descriptor whose name table (two entries) is at 0x300. */
std::vector<uint8_t> MakePe()
{
    std::vector<uint8_t> ab(0x1000, 0x90);
    auto put32 = [&](size_t off, uint32_t v) { memcpy(&ab[off], &v, 4); };
    auto put64 = [&](size_t off, uint64_t v) { memcpy(&ab[off], &v, 8); };
    ab[0] = 'M', ab[1] = 'Z';
    put32(0x3C, 0x80);
    memcpy(&ab[0x80], "PE\0\0", 4);
    ab[0x80 + 24] = 0x0B, ab[0x80 + 25] = 0x02;   // optional header magic 0x20B
    put32(0x80 + 24 + 108, 16);                   // data directory entries
    put32(0x80 + 24 + 112 + 8, 0x200);            // import directory
    put32(0x80 + 24 + 112 + 12, 40);
    memset(&ab[0x200], 0, 40);
    put32(0x200, 0x300);                          // name table
    put32(0x200 + 16, 0x400);                     // address table
    put64(0x300, 0x1111);
    put64(0x308, 0x2222);
    put64(0x310, 0);
    return ab;
}

} // namespace

TEST_F(SupCore, NativeImageComparisonToleratesOnlyImportNameTables)
{
    InKernel([] {
        SUPDRVLDRIMAGE image{};
        strcpy(image.szName, "pe");
        image.cbImageBits = 0x1000;
        std::vector<uint8_t> ours = MakePe();
        std::vector<uint8_t> native = ours;
        EXPECT_EQ(supdrvNtCompareImage(&image, native.data(), ours.data()), VINF_SUCCESS);

        native[0x309] = 0x77;   // inside the name table
        EXPECT_EQ(supdrvNtCompareImage(&image, native.data(), ours.data()), VINF_SUCCESS);
        EXPECT_EQ(ntsim::TakeDbgPrint(), "");

        native[0x500] = 0xCC;   // code
        EXPECT_EQ(supdrvNtCompareImage(&image, native.data(), ours.data()), VERR_LDR_MISMATCH_NATIVE);
        EXPECT_EQ(ntsim::TakeDbgPrint(), "QuilDrv: Mismatch at 0x500 of pe: native: cc 90 90 90 90 90 90 90 90 90 90 "
                                         "90  our: 90 90 90 90 90 90 90 90 90 90 90 90\n");

        // Not a PE32+ image: every byte counts.
        std::vector<uint8_t> plain(0x1000, 0), plainNative(0x1000, 0);
        plainNative[0x309] = 1;
        EXPECT_EQ(supdrvNtCompareImage(&image, plainNative.data(), plain.data()), VERR_LDR_MISMATCH_NATIVE);
        EXPECT_EQ(ntsim::TakeDbgPrint(), "QuilDrv: Mismatch at 0x309 of pe: native: 01 00 00 00 00 00 00 00 00 00 00 "
                                         "00  our: 00 00 00 00 00 00 00 00 00 00 00 00\n");
    });
}
