// Last-used folders of file controls, kept in the settings.
#include "ui/widgets/last_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWidget>

#include "core/base/xconfig.h"
#include "ui/widgets/ui_text.h"

namespace {

const char* const OwnerProperty = "sorbel_owner";

}  // namespace

QObject* ComponentOwner(const QObject* component)
{
    if (!component) return nullptr;
    for (QObject* p = component->parent(); p; p = p->parent()) {
        if (p->property(OwnerProperty).toBool()) return p;
        if (p->isWidgetType() && static_cast<QWidget*>(p)->isWindow()) return p;
    }
    return nullptr;
}

void MarkAsOwner(QObject* frame)
{
    frame->setProperty(OwnerProperty, true);
}

QString LastFolderKey(const QObject* component)
{
    const QObject* owner = ComponentOwner(component);
    if (!owner) return QString();
    return owner->objectName() + component->objectName();
}

QString LoadLastFolder(const QObject* component)
{
    const QString key = LastFolderKey(component);
    if (key.isEmpty()) return QString();
    return ToQString(TXConfiguration::Instance()->GetStoredValue(ToWString(key), L""));
}

void SaveLastFolder(const QString& file_name, const QObject* component)
{
    const QString key = LastFolderKey(component);
    if (key.isEmpty()) return;
    const qsizetype slash = file_name.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return;
    TXConfiguration::Instance()->SetStoredValue(ToWString(key), ToWString(file_name.left(slash + 1)));
}

QString DocumentsFolder()
{
    return UsableFolder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath());
}

QString UsableFolder(const QString& folder, const QString& fallback)
{
    if (folder.isEmpty()) return fallback;
    const QFileInfo info(folder);
    if (!info.isAbsolute() || !info.isDir()) return fallback;
    return QDir::cleanPath(folder);
}

QString LastFolderOr(const QObject* component, const QString& fallback)
{
    return UsableFolder(LoadLastFolder(component), fallback);
}
