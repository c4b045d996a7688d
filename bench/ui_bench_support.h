#pragma once
// What the window benchmarks share: the application object, offscreen, and
// a run list as a load leaves it.
#include <QApplication>

#include <memory>
#include <string>

#include "core/instruments/instrument.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/db/xdatabase.h"

namespace bench_support {

// The application object the windows need, created once, offscreen unless
// the environment chose a platform.
inline void EnsureApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "sorbel_bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// `count` runs of `samples_per_run` samples in the database object's run
// list, on two instruments, as a load leaves them: stored row ids, their
// samples, a date each and a calibration date.
inline void FillBenchRunList(int count, int samples_per_run)
{
    TXDatabase* db = TXDatabase::Instance();
    PTInstrument instruments[2] = {
        std::make_shared<TInstrument>(L"Bench A", db->GetStdInstrumentByRowid(3)),
        std::make_shared<TInstrument>(L"Bench B", db->GetStdInstrumentByRowid(10)),
    };
    for (int i = 0; i < 2; ++i) {
        instruments[i]->id = i + 1;
        instruments[i]->cal_date = 1500000000 + i * 86400;
        db->instruments.push_back(instruments[i]);
    }
    db->runs.clear();
    db->runs.reserve(count);
    for (int r = 0; r < count; ++r) {
        auto run = std::make_shared<TRun>(r + 1, L"Run " + std::to_wstring(r), 1600000000 + r * 60,
                                          instruments[r % 2]->cal_date, 0x01u | (r % 7 == 0 ? 0x04u : 0u),
                                          instruments[r % 2]);
        for (int s = 1; s <= samples_per_run; ++s)
            run->samples.push_back(std::make_shared<TSample>(r * samples_per_run + s, L"Sample " + std::to_wstring(s),
                                                             s, 0x01u, 1.0, run.get()));
        db->runs.push_back(run);
    }
}

}  // namespace bench_support
