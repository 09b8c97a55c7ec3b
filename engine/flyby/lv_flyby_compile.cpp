// The flyby script compiler: Interactive Path expansion, cutting lines into
// commands, unrolling repeat blocks, running the commands against the compile
// state, emitting frames with the wiggle's zero-crossing latch, and closing a
// looping path on a whole wiggle cycle. The commands themselves live in
// lv_flyby_commands.cpp.
#include "lv_flyby_compile_internal.h"

#include "lv_engine_buffers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string_view>

namespace lve {

namespace flybycompile {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Far below the smallest step (2 pi / (600 x 240)) and far above the rounding
// that accumulates over one cycle.
constexpr double kPhaseWrapTolerance = 1e-9;

bool isLineSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// One line of the expanded text as a command; false for a blank or comment line.
bool cutLine(const std::string& line, int32_t lineNo, Cmd& cmd) {
    cmd = Cmd();
    cmd.line = lineNo;

    // write and writeln keep the rest of their line as it is, comment and all.
    size_t p = 0;
    while (p < line.size() && isLineSpace(line[p])) ++p;
    size_t e = p;
    while (e < line.size() && !isLineSpace(line[e]) && line[e] != ':') ++e;
    const std::string word = LowerStr(line.substr(p, e - p));
    if (word == "write" || word == "writeln") {
        size_t q = e;
        if (q < line.size() && line[q] == ':') ++q;
        while (q < line.size() && (line[q] == ' ' || line[q] == '\t')) ++q;
        std::string text = line.substr(q);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
        cmd.name = word;
        cmd.text = std::move(text);
        return true;
    }

    std::string code = line.substr(0, line.find('#'));
    Trim(code);
    if (!code.empty() && code[0] == '$') {
        cmd.name.assign(1, '='); // (a plain "=" assignment trips a false -Wrestrict in GCC 12)
        cmd.isAssignment = true;
        const size_t eq = code.find('=');
        if (eq == std::string::npos) {
            cmd.target = code;
        } else {
            cmd.target = code.substr(0, eq);
            cmd.text = code.substr(eq + 1);
            Trim(cmd.target);
            Trim(cmd.text);
        }
        return true;
    }

    std::vector<std::string> tokens;
    Tokenize(line, tokens);
    if (tokens.empty()) return false;
    cmd.name = LowerStr(tokens[0]);
    cmd.args.assign(tokens.begin() + 1, tokens.end());
    return true;
}

// What running a command costs: the characters of its text (its expressions
// are evaluated from them) and one more.
int64_t commandWork(const Cmd& c) {
    int64_t n = 1 + int64_t(c.name.size() + c.target.size() + c.text.size());
    for (const std::string& a : c.args) n += int64_t(a.size()) + 1;
    return n;
}

// The run list: indices into the cut commands, with every repeat block
// unrolled. Indices keep a long unrolled list small.
class RunList {
public:
    RunList(const std::vector<Cmd>& cmds, Diagnostics& diagnostics)
        : cmds_(cmds), diagnostics_(diagnostics) {}

    std::vector<uint32_t> build() {
        bool inBlock = false;
        int64_t count = 0;
        int32_t repeatLine = 0;
        std::vector<uint32_t> block;
        for (size_t i = 0; i < cmds_.size(); ++i) {
            const Cmd& c = cmds_[i];
            const bool isRepeat = !c.isAssignment && c.name == "repeat";
            const bool isEnd = !c.isAssignment && c.name == "end";
            if (!inBlock) {
                if (isRepeat) {
                    inBlock = true;
                    repeatLine = c.line;
                    block.clear();
                    count = repeatCount(c);
                } else if (isEnd) {
                    report(c.line, "'end' without a matching 'repeat'.");
                } else {
                    append(uint32_t(i), 1, c.line);
                }
            } else if (isRepeat) {
                report(c.line, "Nested 'repeat' is not supported.");
            } else if (isEnd) {
                inBlock = false;
                appendBlock(block, count, repeatLine);
            } else {
                block.push_back(uint32_t(i));
            }
        }
        if (inBlock) report(repeatLine, "'repeat' without a matching 'end'.");
        return std::move(run_);
    }

private:
    void report(int32_t line, std::string message) { diagnostics_.add(line, std::move(message)); }

