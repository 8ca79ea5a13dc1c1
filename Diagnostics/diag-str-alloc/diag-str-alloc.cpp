// Heap strings: allocation, reallocation, duplication, appending and truncation. The plain
// forms pass this file as the allocation tag of every call.
#include <rt/asm.h>
#include <rt/err.h>
#include <rt/string.h>
#include <rt/test.h>
#include <rt/utf8.h>

#include <cstring>

namespace {

// Takes heap strings through nine numbered steps, from plain allocation to truncation, with one
// pointer, psz, carried through them all. Each step ends with psz freed or null, so the next can
// overwrite it without losing a block. A failed check is reported and the run goes on, which is
// why code that dereferences psz itself tests it for null first. The one early return is in the
// append loop of the last step, which frees the string before it leaves.
void basics()
{
    RTTestISub("Basics");
    char *psz;

    // 1. Allocation: a string that starts with its terminator.
    RTTESTI_CHECK(psz = RTStrAlloc(0));
    // Even a request for 0 bytes has to give a real, terminated string and not null.
    RTTESTI_CHECK(psz && !*psz);
    RTStrFree(psz);
    RTTESTI_CHECK(psz = RTStrAlloc(1));
    RTTESTI_CHECK(psz && !*psz);
    RTStrFree(psz);
    RTTESTI_CHECK(psz = RTStrAlloc(128));
    RTTESTI_CHECK(psz && !*psz);
    RTStrFree(psz);

    // 2. The Ex form replaces the pointer it is given.
    psz = const_cast<char *>("asdfasdf");
    // The pointer starts at a literal, which is not heap memory, so the call may only overwrite it
    // and never free it. If it were left unchanged, the check for an empty string would see 'a'
    // and fail.
    RTTESTI_CHECK_RC(RTStrAllocEx(&psz, 0), VINF_SUCCESS);
    RTTESTI_CHECK(psz && !*psz);
    RTStrFree(psz);
    psz = const_cast<char *>("asdfasdf");
    RTTESTI_CHECK_RC(RTStrAllocEx(&psz, 1), VINF_SUCCESS);
    RTTESTI_CHECK(psz && !*psz);
    RTStrFree(psz);
    psz = const_cast<char *>("asdfasdf");
    RTTESTI_CHECK_RC(RTStrAllocEx(&psz, 128), VINF_SUCCESS);
    RTTESTI_CHECK(psz && !*psz);
    RTStrFree(psz);

    // 3. Reallocating from null: terminated at both ends; to 0 stays null.
    psz = nullptr;
    // With a null pointer the call acts as an allocation; of 10 bytes, the first and the last,
    // index 9, must be zero.
    RTTESTI_CHECK_RC(RTStrRealloc(&psz, 10), VINF_SUCCESS);
    RTTESTI_CHECK(psz && !psz[0]);
    RTTESTI_CHECK(psz && !psz[9]);
    RTStrFree(psz);
    psz = nullptr;
    RTTESTI_CHECK_RC(RTStrRealloc(&psz, 0), VINF_SUCCESS);
    RTTESTI_CHECK(!psz);

    // 4. Growing keeps the old bytes and terminates the new last byte; 0 frees.
    psz = nullptr;
    RTTESTI_CHECK_RC(RTStrRealloc(&psz, 128), VINF_SUCCESS);
    RTTESTI_CHECK(psz && !psz[0]);
    RTTESTI_CHECK(psz && !psz[127]);
    if (psz)
    {
        // Fills bytes 0 to 126 and leaves the terminator at 127 in place for the next check.
        std::memset(psz, 'a', 127);
        int rc;
        // After growing from 128 to 160 bytes, the old terminator is still at 127 and a new one
        // stands at 159. The block is skipped if the call failed.
        if (RTTESTI_CHECK_RC(rc = RTStrRealloc(&psz, 160), VINF_SUCCESS) && psz)
        {
            RTTESTI_CHECK(!psz[127]);
            RTTESTI_CHECK(!psz[159]);
            // ASMMemIsAll8 returns the first byte that differs, so NULL means that all 127 match.
            RTTESTI_CHECK(ASMMemIsAll8(psz, 127, 'a') == NULL);
            // Overwrites the terminator at 127 too. Shrinking to 79 bytes then cuts through the
            // run of 'b', so the call itself has to put a terminator at 78.
            std::memset(psz, 'b', 159);
            RTTESTI_CHECK_RC(RTStrRealloc(&psz, 79), VINF_SUCCESS);
            if (psz)
            {
                RTTESTI_CHECK(!psz[78]);
                RTTESTI_CHECK(ASMMemIsAll8(psz, 78, 'b') == NULL);
            }
            RTTESTI_CHECK_RC(RTStrRealloc(&psz, 0), VINF_SUCCESS);
            RTTESTI_CHECK(!psz);
        }
    }
    // Gets null after a full pass, since the resize to 0 has freed the block, and a live block if
    // the growing failed.
    RTStrFree(psz);

    // 5. Duplicates.
    RTTESTI_CHECK((psz = RTStrDup("")));
    RTTESTI_CHECK(psz && *psz == '\0');
    RTStrFree(psz);
    RTTESTI_CHECK((psz = RTStrDup("abcdefghijklmnop")));
    RTTESTI_CHECK(!RTStrCmp(psz, "abcdefghijklmnop"));
    RTStrFree(psz);

    // 6. Duplicates into an out pointer, which is replaced.
    RTTESTI_CHECK_RC(RTStrDupEx(&psz, ""), VINF_SUCCESS);
    RTTESTI_CHECK(psz && *psz == '\0');
    RTStrFree(psz);
    psz = const_cast<char *>("asdfasdfasdfasdf");
    // Old and new text are both 16 characters long, so only the content shows whether the pointer
    // was replaced.
    RTTESTI_CHECK_RC(RTStrDupEx(&psz, "abcdefghijklmnop"), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "abcdefghijklmnop"));
    RTStrFree(psz);

