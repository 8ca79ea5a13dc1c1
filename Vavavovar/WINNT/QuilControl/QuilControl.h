// The guest command-line control tool's parts: the entry, the usage text, the error report and
// the command handlers, each taking the arguments after its command name (UTF-8) and giving the
// exit code.
#pragma once

/** The whole tool, as the program's entry runs it; tests run it in their own process too. */
int quilControlMain(int argc, char **argv);

/** Whose usage lines to print after the header. */
enum class QuilCtlUsage
{
    All,
    GetVideoAcceleration,
    SetVideoAcceleration,
    ListCustomModes,
    AddCustomMode,
    RemoveCustomMode,
    SetVideoMode,
    GuestProperty,
    SharedFolder,
    WriteCoreDump,
    TakeSnapshot,
    SaveState,
    Suspend,
    PowerOff,
    Help,
    Version,
};

/** A command and what runs it, with the arguments after the command's name. */
struct QuilCtlCommand
{
    const char *pszName;
    int (*pfnHandler)(int argc, char **argv);
};

/** A usage line of a command; without a command name, a continuation line of the one before. */
struct QuilCtlUsageLine
{
    QuilCtlUsage which;
    const char *pszCommand;
    const char *pszArgs;
};

/** The build's commands, searched in order, and its usage lines after the option lines. */
struct QuilCtlTable
{
    const QuilCtlCommand *paCommands;
    unsigned cCommands;
    const QuilCtlUsageLine *paUsage;
    unsigned cUsage;
};
extern const QuilCtlTable g_QuilCtlTable;

/** The guestproperty usage lines, in every build's table. */
#define QUIL_CTL_GUEST_PROPERTY_USAGE \
    {QuilCtlUsage::GuestProperty, "guestproperty", "get <property> [-verbose]"}, \
    {QuilCtlUsage::GuestProperty, "guestproperty", "set <property> [<value> [-flags <flags>]]"}, \
    {QuilCtlUsage::GuestProperty, "guestproperty", "enumerate [-patterns <patterns>]"}, \
    {QuilCtlUsage::GuestProperty, "guestproperty", "wait <patterns>"}, \
    {QuilCtlUsage::GuestProperty, nullptr, "[-timestamp <last timestamp>]"}, \
    {QuilCtlUsage::GuestProperty, nullptr, "[-timeout <timeout in ms>"}
/** The state commands' usage lines, then help and version, in every build's table. */
#define QUIL_CTL_STATE_AND_HELP_USAGE \
    {QuilCtlUsage::TakeSnapshot, "takesnapshot", nullptr}, {QuilCtlUsage::SaveState, "savestate", nullptr}, \
    {QuilCtlUsage::Suspend, "suspend", nullptr}, {QuilCtlUsage::PowerOff, "poweroff", nullptr}, \
    {QuilCtlUsage::Help, "help", "[command]"}, {QuilCtlUsage::Version, "version", nullptr}

void quilCtlUsage(QuilCtlUsage which);
/** An error message on standard error, prefixed with the program name; gives exit code 1. */
int quilCtlReportError(const char *pszFormat, ...);

/** "not implemented", exit code 1. */
int quilCtlNotImplemented(int argc, char **argv);
/** getversion: the version and build revision; no arguments. */
int quilCtlVersion(int argc, char **argv);
/** help: the full usage, exit code 0. */
int quilCtlHelp(int argc, char **argv);

int quilCtlGetVideoAcceleration(int argc, char **argv);
int quilCtlSetVideoAcceleration(int argc, char **argv);
int quilCtlListCustomModes(int argc, char **argv);
int quilCtlAddCustomMode(int argc, char **argv);
int quilCtlRemoveCustomMode(int argc, char **argv);
int quilCtlSetVideoMode(int argc, char **argv);
int quilCtlGuestProperty(int argc, char **argv);
int quilCtlSharedFolder(int argc, char **argv);
int quilCtlWriteCoreDump(int argc, char **argv);

/** A display's rectangle: left, top, right, bottom. */
struct QuilCtlRect
{
    int left;
    int top;
    int right;
    int bottom;
};

/** Moves displays that touched before the changed display took its new size so that they
 *  still touch; the primary display stays where it is. */
void quilCtlAdjustDisplayRects(QuilCtlRect *paRects, unsigned cRects, unsigned iPrimary, unsigned iChanged,
                               int cxNew, int cyNew);
