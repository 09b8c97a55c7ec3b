/*
 * Derives byte budgets for images from the machine's physical memory, and turns running out of
 * memory inside a command into a message.
 */
#include "MemoryGuard.h"

#include <unistd.h>

#include <atomic>
#include <new>
#include <stdexcept>

namespace {

std::atomic<quint64> g_physicalForTests{0};

quint64 physicalMemory() {
    if (const quint64 forTests = g_physicalForTests.load()) return forTests;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 on failure; the 0 returned here makes imageMemoryLimit() fall back to 4
    // GiB.
    if (pages <= 0 || pageSize <= 0) return 0;
    return quint64(pages) * quint64(pageSize);
}

} // namespace

QString notEnoughMemoryMessage(const QString& what) {
    return QStringLiteral("Not enough memory to %1. The previous work is kept.").arg(what);
}

// Exceptions other than these two reach the caller; a container asked for more than its maximum
// size throws length_error, not bad_alloc.
bool runCatchingOutOfMemory(const std::function<void()>& command, const QString& what, QString* message) {
    try {
        command();
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    if (message) *message = notEnoughMemoryMessage(what);
    return false;
}

quint64 imageMemoryLimit() {
    const quint64 physical = physicalMemory();
    return physical ? physical / 2 : quint64(4) << 30;
}

bool speedPlanesFit(quint64 heldBytes, quint64 planeBytes) {
    const quint64 budget = imageMemoryLimit() / 2;
    // Testing heldBytes first keeps the unsigned subtraction from wrapping. With 16 GiB of memory
    // the budget is 4 GiB, so 3 GiB held leaves 1 GiB for planes.
    return heldBytes <= budget && planeBytes <= budget - heldBytes;
}

void setPhysicalMemoryForTests(quint64 bytes) {
    g_physicalForTests = bytes;
}
