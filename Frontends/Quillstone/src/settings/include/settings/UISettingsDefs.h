// The two small enumerations every settings page and dialog shares: which dialog a page sits
// in, and for which state of the machine that dialog edits.
#pragma once

/** A page of the global preferences or of the machine settings. */
enum SettingsPageKind : int
{
    SettingsPageKind_Global = 0,
    SettingsPageKind_Machine = 1,
};

/**
 * What the open dialog may change: nothing known (wrong), everything (offline, also the global
 * dialog), what a saved machine accepts, what a running or paused machine accepts.
 */
enum SettingsDialogType : int
{
    SettingsDialogType_Wrong = 0,
    SettingsDialogType_Offline = 1,
    SettingsDialogType_Saved = 2,
    SettingsDialogType_Runtime = 3,
};
