// The API server's command line.
#pragma once

#include <cstdint>
#include <string>

/** What the command line asked for. */
struct ServerOptions
{
    bool fServe = true;          ///< false once a registration or helper option came
    bool fRegister = false;
    bool fUnregister = false;
    bool fHelper = false;        ///< helper mode, with strHelperPipe (may be empty)
    std::string strHelperPipe;
    std::string strLogFile;      ///< empty: "QuilSVC.log" in the user home folder
    uint32_t cHistory = 10;                     ///< old release log files kept
    uint64_t cbHistoryFileMax = 104857600;      ///< size at which the log rotates
    uint32_t cSecsHistoryTimeSlot = 86400;      ///< age at which the log rotates
    bool fExit = false;          ///< usage or version was printed: end with rcExit
    int rcExit = 0;
};

/**
 * Parses argv from its first argument. Unknown arguments and bad values are reported through
 * the runtime's option-error printer and otherwise ignored. Usage ("-?", "--help") and version
 * ("-V", "--version") are printed to stdout and set fExit.
 */
ServerOptions parseServerOptions(int argc, char **argv);

/**
 * True when the argument holds "-Embedding" or "/Embedding" (any case, ending the argument or
 * followed by a blank): the server was started for an activation.
 */
bool isEmbeddingArgument(const char *pszArg) noexcept;
