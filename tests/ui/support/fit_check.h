#pragma once
// Checks that a window shows its texts whole at the current font:
// - every visible label, push button, radio, check box and group title is
//   at least as wide and high as its text needs (rich text laid out as Qt
//   lays it out; a wrapped label as high as its text at its width);
// - every grid header section is as wide as its text (with the sort mark
//   where shown), header rows as high, row headers as wide;
// - every cell text of a table fits its column (and, wrapped, its row), as
//   the view's own delegate measures it (the first 500 rows);
// - every chart legend entry has the room it asks for;
// - every drop-down list shows its current text whole, or its start (the
//   first ChoiceShownLength characters) with the whole text in its hint,
//   and opens as wide as its longest entry (within the screen);
// - every shown tree item has its text's width in its column (the tree
//   scrolls sideways) unless its hint carries it;
// - no two visible sibling widgets overlap (a picture without text may lie
//   under or over others), no child reaches past its parent (except inside
//   a scroll area), and no text lies outside the window's shape (its mask,
//   or a region kept in its "fitShape" property).
// Not checked: the insides of spin boxes and of item delegates' own
// painting beyond their size hints, text elided on purpose by code,
// tooltips and menus.
#include <QList>
#include <QRect>
#include <QSize>
#include <QStringList>

class QFrame;
class QWidget;

// The problems found in `window` and all its visible descendants, one line
// each naming the widget (object name and class) and what does not fit;
// empty when everything fits. The window is laid out first (not shown).
QStringList FindFitProblems(QWidget* window);

// Chart texts (labels, titles) that a chart view of `window` cut with "..."
// for want of room, one line each naming the view and the text shown.
QStringList FindCutChartTexts(QWidget* window);

// Where `window` (shown) does not fit `room`, the part of its screen that a
// window may take with its frame: larger than the room as it stands or at
// the least size it allows (it is made as small as it goes, then given its
// size back), each with its frame where the platform tells it; and where it
// lies, as it stands and grown back to its size: with its frame outside the
// room, or its title bar off its screen. One line each; empty when it fits.
QStringList FindScreenFitProblems(QWidget* window, const QRect& room);

// Those of `widgets` that do not show whole in `window` as it stands: cut
// by the edge of a scroll area they lie in (scrolled out of view) or of the
// window. One line each; empty when all of them show.
QStringList FindOutOfView(QWidget* window, const QList<QWidget*>& widgets);

// Those of `views` (framed lists, trees and grids) whose frame `window`, as
// it stands, does not draw whole: a side in view whose line holds no pixel
// apart from the view's base colour (a white view on a white page then
// shows no edge). One line for each side; empty when every frame shows.
QStringList FindMissingFrames(QWidget* window, const QList<QFrame*>& views);
// The same for every framed list, tree and grid `window` shows, with the
// window as it stands and grown by one to three pixels each way (on a
// screen scaled 1.25 the views then lie at every quarter of a device
// pixel), given its size back after.
QStringList FindMissingFrames(QWidget* window);

// Whether the `index`-th row (from 0) of a test's table is one this run
// takes. SORBEL_TEST_PART="k/n" (as ctest sets it for a table run as n
// entries) takes every n-th row from the k-th (k from 1); without it, or
// with a value that says no part, every row is taken.
bool InTestPart(int index);
