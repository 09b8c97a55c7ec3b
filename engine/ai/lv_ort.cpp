/*
 * Loads ONNX Runtime with dlopen and calls its C API through a table of function pointers picked
 * by slot number, so the program starts without the library. The ortload functions find files
 * beside the executable and open the library; OrtBinding keeps the table, environment, options,
 * session and model path. Control runs from ensureApi, which fetches the table, through
 * openSession to runOne, and openModelSession covers the first two steps. Calls that return a
 * status pass through failed, which turns an error into text and frees it. reset drops the session
 * and options but keeps the table and environment.
 */
#include "lv_ort.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace lve::ortload {

namespace {
constexpr char kLibName[] = "libonnxruntime.so";
} // namespace

// readlink adds no terminating zero, so the string is built from the returned length. A link to
// /opt/app/bin/tool gives /opt/app/bin; a failed read gives an empty string.
std::string exeDir() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return {};
    const std::string path(buf, size_t(n));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash);
}

// Stays empty when the directory is unknown; otherwise the result would be "/" + file, a path in
// the root directory.
std::string besideExe(const char* file) {
    const std::string dir = exeDir();
    return dir.empty() ? std::string() : dir + "/" + file;
}

// The copy beside the executable wins over one found by the bare name, for which dlopen searches
// the system's library paths. RTLD_NOW resolves symbols at load time, so a library with unresolved
// functions fails here rather than in the middle of a later call.
void* open(std::string* why) {
    const std::string beside = besideExe(kLibName);
    if (!beside.empty())
        if (void* h = ::dlopen(beside.c_str(), RTLD_NOW)) return h;
    if (void* h = ::dlopen(kLibName, RTLD_NOW)) return h;
    if (why) *why = std::string(kLibName) + " could not be loaded (place it next to the app).";
    return nullptr;
}

// A relative path is refused because its meaning would change with the working directory. Opening
// the file tests the permission to read it as well as its existence.
bool modelReadable(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

} // namespace lve::ortload

