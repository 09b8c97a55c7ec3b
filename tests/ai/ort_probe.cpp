// Asks both AI modules whether they are available, in a process of its own, so
// that a test can choose which ONNX Runtime library the loader finds (through
// LD_LIBRARY_PATH or a file beside this program). The binding is final for a
// process, which is why every loader scenario needs a fresh one.
//
//   ort_probe [MODEL_DIR]
// Prints on standard output:
//   exeDir=<folder of this program>
//   silent=<0|1>                     (asked without a reason string)
//   starless=<0|1> why=<reason>      (asked twice)
//   depth=<0|1> why=<reason>
//   depthPresent=<0|1>
//   telemetry=<ORT_DISABLE_TELEMETRY after binding, "(unset)" when absent>
#include "lv_aidepth.h"
#include "lv_ort.h"
#include "lv_starless_ai.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc > 1) {
        const std::string dir = argv[1];
        lve::StarlessAI::setModelPath(dir + "/lv_stls.onnx");
        lve::AiDepth::setModelPath(dir + "/lv_dmap.onnx");
    }
    std::printf("exeDir=%s\n", lve::ortload::exeDir().c_str());
    // A first call that does not ask for the reason must not lose it for later ones.
    std::printf("silent=%d\n", lve::StarlessAI::available(nullptr) ? 1 : 0);
    for (int i = 0; i < 2; ++i) {
        std::string why = "(untouched)";
        const bool ok = lve::StarlessAI::available(&why);
        std::printf("starless=%d why=%s\n", ok ? 1 : 0, why.c_str());
    }
    std::string why = "(untouched)";
    const bool ok = lve::AiDepth::available(&why);
    std::printf("depth=%d why=%s\n", ok ? 1 : 0, why.c_str());
    std::printf("depthPresent=%d\n", lve::AiDepth::modelPresent() ? 1 : 0);
    const char* telemetry = std::getenv("ORT_DISABLE_TELEMETRY");
    std::printf("telemetry=%s\n", telemetry ? telemetry : "(unset)");
    std::fflush(stdout);
    return 0;
}
