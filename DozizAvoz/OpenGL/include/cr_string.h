// Byte strings of the 3D stack: comparison, copying, splitting and hex dumps.
//
// Functions that return a new string allocate it with crAlloc; string lists from crStrSplit
// and crStrSplitn end with a null entry and are released with crFreeStrings.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Length; 0 for null. */
int crStrlen(const char *str);
/** New copy; null for null. */
char *crStrdup(const char *str);
/** New string of exactly the first n bytes of str (which must hold them) and a terminator. */
char *crStrndup(const char *str, unsigned int n);
/** Difference of the first differing characters as signed bytes; 0 when equal. */
int crStrcmp(const char *str1, const char *str2);
int crStrncmp(const char *str1, const char *str2, int n);
/** As crStrcmp with A to Z folded onto a to z. */
int crStrcasecmp(const char *str1, const char *str2);
void crStrcpy(char *dst, const char *src);
/** Copies src and its terminator when they fit in n bytes; otherwise n bytes, unterminated. */
void crStrncpy(char *dst, const char *src, unsigned int n);
void crStrcat(char *dst, const char *src);
/** New concatenations; null parts count as empty. */
char *crStrjoin(const char *str1, const char *str2);
char *crStrjoin3(const char *str1, const char *str2, const char *str3);
/** First occurrence or null; an empty pattern is found at the terminator. */
char *crStrstr(const char *str, const char *pat);
/** First occurrence; the terminator itself is never found. */
char *crStrchr(const char *str, char c);
/** Last occurrence; searching for '\0' finds the terminator. */
char *crStrrchr(const char *str, char c);
/** atoi and atof rules; null gives 0. */
int crStrToInt(const char *str);
float crStrToFloat(const char *str);
int crIsDigit(char c);

/** Hex dump "01 02 03" of n bytes; "..." ends a dump that did not fit. */
void crBytesToString(char *string, int nstring, void *data, int ndata);
/** Hex dump of 32-bit words "00000001 00000002"; "..." ends a dump that did not fit. */
void crWordsToString(char *string, int nstring, void *data, int ndata);

/** The pieces between occurrences of splitstr: k separators give k + 1 pieces. */
char **crStrSplit(const char *str, const char *splitstr);
/** As crStrSplit with at most n splits; the last piece is the whole rest. */
char **crStrSplitn(const char *str, const char *splitstr, int n);
void crFreeStrings(char **strings);
/** The words of s1 (in s1's order) that are also words of s2, each followed by a space. */
char *crStrIntersect(const char *s1, const char *s2);

#ifdef __cplusplus
}
#endif
