#pragma once
// A fixture for the import tests: a standard database with its standard data
// loaded, in-memory instruments over its standard instruments, and files
// written into the test's folder.
#include <memory>
#include <string>

#include "core/support/db_fixture.h"
#include "core/instruments/instrument.h"
#include "core/readers/zkt_export_fixture.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/catalogue/std_instrument.h"
#include "core/runs/target.h"

// The first line of an error: a channel that no mapping reads is told with
// the instrument's model, kit and channels on a line under it, which the
// readers' own tests leave to the tests of that line.
inline std::string FirstLine(const std::string& error)
{
    return error.substr(0, error.find('\n'));
}

class ImportTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        OpenStandardDatabase();
    }

    // The built-in standard instrument of model "ZKT4100 v1.4": 24 samples of
    // four wells, 16 targets each.
    static PTStdInstrument ZktStdInstrument() { return Db()->GetStdInstrumentByRowid(1); }

    // A standard instrument of model "ZKT4100 v1.4" with a one-well layout:
    // the mappings of built-in standard instrument 4 (96 samples, 4 targets in
    // one well), with the model exchanged.
    static PTStdInstrument FullPlateStdInstrument()
    {
        auto std_instrument = std::make_shared<TStdInstrument>(*Db()->GetStdInstrumentByRowid(4));
        std_instrument->model = Db()->std_instrument_models.at(imZKT4100v14);
        std_instrument->channel_map.clear();
        std_instrument->name_map.clear();
        return std_instrument;
    }

    // A copy of `base` whose model is `model`.
    static PTStdInstrument WithModel(const PTStdInstrument& base, const PTStdInstrumentModel& model)
    {
        auto std_instrument = std::make_shared<TStdInstrument>(*base);
        std_instrument->model = model;
        return std_instrument;
    }

    static PTInstrument Instrument(const PTStdInstrument& std_instrument)
    {
        return std::make_shared<TInstrument>(L"Test instrument", std_instrument);
    }

    // Writes `bytes` to the file `name` of the test folder; its wide path.
    std::wstring WriteFile(const std::string& name, const std::string& bytes) const
    {
        std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
        out << bytes;
        return WPath(name);
    }
};
