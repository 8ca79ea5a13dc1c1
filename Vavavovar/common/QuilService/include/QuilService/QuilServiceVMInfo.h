// What the guest-information sub-service asks of the system: the users logged in (the login
// records, or the file QUIL_GUEST_FAKE_UTMP names in their place) and the component versions.
#pragma once

#include <cstdint>

/** The logged-in users as "a,b" (null when none) and their count; a runtime status. */
int QuilServiceVMInfoGetUserList(char **ppszUserList, uint32_t *pcUsers);
/** Writes each component file's version (or "-") below "/Quillstone/GuestAdd/Components/". */
int QuilServiceVMInfoWriteComponents(uint32_t idClient);