    int64_t repeatCount(const Cmd& c) {
        int64_t n = 0;
        if (c.args.size() != 1 || !ParseInt(c.args[0], n) || n < 0) {
            report(c.line, "'repeat' needs one non-negative integer count.");
            return 0;
        }
        if (n > kMaxClipFrames) {
            report(c.line, String::Format("'repeat' count must be at most %d.", kMaxClipFrames));
            return 0;
        }
        return n;
    }

    // Adds `times` copies of one command, refusing (once) a list that would
    // pass kMaxFlybyCommands.
    void append(uint32_t index, int64_t times, int32_t line) {
        if (!fits(times, times * commandWork(cmds_[index]), line)) return;
        run_.push_back(index);
    }

    void appendBlock(const std::vector<uint32_t>& block, int64_t times, int32_t line) {
        if (times == 0 || block.empty()) return;
        int64_t blockWork = 0;
        for (const uint32_t i : block) blockWork += commandWork(cmds_[i]);
        // times <= kMaxClipFrames, and the block's size and work are bounded
        // by the script's length, so the products cannot overflow 64 bits.
        if (!fits(times * int64_t(block.size()), times * blockWork, line)) return;
        for (int64_t k = 0; k < times; ++k) run_.insert(run_.end(), block.begin(), block.end());
    }

    bool fits(int64_t more, int64_t moreWork, int32_t line) {
        const bool commandsFit = int64_t(run_.size()) + more <= int64_t(kMaxFlybyCommands);
        const bool workFits = moreWork <= kMaxFlybyWork - work_;
        if (commandsFit && workFits) {
            work_ += moreWork;
            return true;
        }
        if (!overflowReported_)
            report(line, commandsFit ? String::Format("The script would evaluate more than %d characters.",
                                                      int(kMaxFlybyWork))
                                     : String::Format("The script would run more than %d commands.",
                                                      kMaxFlybyCommands));
        overflowReported_ = true;
        return false;
    }

