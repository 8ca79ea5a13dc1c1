// Secrets (passwords, keys) that the diagnostic programs take on their command lines. A value
// given as "-" is read from standard input instead, a line without echo on a terminal, so that
// it never shows in the process table or a shell's history.
#pragma once

#include <string>

/**
 * The secret pszArg stands for: pszArg itself, or for "-" one line of standard input (the
 * prompt goes to standard error when standard input is a terminal). False when nothing could
 * be read.
 */
bool diagSecretFromArg(const char *pszArg, const char *pszPrompt, std::string &strSecret);

/** Wipes and empties the secret. */
void diagSecretWipe(std::string &strSecret) noexcept;
