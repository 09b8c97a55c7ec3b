// Fixtures for the depth editor's tests: flat and ramped depths, rectangular masks, regions and blobs,
// and a WindowTest whose editor window is never shown unless a test shows it.
//
//   class DepthDocTest : public lvtest::DepthEditorTest {};
//   editor->resetToBase(lvtest::rampDepth(100, 80));
//
// Header-only; include it from tests that link lvapp.
#pragma once

#include "depthedit/DepthEditorWindow.h"
#include "window_test.h"

#include "lv_depthedit.h"

#include <memory>
#include <vector>

namespace lvtest {

// A one-channel depth of w x h holding value everywhere.
inline lve::Image flatDepth(int w, int h, float value) {
    lve::Image img(w, h, 0);
    std::fill(img.data.begin(), img.data.end(), value);
    return img;
}

// A depth that rises from 0 at the left to about 1 at the right, with a little of the row mixed in, so
// that every region's effect shows.
inline lve::Image rampDepth(int w, int h) {
    lve::Image img(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.data[size_t(y) * size_t(w) + size_t(x)] =
                0.8f * float(x) / float(w) + 0.2f * float(y) / float(h);
    return img;
}

// A one-channel mask of w x h with 1 on the pixels x0 <= x < x1, y0 <= y < y1.
inline lve::Image rectMask(int w, int h, int x0, int y0, int x1, int y1) {
    lve::Image img(w, h, 0);
    for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(w, x1); ++x)
            img.data[size_t(y) * size_t(w) + size_t(x)] = 1.0f;
    return img;
}

// A region over mask with the given effect and first two values.
inline lve::DepthAction region(lve::Image mask, lve::DepthEffect effect, double p1 = 0.2, double p2 = 0.5) {
    lve::DepthAction a;
    a.coverage = std::move(mask);
    a.effect = int(effect);
    a.p1 = p1;
    a.p2 = p2;
    return a;
}

inline bool sameImage(const lve::Image& a, const lve::Image& b) {
    return a.width == b.width && a.height == b.height && a.channels == b.channels && a.data == b.data;
}

class DepthEditorTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        editor = std::make_unique<DepthEditorWindow>();
    }
    void TearDown() override {
        editor.reset();
        WindowTest::TearDown();
    }
    std::unique_ptr<DepthEditorWindow> editor;
};

} // namespace lvtest
