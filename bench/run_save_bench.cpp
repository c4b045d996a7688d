// Saving a new, calculated run of a full plate (96 samples x 4 targets and
// 24 samples x 16 targets, 40 cycles each) with TRun::SaveToDb, and the
// whole road of a text export (import, calculation, save), measured against
// the floor: the same RUN, SAMPLE, TARGET and TARGET_DATA rows inserted with
// prepared statements in one transaction through SQLite's C API, into a
// database file of the same content (plus, for the whole road, one read of
// the file's bytes). Each benchmark times both in the same run and reports
// the ratio as "x_floor".
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "core/instruments/instrument.h"
#include "core/readers/zkt_export_fixture.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/db/xdatabase.h"
#include "core/platform/text_encoding.h"

namespace {

using namespace bench_support;

// A standard database file (the built-in creation script, one statement a
// line) with one instrument on standard instrument `std_instr`, calibrated
// at 0.1 for every target it maps.
void CreateDatabase(const std::string& path, int std_instr) {
    sqlite3* db = BeginStandardDatabaseFile(path);
    ExecOn(db, "INSERT INTO INSTRUMENT (std_instr_rowid, name, cal_date, cal_comments) VALUES (" +
                   std::to_string(std_instr) + ", 'Bench', 1600000000, '')");
    ExecOn(db, "INSERT INTO CALIBRATION (instr_rowid, std_tgt_rowid, threshold) SELECT 1, "
               "std_tgt_rowid, 0.1 FROM TGT_MAPPING WHERE std_instr_rowid=" +
                   std::to_string(std_instr));
    ExecOn(db, "COMMIT");
    sqlite3_close(db);
}

// A 40-cycle curve that crosses 0.1 at `ct` and rises to a plateau; a flat
// one for ct -1.
std::vector<double> Curve(double ct) {
    std::vector<double> values(40, 0.0);
    if (ct < 0) return values;
    const int i = static_cast<int>(ct) - 1;
    const double fraction = ct - i - 1;
    values[i] = 0.1 * (1.0 - fraction) * 0.999;
    for (int j = i + 1; j < 40; ++j) values[j] = 10.0;
    return values;
}

// A new run of every plate sample of the instrument's layout, with curves
// whose Cts vary, the last sample as PCR negative control and the one before
// it as extraction negative control; calculated.
PTRun BuildRun(const PTInstrument& instrument, int serial) {
    auto run = std::make_shared<TRun>(InvalidRowId, L"Bench run " + std::to_wstring(serial), -1, -1,
                                      0u, instrument);
    const int count = instrument->std_instrument->layout->GetSampleCount();
    for (int n = 1; n <= count; ++n) {
        auto sample = std::make_shared<TSample>(InvalidRowId, L"Sample " + std::to_wstring(n), n, 0u,
                                                1.0, run.get());
        sample->SetDefaultTargets();
        const bool control = n >= count - 1;
        for (std::size_t k = 0; k < sample->targets.size(); ++k) {
            TTarget& target = *sample->targets[k];
            if (target.GetStdTarget().iac_kind != 0) {
                target.values = Curve(21.5);
            } else if (!control && (n + k) % 3 != 0) {
                target.values = Curve(14.5 + static_cast<double>((n * 7 + k * 3) % 20));
            } else {
                target.values = Curve(-1.0);
            }
        }
        run->samples.push_back(sample);
    }
    run->samples_loaded = true;
    run->SetPcrNegativeControl(run->samples[count - 1].get());
    run->SetExtractionBlank(run->samples[count - 2].get());
    run->Calculate(nullptr);
    return run;
}

// The floor: the run's rows inserted with prepared statements in one
// transaction on a connection of its own.
class TPlainInserter {
public:
    explicit TPlainInserter(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
    }
    ~TPlainInserter() { sqlite3_close(db); }

