// Temporary files a save or export leaves beside its target when the program is killed (or the power
// fails) at the wrong moment, and their removal when the next save or export to that target starts.
//
// The program's own temporary names, for a target "<dir>/<name>" whose name without its last suffix
// is <base> and whose suffix is <suffix> (six letters in place of XXXXXX):
//   - SaveCopy     "<name>.XXXXXX": the finished copy a save file links beside its target just
//                  before renaming it over the target (project saves, still exports);
//   - HiddenVideo  ".<name>.XXXXXX": the file ffmpeg encodes a video export into;
//   - HiddenClip   ".<base>.XXXXXX.<suffix>": the file ffmpeg encodes a VR180 or spatial clip into.
//
// A file in use by a save or export still running (in this or another instance) is never removed:
// every one holds an advisory lock (flock) on its temporary file from the moment the file exists, and
// the lock goes with the process that held it, however it ended. Creating the temporary file and
// looking for leftovers both happen under a short lock beside the target (".<name>.lv-lock"), so no
// file is found between its creation and its lock.
#pragma once

#include <QString>

#include <initializer_list>
#include <memory>

class QLockFile;

namespace leftovers {

enum class Pattern { SaveCopy, HiddenVideo, HiddenClip };

// Whether fileName (no folder) is a temporary name of the given pattern for target.
bool matches(Pattern pattern, const QString& target, const QString& fileName);

// Held by one save or export to target for as long as its temporary file exists.
class TargetGuard {
public:
    // Takes the lock beside target (waiting up to a few seconds for another instance's start) and
    // removes the leftovers of the given patterns that no running save holds. Without the lock (a
    // folder where it cannot be made) nothing is removed and the save goes on.
    TargetGuard(const QString& target, std::initializer_list<Pattern> patterns);
    ~TargetGuard();
    TargetGuard(const TargetGuard&) = delete;
    TargetGuard& operator=(const TargetGuard&) = delete;

    // Marks the open temporary file behind fd as held until this guard goes (a copy of the descriptor
    // is kept, so closing fd does not end the hold), then lets other starts to the target go on.
    void hold(int fd);
    // Lets other starts go on without holding anything (the temporary file could not be made).
    void release();

    // Leftovers removed when the guard was made, for the log of a test.
    int removed() const { return m_removed; }

private:
    std::unique_ptr<QLockFile> m_lock;
    int m_heldFd = -1;
    int m_removed = 0;
};

} // namespace leftovers
