// Run-time binding of ONNX Runtime, shared by the two AI features (star
// separation and AI depth). The program never links against the runtime: the
// library is opened with dlopen and reached only through the C API function
// table that its single exported entry point hands out.
//
// Each feature keeps its own OrtBinding (its own API table pointer, environment,
// session and model path); the bindings behave the same apart from the line
// they print when they bind. All calls come from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace lve::ortload {

// The directory of the running executable without a trailing slash; empty
// when it cannot be determined.
std::string exeDir();

// "<exeDir()>/<file>", or empty when the executable's directory is unknown:
// where a feature looks for its model until another path is set.
std::string besideExe(const char* file);

// Loads "libonnxruntime.so", first from beside the executable, then through the
// normal library search (which includes the program's run path). Returns the
// handle, or nullptr with the reason in *why. The handle is never closed.
void* open(std::string* why);

// True when path names a model file that can be opened for reading. Only
// absolute paths count: a model is never looked up relative to the working
// directory, so a file planted where the user starts the program is not run.
bool modelReadable(const std::string& path);

} // namespace lve::ortload

namespace lve::ortdetail {

// What one inference hands back before its runtime objects are released: the
// output's element type and dimensions, and its data. `count` is the element
// count that the dimensions describe (checked for overflow and negative
// values); data holds at least that many floats when elementType is 1 (FLOAT).
struct OutputView {
    int elementType = 0;
    const int64_t* dims = nullptr;
    size_t dimCount = 0;
    const float* data = nullptr;
    size_t count = 0;
};

// Receives the output of one inference; returns false with *why set to stop
// the operation. Called before the output is released.
using OutputSink = std::function<bool(const OutputView& out, std::string* why)>;

// One feature's binding state. Everything starts empty and lives for the whole
// process; a failed attempt to bind the runtime is final.
class OrtBinding {
public:
    // feature: how the line printed on standard error once the API is bound
    // names the feature ("Lumivista: <feature> using ONNX Runtime <version>
    // (API <n>)"). defaultModelPath: the model path until one is set.
    OrtBinding(const char* feature, std::string defaultModelPath);

    // True when the API table is bound; on the first call loads the library and
    // asks for API versions 20 down to 11. Later calls repeat the first answer.
    bool ensureApi(std::string* why);

    // True when status reports an error: *why (when given) becomes "ONNX: " and
    // the runtime's message. The status is released either way.
    bool failed(void* status, std::string* why);

    // Opens the session for the configured model unless it is already open.
    bool openSession(const char* logId, std::string* why);

    // True when the API is bound and the configured model is readable;
    // otherwise false with *why set, for a missing model to missingPrefix
    // followed by the model path.
    bool usable(const std::string& missingPrefix, std::string* why);

    // What every inference starts with: the API bound, the model readable
    // ("model file not found: <path>" otherwise) and its session open.
    bool openModelSession(const char* logId, std::string* why);

    // Runs one inference on the open session: input is count floats shaped by
    // the four dimensions in shape; sink sees the output. All runtime objects
    // are released before it returns.
    bool runOne(const float* input, size_t count, const int64_t shape[4], const OutputSink& sink,
                std::string* why);

    // Releases the open session and its options (when the API is bound) and
    // forgets which model was loaded. The environment stays.
    void reset();

    const std::string& modelPath() const { return m_modelPath; }
    // Stores a different path and resets; an equal path changes nothing.
    void setModelPath(const std::string& path);

    bool bound() const { return m_ort != nullptr; }
    int apiVersion() const { return m_apiVersion; }

private:
    template <class Fn> Fn slot(int index) const { return reinterpret_cast<Fn>(m_ort[index]); }

    const char* m_feature;
    void* const* m_ort = nullptr; // the runtime's API function table
    int m_apiVersion = 0;
    bool m_triedLib = false;
    std::string m_apiWhy;
    void* m_env = nullptr;
    void* m_opts = nullptr;
    void* m_session = nullptr;
    std::string m_loadedModel;
    std::string m_modelPath;
};

} // namespace lve::ortdetail
