// The cache key of one pipeline stage: a 64-bit FNV-1a hash of exactly the values the stage reads,
// started from the key of the stage before it, so that a change upstream changes every key after it.
// Keys are computed from the values, never written by hand; 0 stands for "not built".
#pragma once

#include <QString>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class StageKey {
public:
    // A first stage starts from a fixed seed; a later stage from the key of the stage before it.
    explicit StageKey(uint64_t previous = 0) : hash_(kOffset) { add(previous); }

    StageKey& add(uint64_t v) { return bytes(&v, sizeof v); }
    StageKey& add(int v) { return add(uint64_t(int64_t(v))); }
    StageKey& add(bool v) { return add(uint64_t(v ? 1 : 0)); }
    StageKey& add(double v) {
        if (v == 0.0) v = 0.0; // -0 and +0 are one value
        return bytes(&v, sizeof v);
    }
    StageKey& add(float v) { return add(double(v)); }
    StageKey& add(const std::string& s) {
        add(uint64_t(s.size()));
        return bytes(s.data(), s.size());
    }
    StageKey& add(const QString& s) {
        add(uint64_t(s.size()));
        return bytes(s.constData(), size_t(s.size()) * sizeof(QChar));
    }
    // Never 0, so that a built stage is told from one never built.
    uint64_t value() const { return hash_ ? hash_ : 1; }

private:
    StageKey& bytes(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) {
            hash_ ^= b[i];
            hash_ *= kPrime;
        }
        return *this;
    }
    static constexpr uint64_t kOffset = 0xcbf29ce484222325ull;
    static constexpr uint64_t kPrime = 0x100000001b3ull;
    uint64_t hash_;
};
