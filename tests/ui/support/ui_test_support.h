#pragma once
// Helpers shared by the window tests.
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

class TRegistryReader;

// The process-wide configuration over a settings file in a fresh temporary
// folder, for the lifetime of the object (released again at its end).
class TTestSettings {
public:
    explicit TTestSettings(const QString& command_line = QString());
    ~TTestSettings();
    TTestSettings(const TTestSettings&) = delete;
    TTestSettings& operator=(const TTestSettings&) = delete;

    QString Folder() const { return dir.path(); }
    TRegistryReader& Reader() { return *reader; }

private:
    QTemporaryDir dir;
    std::shared_ptr<TRegistryReader> reader;
};

// Grabs `widget` (polished; sized to its hint unless it was resized) to
// <name>.png in the folder named by SORBEL_SHOTS_DIR, when that is set and
// exists; returns the path written, empty otherwise.
QString SaveShot(QWidget* widget, const QString& name);
