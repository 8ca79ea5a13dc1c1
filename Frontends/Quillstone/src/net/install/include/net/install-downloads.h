// The program's downloads: the CD image for the VM window's install action and the user manual
// for the message service's download answer, with their progress widgets in the status bars of
// the VM window and the manager window.
#pragma once

void installDownloads();