    void Insert(TRun& run) {
        ExecOn(db, "BEGIN");
        sqlite3_stmt* insert_run = PrepareOn(db,
                                             "INSERT INTO RUN (instr_rowid, name, run_date, calibration, "
                                             "flags, xblank_sample_rowid) VALUES (?, ?, ?, ?, ?, ?)");
        sqlite3_stmt* insert_sample = PrepareOn(db,
                                                "INSERT INTO SAMPLE (run_rowid, name, plate_sample_no, "
                                                "dilution, flags) VALUES (?, ?, ?, ?, ?)");
        sqlite3_stmt* insert_target = PrepareOn(db,
                                                "INSERT INTO TARGET (sample_rowid, std_tgt_rowid, ct, "
                                                "threshold, flags, proportion) VALUES (?, ?, ?, ?, ?, ?)");
        sqlite3_stmt* insert_value = PrepareOn(db,
                                               "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) "
                                               "VALUES (?, ?, ?)");
        const std::string name = WStringToUtf8(run.name);
        sqlite3_bind_int(insert_run, 1, run.instrument->id);
        sqlite3_bind_text(insert_run, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert_run, 3, run.run_date);
        sqlite3_bind_int(insert_run, 4, run.calibration);
        sqlite3_bind_int(insert_run, 5, static_cast<int>(run.flags));
        sqlite3_bind_int(insert_run, 6, -1);
        StepOn(db, insert_run);
        const sqlite3_int64 run_id = sqlite3_last_insert_rowid(db);
        for (const PTSample& sample : run.samples) {
            const std::string sample_name = WStringToUtf8(sample->name);
            sqlite3_bind_int64(insert_sample, 1, run_id);
            sqlite3_bind_text(insert_sample, 2, sample_name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert_sample, 3, sample->plate_sample_no);
            sqlite3_bind_double(insert_sample, 4, sample->dilution);
            sqlite3_bind_int(insert_sample, 5, static_cast<int>(sample->flags));
            StepOn(db, insert_sample);
            const sqlite3_int64 sample_id = sqlite3_last_insert_rowid(db);
            for (const PTTarget& target : sample->targets) {
                const int std_tgt = target->GetStdTarget().id;
                sqlite3_bind_int64(insert_target, 1, sample_id);
                sqlite3_bind_int(insert_target, 2, std_tgt);
                sqlite3_bind_double(insert_target, 3, target->ct);
                sqlite3_bind_double(insert_target, 4, target->threshold);
                sqlite3_bind_int(insert_target, 5, static_cast<int>(target->flags.to_ulong()));
                sqlite3_bind_double(insert_target, 6, target->proportion);
                StepOn(db, insert_target);
                for (double value : target->values) {
                    sqlite3_bind_int64(insert_value, 1, sample_id);
                    sqlite3_bind_int(insert_value, 2, std_tgt);
                    sqlite3_bind_double(insert_value, 3, value);
                    StepOn(db, insert_value);
                }
            }
        }
        for (sqlite3_stmt* statement : {insert_run, insert_sample, insert_target, insert_value})
            sqlite3_finalize(statement);
        ExecOn(db, "COMMIT");
    }

private:
    sqlite3* db = nullptr;
};

// Saves a new run of the standard instrument's full plate per iteration
// (built and calculated outside the timing), and inserts the same rows
// through the C API into a second file of the same content.
void BM_SaveRun(benchmark::State& state) {
    const int std_instr = static_cast<int>(state.range(0));
    TBenchFolder folder("sorbelsave");
    const std::string engine_path = folder.path + "/engine.bin";
    const std::string plain_path = folder.path + "/plain.bin";
    CreateDatabase(engine_path, std_instr);
    CreateDatabase(plain_path, std_instr);
    InitLogAndSettings(folder.path);
    TXDatabase* db = TXDatabase::Instance();
    db->LoadConfiguration(nullptr, FromUtf8(engine_path.c_str()), false, false);
    db->LoadDatabase(nullptr);
    PTInstrument instrument = db->instruments.at(0);
    TPlainInserter plain(plain_path);

    double save_seconds = 0.0;
    double insert_seconds = 0.0;
    int serial = 0;
    std::size_t samples = 0;
    std::size_t targets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PTRun run = BuildRun(instrument, ++serial);
        samples = run->samples.size();
        targets = run->samples[0]->targets.size();
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        run->SaveToDb(nullptr);
        save_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        state.PauseTiming();
        const auto plain_start = std::chrono::steady_clock::now();
        plain.Insert(*run);
        insert_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - plain_start).count();
        state.ResumeTiming();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["targets"] = static_cast<double>(targets);
    state.counters["floor_ms"] = 1000.0 * insert_seconds / iterations;
    state.counters["x_floor"] = insert_seconds > 0.0 ? save_seconds / insert_seconds : 0.0;
    CloseAll();
}

