/*
 * Loads lists of same-sized pictures from compiled-in Qt resources and hands out the application's
 * set of them. Each TImageList reads all its pictures once, in its constructor, so indices stay
 * fixed even when a file is missing. Pixmap, Icon and ResourcePath check every index against the
 * loaded count. TImageLists builds eight named lists as its children. ApplicationImageLists
 * returns the installed set, or else a set it creates itself, and both are held through QPointer
 * so that a deleted set reads as null.
 */
#include "ui/widgets/image_list.h"

#include <QCoreApplication>
#include <QPointer>

// The icons are compiled into this static library; make sure its resource
// table is registered whatever links it.
static void InitIconResources()
{
    // The static local runs the resource registration once per process, on the first list that is
    // built, and C++ makes that first initialisation thread-safe.
    static const bool done = [] {
        Q_INIT_RESOURCE(sorbel_icons);
        return true;
    }();
    (void)done;
}

TImageList::TImageList(const QString& name, int size, int count, QObject* parent) : QObject(parent), size(size)
{
    InitIconResources();
    setObjectName(name);
    pixmaps.reserve(count);
    for (int i = 0; i < count; ++i) {
        QPixmap pixmap(ResourcePathFor(name, i));
        if (pixmap.isNull()) {
            // A missing picture keeps its index as a transparent square.
            pixmap = QPixmap(size, size);
            pixmap.fill(Qt::transparent);
        }
        pixmaps.push_back(pixmap);
    }
}

QString TImageList::ResourcePathFor(const QString& name, int index)
{
    // The index is padded to at least two digits: list "plateImages" with index 3 gives
    // ":/icons/plateImages/03.png", and index 100 gives "100.png".
    return QStringLiteral(":/icons/%1/%2.png").arg(name).arg(index, 2, 10, QLatin1Char('0'));
}

QPixmap TImageList::Pixmap(int index) const
{
    // Indices outside the loaded range give a null pixmap, which Icon turns into an empty QIcon.
    if (index < 0 || index >= pixmaps.size()) return QPixmap();
    return pixmaps[index];
}

QIcon TImageList::Icon(int index) const
{
    const QPixmap pixmap = Pixmap(index);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

QString TImageList::ResourcePath(int index) const
{
    // ResourcePathFor would format any index; this one stays empty outside the loaded range.
    if (index < 0 || index >= pixmaps.size()) return QString();
    return ResourcePathFor(objectName(), index);
}

TImageLists::TImageLists(QObject* parent)
    : QObject(parent),
      statusImages16(new TImageList(QStringLiteral("statusImages16"), 16, 19, this)),
      statusImages24(new TImageList(QStringLiteral("statusImages24"), 24, 29, this)),
      statusImages48(new TImageList(QStringLiteral("statusImages48"), 48, 19, this)),
      plateImages(new TImageList(QStringLiteral("plateImages"), 28, 12, this)),
      buttonImages24(new TImageList(QStringLiteral("buttonImages24"), 24, 17, this)),
      buttonImages48(new TImageList(QStringLiteral("buttonImages48"), 48, 2, this)),
      wizardImages24x24(new TImageList(QStringLiteral("wizardImages24x24"), 24, 4, this)),
      wizardImages16x16(new TImageList(QStringLiteral("wizardImages16x16"), 16, 2, this))
{
    setObjectName(QStringLiteral("imageLists"));
}

TImageList* TImageLists::Find(const QString& name) const
{
    for (TImageList* list : {statusImages16, statusImages24, statusImages48, plateImages, buttonImages24,
                             buttonImages48, wizardImages24x24, wizardImages16x16}) {
        // The object name must match exactly, case included, and the first list that matches is
        // returned.
        if (list->objectName() == name) return list;
    }
    return nullptr;
}

namespace {
QPointer<TImageLists> installed_lists;
QPointer<TImageLists> default_lists;
}  // namespace

TImageLists& ApplicationImageLists()
{
    // An installed set wins whenever one is set. If it has been deleted, the QPointer reads null
    // and the default set is used instead.
    if (installed_lists) return *installed_lists;
    // The default set is parented to the application object, so it is destroyed with it; a later
    // call then creates a fresh one.
    if (!default_lists) default_lists = new TImageLists(QCoreApplication::instance());
    return *default_lists;
}

void SetApplicationImageLists(TImageLists* lists)
{
    // Not owned. Passing null makes the next ApplicationImageLists call fall back to the default
    // set.
    installed_lists = lists;
}
