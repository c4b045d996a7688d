#pragma once
// Quality-control histories for the window tests: a fresh standard database
// with an instrument of a model with quality control, and stored runs with
// chosen quadrant values and dates.
#include <QtTest>

#include <array>
#include <memory>
#include <string>

#include "core/instruments/instrument.h"
#include "core/instruments/instrument_quality.h"
#include "core/instruments/instrument_quality_run.h"
#include "core/scripts/database_utils.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/support/ui_test_support.h"

// The Mx3005P of the standard data, whose model supports quality control.
constexpr int QcStdInstrument = 4;
// 2024-03-01 12:00 UTC and one day.
constexpr int QcFirstDay = 1709294400;
constexpr int QcDay = 86400;

class TQcDatabase {
public:
    TQcDatabase()
    {
        settings = std::make_unique<TTestSettings>();
        const std::wstring path = (settings->Folder() + QStringLiteral("/sorbeldb.bin")).toStdWString();
        ok = open_database(nullptr, path) == DatabaseReady;
    }
    ~TQcDatabase()
    {
        TXDatabase::Release();
        settings.reset();
        TXLog::Release();
    }

    PTInstrument AddInstrument(const std::wstring& name, int std_instrument = QcStdInstrument)
    {
        auto created =
            std::make_shared<TInstrument>(name, TXDatabase::Instance()->GetStdInstrumentByRowid(std_instrument));
        created->Save();
        created->quality.Load();
        TXDatabase::Instance()->instruments.push_back(created);
        return created;
    }

    // A stored run of `instrument` with the four quadrant values.
    static PTInstrumentQualityRun AddRun(TInstrument& instrument, int date, const std::array<double, 4>& values,
                                         bool reference = false, const std::wstring& warnings = std::wstring(),
                                         const std::wstring& file = L"C:\\qc\\plate.txt")
    {
        auto run = std::make_shared<TInstrumentQualityRun>(-1, instrument.id, date, file, warnings, reference ? 1 : 0);
        run->values = values;
        run->data_loaded = true;
        instrument.quality.AddRun(run, reference);
        return run;
    }

    static std::array<double, 4> Same(double value) { return {value, value, value, value}; }

    QString Folder() const { return settings->Folder(); }

    std::unique_ptr<TTestSettings> settings;
    bool ok = false;
};
