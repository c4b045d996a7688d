#include "ui/widgets/cancellable_read.h"

#include <QFileInfo>
#include <QString>

TCancellableRead::TCancellableRead(QWidget* form, QAbstractButton* cancel)
    : TCancellableWait(form, cancel), scope(this)
{
}

bool TCancellableRead::Waiting() { return Pump(); }

bool NamesSomethingToRead(const QString& path)
{
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}
