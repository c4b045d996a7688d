/*
 * Builds widgets that several windows share: titles, buttons, white panels and wizard pages. Each
 * is created under its given parent and handed back to the caller. KeepHeightForWidth adds an
 * event filter, parented to the window so it lives as long as the window does, that resets the
 * window's minimum height each time it resizes or relays out.
 */
#include "ui/widgets/window_parts.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

#include "ui/widgets/wizard.h"

QLabel* NewTitleLabel(const QString& text, const QString& name, QWidget* parent, int pixel_size)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont title_font(QStringLiteral("Tahoma"));
    title_font.setPixelSize(pixel_size);
    label->setFont(title_font);
    label->setStyleSheet(QStringLiteral("color: #083672;"));
    return label;
}

QToolButton* NewRoundBackButton(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("btPrev"));
    button->setFixedSize(33, 33);
    button->setText(QStringLiteral("<"));
    button->setToolTip(QStringLiteral("Click for Menu Options"));
    button->setStyleSheet(QStringLiteral("QToolButton { border-radius: 16px; border: 1px solid #8aa; }"));
    return button;
}

QPushButton* NewPlainButton(const QString& text, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

void AddButtonRow(QBoxLayout* layout, std::initializer_list<QPushButton*> buttons)
{
    auto* row = new QHBoxLayout;
    // The stretch takes all spare width, so the buttons sit at the right end, left to right in the
    // list's order.
    row->addStretch(1);
    for (QPushButton* button : buttons) row->addWidget(button);
    layout->addLayout(row);
}

TWizardPage* NewWhiteWizardPage(const char* name)
{
    auto* page = new TWizardPage;
    page->setObjectName(QString::fromLatin1(name));
    // Without auto fill the palette's white Window colour is never painted, and the parent's
    // background shows through.
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Qt::white);
    page->setPalette(palette);
    return page;
}

QFrame* NewWhitePanel(QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, Qt::white);
    panel->setPalette(palette);
    return panel;
}

namespace {

class THeightForWidthKeeper : public QObject {
public:
    explicit THeightForWidthKeeper(QWidget* window) : QObject(window), window(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Resize follows width changes; LayoutRequest follows content changes at the same width,
        // such as a label getting longer text.
        if (watched == window && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
            QLayout* layout = window->layout();
            if (layout != nullptr && layout->hasHeightForWidth()) {
                // The least height at this width: wrapped texts at their
                // height for it, everything else at its least height (not
                // at the larger height it would like).
                const int height =
                    std::max(layout->totalMinimumSize().height(), layout->totalMinimumHeightForWidth(window->width()));
                // The minimum can fall as well as rise, so a window made wider, which needs fewer
                // wrapped lines, can be shrunk again.
                if (height != window->minimumHeight()) window->setMinimumHeight(height);
            }
        }
        // Never consumes the event, so the window still resizes and lays out as usual.
        return false;
    }

private:
    QWidget* window;
};

}  // namespace

void KeepHeightForWidth(QWidget* window)
{
    // Calling this twice installs two filters that set the same height.
    window->installEventFilter(new THeightForWidthKeeper(window));
}

QWidget* AddBackgroundPanel(QWidget* window)
{
    auto* outer = new QVBoxLayout(window);
    // Zero margins let the background panel fill the window to its edges.
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new QWidget(window);
    background->setObjectName(QStringLiteral("pnlBackground"));
    background->setAutoFillBackground(true);
    outer->addWidget(background);
    return background;
}
