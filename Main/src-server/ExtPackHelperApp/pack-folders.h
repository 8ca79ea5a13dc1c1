// The install helper's work below the base folder. A pack's folder is its mangled name; the
// helper's working folders are that name with "-inst-", "-old-" or "-del-" and six letters or
// digits, which is never a valid mangled name, so the manager never takes one for a pack.
//   install:   the pack file is copied once into a private unlinked file, checked again (with
//              its expected name), its signature verified, every file required to have a
//              SHA256 line in the manifest; then it is extracted into "<name>-inst-XXXXXX" and
//              renamed into place without replacing anything. With "--replace" the old folder
//              moves to "<name>-old-XXXXXX" first, is put back when the last rename fails and
//              removed when it succeeds.
//   uninstall: the folder moves to "<name>-del-XXXXXX" and is removed; an absent one is success.
//   cleanup:   removes the helper's own leftovers; an "-old-" folder whose pack folder is missing
//              (a replace cut short) is renamed back instead.
#pragma once

#include <string>

struct HelperOptions;

/** Each a runtime status with the reason in rstrError; the options are checked. A lack of memory throws. */
int extPackHelperInstall(const HelperOptions &rOpts, std::string &rstrError);
int extPackHelperUninstall(const HelperOptions &rOpts, std::string &rstrError);
int extPackHelperCleanup(const HelperOptions &rOpts, std::string &rstrError);
