// One row of the control panel's binding table: a field of the parameter record, the control a panel
// registered for it and the conversion between the two (the table is in
// window/panels/ControlPanel_binding.cpp).
#pragma once

#include "lv_params.h"

#include <cstdint>

class MainWindow;

// How a bound control's state becomes a field and back.
enum class BindKind {
    Hundredths, // slider position / 100 (float field)
    Tenths,     // slider position / 10 (float field)
    Whole,      // slider position (float field; rounded half away from zero going back)
    WholeInt,   // slider position (integer field)
    Check,      // checked state of a check box or checkable group (bool field)
    Index,      // combo box index (integer field; going back clamped to the combo's items)
    Custom,     // the row's own two functions
};

struct ParamBinding {
    const char* key; // the field's key (its member name)
    BindKind kind;   // conversion; the control is the one its panel registered (boundControl)
    float lve::LVParams::*floatField = nullptr;
    int32_t lve::LVParams::*intField = nullptr;
    bool lve::LVParams::*boolField = nullptr;
    void (*toRecord)(MainWindow&) = nullptr;  // Custom rows: control -> record
    void (*toControl)(MainWindow&) = nullptr; // Custom rows: record -> control
    // Slider step of the row (0.01, 0.1 or 1); 0 for rows that are not sliders.
    double step() const;
    // Positions per unit of the field (100, 10 or 1); 0 for rows that are not sliders.
    double divisor() const;
};
