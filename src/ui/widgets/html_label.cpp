/*
 * A word-wrapping QLabel in rich-text mode that shows ConvertHtml's output. SetHtml and SetImages
 * both store their value and re-render. The rendering also refreshes the map from link HREF to
 * TITLE that the hover tooltip reads.
 */
#include "ui/widgets/html_label.h"

#include <QToolTip>

#include "ui/widgets/html_text.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/slot_guard.h"

THtmlLabel::THtmlLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    // Clicks are not opened as URLs; they reach callers only through anchorClicked.
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    connect(this, &QLabel::linkActivated, this, [this](const QString& href) { emit anchorClicked(href); });
    // Leaving a link reports an empty href, and a link without TITLE has none in the map; either
    // way the tooltip is hidden.
    connect(this, &QLabel::linkHovered, this, [this](const QString& href) {
        const QString title = titles.value(href);
        if (title.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(QCursor::pos(), title, this);
    });
}

THtmlLabel::THtmlLabel(const QString& markup, TImageList* images, QWidget* parent) : THtmlLabel(parent)
{
    this->images = images;
    SetHtml(markup);
}

void THtmlLabel::SetHtml(const QString& new_markup)
{
    markup = new_markup;
    Render();
}

void THtmlLabel::SetImages(TImageList* new_images)
{
    images = new_images;
    Render();
}

void THtmlLabel::Render()
{
    const TRichText rich = ConvertHtml(markup, images);
    titles = rich.titles;
    // Empty markup would still convert to one empty paragraph, so the label is given empty text
    // instead.
    setText(markup.isEmpty() ? QString() : rich.html);
}
