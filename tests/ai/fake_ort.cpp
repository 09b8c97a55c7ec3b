// A stand-in for the ONNX Runtime library that offers a chosen set of API
// versions, so that every branch of the run-time loader can be reached.
// Built several times with different definitions:
//   FAKE_API       the only API version GetApi accepts
//   FAKE_VERSION   the version text, or undefined for no GetVersionString
//   FAKE_NO_ENTRY  export no OrtGetApiBase at all
#include <cstdint>

namespace {

void* g_table[300] = {};

void* getApi(uint32_t version) {
    return version == FAKE_API ? static_cast<void*>(g_table) : nullptr;
}

#ifdef FAKE_VERSION
const char* versionString() {
    return FAKE_VERSION;
}
#endif

struct ApiBase {
    void* (*getApi)(uint32_t);
    const char* (*getVersionString)();
};

#ifdef FAKE_VERSION
const ApiBase g_base = {&getApi, &versionString};
#else
const ApiBase g_base = {&getApi, nullptr};
#endif

} // namespace

#ifndef FAKE_NO_ENTRY
extern "C" __attribute__((visibility("default"))) const ApiBase* OrtGetApiBase() {
    return &g_base;
}
#else
extern "C" __attribute__((visibility("default"))) const void* NotTheEntryPoint() {
    return &g_base;
}
#endif
