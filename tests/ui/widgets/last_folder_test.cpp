// Last-used folders: their settings keys, and what is stored and read back.
#include <QDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QtTest>

#include <algorithm>

#include "core/base/xconfig.h"
#include "core/support/sync_gate.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/last_folder.h"
#include "core/base/config_registry_reader.h"

class LastFolderTest : public QObject {
    Q_OBJECT
private slots:
    void lastFolder()
    {
        TTestSettings settings("/frmImportWizardedDataFile:/from/command/line/");
        QDialog form;
        form.setObjectName("frmImportWizard");
        auto* page = new QWidget(&form);
        page->setObjectName("pgDataFile");
        auto* edit = new QLineEdit(page);
        edit->setObjectName("edDataFile");
        QCOMPARE(LastFolderKey(edit), QString("frmImportWizardedDataFile"));
        // Stored values only, never the command line.
        QCOMPARE(LoadLastFolder(edit), QString());

        SaveLastFolder("/data/run1.xls", edit);
        QCOMPARE(LoadLastFolder(edit), QString("/data/"));
        std::wstring stored;
        QVERIFY(settings.Reader().GetValue(L"frmImportWizardedDataFile", stored, L""));
        QCOMPARE(QString::fromStdWString(stored), QString("/data/"));

        SaveLastFolder("run2.xls", edit);  // no folder: unchanged
        QCOMPARE(LoadLastFolder(edit), QString("/data/"));
        SaveLastFolder("/run3.xls", edit);
        QCOMPARE(LoadLastFolder(edit), QString("/"));

        // A frame marked as owner gives its own name.
        auto* frame = new QWidget(&form);
        frame->setObjectName("frameFiles");
        MarkAsOwner(frame);
        auto* framed = new QLineEdit(frame);
        framed->setObjectName("edSamplesFile");
        QCOMPARE(LastFolderKey(framed), QString("frameFilesedSamplesFile"));

        // Nothing without a component or an owner.
        QLineEdit orphan;
        orphan.setObjectName("edOrphan");
        QCOMPARE(LastFolderKey(&orphan), QString());
        QCOMPARE(LoadLastFolder(nullptr), QString());
        SaveLastFolder("/x/y.txt", nullptr);
        SaveLastFolder("/x/y.txt", &orphan);
        QVERIFY(!settings.Reader().HasValue(L"edOrphan"));
    }

    // A folder is used only when it is absolute and exists; a stored one
    // that is gone gives the fallback. The documents folder is absolute.
    void usableFolder()
    {
        TTestSettings settings;
        QTemporaryDir dir;
        QCOMPARE(UsableFolder(dir.path() + "/", "F"), dir.path());
        QCOMPARE(UsableFolder(dir.path() + "/gone", "F"), QString("F"));
        QCOMPARE(UsableFolder("relative", "F"), QString("F"));
        QCOMPARE(UsableFolder(".", "F"), QString("F"));
        QCOMPARE(UsableFolder("", "F"), QString("F"));
        QVERIFY(QFileInfo(DocumentsFolder()).isAbsolute() && QFileInfo(DocumentsFolder()).isDir());

        QDialog form;
        form.setObjectName("frmReportWizard");
        QObject dialog(&form);
        dialog.setObjectName("dlgSaveReport");
        QCOMPARE(LastFolderOr(&dialog, "F"), QString("F"));
        SaveLastFolder(dir.path() + "/report.html", &dialog);
        QCOMPARE(LastFolderOr(&dialog, "F"), dir.path());
        SaveLastFolder(dir.path() + "/gone/report.html", &dialog);
        QCOMPARE(LastFolderOr(&dialog, "F"), QString("F"));
    }
    // The folders of a window's controls are stored in one write of the
    // settings file, those already stored not at all, a control's later
    // folder winning.
    void foldersOfAWindowTakeOneWrite()
    {
        TTestSettings settings;
        QDialog form;
        form.setObjectName("frmImportWizard");
        auto* data = new QLineEdit(&form);
        data->setObjectName("edDataFile");
        auto* names = new QLineEdit(&form);
        names->setObjectName("edSamplesFile");
        const std::string ini = QString::fromStdWString(settings.Reader().GetFilePath()).toStdString();
        const auto writes = [&](const TSyncGate& gate) {
            const std::vector<std::string> synced = gate.Synced();
            return std::count(synced.begin(), synced.end(), ini);
        };
        {
            TSyncGate gate;
            TLastFolders folders;
            folders.Add("/data/run.csv", data);
            folders.Add("/names/first.txt", names);
            folders.Add("/names/later/second.txt", names);
            folders.Add("", names);  // no file: nothing
            folders.Save();
            QCOMPARE(writes(gate), std::ptrdiff_t(1));
        }
        QCOMPARE(LoadLastFolder(data), QString("/data/"));
        QCOMPARE(LoadLastFolder(names), QString("/names/later/"));
        {
            TSyncGate gate;
            TLastFolders folders;
            folders.Add("/data/other.csv", data);
            folders.Add("/names/later/third.txt", names);
            folders.Save();
            QCOMPARE(writes(gate), std::ptrdiff_t(0));
            SaveLastFolder("/data/again.csv", data);
            QCOMPARE(writes(gate), std::ptrdiff_t(0));
        }
    }
};

QTEST_MAIN(LastFolderTest)
#include "last_folder_test.moc"
