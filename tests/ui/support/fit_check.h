#pragma once
// Checks that a window shows its texts whole at the current font: every
// visible label, button, radio, check box, group title and grid header is
// at least as wide (and high) as its text needs, and no two visible sibling
// widgets overlap.
#include <QStringList>

class QWidget;

// The problems found in `window` and all its visible descendants, one line
// each naming the widget (object name and class) and what does not fit;
// empty when everything fits. The window is laid out first (not shown).
QStringList FindFitProblems(QWidget* window);
