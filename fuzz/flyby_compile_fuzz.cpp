// The 2-D flyby script compiler as a whole: expansion, repeat unrolling and
// every command. Whatever the text, the compile ends within a second of
// processor time in its own code, its frames stay within the clip limit, its diagnostics
// within their cap with bounded messages, and it reports success exactly
// when it raised no diagnostic. (flyby_compile.options caps every single
// allocation, so a compile that asks for a huge block is a finding too.)
#include "fuzz_check.h"
#include "lv_flyby_script.h"
#include "lv_limits.h"

#include <cstdint>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// The processor time this thread spent in its own code. The kernel's share
// (clearing the pages of a clip-length frame list, compacting memory for huge
// pages) grows with the machine's load, not with the compiler's work.
double threadUserSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) * 1e-6;
}

// Sanitizers and the fuzzer's comparison tracing slow the compiler down
// thirty times and more (a million-line repeat of an unknown command, 0.13 s
// plain, took 4.7 s of processor time on a slow virtual machine), so the
// instrumented bound only catches runaway work; the plain replay of the same
// corpus holds the compiler to one second.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LV_FLYBY_FUZZ_SLOW 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LV_FLYBY_FUZZ_SLOW 1
#endif
#ifdef LV_FLYBY_FUZZ_SLOW
constexpr double kMaxSeconds = 20.0;
#else
constexpr double kMaxSeconds = 1.0;
#endif

// The longest diagnostic: a formatted message is cut at String::kMaxLength and
// quoted words at kMaxFlybyQuotedWord, well inside this.
constexpr size_t kMaxMessageBytes = 2048;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the clip and frame settings, the rest is the script.
    const int fps = 1 + data[0] % 60;
    const double ongoing = (data[0] & 0x40) ? 2.0 : -1.0;
    const int frameW = (data[0] & 0x80) ? 320 : 0;
    const std::string script(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<lve::LVFlybyError> errors;
    const double start = threadUserSeconds();
    const lve::FlybyCompileResult r =
        lve::LVFlybyScript::Compile(script, 640, 480, fps, errors, 12, ongoing, frameW, 0);
    const double seconds = threadUserSeconds() - start;

    LV_FUZZ_CHECK(seconds < kMaxSeconds);
    LV_FUZZ_CHECK(r.frames.size() <= size_t(lve::kMaxClipFrames));
    LV_FUZZ_CHECK(errors.size() <= lve::kMaxFlybyDiagnostics + 1);
    for (const lve::LVFlybyError& e : errors)
        LV_FUZZ_CHECK(!e.message.empty() && e.message.size() <= kMaxMessageBytes);
    LV_FUZZ_CHECK(r.ok == errors.empty());
    return 0;
}
