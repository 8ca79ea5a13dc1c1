// The machine folders an appliance import makes: reserved under one lock so that concurrent
// imports never share a name, marked while the import writes into them, and recognised as
// leftovers when a server ended before the import did.
#pragma once

#include <glue/utf8str.h>

#include <vector>

namespace importfolder {

/** The marker of an unfinished import: the names of the files the import may write, one a line. */
inline constexpr char kszMarkerName[] = ".quil-import-unfinished";

/** Before an import's folder gets its name, it is made as this prefix followed by the name. */
inline constexpr char kszReservingPrefix[] = ".quil-import-";

/**
 * Writes the marker into aFolder, naming aFiles (file names without a folder; the settings
 * writer's "-tmp" and "-prev" companions of each count as listed too). Replaces an older marker.
 */
int writeMarker(const com::Utf8Str &aFolder, const std::vector<com::Utf8Str> &aFiles);

/** Ends the reservation of a finished import's folder: the marker goes, the files stay. */
void finish(const com::Utf8Str &aFolder);

/**
 * Removes the folder when it holds nothing but the marker and files the marker lists (and is
 * not reserved by an import of this process), with a release-log line; true when it is gone.
 */
bool removeLeftover(const com::Utf8Str &aFolder);

/**
 * At server start: removes the leftovers of unfinished imports among the subfolders of
 * aMachinesFolder; returns the folders removed, so that the caller forgets what it had
 * registered there.
 */
std::vector<com::Utf8Str> sweep(const com::Utf8Str &aMachinesFolder);

/** Serialises the name choice and folder creation of imports (the registry lock of imports). */
class ReservationLock
{
public:
    ReservationLock();
    ~ReservationLock();
    ReservationLock(const ReservationLock &) = delete;
    ReservationLock &operator=(const ReservationLock &) = delete;

    /**
     * Creates aFolder (its parents as needed) for an import, with the marker naming aFiles:
     * made under its reserving name with the marker in it, then renamed. VERR_ALREADY_EXISTS
     * when it exists and is not a leftover (a leftover is removed and the folder made anew).
     */
    int create(const com::Utf8Str &aFolder, const std::vector<com::Utf8Str> &aFiles);
};

} // namespace importfolder
