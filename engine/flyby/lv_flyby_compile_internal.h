// The flyby script compiler's working parts, shared by its pipeline
// (lv_flyby_compile.cpp) and its command table (lv_flyby_commands.cpp). Not
// part of the engine's interface.
#pragma once

#include "lv_flyby_script.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lve::flybycompile {

// One command line after cutting.
struct Cmd {
    int32_t line = 0;              // 1-based line of the script as the user wrote it
    LVFlybySrcRef source{-1, 0};   // where the expanded line came from (frames carry it)
    std::string name;              // command word, lower-cased ("=" for an assignment)
    std::vector<std::string> args; // the remaining tokens, case kept
    bool isAssignment = false;
    std::string target; // assignment: trimmed text left of the first '=' (with its '$')
    std::string text;   // assignment: trimmed text right of the '='; write/writeln: rest of the line
};

enum class Ease { Linear, In, Out, InOut };

// t limited to [0, 1] and shaped by the ease.
double EaseT(double t, Ease ease);

// The diagnostics of one compile: the first kMaxFlybyDiagnostics are kept,
// the others only counted, so that a script cannot fill memory with them.
class Diagnostics {
public:
    explicit Diagnostics(std::vector<LVFlybyError>& list) : list_(list) {}
    // Keeps (or counts) one diagnostic.
    void add(int32_t line, std::string message);
    // Appends the line that counts the diagnostics not kept, when there were any.
    void finish();

private:
    std::vector<LVFlybyError>& list_;
    int64_t dropped_ = 0;
};

// A word from the script as a diagnostic quotes it: cut to
// kMaxFlybyQuotedWord characters (never inside a UTF-8 sequence) with "..."
// after a cut.
std::string QuotedWord(const std::string& word);

// Zoom limits of every zoom a script sets.
inline constexpr double kMinZoom = 0.05;
inline constexpr double kMaxZoom = 32.0;

// The state of one compile and the operations its commands use.
class Compiler {
public:
    Compiler(int width, int height, int fps, int defaultWigglePeriod, int frameW, int frameH,
             Diagnostics& diagnostics, std::vector<FlybyCamera>& frames);

    // Runs one command (an assignment or a table command) with its source
    // reference for the frames it emits.
    void run(const Cmd& cmd, const LVFlybySrcRef& source);

    // Holds the last camera until the wiggle has come back to its start, when
    // the path ends where it began (see Compile).
    void closeLoop(double ongoingAmplitude);

    // ---- Operations for the commands ----

    void report(const std::string& message);
    // False (with the standard message) unless the command has exactly n arguments.
    bool exactArgs(size_t n);
    // False (with the standard message) unless it has a to b arguments.
    bool argRange(size_t a, size_t b);
    // Argument i as a number; nullopt (reported) when it does not evaluate.
    std::optional<double> number(size_t i);
    // Argument i rounded to a whole number, halves away from zero, limited to
    // the 32-bit range; nullopt (reported) when it does not evaluate.
    std::optional<int64_t> integer(size_t i);
    // Evaluates an expression text with the compiler's variables.
    std::optional<double> evaluate(const std::string& text);
    void clampCentre();
    // Reserves room for n more frames; false, with a diagnostic the first
    // time, when that would pass kMaxClipFrames.
    bool roomFor(int64_t n);
    void reserveFrames(size_t count);
    void emitFrame();

    // The command table (lv_flyby_commands.cpp); false for a name it does not hold.
    bool runTableCommand();
    void assign();

    const Cmd* cmd = nullptr; // the command being run

    // Compile state.
    const double imageW, imageH;
    double cx, cy;
    double zoom = 1.0;
    double warp = 0.0;
    double roll = 0.0;
    Ease ease = Ease::InOut;
    int scriptRate = 0;
    int clipRate;
    double reqSway = -1e9, reqAmp = -1.0;
    int reqPeriod = -1;
    double sway = -1e9, amp = -1.0;
    int period = -1;
    double phase = 0.0;
    const double frameW, frameH;
    LVFlybySrcRef source{-1, 0};
    std::map<std::string, double> variables;

private:
    double periodInClipFrames(int requested) const;

    const int defaultPeriod_;
    Diagnostics& diagnostics_;
    std::vector<FlybyCamera>& frames_;
    bool frameCapReported_ = false;
};

} // namespace lve::flybycompile
