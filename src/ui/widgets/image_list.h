#pragma once
// Image lists: pictures of one size addressed by a fixed index, drawn for
// this program (resources/icons/<list name>/NN.png, compiled in under
// ":/icons"). The main window owns the application's lists (TImageLists) and
// installs them; every other window reaches them through
// ApplicationImageLists(). The lists' object names are the names the windows
// use for them.
#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QVector>

class TImageList : public QObject {
    Q_OBJECT
public:
    // The pictures ":/icons/<name>/00.png" .. NN.png of `size` by `size` pixels.
    TImageList(const QString& name, int size, int count, QObject* parent = nullptr);

    int ImageSize() const { return size; }
    int Count() const { return pixmaps.size(); }
    // The picture at `index`; a null pixmap outside 0 .. Count() - 1.
    QPixmap Pixmap(int index) const;
    QIcon Icon(int index) const;
    // The resource path of the picture (what rich text refers to); empty
    // outside 0 .. Count() - 1.
    QString ResourcePath(int index) const;
    static QString ResourcePathFor(const QString& name, int index);

private:
    int size;
    QVector<QPixmap> pixmaps;
};

// The image lists of the main window, at the indices the windows use.
class TImageLists : public QObject {
    Q_OBJECT
public:
    explicit TImageLists(QObject* parent = nullptr);

    TImageList* statusImages16;     // 16 px, 19 status icons
    TImageList* statusImages24;     // 24 px, the 19 status icons and 10 legend icons
    TImageList* statusImages48;     // 48 px, 19 status icons
    TImageList* plateImages;        // 28 px, 12 wells
    TImageList* buttonImages24;     // 24 px, 17 action and button pictures
    TImageList* buttonImages48;     // 48 px, 2 button pictures
    TImageList* wizardImages24x24;  // 24 px, 4 wizard and dialog pictures
    TImageList* wizardImages16x16;  // 16 px, 2 list pictures

    // The list with that object name; null when there is none.
    TImageList* Find(const QString& name) const;
};

// The lists installed by the main window; until one is installed, a set
// created on first use (kept until the application ends).
TImageLists& ApplicationImageLists();
// Installs `lists` (not owned; null goes back to the set created on demand).
void SetApplicationImageLists(TImageLists* lists);
