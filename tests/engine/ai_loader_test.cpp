// Run-time loading of ONNX Runtime. The binding is final for a process, so each
// scenario runs the probe program (tests/ai/ort_probe.cpp) in a fresh process
// whose library search finds exactly one candidate: nothing, a stand-in
// library that fails in a chosen way, or the installed runtime.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

const std::string kFixtures = LV_ORT_FIXTURES;
const std::string kLoadText = "libonnxruntime.so could not be loaded (place it next to the app).";

struct ProbeRun {
    std::string output; // standard output and error together
    int status = -1;
};

// Runs probe with LD_LIBRARY_PATH set to libDir, from the folder cwd, with
// modelArg as its argument when it is not empty. ORT_DISABLE_TELEMETRY is
// removed from its environment, or set to telemetry when that is not empty.
ProbeRun runProbe(const std::string& probe, const std::string& libDir, const std::string& modelArg = {},
                  const std::string& cwd = {}, const char* telemetry = "") {
    std::string cmd;
    if (!cwd.empty()) cmd += "cd '" + cwd + "' && ";
    cmd += "env -u ORT_DISABLE_TELEMETRY ";
    if (telemetry && *telemetry) cmd += "ORT_DISABLE_TELEMETRY='" + std::string(telemetry) + "' ";
    cmd += "LD_LIBRARY_PATH='" + libDir + "' '" + probe + "'";
    if (!modelArg.empty()) cmd += " '" + modelArg + "'";
    cmd += " 2>&1";
    ProbeRun run;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return run;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) run.output.append(buf, n);
    const int rc = ::pclose(p);
    run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return run;
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size()))
        ++count;
    return count;
}

bool hasLine(const std::string& text, const std::string& line) {
    return text.find(line + "\n") != std::string::npos;
}

// Every failing scenario gives the same reason to both modules, on every call,
// and prints no binding line.
TEST(AiLoader, FailingLibrariesGiveTheirReasonOnEveryCall) {
    struct Case {
        const char* name;
        std::string libDir;
        std::string reason;
    };
    const Case cases[] = {
        {"no library", kFixtures + "/none", kLoadText},
        {"only API 21", kFixtures + "/api21",
         "ONNX Runtime 1.99.0 implements no API between 11 and 20, which this build needs."},
        {"no entry point", kFixtures + "/noentry", "ONNX Runtime has no valid OrtGetApiBase entry point."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeRun run = runProbe(LV_ORT_PROBE, c.libDir, LV_AI_MODEL_DIR);
        ASSERT_EQ(run.status, 0) << run.output;
        if (c.reason == kLoadText && run.output.find("using ONNX Runtime") != std::string::npos)
            GTEST_SKIP() << "a libonnxruntime.so is on this system's default library path:\n" << run.output;
        EXPECT_EQ(countOf(run.output, "starless=0 why=" + c.reason + "\n"), 2u) << run.output;
        EXPECT_TRUE(hasLine(run.output, "depth=0 why=" + c.reason)) << run.output;
        EXPECT_EQ(run.output.find("using ONNX Runtime"), std::string::npos) << run.output;
        EXPECT_TRUE(hasLine(run.output, "telemetry=(unset)")) << run.output;
        // The model file is there all the same.
        if (LV_AI_MODELS_OK) {
            EXPECT_TRUE(hasLine(run.output, "depthPresent=1")) << run.output;
        }
    }
}

// A runtime without a version call binds the only API it offers (11), prints
// "unknown" once per module, and the default model paths lie beside the program.
TEST(AiLoader, BindsTheOldestApiAndNamesAnUnknownVersion) {
    const ProbeRun run = runProbe(LV_ORT_PROBE, kFixtures + "/noversion");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(countOf(run.output, "Lumivista: AI star separation using ONNX Runtime unknown (API 11)\n"), 1u)
        << run.output;
    EXPECT_EQ(countOf(run.output, "Lumivista: AI depth using ONNX Runtime unknown (API 11)\n"), 1u)
        << run.output;
    const std::string probeDir = kFixtures + "/probe";
    EXPECT_TRUE(hasLine(run.output, "exeDir=" + probeDir)) << run.output;
    EXPECT_EQ(countOf(run.output, "starless=0 why=no model file at " + probeDir + "/lv_stls.onnx\n"), 2u)
        << run.output;
    EXPECT_TRUE(hasLine(run.output, "depth=0 why=no AI-depth model at " + probeDir + "/lv_dmap.onnx"))
        << run.output;
}

// The library beside the program wins over the library search path.
TEST(AiLoader, LibraryBesideTheProgramComesFirst) {
    const ProbeRun run = runProbe(LV_ORT_PROBE_BESIDE, kFixtures + "/api21");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(
        countOf(run.output, "Lumivista: AI star separation using ONNX Runtime 0.15.0-beside (API 15)\n"), 1u)
        << run.output;
    EXPECT_EQ(run.output.find("1.99.0"), std::string::npos) << run.output;
}

// A model named relative to the working directory is never used, even when
// the file lies right there.
TEST(AiLoader, ModelsAreNotLookedUpInTheWorkingDirectory) {
    if (!LV_AI_MODELS_OK) GTEST_SKIP() << "python3 with the onnx module was missing at build time";
    const ProbeRun run = runProbe(LV_ORT_PROBE, kFixtures + "/noversion", ".", LV_AI_MODEL_DIR);
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_TRUE(std::filesystem::exists(std::string(LV_AI_MODEL_DIR) + "/lv_stls.onnx"));
    EXPECT_EQ(countOf(run.output, "starless=0 why=no model file at ./lv_stls.onnx\n"), 2u) << run.output;
    EXPECT_TRUE(hasLine(run.output, "depth=0 why=no AI-depth model at ./lv_dmap.onnx")) << run.output;
    EXPECT_TRUE(hasLine(run.output, "depthPresent=0")) << run.output;
}

// The installed runtime binds API 20 and both models are found.
TEST(AiLoader, InstalledRuntimeBindsAndFindsTheModels) {
    if (!std::filesystem::exists(std::string(LV_ORT_REAL_DIR) + "/libonnxruntime.so"))
        GTEST_SKIP()
            << "no ONNX Runtime library was found at configure time (scripts/install-deps installs it)";
    if (!LV_AI_MODELS_OK) GTEST_SKIP() << "python3 with the onnx module was missing at build time";
    const ProbeRun run = runProbe(LV_ORT_PROBE, LV_ORT_REAL_DIR, LV_AI_MODEL_DIR);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(countOf(run.output, "Lumivista: AI star separation using ONNX Runtime 1.30.0 (API 20)\n"), 1u)
        << run.output;
    EXPECT_EQ(countOf(run.output, "Lumivista: AI depth using ONNX Runtime 1.30.0 (API 20)\n"), 1u)
        << run.output;
    EXPECT_EQ(countOf(run.output, "starless=1 why=(untouched)\n"), 2u) << run.output;
    EXPECT_TRUE(hasLine(run.output, "depth=1 why=(untouched)")) << run.output;
    EXPECT_TRUE(hasLine(run.output, "depthPresent=1")) << run.output;
    // Binding switches the runtime's telemetry off before any environment exists.
    EXPECT_TRUE(hasLine(run.output, "telemetry=1")) << run.output;
}

// A value the user chose for the telemetry switch is kept.
TEST(AiLoader, TelemetrySwitchChosenByTheUserIsKept) {
    const ProbeRun run = runProbe(LV_ORT_PROBE, kFixtures + "/noversion", {}, {}, "yes");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(hasLine(run.output, "telemetry=yes")) << run.output;
}

} // namespace