namespace lve::ortdetail {

namespace {

// The runtime's entry record: exactly two function pointers.
struct ApiBase {
    void* (*getApi)(uint32_t version);
    const char* (*getVersionString)();
};
using GetApiBaseFn = const ApiBase* (*)();

constexpr int kNewestApi = 20;
constexpr int kOldestApi = 11;

// Function-table slots (all from the version-1 block of the C API).
constexpr int kGetErrorMessage = 2;
// Each slot must be paired with its own function type at the call. The table holds untyped
// pointers, so the compiler can't notice a wrong index or a mismatched signature.
constexpr int kCreateEnv = 3;
constexpr int kCreateSession = 7;
constexpr int kRun = 9;
constexpr int kCreateSessionOptions = 10;
constexpr int kSetGraphOptimizationLevel = 23;
constexpr int kSetIntraOpNumThreads = 24;
constexpr int kSessionGetInputName = 36;
constexpr int kSessionGetOutputName = 37;
constexpr int kCreateTensorWithData = 49;
constexpr int kGetTensorMutableData = 51;
constexpr int kGetTensorElementType = 60;
constexpr int kGetDimensionsCount = 61;
constexpr int kGetDimensions = 62;
constexpr int kGetTensorTypeAndShape = 65;
constexpr int kCreateCpuMemoryInfo = 69;
constexpr int kAllocatorFree = 76;
constexpr int kGetAllocatorWithDefaultOptions = 78;
constexpr int kReleaseStatus = 93;
constexpr int kReleaseMemoryInfo = 94;
constexpr int kReleaseSession = 95;
constexpr int kReleaseValue = 96;
constexpr int kReleaseTensorTypeAndShapeInfo = 99;
constexpr int kReleaseSessionOptions = 100;

// Enum values, passed as int.
constexpr int kLoggingWarning = 2;
constexpr int kOptimizeAll = 99;
constexpr int kArenaAllocator = 1;
constexpr int kMemTypeDefault = 0;
// Sinks receive this same number in OutputView::elementType; AiDepth::compute accepts only 1.
constexpr int kElementFloat = 1;

// An output with more dimensions than this is not an image and is treated as
// having none, so a broken runtime cannot make us allocate without bound.
constexpr size_t kMaxDims = 64;

using Status = void*;
using GetErrorMessageFn = const char* (*)(Status);
using ReleaseFn = void (*)(void*);
using CreateEnvFn = Status (*)(int, const char*, void**);
using CreateSessionFn = Status (*)(void*, const char*, void*, void**);
using RunFn = Status (*)(void*, const void*, const char* const*, const void* const*, size_t,
                         const char* const*, size_t, void**);
using CreateSessionOptionsFn = Status (*)(void**);
using SetIntFn = Status (*)(void*, int);
using GetNameFn = Status (*)(void*, size_t, void*, char**);
using CreateTensorFn = Status (*)(void*, void*, size_t, const int64_t*, size_t, int, void**);
using GetDataFn = Status (*)(void*, void**);
using GetElementTypeFn = Status (*)(const void*, int*);
using GetDimsCountFn = Status (*)(const void*, size_t*);
using GetDimsFn = Status (*)(const void*, int64_t*, size_t);
using GetTypeAndShapeFn = Status (*)(const void*, void**);
using CreateCpuMemoryInfoFn = Status (*)(int, int, void**);
using AllocatorFreeFn = Status (*)(void*, void*);
using GetAllocatorFn = Status (*)(void**);

// Element count that dims describe; 0 when a dimension is negative or the
// product does not fit.
size_t elementCount(const int64_t* dims, size_t n) {
    // Starting from 1 means that no dimensions give a count of 1, as for a scalar, while 1, 518,
    // 518 gives 268324. The limit is tested by division before multiplying, because the product
    // itself could wrap around to a small, plausible number.
    size_t total = 1;
    for (size_t i = 0; i < n; ++i) {
        if (dims[i] < 0) return 0;
        const auto d = static_cast<uint64_t>(dims[i]);
        if (d != 0 && total > std::numeric_limits<size_t>::max() / d) return 0;
        total *= size_t(d);
    }
    return total;
}

} // namespace

OrtBinding::OrtBinding(const char* feature, std::string defaultModelPath)
    : m_feature(feature), m_modelPath(std::move(defaultModelPath)) {}

// Tries the library once per binding. m_triedLib is set before the attempt, so a failure is final
// for this binding and later calls return the stored m_apiWhy without searching again.
bool OrtBinding::ensureApi(std::string* why) {
    if (m_ort) return true;
    if (!m_triedLib) {
        m_triedLib = true;
        // The reason is kept even when this first caller does not ask for it,
        // so that every later caller still learns why.
        std::string openWhy;
        // The handle is never closed: m_ort will point into the library, which must stay loaded
        // for as long as the table is used.
        void* lib = ortload::open(&openWhy);
        if (!lib) {
            m_apiWhy = openWhy;
            if (why) *why = m_apiWhy;
            return false;
        }
        auto getBase = reinterpret_cast<GetApiBaseFn>(::dlsym(lib, "OrtGetApiBase"));
        const ApiBase* base = getBase ? getBase() : nullptr;
        if (!base || !base->getApi) {
            m_apiWhy = "ONNX Runtime has no valid OrtGetApiBase entry point.";
            if (why) *why = m_apiWhy;
            return false;
        }
        // Goes from newest to oldest and stops at the first version granted, since getApi returns
        // null for a version the runtime lacks. A runtime that ends at API 17 refuses 20, 19 and
        // 18, and m_apiVersion becomes 17.
        for (int v = kNewestApi; v >= kOldestApi && !m_ort; --v) {
            if (void* table = base->getApi(uint32_t(v))) {
                m_ort = static_cast<void* const*>(table);
                m_apiVersion = v;
            }
        }
        const char* version = base->getVersionString ? base->getVersionString() : nullptr;
        const std::string versionText = version ? version : "unknown";
        if (m_ort) {
            // The runtime's own uploader starts with the first environment
            // unless this is set; a value the user chose is kept.
            ::setenv("ORT_DISABLE_TELEMETRY", "1", 0);
            std::fprintf(stderr, "Lumivista: %s using ONNX Runtime %s (API %d)\n", m_feature,
                         versionText.c_str(), m_apiVersion);
        } else {
            m_apiWhy = "ONNX Runtime " + versionText + " implements no API between " +
                       std::to_string(kOldestApi) + " and " + std::to_string(kNewestApi) +
                       ", which this build needs.";
        }
    }
    if (!m_ort && why && !m_apiWhy.empty()) *why = m_apiWhy;
    return m_ort != nullptr;
}

// A null status means success. The message belongs to the status, so it is copied into why before
// the release. Passing a null why ignores the error but still frees the status, as the optional
// settings and the cleanup calls do.
bool OrtBinding::failed(void* status, std::string* why) {
    if (!status) return false;
    if (why) {
        const char* msg = slot<GetErrorMessageFn>(kGetErrorMessage)(status);
        *why = std::string("ONNX: ") + (msg ? msg : "");
    }
    slot<ReleaseFn>(kReleaseStatus)(status);
    return true;
}

// Clearing m_loadedModel along with the session makes the next openSession load the model again.
// The environment is left alone and serves later sessions.
void OrtBinding::reset() {
    if (m_ort) {
        if (m_session) slot<ReleaseFn>(kReleaseSession)(m_session);
        if (m_opts) slot<ReleaseFn>(kReleaseSessionOptions)(m_opts);
    }
    m_session = nullptr;
    m_opts = nullptr;
    m_loadedModel.clear();
}

void OrtBinding::setModelPath(const std::string& path) {
    if (path == m_modelPath) return;
    m_modelPath = path;
    reset();
}

// Needs a bound table, so ensureApi must have succeeded first. An open session is reused while the
// path is unchanged. The environment is created once, so logId counts only on the first successful
// call.
bool OrtBinding::openSession(const char* logId, std::string* why) {
    if (m_session && m_loadedModel == m_modelPath) return true;
    // The old session goes before the new one is loaded, so two models are never held at once; if
    // loading then fails, no session remains.
    if (m_session) slot<ReleaseFn>(kReleaseSession)(m_session);
    m_session = nullptr;
    m_loadedModel.clear();
    if (!m_env) {
        ::setenv("ORT_DISABLE_TELEMETRY", "1", 0);
        if (failed(slot<CreateEnvFn>(kCreateEnv)(kLoggingWarning, logId, &m_env), why)) {
            m_env = nullptr;
            return false;
        }
    }
    // Options may be left over from an earlier session or from an attempt whose session creation
    // failed.
    if (m_opts) slot<ReleaseFn>(kReleaseSessionOptions)(m_opts);
    m_opts = nullptr;
    if (failed(slot<CreateSessionOptionsFn>(kCreateSessionOptions)(&m_opts), why)) {
        m_opts = nullptr;
        return false;
    }
    // Neither setting is essential; a refusal leaves the runtime's own choice.
    failed(slot<SetIntFn>(kSetIntraOpNumThreads)(m_opts, 0), nullptr);
    failed(slot<SetIntFn>(kSetGraphOptimizationLevel)(m_opts, kOptimizeAll), nullptr);
    void* session = nullptr;
    if (failed(slot<CreateSessionFn>(kCreateSession)(m_env, m_modelPath.c_str(), m_opts, &session), why))
        return false;
    // Set only after success, and together with m_loadedModel, because the early return at the top
    // relies on the two agreeing.
    m_session = session;
    m_loadedModel = m_modelPath;
    return true;
}

// The runtime is checked before the file, so when both are missing the caller hears about the
// runtime. The path is appended directly to missingPrefix, which therefore needs its own trailing
// space.
bool OrtBinding::usable(const std::string& missingPrefix, std::string* why) {
    if (!ensureApi(why)) return false;
    if (ortload::modelReadable(m_modelPath)) return true;
    if (why) *why = missingPrefix + m_modelPath;
    return false;
}

// The order matters: usable binds the table that openSession calls through. The file is tested on
// each call, so a model that has become unreadable fails here even while its session is still
// open.
bool OrtBinding::openModelSession(const char* logId, std::string* why) {
    return usable("model file not found: ", why) && openSession(logId, why);
}

// Runs the model's first input and first output, and returns what sink returns. count is in floats
// and has to cover the product of shape, 3 * 518 * 518 = 804972 for the depth model. The input
// buffer must stay alive for the whole call.
bool OrtBinding::runOne(const float* input, size_t count, const int64_t shape[4], const OutputSink& sink,
                        std::string* why) {
    if (!m_ort || !m_session) {
        if (why) *why = "ONNX: no open session.";
        return false;
    }
    void* allocator = nullptr;
    // This allocator belongs to the runtime and isn't released here, but the two names it
    // allocates below must be handed back to it.
    if (failed(slot<GetAllocatorFn>(kGetAllocatorWithDefaultOptions)(&allocator), why)) return false;
    char* inName = nullptr;
    char* outName = nullptr;
    if (failed(slot<GetNameFn>(kSessionGetInputName)(m_session, 0, allocator, &inName), why)) return false;
    if (failed(slot<GetNameFn>(kSessionGetOutputName)(m_session, 0, allocator, &outName), why)) {
        // The shared cleanup at the end isn't reached from here, so the first name is freed by
        // hand.
        failed(slot<AllocatorFreeFn>(kAllocatorFree)(allocator, inName), nullptr);
        return false;
    }

    void* memInfo = nullptr;
    void* inValue = nullptr;
    void* outValue = nullptr; // must be null: the runtime allocates the output
    void* shapeInfo = nullptr;
    bool ok = false;
    // Runs once; a break on failure leads to the cleanup with ok still false. The pointers start
    // as null so that the cleanup releases just what was created.
    do {
        if (failed(
                slot<CreateCpuMemoryInfoFn>(kCreateCpuMemoryInfo)(kArenaAllocator, kMemTypeDefault, &memInfo),
                why))
            break;
        // The tensor wraps the caller's buffer without copying; the runtime
        // only reads an input.
        if (failed(slot<CreateTensorFn>(kCreateTensorWithData)(memInfo, const_cast<float*>(input),
                                                               count * sizeof(float), shape, 4, kElementFloat,
                                                               &inValue),
                   why))
            break;
        const char* inNames[1] = {inName};
        const char* outNames[1] = {outName};
        const void* inValues[1] = {inValue};
        if (failed(slot<RunFn>(kRun)(m_session, nullptr, inNames, inValues, 1, outNames, 1, &outValue), why))
            break;
        if (failed(slot<GetTypeAndShapeFn>(kGetTensorTypeAndShape)(outValue, &shapeInfo), why)) break;

        OutputView view;
        if (failed(slot<GetElementTypeFn>(kGetTensorElementType)(shapeInfo, &view.elementType), why)) break;
        size_t dimCount = 0;
        if (failed(slot<GetDimsCountFn>(kGetDimensionsCount)(shapeInfo, &dimCount), why)) break;
        std::vector<int64_t> dims;
        if (dimCount <= kMaxDims) {
            dims.assign(dimCount, 0);
            if (dimCount > 0 &&
                failed(slot<GetDimsFn>(kGetDimensions)(shapeInfo, dims.data(), dimCount), why))
                break;
        }
        void* data = nullptr;
        if (failed(slot<GetDataFn>(kGetTensorMutableData)(outValue, &data), why)) break;
        view.dims = dims.data();
        // Taken from dims rather than the reported dimCount: an output with 65 dimensions leaves
        // dims empty and shows as 0, which a sink asking for at least two will refuse.
        view.dimCount = dims.size();
        view.data = static_cast<const float*>(data);
        // Counts elements, not bytes, and is 0 without data, so a sink that keeps within count
        // reads nothing from a null pointer.
        view.count = data ? elementCount(dims.data(), dims.size()) : 0;
        // The view points into outValue and the local dims, so the sink must copy what it wants to
        // keep before returning.
        ok = sink(view, why);
    } while (false);

    if (shapeInfo) slot<ReleaseFn>(kReleaseTensorTypeAndShapeInfo)(shapeInfo);
    if (outValue) slot<ReleaseFn>(kReleaseValue)(outValue);
    // Frees only the wrapper; the caller still owns the floats behind it.
    if (inValue) slot<ReleaseFn>(kReleaseValue)(inValue);
    if (memInfo) slot<ReleaseFn>(kReleaseMemoryInfo)(memInfo);
    failed(slot<AllocatorFreeFn>(kAllocatorFree)(allocator, inName), nullptr);
    failed(slot<AllocatorFreeFn>(kAllocatorFree)(allocator, outName), nullptr);
    return ok;
}

} // namespace lve::ortdetail
