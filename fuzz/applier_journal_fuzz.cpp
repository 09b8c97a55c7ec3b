// The updater's journal reader. Whatever the text, a journal that is read
// names only safe relative paths, and written out again it reads back the
// same.
#include "applier_journal.h"
#include "applier_plan.h"
#include "fuzz_check.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Journal j;
    if (!parseJournal(text, &j)) return 0;
    for (const std::string& d : j.madeDirs) LV_FUZZ_CHECK(isSafeRelativePath(d));
    for (const JournalEntry& e : j.entries) LV_FUZZ_CHECK(isSafeRelativePath(e.path));
    Journal again;
    LV_FUZZ_CHECK(parseJournal(journalText(j), &again));
    LV_FUZZ_CHECK(journalText(again) == journalText(j));
    return 0;
}
