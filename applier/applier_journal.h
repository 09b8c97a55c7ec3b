// The record of an apply in progress. It lies in the install folder, is
// written and synced before the first file is renamed into place, and names
// every folder the apply makes and every file it swaps, so that a run cut
// short by a kill or a power loss is finished (once committed) or undone by
// the next run of the updater, or by the program's next start.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

inline constexpr const char* kJournalName = ".lvupd-journal";

using RenameFn = int (*)(const char* from, const char* to);

struct JournalEntry {
    enum class Before { Nothing, File, Folder };
    std::string path;    // relative to the install folder
    bool remove = false; // a "delete" action
    Before before = Before::Nothing;
};

struct Journal {
    bool committed = false;
    std::string logDir;                // the staging folder the log lies in (canonical), may be empty
    std::vector<std::string> madeDirs; // folders the apply creates, relative, parents first
    std::vector<JournalEntry> entries;
};

// The new file waits under this name beside its target; the old one is kept
// under the other until the apply is committed.
std::string tempNameOf(const std::string& target);
std::string backupNameOf(const std::string& target);

std::string journalText(const Journal& journal);
// False when the text is not a whole journal or names an unsafe path.
bool parseJournal(const std::string& text, Journal* out);

bool journalExists(const std::string& install);
// Writes under a temporary name, syncs it, renames it over the journal and
// syncs the folder.
bool writeJournal(const std::string& install, const Journal& journal);
bool readJournal(const std::string& install, Journal* out);
bool removeJournal(const std::string& install);

// Syncs a folder's entries to disk.
void syncFolder(const std::string& path);

// Puts every old file back, removes the new ones and the folders the apply
// made. False (logged) when an old file could not be put back: it stays under
// its backup name and the journal must stay.
bool rollBack(const std::string& install, const Journal& journal, RenameFn rename);

// Removes what a committed apply moved aside (folders with their contents).
// Old copies that cannot be removed are logged and returned.
std::vector<std::string> removeOldCopies(const std::string& install, const Journal& journal);

// Takes the install's update lock (flock on the folder), waiting while another
// run holds it; the descriptor keeps it until the process ends. One run
// applies or recovers at a time: a recovery the program starts never undoes
// an apply that is still going on. -1 when the folder cannot be opened.
int lockInstall(const std::string& install);

enum class Recovery { NothingToDo, RolledBack, Finished, Incomplete };

// Finishes or rolls back the apply the journal in install records, then
// removes the journal; an incomplete rollback keeps it for the next run.
Recovery recoverJournal(const std::string& install, RenameFn rename = ::rename);
