// The randomized crash test's power cut: the server of the round runs with the preloaded journal
// of what a power cut may lose (power-cut.cpp), every process that loaded it is killed at the cut,
// and what none of them flushed is taken back before the next start.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace random_crash {

class PowerCut
{
public:
    /**
     * The environment entries of a server whose changes under root (its home, its machines) the
     * journal beside root keeps; the journal starts empty.
     */
    std::vector<std::string> arm(const std::filesystem::path &root);
    /** Kills every process that loaded the journal's library and waits for their end; a failure's text ("" for none). */
    std::string cut();
    /**
     * Takes back, newest first, every change none of them flushed (a file's bytes and length, a
     * name made, a rename), as a power cut loses them, then removes the journal; what it took
     * back, and the failures into rFailures.
     */
    std::string undo(std::vector<std::string> &rFailures);

private:
    std::filesystem::path m_root, m_journal;
};

} // namespace random_crash
