// Which names beside a target are the program's own temporary files: only those a save or export
// makes, never a file of the user's that merely looks alike.
#include "LeftoverFiles.h"

#include <gtest/gtest.h>

namespace {

using leftovers::Pattern;

// Runs a table of pattern, target and file name triples through leftovers::matches and compares
// each answer with the expected one. The target is given as a full path and the candidate as a
// bare file name. SaveCopy accepts the target's name, a dot and six letters; HiddenVideo wants a
// leading dot as well; HiddenClip puts the six letters between the target's stem and its
// extension.
TEST(LeftoverFiles, OnlyTheProgramsOwnTemporaryNamesMatch) {
    struct Case {
        Pattern pattern;
        const char* target;
        const char* name;
        bool matches;
    };
    // Six letters are not enough for SaveCopy: backup and BACKUP, each in a single case, must
    // fail, while HiddenVideo accepts the lower-case qwerty. For HiddenClip a target without an
    // extension, /w/pair, still matches a name ending in .mp4.
    const Case cases[] = {
        {Pattern::SaveCopy, "/w/M31.lvproj", "M31.lvproj.aBcDeF", true},
        {Pattern::SaveCopy, "/w/M31.lvproj", "M31.lvproj.backup", false}, // the user's word
        {Pattern::SaveCopy, "/w/M31.lvproj", "M31.lvproj.BACKUP", false},
        {Pattern::SaveCopy, "/w/M31.lvproj", "M31.lvproj.aBcDe", false},   // five letters
        {Pattern::SaveCopy, "/w/M31.lvproj", "M31.lvproj.aBcDeFg", false}, // seven
        {Pattern::SaveCopy, "/w/M31.lvproj", "M31.lvproj.aB-DeF", false},
        {Pattern::SaveCopy, "/w/M31.lvproj", "M32.lvproj.aBcDeF", false}, // another target
        {Pattern::SaveCopy, "/w/M31.lvproj", ".M31.lvproj.aBcDeF", false},
        {Pattern::HiddenVideo, "/w/flight.mp4", ".flight.mp4.qWeRtY", true},
        {Pattern::HiddenVideo, "/w/flight.mp4", ".flight.mp4.qwerty", true},
        {Pattern::HiddenVideo, "/w/flight.mp4", "flight.mp4.qWeRtY", false},
        {Pattern::HiddenVideo, "/w/flight.mp4", ".flight.mp4.lv-lock", false},
        {Pattern::HiddenVideo, "/w/flight.mp4", ".flight.mp4.qWeRtY.mp4", false},
        {Pattern::HiddenClip, "/w/pair.mp4", ".pair.qWeRtY.mp4", true},
        {Pattern::HiddenClip, "/w/pair.mov", ".pair.qWeRtY.mov", true},
        {Pattern::HiddenClip, "/w/pair", ".pair.qWeRtY.mp4", true},
        {Pattern::HiddenClip, "/w/pair.mp4", ".pair.qWeRtY.mov", false},
        {Pattern::HiddenClip, "/w/pair.mp4", ".pair.qWeRt.mp4", false},
        {Pattern::HiddenClip, "/w/pair.mp4", ".pair.mp4.qWeRtY", false},
        {Pattern::HiddenClip, "/w/pair.mp4", "pair.qWeRtY.mp4", false},
    };
    for (const Case& c : cases) {
        // Names the failing row, since the rows share one expectation.
        SCOPED_TRACE(std::string(c.target) + " / " + c.name);
        EXPECT_EQ(leftovers::matches(c.pattern, QString::fromUtf8(c.target), QString::fromUtf8(c.name)),
                  c.matches);
    }
}

} // namespace