    const std::vector<Cmd>& cmds_;
    Diagnostics& diagnostics_;
    std::vector<uint32_t> run_;
    int64_t work_ = 0;
    bool overflowReported_ = false;
};

} // namespace

void Diagnostics::add(int32_t line, std::string message) {
    if (list_.size() >= kMaxFlybyDiagnostics) {
        ++dropped_;
        return;
    }
    list_.push_back({line, std::move(message)});
}

void Diagnostics::finish() {
    if (dropped_ == 0) return;
    const int32_t line = list_.empty() ? 0 : list_.back().line;
    list_.push_back({line, "... and " + std::to_string(dropped_) + " more problems not shown."});
}

std::string QuotedWord(const std::string& word) {
    if (word.size() <= kMaxFlybyQuotedWord) return word;
    size_t cut = kMaxFlybyQuotedWord;
    while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
    return word.substr(0, cut) + "...";
}

double EaseT(double t, Ease ease) {
    if (t < 0.0) return 0.0;
    if (t > 1.0) return 1.0;
    switch (ease) {
    case Ease::Linear:
        return t;
    case Ease::In:
        return t * t;
    case Ease::Out:
        return t * (2.0 - t);
    case Ease::InOut:
        break;
    }
    return t < 0.5 ? 2.0 * t * t : 1.0 - 2.0 * (1.0 - t) * (1.0 - t);
}

Compiler::Compiler(int width, int height, int fps, int defaultWigglePeriod, int frameWidth, int frameHeight,
                   Diagnostics& diagnostics, std::vector<FlybyCamera>& frames)
    : imageW(width), imageH(height), cx(width / 2.0), cy(height / 2.0), clipRate(fps > 0 ? fps : 24),
      frameW(frameWidth > 0 && frameWidth <= width ? frameWidth : width),
      frameH(frameHeight > 0 && frameHeight <= height ? frameHeight : height),
      defaultPeriod_(defaultWigglePeriod), diagnostics_(diagnostics), frames_(frames) {}

void Compiler::report(const std::string& message) {
    diagnostics_.add(cmd ? cmd->line : 0, message);
}

bool Compiler::exactArgs(size_t n) {
    if (cmd->args.size() == n) return true;
    report(String::Format("'%s' expects %u argument(s).", QuotedWord(cmd->name), n));
    return false;
}

bool Compiler::argRange(size_t a, size_t b) {
    if (cmd->args.size() >= a && cmd->args.size() <= b) return true;
    report(String::Format("'%s' expects %u to %u argument(s).", QuotedWord(cmd->name), a, b));
    return false;
}

std::optional<double> Compiler::evaluate(const std::string& text) {
    LVExpr expr(text, [this](const std::string& name, double& value) {
        const FlybyLookupContext ctx{imageW, imageH, cx, cy, zoom, &variables};
        return lookupFlybyVariable(ctx, name, value);
    });
    const double v = expr.parse();
    if (!expr.ok) {
        report(expr.error);
        return std::nullopt;
    }
    return v;
}

std::optional<double> Compiler::number(size_t i) {
    return evaluate(cmd->args.at(i));
}

std::optional<int64_t> Compiler::integer(size_t i) {
    const std::optional<double> v = number(i);
    if (!v) return std::nullopt;
    // The evaluator refuses results that are not finite; the check stays here
    // because converting one would be undefined.
    if (!std::isfinite(*v)) {
        report("Expression result is not a finite number.");
        return std::nullopt;
    }
    // Limited before the conversion: a huge count then fails its command's
    // range check or the frame limit instead of wrapping around.
    constexpr double lo = double(std::numeric_limits<int32_t>::min());
    constexpr double hi = double(std::numeric_limits<int32_t>::max());
    return int64_t(std::clamp(std::round(*v), lo, hi));
}

void Compiler::clampCentre() {
    const double hw = frameW / zoom / 2.0;
    const double hh = frameH / zoom / 2.0;
    cx = hw >= imageW / 2.0 ? imageW / 2.0 : std::clamp(cx, hw, imageW - hw);
    cy = hh >= imageH / 2.0 ? imageH / 2.0 : std::clamp(cy, hh, imageH - hh);
}

bool Compiler::roomFor(int64_t n) {
    if (n <= int64_t(kMaxClipFrames) - int64_t(frames_.size())) {
        reserveFrames(frames_.size() + size_t(n));
        return true;
    }
    // Reported once: after the first refusal every later frame would repeat it.
    if (!frameCapReported_)
        report(String::Format("The flyby would have more than %d frames; the rest is left out.",
                              kMaxClipFrames));
    frameCapReported_ = true;
    return false;
}

// A clip at the frame limit is about 90 MB of cameras. Grown by push_back on
// small pages, each doubling faults in fresh memory page by page and copies
// the old list, which costs far more than computing the frames (over a second
// in a virtual machine under load); grown here, the list is copied a few times
// at most and its pages come as huge pages.
void Compiler::reserveFrames(size_t count) {
    if (frames_.capacity() >= count) return;
    const size_t doubled = std::min(size_t(kMaxClipFrames), frames_.capacity() * 2);
    detail::reserveOnHugePages(frames_, std::max({count, doubled, size_t(256)}), detail::Prefault::Later);
}

double Compiler::periodInClipFrames(int requested) const {
    double p = requested >= 2 ? double(requested) : (defaultPeriod_ > 2 ? double(defaultPeriod_) : 2.0);
    if (scriptRate > 0) p = p * double(clipRate) / double(scriptRate);
    return p;
}

void Compiler::emitFrame() {
    clampCentre();
    period = reqPeriod;
    const double step = kTwoPi / std::max(periodInClipFrames(reqPeriod), 2.0);
    // A new direction or amplitude takes effect only where the eye passes its
    // centre (start or middle of a cycle); a new period at once.
    if (step > phase || (phase >= std::numbers::pi && phase < std::numbers::pi + step)) {
        sway = reqSway;
        amp = reqAmp;
    }
    FlybyCamera cam;
    cam.centerX = cx;
    cam.centerY = cy;
    cam.zoom = zoom;
    cam.warp = warp;
    cam.roll = roll;
    cam.swayAngle = sway;
    cam.wiggleAmp = amp;
    cam.wigglePeriod = period;
    cam.wigglePhase = phase;
    cam.fps = clipRate;
    cam.waypoint = source.waypoint;
    cam.sourceLine = source.line;
    frames_.push_back(cam);
    phase += step;
    // P steps of 2 pi / P can add up to a hair under 2 pi (P = 6, 24, 60,
    // ...), which would end the cycle one frame late; a phase that close to a
    // full turn has completed it.
    if (phase >= kTwoPi - kPhaseWrapTolerance) phase = std::max(0.0, phase - kTwoPi);
}

void Compiler::run(const Cmd& c, const LVFlybySrcRef& ref) {
    cmd = &c;
    source = ref;
    if (c.isAssignment) {
        assign();
    } else if (!runTableCommand()) {
        if (c.name == "scene" || c.name == "render" || c.name == "stars")
            report(
                "'" + c.name +
                "' belongs to a 3D flight path. Add mode=3d to the path_start line to compile this as one.");
        else
            report("Unknown command '" + QuotedWord(c.name) + "'.");
    }
    cmd = nullptr;
}

void Compiler::closeLoop(double ongoingAmplitude) {
    if (ongoingAmplitude < 0.0 || frames_.size() < 2) return;
    const FlybyCamera& first = frames_.front();
    const FlybyCamera& last = frames_.back();
    const bool loops = std::abs(last.centerX - first.centerX) < 1.0 &&
                       std::abs(last.centerY - first.centerY) < 1.0 &&
                       std::abs(last.zoom - first.zoom) < 0.01 && std::abs(last.warp - first.warp) < 0.01 &&
                       std::abs(last.roll - first.roll) < 0.1;
    if (!loops) return;
    const double a = amp >= 0.0 ? amp : ongoingAmplitude;
    if (!(a > 0.0)) return;
    const double p = periodInClipFrames(period);
    const int64_t bound = p <= 2.0 ? 3 : int64_t(p) + 1;
    for (int64_t added = 0; added < bound + 1; ++added) {
        const double step = p > 2.0 ? kTwoPi / p : std::numbers::pi;
        if (step > phase) break; // the wiggle is back at its start
        // Holding frames past the limit would only be refused; the path then
        // ends where the limit falls.
        if (frames_.size() >= size_t(kMaxClipFrames)) break;
        emitFrame();
    }
}

} // namespace flybycompile

