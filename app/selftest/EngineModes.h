// Command-line modes that check engine tables and records without a window.
#pragma once

#include "lv_engine.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <span>

class SelfTestReport;

// Reads parameter text into a record the way project files do and returns the
// lines whose key the reader did not know.
using ParamTextReader = std::function<QStringList(const QString& text, lve::LVParams& params)>;

// Checks every row of table (duplicate keys, default inside the range, default
// equal to the record's, text round trip through reader, read back) and then
// the parameter clamp, writing "FAIL\t<message>" lines to report. Returns the
// number of failed checks; the report is not finished.
int checkParamRanges(std::span<const lve::ParamRange> table, const ParamTextReader& reader,
                     SelfTestReport& report);

// The parameter-range check on the program's own table, written as a check
// report to reportPath (overwritten) that starts with "entries\t60" and ends
// with the result line; reader is the project files' parameter-text reader.
// Returns the failure count.
int runRangesSelfTest(const QString& reportPath, const ParamTextReader& reader);

// "--selftest-ranges <report>": the parameter-range check with the parameter
// text reader of project files. Returns the failure count as exit status.
int runRangesMode(const QStringList& args);
