// Simple wildcard matching, single patterns with and without lengths and lists of
// alternatives. Runs without the runtime's initialisation and without a report instance: it
// prints its own lines through RTPrintf.
#include <rt/stream.h>
#include <rt/string.h>

namespace {

// Matches texts against wildcard patterns and counts the expectations that fail. The checks go
// from terminated strings to explicit lengths and then to lists of alternatives separated by '|'.
// A failed check prints its own expression and the run goes on, so one run shows every mismatch.
// The counter alone decides the closing line and the exit code.
int g_cErrors = 0;

#define CHECK(expr) \
    do { \
        if (!(expr)) \
        { \
            RTPrintf("diag-str-simple-pattern(%d): %s!\n", __LINE__, #expr); \
            g_cErrors++; \
        } \
    } while (0)

} // namespace

int main()
{
    CHECK(RTStrSimplePatternMatch("*", ""));
    CHECK(RTStrSimplePatternMatch("*", "asdfasdflkjasdlfkj"));
    // The four question marks take one character each and the stars share the rest.
    CHECK(RTStrSimplePatternMatch("*?*?*?*?*", "asdfasdflkjasdlfkj"));
    // The two question marks stand for "as"; the changed last letter in the next check must make
    // the match fail.
    CHECK(RTStrSimplePatternMatch("asdf??df", "asdfasdf"));
    CHECK(!RTStrSimplePatternMatch("asdf??dq", "asdfasdf"));
    CHECK(RTStrSimplePatternMatch("asdf*df", "asdfasdf"));
    CHECK(!RTStrSimplePatternMatch("asdf*dq", "asdfasdf"));
    CHECK(RTStrSimplePatternMatch("a*", "asdfasdf"));
    CHECK(RTStrSimplePatternMatch("a*f", "asdfasdf"));
    CHECK(!RTStrSimplePatternMatch("a*q", "asdfasdf"));
    CHECK(!RTStrSimplePatternMatch("a*q?", "asdfasdf"));
    // '?' takes "a", '*' takes "sdfas" and "df" matches the end.
    CHECK(RTStrSimplePatternMatch("?*df", "asdfasdf"));

    CHECK(RTStrSimplePatternNMatch("*", 1, "", 0));
    // A length of ~(size_t)0 means up to the terminator, for the pattern and for the text.
    CHECK(RTStrSimplePatternNMatch("*", ~(size_t)0, "", 0));
    CHECK(RTStrSimplePatternNMatch("*", ~(size_t)0, "", ~(size_t)0));
    CHECK(RTStrSimplePatternNMatch("*", 1, "asdfasdflkjasdlfkj", ~(size_t)0));
    CHECK(RTStrSimplePatternNMatch("*", ~(size_t)0, "asdfasdflkjasdlfkj", ~(size_t)0));
    CHECK(RTStrSimplePatternNMatch("*", 1, "asdfasdflkjasdlfkj", 3));
    CHECK(RTStrSimplePatternNMatch("*", 2, "asdfasdflkjasdlfkj", 10));
    // The pattern length may exceed the pattern; it still ends at its terminator.
    CHECK(RTStrSimplePatternNMatch("*", 15, "asdfasdflkjasdlfkj", 10));
    // A length of 1 cuts the pattern to a lone star.
    CHECK(RTStrSimplePatternNMatch("*?*?*?*?*", 1, "asdfasdflkjasdlfkj", 128));
    CHECK(RTStrSimplePatternNMatch("*?*?*?*?*", 5, "asdfasdflkjasdlfkj", 0));
    CHECK(RTStrSimplePatternNMatch("*?*?*?*?*", 5, "asdfasdflkjasdlfkj", ~(size_t)0));
    CHECK(RTStrSimplePatternNMatch("*?*?*?*?*", ~(size_t)0, "asdfasdflkjasdlfkj", ~(size_t)0));
    CHECK(RTStrSimplePatternNMatch("asdf??df", 8, "asdfasdf", 8));
    CHECK(RTStrSimplePatternNMatch("asdf??df", ~(size_t)0, "asdfasdf", 8));
    CHECK(RTStrSimplePatternNMatch("asdf??df", ~(size_t)0, "asdfasdf", ~(size_t)0));
    CHECK(RTStrSimplePatternNMatch("asdf??df", 7, "asdfasdf", 7));
    CHECK(!RTStrSimplePatternNMatch("asdf??df", 7, "asdfasdf", 8));
    CHECK(!RTStrSimplePatternNMatch("asdf??dq", 8, "asdfasdf", 8));
    // Matches only because the length cuts off the 'q' that made the check above fail.
    CHECK(RTStrSimplePatternNMatch("asdf??dq", 7, "asdfasdf", 7));
    CHECK(RTStrSimplePatternNMatch("asdf*df", 8, "asdfasdf", 8));
    CHECK(!RTStrSimplePatternNMatch("asdf*dq", 8, "asdfasdf", 8));
    CHECK(RTStrSimplePatternNMatch("a*", 10, "asdfasdf", 8));
    CHECK(RTStrSimplePatternNMatch("a*f", 3, "asdfasdf", ~(size_t)0));
    CHECK(!RTStrSimplePatternNMatch("a*q", 3, "asdfasdf", ~(size_t)0));
    CHECK(!RTStrSimplePatternNMatch("a*q?", 4, "asdfasdf", 9));
    CHECK(RTStrSimplePatternNMatch("?*df", 4, "asdfasdf", 8));

    size_t offPattern;
    // The offset pointer is optional, so each list is tried without it and with it.
    CHECK(RTStrSimplePatternMultiMatch("asdq|a*f|a??t", ~(size_t)0, "asdf", 4, NULL));
    CHECK(RTStrSimplePatternMultiMatch("asdq|a*f|a??t", ~(size_t)0, "asdf", 4, &offPattern));
    // The offset is where the matching alternative begins: "a*f" follows the five characters of
    // "asdq|".
    CHECK(offPattern == 5);
    CHECK(RTStrSimplePatternMultiMatch("asdq|a??t|a??f", ~(size_t)0, "asdf", 4, NULL));
    CHECK(RTStrSimplePatternMultiMatch("asdq|a??t|a??f", ~(size_t)0, "asdf", 4, &offPattern));
    CHECK(offPattern == 10);
    CHECK(RTStrSimplePatternMultiMatch("a*f|a??t|a??f", ~(size_t)0, "asdf", 4, NULL));
    CHECK(RTStrSimplePatternMultiMatch("a*f|a??t|a??f", ~(size_t)0, "asdf", 4, &offPattern));
    CHECK(offPattern == 0);
    CHECK(!RTStrSimplePatternMultiMatch("asdq|a??y|a??x", ~(size_t)0, "asdf", 4, NULL));
    CHECK(!RTStrSimplePatternMultiMatch("asdq|a??y|a??x", ~(size_t)0, "asdf", 4, &offPattern));
    // Without a match the offset is set to the highest value, not left as it was.
    CHECK(offPattern == ~(size_t)0);
    // The list is shortened step by step. At 7 it still ends in "a*", which matches; at 6 only "a"
    // is left, at 5 an empty alternative, and from there on nothing fits "asdf".
    CHECK(RTStrSimplePatternMultiMatch("asdq|a*f|a??t", 9, "asdf", 4, NULL));
    CHECK(RTStrSimplePatternMultiMatch("asdq|a*f|a??t", 8, "asdf", 4, NULL));
    CHECK(RTStrSimplePatternMultiMatch("asdq|a*f|a??t", 7, "asdf", 4, NULL));
    CHECK(!RTStrSimplePatternMultiMatch("asdq|a*f|a??t", 6, "asdf", 4, NULL));
    CHECK(!RTStrSimplePatternMultiMatch("asdq|a*f|a??t", 5, "asdf", 4, NULL));
    CHECK(!RTStrSimplePatternMultiMatch("asdq|a*f|a??t", 4, "asdf", 4, NULL));
    CHECK(!RTStrSimplePatternMultiMatch("asdq|a*f|a??t", 3, "asdf", 4, NULL));
    CHECK(RTStrSimplePatternMultiMatch("asdf", 4, "asdf", 4, NULL));
    // A trailing separator must not spoil the match before it.
    CHECK(RTStrSimplePatternMultiMatch("asdf|", 5, "asdf", 4, NULL));

    if (g_cErrors)
    {
        RTPrintf("diag-str-simple-pattern: FAILURE - %d errors\n", g_cErrors);
        return 1;
    }
    RTPrintf("diag-str-simple-pattern: SUCCESS\n");
    return 0;
}
