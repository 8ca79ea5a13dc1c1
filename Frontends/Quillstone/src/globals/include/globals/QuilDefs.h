// Small definitions the GUI shares.
#pragma once

namespace QuilDefs {

/** The GUI's kinds of media; 0 is none. */
enum MediumType : int
{
    MediumType_Invalid = 0,
    MediumType_HardDisk = 1,
    MediumType_DVD = 2,
    MediumType_Floppy = 3,
};

} // namespace QuilDefs
