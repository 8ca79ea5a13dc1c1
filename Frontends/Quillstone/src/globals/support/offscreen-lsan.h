// Qt's offscreen platform plugin makes objects while the application object is made and never
// deletes them. Matching them against a suppression at exit starts the outside symbolizer on
// the whole program in every process (a few tenths of a second each, in every GUI test), so
// the allocations made while the application object is made are not tracked at all; the
// suppression stays for what the plugin keeps later.
#pragma once

/** Stops tracking the calling thread's allocations until resumeLeakTracking(). */
void pauseLeakTracking();
void resumeLeakTracking();
