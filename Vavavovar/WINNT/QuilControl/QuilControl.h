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

void quilCtlUsage(QuilCtlUsage which);
/** An error message on standard error, prefixed with the program name; gives exit code 1. */
int quilCtlReportError(const char *pszFormat, ...);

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