FlybyCompileResult LVFlybyScript::Compile(const std::string& script, int width, int height, int fps,
                                          std::vector<LVFlybyError>& errors, int defaultWigglePeriod,
                                          double ongoingAmplitude, int frameW, int frameH) {
    using namespace flybycompile;
    errors.clear();
    FlybyCompileResult result;
    if (width <= 0 || height <= 0) {
        errors.push_back({0, "Internal: invalid source dimensions."});
        return result;
    }

    std::string text;
    std::vector<LVFlybySrcRef> refs;
    const bool expanded = ExpandGraphicBlock(script, text, errors, &refs);
    // The block's diagnostics are bounded by its lines only, and from here on a repeat can multiply
    // them: all of them go through the one bound, also when the block did not expand.
    std::vector<LVFlybyError> kept;
    kept.swap(errors);
    Diagnostics diagnostics(errors);
    for (LVFlybyError& e : kept) diagnostics.add(e.line, std::move(e.message));
    if (!expanded) {
        diagnostics.finish();
        return result;
    }

    std::vector<Cmd> cmds;
    int32_t lineNo = 0;
    size_t start = 0;
    for (;;) {
        const size_t lf = text.find('\n', start);
        const std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        if (lineNo < std::numeric_limits<int32_t>::max()) ++lineNo;
        // Diagnostics name the user's own line: an expanded Interactive Path block shifts the
        // lines after it, and a message for the shifted number points at the wrong line.
        LVFlybySrcRef source{-1, lineNo};
        if (size_t(lineNo) <= refs.size()) source = refs[size_t(lineNo) - 1];
        Cmd cmd;
        if (cutLine(line, source.line > 0 ? source.line : lineNo, cmd)) {
            cmd.source = source;
            cmds.push_back(std::move(cmd));
        }
        if (lf == std::string::npos) break;
        start = lf + 1;
    }

    const std::vector<uint32_t> runList = RunList(cmds, diagnostics).build();

    Compiler compiler(width, height, fps, defaultWigglePeriod, frameW, frameH, diagnostics, result.frames);
    for (const uint32_t index : runList) {
        const Cmd& cmd = cmds[index];
        compiler.run(cmd, cmd.source);
    }
    compiler.closeLoop(ongoingAmplitude);
    diagnostics.finish();
    result.ok = errors.empty();
    return result;
}

bool LVFlybyScript::Validate(const std::string& script, int width, int height, int fps,
                             std::vector<LVFlybyError>& errors, int* frameCount, double* duration, int frameW,
                             int frameH) {
    const FlybyCompileResult r = Compile(script, width, height, fps, errors, 12, -1.0, frameW, frameH);
    double seconds = 0.0;
    for (const FlybyCamera& cam : r.frames) seconds += 1.0 / double(cam.fps > 0 ? cam.fps : 24);
    if (frameCount) *frameCount = int(r.frames.size());
    if (duration) *duration = seconds;
    return r.ok;
}

} // namespace lve
