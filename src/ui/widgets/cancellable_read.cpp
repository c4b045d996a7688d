/*
 * Read waits: TCancellableRead pumps its own window's events; TCancellableWorkRead pumps only when
 * made on the wait's thread, and otherwise just polls the cancel flag that another pump sets.
 */
#include "ui/widgets/cancellable_read.h"

#include <QFileInfo>
#include <QString>
#include <QThread>

TCancellableRead::TCancellableRead(QWidget* form, QAbstractButton* cancel)
    : TCancellableWait(form, cancel), scope(this)
{
}

bool TCancellableRead::Waiting() { return Pump(); }

TCancellableWorkRead::TCancellableWorkRead(TCancellableWait& wait)
    : wait(wait), on_wait_thread(QThread::currentThread() == wait.thread()), scope(this)
{
}

bool TCancellableWorkRead::Waiting() { return on_wait_thread ? wait.Pump() : wait.Cancelled(); }

bool NamesSomethingToRead(const QString& path)
{
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}
