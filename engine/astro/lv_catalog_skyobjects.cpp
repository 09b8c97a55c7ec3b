/*
 * Finds sky objects by name, comparing keys made only of capital letters and digits so that case,
 * spaces and punctuation do not matter. objectLookupKey makes these keys. LVResolveObjectDistance
 * applies it to the query and to each table text during a linear scan, while findNameKeyObject
 * searches a table of ready keys and expects its argument to be in that form already.
 */
#include "lv_skyobjects.h"

#include <cstring>

namespace lve {

// out needs room for maxChars + 1 bytes. Characters that are dropped do not count towards
// maxChars; a null text gives an empty key.
std::size_t objectLookupKey(const char* text, std::size_t len, char* out, std::size_t maxChars) {
    std::size_t n = 0;
    for (std::size_t i = 0; text && i < len && n < maxChars; ++i) {
        const char c = text[i];
        if (c >= 'a' && c <= 'z')
            out[n++] = static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out[n++] = c;
    }
    out[n] = '\0';

    // "M042" and "M 42" name the same object; "M0" or "B0A" are designations of their own.
    std::size_t lead = 0;
    while (lead < n && out[lead] >= 'A' && out[lead] <= 'Z') ++lead;
    if (lead < n && out[lead] == '0') {
        std::size_t j = lead;
        while (j < n && out[j] == '0') ++j;
        // Zeros go only when another digit follows. For "M042", lead is 1 and j is 2, so "42" and
        // its terminator move down and n becomes 3.
        if (j < n && out[j] >= '0' && out[j] <= '9') {
            std::memmove(out + lead, out + j, n - j + 1);
            n -= j - lead;
        }
    }
    return n;
}

std::size_t objectLookupKey(const char* text, char* out, std::size_t maxChars) {
    return objectLookupKey(text, text ? std::strlen(text) : 0, out, maxChars);
}

// The binary search relies on the table being sorted in strcmp order. An entry with an object
// index out of range also gives -1.
int findNameKeyObject(const char* key) {
    if (!key || !*key) return -1;
    int low = 0;
    int high = s_lvNameKeyCount - 1;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        const int c = std::strcmp(key, s_lvNameKeys[middle].key);
        if (c < 0)
            high = middle - 1;
        else if (c > 0)
            low = middle + 1;
        else {
            const int object = s_lvNameKeys[middle].object;
            return object >= 0 && object < s_lvNameObjectCount ? object : -1;
        }
    }
    return -1;
}

namespace {

bool sameKey(const char* query, const char* tableText, std::size_t len) {
    char buf[kTableKeyMax + 1];
    const std::size_t n = objectLookupKey(tableText, len, buf, kTableKeyMax);
    // An empty key matches nothing, so text without letters or digits is never a hit.
    return n > 0 && std::strcmp(query, buf) == 0;
}

bool aliasMatches(const char* query, const char* aliases) {
    const char* p = aliases;
    while (p && *p) {
        while (*p == ' ') ++p;
        const char* end = p;
        while (*end && *end != ' ') ++end;
        std::size_t len = static_cast<std::size_t>(end - p);
        if (len > kQueryKeyMax) len = kQueryKeyMax; // a token counts by its first 63 bytes
        if (len > 0 && sameKey(query, p, len)) return true;
        p = end;
    }
    return false;
}

} // namespace

// The first matching row in table order wins. distancePc is written only on a hit.
int LVResolveObjectDistance(const char* name, float& distancePc) {
    char query[kQueryKeyMax + 1];
    if (objectLookupKey(name, query, kQueryKeyMax) == 0) return -1;
    for (int i = 0; i < s_lvSkyObjectCount; ++i) {
        const LVSkyObject& row = s_lvSkyObjects[i];
        const bool hit = sameKey(query, row.designation, std::strlen(row.designation)) ||
                         (row.commonName[0] && sameKey(query, row.commonName, std::strlen(row.commonName))) ||
                         aliasMatches(query, row.aliases);
        if (hit) {
            distancePc = row.distancePc;
            return i;
        }
    }
    return -1;
}

} // namespace lve
