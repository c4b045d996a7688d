#pragma once
// A label that shows the windows' small HTML (html_text.h): pictures from an
// image list, links reported through anchorClicked with their HREF, and a
// link's TITLE shown as its tooltip.
#include <QHash>
#include <QLabel>

class TImageList;

class THtmlLabel : public QLabel {
    Q_OBJECT
public:
    explicit THtmlLabel(QWidget* parent = nullptr);
    THtmlLabel(const QString& markup, TImageList* images, QWidget* parent = nullptr);

    // The markup as the window wrote it.
    void SetHtml(const QString& markup);
    const QString& Html() const { return markup; }
    // The image list that "idx:N" pictures come from (not owned).
    void SetImages(TImageList* images);
    TImageList* Images() const { return images; }

signals:
    void anchorClicked(const QString& href);

private:
    void Render();

    QString markup;
    TImageList* images = nullptr;
    QHash<QString, QString> titles;
};
