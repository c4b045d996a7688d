// Last-used folders of file controls, kept in the settings.
#include "ui/widgets/last_folder.h"

#include <algorithm>
#include <exception>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWidget>

#include "core/base/xconfig.h"
#include "core/base/xlog.h"
#include "core/platform/text_encoding.h"
#include "ui/widgets/ui_text.h"

namespace {

// The dynamic property that MarkAsOwner sets and ComponentOwner reads.
const char* const OwnerProperty = "sorbel_owner";

}  // namespace

QObject* ComponentOwner(const QObject* component)
{
    if (!component) return nullptr;
    // The search starts at the parent, never at the component itself. At each level the owner mark
    // is checked before the window test, so the nearest of either wins.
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
    // There is no separator between the two names: owner "MainForm" and component "btnOpen" give
    // "MainFormbtnOpen".
    return owner->objectName() + component->objectName();
}

QString LoadLastFolder(const QObject* component)
{
    const QString key = LastFolderKey(component);
    if (key.isEmpty()) return QString();
    // A key with no stored value yields the empty default.
    return ToQString(TXConfiguration::Instance()->GetStoredValue(ToWString(key), L""));
}

void SaveLastFolder(const QString& file_name, const QObject* component)
{
    TLastFolders folders;
    folders.Add(file_name, component);
    folders.Save();
}

void TLastFolders::Add(const QString& file_name, const QObject* component)
{
    const QString key = LastFolderKey(component);
    if (key.isEmpty()) return;
    // Only "/" counts as a separator. "C:/data/run.csv" is kept as "C:/data/", while an empty name
    // or a name with no "/" is skipped.
    const qsizetype slash = file_name.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return;
    folders.emplace_back(ToWString(key), ToWString(file_name.left(slash + 1)));
}

void TLastFolders::Save()
{
    TXConfiguration* configuration = TXConfiguration::Instance();
    std::vector<std::pair<std::wstring, std::wstring>> changed;
    // An earlier pending entry for the same key is removed first, so the last Add for a key
    // decides. If that last folder equals the stored one, nothing is written for that key at all.
    for (const auto& [key, folder] : folders) {
        // A later folder of the same control wins.
        const auto later = std::find_if(changed.begin(), changed.end(), [&](const auto& f) { return f.first == key; });
        if (later != changed.end()) changed.erase(later);
        if (configuration->GetStoredValue(key, L"") != folder) changed.emplace_back(key, folder);
    }
    // The pending folders are cleared before the write, so they are gone even when SetStoredValues
    // throws.
    folders.clear();
    configuration->SetStoredValues(changed);
}

void TLastFolders::SaveOrLog()
{
    try {
        Save();
    } catch (const std::exception& error) {
        // The exception text is read as UTF-8.
        TXLog::Instance()->Stream() << L"The last folders are not remembered: " << FromUtf8(error.what()) << L"\n";
    }
}

QString DocumentsFolder()
{
    return UsableFolder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath());
}

QString UsableFolder(const QString& folder, const QString& fallback)
{
    if (folder.isEmpty()) return fallback;
    const QFileInfo info(folder);
    // A relative path or a path that is not an existing folder gives the fallback. cleanPath then
    // drops a trailing "/" and resolves "..", so "C:/data/" becomes "C:/data".
    if (!info.isAbsolute() || !info.isDir()) return fallback;
    return QDir::cleanPath(folder);
}

QString LastFolderOr(const QObject* component, const QString& fallback)
{
    return UsableFolder(LoadLastFolder(component), fallback);
}
