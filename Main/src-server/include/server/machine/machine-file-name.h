// The name a machine is given, and its form as a file and folder name.
#pragma once

#include <glue/utf8str.h>

#include <cstddef>

/**
 * aName with each '/' made '_', and a name that is exactly "." or ".." made "_" or "__", so
 * that the name cannot leave the folder it is placed in.
 */
com::Utf8Str machineNameForFile(const com::Utf8Str &aName);

/**
 * aName without the blanks at either end: white space as Unicode has it (spaces, tabs, line
 * ends, the no-break and ideographic spaces ...) and the characters that show nothing (the
 * zero-width space, the soft hyphen, the byte order mark, the Hangul fillers, the blank braille
 * pattern ...): the name a machine is given. Empty for a name of nothing but blanks.
 */
com::Utf8Str machineNameTrimmed(const com::Utf8Str &aName);

/** The longest name the files of a machine allow, in UTF-8 bytes (see machineNameFrom). */
inline constexpr size_t kcbMachineNameMax = 255 /* a file name's bytes */ - (sizeof(".quil-import-") - 1);

/**
 * The name a machine is given for aName (machineNameTrimmed), or empty, with rstrWhy telling
 * why aName names no machine, before anything is written: nothing but blanks, or blanks and
 * combining marks that have no character to stand on (kszMachineNameBlank); a control
 * character, a text direction control or mark or a line or paragraph
 * separator in it (which would make it read otherwise than it is); or, where fNamesFiles, a
 * name longer than kcbMachineNameMax: its files are named after it, the longest of them the
 * folder an import makes under ".quil-import-<name>" and the settings file's
 * "<name>.quil-prev" and "<name>.quil-tmp". A machine created with a settings file its caller
 * names has no file named after it (fNamesFiles false).
 *
 * The one rule for a machine's name wherever it comes in: CreateMachine, a rename,
 * ComposeMachineFilename (which clients such as the manager's dialogs ask before they take a
 * name) and the import (the name a virtual system gives, or the one its description is given).
 */
com::Utf8Str machineNameFrom(const com::Utf8Str &aName, com::Utf8Str &rstrWhy, bool fNamesFiles = true);

/** Why a name of nothing but blanks names no machine. */
inline constexpr char kszMachineNameBlank[] = "A machine name cannot consist of blanks only";
