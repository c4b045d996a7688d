/*
 * Backs the window tests with process-wide state and files. TTestSettings sets up the program's
 * configuration over a temporary folder and releases it again. The database helpers open, fill and
 * release the database in that folder, and need a live TTestSettings first. The remaining
 * functions save screenshots, read files and shape the screens Qt will create before the
 * application exists.
 */
#include "ui/support/ui_test_support.h"

#include <QFile>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QScreen>

#include "core/runs/run.h"
#include "core/scripts/database_utils.h"
#include "core/support/curve_fixture.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/instruments/instrument.h"
#include "core/base/xlog.h"
#include "core/base/config_registry_reader.h"

TTestSettings::TTestSettings(const QString& command_line)
{
    // The reader's folder is the temporary folder with a trailing slash, so the settings files
    // land in it and are removed with it.
    reader = std::make_shared<TRegistryReader>(L"", dir.path().toStdWString() + L"/");
    TXConfiguration::Init(reader, command_line.toStdWString());
}

TTestSettings::~TTestSettings()
{
    TXConfiguration::Release();
}

std::shared_ptr<TInstrument> AddTestInstrument(int std_id, const std::wstring& name,
                                               std::optional<double> threshold)
{
    PTStdInstrument std_instrument = TXDatabase::Instance()->GetStdInstrumentByRowid(std_id);
    auto instrument = std::make_shared<TInstrument>(name, std_instrument);
    instrument->Save();
    if (threshold) {
        TStdTargetValueMap thresholds;
        // Every target of the standard instrument gets the same threshold.
        for (const PTStdInstrumentTarget& mapping : std_instrument->targets)
            thresholds[mapping->std_target.get()] = *threshold;
        instrument->SetCalibration(thresholds, L"", 1600000000);
    }
    TXDatabase::Instance()->instruments.push_back(instrument);
    return instrument;
}

std::shared_ptr<TInstrument> StoreNumberedRuns(int std_id, int runs)
{
    // The instrument is saved with its calibration and added to the database's list before any run
    // refers to it.
    PTInstrument instrument = TestInstrument(std_id);
    instrument->Save();
    instrument->SaveCalibration();
    TXDatabase::Instance()->instruments.push_back(instrument);
    for (int i = 0; i < runs; ++i) {
        PTRun run = TestRun(instrument, PlateSamples(3), L"Run " + std::to_wstring(i));
        // Runs are dated a second apart: run i gets 1700000000 + i, so run 2 is two seconds after
        // run 0.
        run->SetRunDate(1700000000 + i);
        run->Calculate(nullptr);
        run->SaveToDb(nullptr);
    }
    // Reloaded so that the database's in-memory lists match what was just stored.
    TXDatabase::Instance()->LoadDatabase(nullptr);
    return instrument;
}

int OpenTestDatabase(const TTestSettings& settings)
{
    const std::wstring path = (settings.Folder() + QStringLiteral("/sorbeldb.bin")).toStdWString();
    return open_database(nullptr, path);
}

void ReleaseTestDatabase(std::unique_ptr<TTestSettings>& settings)
{
    // Released in the order database, settings, log. settings.reset() runs ~TTestSettings, which
    // releases the configuration.
    TXDatabase::Release();
    settings.reset();
    TXLog::Release();
}

QString SaveShot(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("SORBEL_SHOTS_DIR");
    if (folder.isEmpty() || !QDir(folder).exists()) return QString();
    widget->ensurePolished();
    // A widget that was never resized takes its size hint, so a form that was never shown is
    // grabbed at a usable size.
    if (!widget->testAttribute(Qt::WA_Resized)) widget->adjustSize();
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget->grab().save(path) ? path : QString();
}

QString ReadLog(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 2) return QString();
    // Skips the 2-byte mark and reads the rest as UTF-16. An odd trailing byte is dropped by the
    // division: 9 bytes give 3 characters.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void UseOffscreenScreens(const QList<QSize>& sizes, double scale)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // Only the offscreen platform is configured. Any other platform, or an empty list, leaves the
    // environment unchanged.
    if (platform != "offscreen" || sizes.isEmpty()) return;
    QJsonArray screens;
    // Screens sit side by side: sizes 1366x768 and 1920x1080 give x positions 0 and 1366.
    int x = 0;
    for (const QSize& size : sizes) {
        screens.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("screen%1x%2").arg(size.width()).arg(size.height())},
                                   {QStringLiteral("x"), x},
                                   {QStringLiteral("y"), 0},
                                   {QStringLiteral("width"), size.width()},
                                   {QStringLiteral("height"), size.height()},
                                   {QStringLiteral("logicalDpi"), 96.0 * scale},
                                   {QStringLiteral("logicalBaseDpi"), 96},
                                   {QStringLiteral("dpr"), 1.0}});
        x += size.width();
    }
    // The platform reads the file when the application is made; it stays
    // for the life of the process (one file per process).
    static QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/screens.json");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("screens"), screens}}).toJson());
    file.close();
    // Takes effect only if set before QApplication is constructed, because the platform reads it
    // then.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
}

QSize DeviceSize(const QScreen* screen)
{
    const double ratio = screen->devicePixelRatio();
    // Logical size times the ratio: 1093 x 614 at 1.25 gives 1366 x 768 after rounding.
    return QSize(qRound(screen->size().width() * ratio), qRound(screen->size().height() * ratio));
}

QRect RoomForWindow(const QScreen* screen)
{
    // Taken off the bottom edge only; at a ratio of 1 the full 60 pixels are removed.
    const int panel = qRound(PanelAndTitleBar / screen->devicePixelRatio());
    return screen->availableGeometry().adjusted(0, 0, 0, -panel);
}
