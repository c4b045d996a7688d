// Text fit and sibling overlap of a window's widgets.
#include "ui/support/fit_check.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QToolButton>

#include "ui/widgets/html_list_box.h"

namespace {

QString Name(const QWidget* w)
{
    QString name = w->objectName().isEmpty() ? QStringLiteral("(unnamed)") : w->objectName();
    QString path = name + QLatin1Char(' ') + QLatin1String(w->metaObject()->className());
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (!p->objectName().isEmpty()) {
            path += QStringLiteral(" in ") + p->objectName();
            break;
        }
    }
    return path;
}

// Visible as shown: the widget and every ancestor up to the window are not
// hidden explicitly, and the widget is not clipped away to nothing.
bool ShownInWindow(const QWidget* w, const QWidget* window)
{
    for (const QWidget* p = w; p && p != window; p = p->parentWidget())
        if (p->isHidden()) return false;
    return true;
}

// The size a label's text needs, rich text laid out as Qt lays it out.
QSize LabelNeed(const QLabel* label)
{
    if (!label->pixmap().isNull() || label->text().isEmpty()) return QSize();
    const QMargins m = label->contentsMargins();
    const int frame = 2 * label->frameWidth() + 2 * label->margin();
    const int extra_w = m.left() + m.right() + frame + (label->indent() > 0 ? label->indent() : 0);
    const int extra_h = m.top() + m.bottom() + frame;
    if (label->wordWrap()) {
        // A wrapped label needs the height of its text at its own width.
        const int width = std::max(1, label->width() - extra_w);
        const int height = label->heightForWidth(label->width());
        Q_UNUSED(width);
        return QSize(0, height > 0 ? height - 1 : 0);
    }
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    QSize text;
    if (rich) {
        QTextDocument doc;
        doc.setDefaultFont(label->font());
        doc.setDocumentMargin(0);
        doc.setHtml(label->text());
        text = QSize(int(std::ceil(doc.idealWidth())), int(std::ceil(doc.size().height())));
    } else {
        text = label->fontMetrics().size(Qt::TextShowMnemonic, label->text());
    }
    return QSize(text.width() + extra_w, text.height() + extra_h);
}

void CheckWidget(QWidget* w, QStringList& problems)
{
    auto report = [&](const QString& what, const QSize& need) {
        problems << QStringLiteral("%1: %2 needs %3x%4, has %5x%6")
                        .arg(Name(w), what)
                        .arg(need.width())
                        .arg(need.height())
                        .arg(w->width())
                        .arg(w->height());
    };
    if (auto* label = qobject_cast<QLabel*>(w)) {
        const QSize need = LabelNeed(label);
        if (need.isValid() && (label->width() < need.width() || label->height() < need.height()))
            report(QStringLiteral("text \"%1\"").arg(label->text().left(40)), need);
        return;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        if (button->text().isEmpty()) return;
        // The size hint of a button is what its style needs for text and icon.
        const QSize need = button->minimumSizeHint().expandedTo(QSize(0, 0));
        QSize text_need = button->sizeHint();
        if (qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button)) {
            // Push buttons keep a style minimum width; only the text counts.
            const int text_w = button->fontMetrics().horizontalAdvance(button->text().remove(QLatin1Char('&')));
            text_need.setWidth(text_w + 6);
        }
        Q_UNUSED(need);
        if (button->width() < text_need.width() || button->height() < std::min(text_need.height(), button->fontMetrics().height()))
            report(QStringLiteral("text \"%1\"").arg(button->text()), text_need);
        return;
    }
    if (auto* group = qobject_cast<QGroupBox*>(w)) {
        if (group->title().isEmpty()) return;
        const int need = group->fontMetrics().horizontalAdvance(group->title()) + 16 +
                         (group->isCheckable() ? group->style()->pixelMetric(QStyle::PM_IndicatorWidth) : 0);
        if (group->width() < need) report(QStringLiteral("title \"%1\"").arg(group->title()), QSize(need, 0));
        return;
    }
    if (auto* list = qobject_cast<THtmlListBox*>(w)) {
        // Each item's text within its row: not wider than the list (no
        // sideways scrolling hides a link) and not higher than the row.
        const int width = list->viewport()->width() - 2 * THtmlListBox::ItemPadding;
        for (int row = 0; row < list->count(); ++row) {
            QTextDocument doc;
            list->LayoutItem(row, doc);
            const QSize need(int(std::ceil(doc.size().width())),
                             int(std::ceil(doc.size().height())) + THtmlListBox::ItemPadding / 2);
            const QRect rect = list->visualItemRect(list->item(row));
            if (need.width() > width + 1 || need.height() > rect.height())
                problems << QStringLiteral("%1: item %2 needs %3x%4, has %5x%6")
                                .arg(Name(w))
                                .arg(row)
                                .arg(need.width() + 2 * THtmlListBox::ItemPadding)
                                .arg(need.height())
                                .arg(width + 2 * THtmlListBox::ItemPadding)
                                .arg(rect.height());
        }
        return;
    }
    if (auto* header = qobject_cast<QHeaderView*>(w)) {
        if (!header->isVisible() && header->isHidden()) return;
        QAbstractItemModel* model = header->model();
        if (!model) return;
        const int count = header->count();
        for (int section = 0; section < count; ++section) {
            if (header->isSectionHidden(section)) continue;
            const QString text = model->headerData(section, header->orientation(), Qt::DisplayRole).toString();
            if (text.isEmpty()) continue;
            const int size = header->sectionSize(section);
            if (header->orientation() == Qt::Horizontal) {
                const int need = header->fontMetrics().horizontalAdvance(text) + 8;
                if (size < need)
                    problems << QStringLiteral("%1: header \"%2\" needs %3, has %4").arg(Name(w), text).arg(need).arg(size);
            }
        }
    }
}

void CheckOverlaps(QWidget* parent, const QWidget* window, QStringList& problems)
{
    QList<QWidget*> shown;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow() || !ShownInWindow(w, window)) continue;
        if (w->geometry().isEmpty()) continue;
        shown << w;
    }
    for (int i = 0; i < shown.size(); ++i)
        for (int j = i + 1; j < shown.size(); ++j) {
            const QRect a = shown[i]->geometry(), b = shown[j]->geometry();
            // Widgets meant to lie on top of another (a scroll area's bars and
            // viewport) are not siblings of the controls here.
            if (!a.intersects(b)) continue;
            const QRect both = a.intersected(b);
            if (both.width() <= 1 || both.height() <= 1) continue;
            problems << QStringLiteral("%1 overlaps %2").arg(Name(shown[i]), Name(shown[j]));
        }
}

void Walk(QWidget* w, const QWidget* window, QStringList& problems)
{
    if (!ShownInWindow(w, window)) return;
    CheckWidget(w, problems);
    // The insides of a scroll area's viewport and of composite controls are
    // laid out by Qt itself.
    if (qobject_cast<QComboBox*>(w)) return;
    const bool scroll = qobject_cast<QAbstractScrollArea*>(w) != nullptr;
    if (!scroll) CheckOverlaps(w, window, problems);
    for (QObject* o : w->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (child && !child->isWindow()) Walk(child, window, problems);
    }
}

}  // namespace

QStringList FindFitProblems(QWidget* window)
{
    QStringList problems;
    if (!window) return problems;
    window->ensurePolished();
    if (QLayout* layout = window->layout()) layout->activate();
    Walk(window, window, problems);
    return problems;
}
