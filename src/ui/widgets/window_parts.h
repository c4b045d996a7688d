#pragma once
// Pieces that several windows build the same way: the dark blue Tahoma
// title, a wizard's round back button, the white panel under the title and
// the background panel that fills a window.
#include <QString>

#include <initializer_list>

class QBoxLayout;
class QFrame;
class QPushButton;
class QLabel;
class QToolButton;
class QWidget;
class TWizardPage;

// A title label named `name` with `text` in Tahoma of `pixel_size` pixels,
// dark blue (#083672).
QLabel* NewTitleLabel(const QString& text, const QString& name, QWidget* parent, int pixel_size = 19);

// The round "<" button "btPrev" left of a wizard's title, 33 by 33 pixels,
// with the tip "Click for Menu Options".
QToolButton* NewRoundBackButton(QWidget* parent);

// A push button named `name` that Enter does not press by default.
QPushButton* NewPlainButton(const QString& text, const QString& name, QWidget* parent);

// A row of `buttons` at the right edge, added to the bottom of `layout`.
void AddButtonRow(QBoxLayout* layout, std::initializer_list<QPushButton*> buttons);

// A wizard page named `name` that fills its background white.
TWizardPage* NewWhiteWizardPage(const char* name);

// A framed panel (styled panel) that fills its background white.
QFrame* NewWhitePanel(QWidget* parent);

// A panel "pnlBackground" that fills its background, laid into `window` by a
// new column without margins; the window's controls go on the panel.
QWidget* AddBackgroundPanel(QWidget* window);

// Keeps `window` (laid out) at least as high as its layout needs at its
// present width (its least height there, not its preferred one): word-wrapped labels take more lines when it is narrower,
// which a window's minimum size alone does not follow.
void KeepHeightForWidth(QWidget* window);
