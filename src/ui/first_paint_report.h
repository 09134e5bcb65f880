#pragma once
// For the start-up benchmark: with MURVIK_REPORT_FIRST_PAINT set, the first paint of a window
// prints "FIRST_PAINT <ms>" (CLOCK_MONOTONIC) on stderr, so a start can be timed from outside.
class QWidget;

namespace murvik::ui {

void ReportFirstPaintIfAsked(QWidget& window);

}  // namespace murvik::ui
