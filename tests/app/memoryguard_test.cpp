// A user command that runs out of memory ends with a message instead of
// ending the program; other failures are not hidden.
#include "MemoryGuard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

namespace {

// Runs commands through runCatchingOutOfMemory and checks its three outcomes: true for a command
// that completes, false with a message for a failed allocation, and any other exception passed on
// to the caller.
TEST(MemoryGuard, AllocationFailuresBecomeAMessage) {
    struct Case {
        const char* name;
        std::function<void()> command;
        bool completes;
    } const kCases[] = {
        {"command that completes", [] {}, true},
        {"allocation refused", [] { throw std::bad_alloc(); }, false},
        {"a size no vector can hold",
         [] {
             std::vector<double> v;
             // One more than max_size() makes reserve throw std::length_error, not std::bad_alloc,
             // so the guard has to treat both as lack of memory.
             v.reserve(v.max_size() + 1);
         },
         false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A preset text shows that success leaves the caller's message alone.
        QString message = QStringLiteral("untouched");
        EXPECT_EQ(runCatchingOutOfMemory(c.command, QStringLiteral("open this image"), &message),
                  c.completes);
        EXPECT_EQ(message, c.completes ? QStringLiteral("untouched")
                                       : QStringLiteral("Not enough memory to open this image. The previous "
                                                        "work is kept."));
    }
}

TEST(MemoryGuard, OtherExceptionsPassThrough) {
    QString message;
    EXPECT_THROW(
        runCatchingOutOfMemory([] { throw std::runtime_error("not memory"); }, QStringLiteral("x"), &message),
        std::runtime_error);
    // An exception passed on must not leave an out-of-memory message behind.
    EXPECT_TRUE(message.isEmpty());
}

} // namespace
