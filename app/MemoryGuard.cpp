#include "MemoryGuard.h"

#include <new>
#include <stdexcept>

QString notEnoughMemoryMessage(const QString& what) {
    return QStringLiteral("Not enough memory to %1. The previous work is kept.").arg(what);
}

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