// The whole road of a "ZKT4100 v1.4" text export of a full plate: import,
// calculation and save, against reading the file's bytes plus inserting the
// run's rows through the C API. Argument 0: the built-in model-0 standard
// instrument (24 four-well samples, 16 targets); argument 1: a one-well
// layout of 96 samples with the 4 targets of standard instrument 4, read as
// model 0. The instrument is the stored one of the file, calibrated at 0.1.
void BM_ImportCalculateSave(benchmark::State& state) {
    const bool one_well = state.range(0) == 1;
    TBenchFolder folder("sorbelsave");
    const std::string engine_path = folder.path + "/engine.bin";
    const std::string plain_path = folder.path + "/plain.bin";
    CreateDatabase(engine_path, one_well ? 4 : 1);
    CreateDatabase(plain_path, one_well ? 4 : 1);
    InitLogAndSettings(folder.path);
    TXDatabase* db = TXDatabase::Instance();
    db->LoadConfiguration(nullptr, FromUtf8(engine_path.c_str()), false, false);
    db->LoadDatabase(nullptr);
    PTInstrument instrument = db->instruments.at(0);
    if (one_well) {
        auto std_instrument = std::make_shared<TStdInstrument>(*instrument->std_instrument);
        std_instrument->model = db->std_instrument_models.at(imZKT4100v14);
        std_instrument->channel_map.clear();
        instrument->std_instrument = std_instrument;
    }
    const TStdInstrument& std_instrument = *instrument->std_instrument;
    const int sample_count = std_instrument.layout->GetSampleCount();
    const std::string path = folder.path + "/plate.csv";
    {
        std::ofstream out(path, std::ios::binary);
        out << ZktDataFile(ZktPlateCurves(std_instrument, [&](int sample_no, std::size_t mapping) {
            if (std_instrument.targets[mapping]->std_target->iac_kind != 0) return CurveWithCt(21.5, 0.1);
            if (sample_no >= sample_count - 1 || (sample_no + mapping) % 3 == 0) return FlatCurve();
            return CurveWithCt(14.5 + static_cast<double>((sample_no * 7 + mapping * 3) % 20), 0.1);
        }));
    }
    const std::wstring wide_path = FromUtf8(path.c_str());
    TPlainInserter plain(plain_path);

    double road_seconds = 0.0;
    double floor_seconds = 0.0;
    std::size_t samples = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        PTRun run = TRun::Import(wide_path, instrument, nullptr);
        run->Calculate(nullptr);
        run->SaveToDb(nullptr);
        road_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        samples = run->samples.size();

        state.PauseTiming();
        const auto floor_start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ReadFileBytes(path));
        plain.Insert(*run);
        floor_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - floor_start).count();
        state.ResumeTiming();
    }
    if (samples != static_cast<std::size_t>(sample_count)) state.SkipWithError("the import lost samples");
    const double iterations = static_cast<double>(state.iterations());
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["floor_ms"] = 1000.0 * floor_seconds / iterations;
    state.counters["x_floor"] = floor_seconds > 0.0 ? road_seconds / floor_seconds : 0.0;
    CloseAll();
}

}  // namespace

// Standard instrument 4: Mx3005P / Cardo-3, 96 samples x 4 targets;
// standard instrument 3: 24 four-well samples x 16 targets.
BENCHMARK(BM_SaveRun)->ArgName("std_instr")->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCalculateSave)->ArgName("one_well")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