    // 7. Duplicates of at most n characters.
    RTTESTI_CHECK((psz = RTStrDupN("abcdefg", 3)));
    RTTESTI_CHECK(!RTStrCmp(psz, "abc"));
    RTStrFree(psz);
    // The count is an upper limit: copying stops at the terminator after "abc".
    RTTESTI_CHECK((psz = RTStrDupN("abc", 100000)));
    RTTESTI_CHECK(!RTStrCmp(psz, "abc"));
    RTStrFree(psz);
    RTTESTI_CHECK((psz = RTStrDupN("abc", 0)));
    RTTESTI_CHECK(psz && *psz == '\0');
    RTStrFree(psz);

    // 8. Appending.
    psz = RTStrDup("abc");
    RTTESTI_CHECK_RC(RTStrAAppend(&psz, "def"), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "abcdef"));
    RTStrFree(psz);

    psz = RTStrDup("abc");
    RTTESTI_CHECK_RC(RTStrAAppend(&psz, ""), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "abc"));
    // A null source counts as an empty one.
    RTTESTI_CHECK_RC(RTStrAAppend(&psz, NULL), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "abc"));
    RTStrFree(psz);

    psz = NULL;
    // A null destination starts a new string.
    RTTESTI_CHECK_RC(RTStrAAppend(&psz, "xyz"), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "xyz"));
    RTStrFree(psz);

    psz = RTStrDup("abc");
    // The count limits the characters taken from the source, so "abc" and one character of "def"
    // give "abcd".
    RTTESTI_CHECK_RC(RTStrAAppendN(&psz, "def", 1), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "abcd"));
    RTStrFree(psz);

    psz = RTStrDup("abc");
    RTTESTI_CHECK_RC(RTStrAAppendN(&psz, "", 0), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "abc"));
    // RTSTR_MAX stands for the whole source up to its terminator.
    RTTESTI_CHECK_RC(RTStrAAppendN(&psz, "", RTSTR_MAX), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "abc"));
    RTTESTI_CHECK_RC(RTStrAAppendN(&psz, NULL, 0), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "abc"));
    RTStrFree(psz);

    psz = NULL;
    RTTESTI_CHECK_RC(RTStrAAppendN(&psz, "abc", 2), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "ab"));
    RTTESTI_CHECK_RC(RTStrAAppendN(&psz, "cdefghijklm", 1), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "abc"));
    RTTESTI_CHECK_RC(RTStrAAppendN(&psz, "defghijklm", RTSTR_MAX), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "abcdefghijklm"));
    RTStrFree(psz);

    psz = NULL;
    // Five pairs of text and length follow the count: "a", "b", "cdefg", "hi" and "jklm" to "z"
    // make up the alphabet. The casts give the literals the width that a variable argument list is
    // read with.
    RTTESTI_CHECK_RC(RTStrAAppendExN(&psz, 5, "a", (size_t)1, "bc", (size_t)1, "cdefg", RTSTR_MAX, "hijkl",
                                     (size_t)2, "jklmnopqrstuvwxyz", RTSTR_MAX),
                     VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "abcdefghijklmnopqrstuvwxyz"));
    RTTESTI_CHECK_RC(RTStrAAppendExN(&psz, 0), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "abcdefghijklmnopqrstuvwxyz"));
    RTTESTI_CHECK_RC(RTStrAAppendExN(&psz, 2, (const char *)NULL, (size_t)0, "", (size_t)0), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "abcdefghijklmnopqrstuvwxyz"));
    RTTESTI_CHECK_RC(RTStrAAppendExN(&psz, 1, "-", (size_t)1), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "abcdefghijklmnopqrstuvwxyz-"));
    RTStrFree(psz);

    // 9. Truncation.
    psz = NULL;
    // Truncating a null string succeeds and allocates nothing.
    RTTESTI_CHECK_RC(RTStrATruncate(&psz, 0), VINF_SUCCESS);
    RTTESTI_CHECK(!psz);

    psz = RTStrDup("");
    RTTESTI_CHECK_RC(RTStrATruncate(&psz, 0), VINF_SUCCESS);
    RTStrFree(psz);

    psz = RTStrDup("1234567890");
    RTTESTI_CHECK_RC(RTStrATruncate(&psz, 5), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "12345"));
    RTStrFree(psz);

    psz = NULL;
    // Builds 128 * 26 = 3328 characters, so that the first truncation drops nearly all of a large
    // block.
    for (unsigned i = 0; i < 128; i++)
        if (!RTTESTI_CHECK_RC(RTStrAAppend(&psz, "abcdefghijklmnopqrstuvwxyz"), VINF_SUCCESS))
        {
            RTStrFree(psz);
            return;
        }
    RTTESTI_CHECK_RC(RTStrATruncate(&psz, 26), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "abcdefghijklmnopqrstuvwxyz"));
    RTTESTI_CHECK_RC(RTStrATruncate(&psz, 6), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "abcdef"));
    RTTESTI_CHECK_RC(RTStrATruncate(&psz, 1), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, "a"));
    // Unlike a reallocation to 0, this leaves an empty string that still has to be freed.
    RTTESTI_CHECK_RC(RTStrATruncate(&psz, 0), VINF_SUCCESS);
    RTTESTI_CHECK(!RTStrCmp(psz, ""));
    RTStrFree(psz);
}

} // namespace

int main()
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-str-alloc", &hTest))
        return rcExit;
    RTTestBanner(hTest);
    basics();
    return RTTestSummaryAndDestroy(hTest);
}
