// Storage of samples: loading stored target results from the in-memory
// cache tables.
#include "core/sample.h"

#include <memory>
#include <string>
#include <vector>

#include "core/db_row_reader.h"
#include "core/instrument.h"
#include "core/progress.h"
#include "core/run.h"
#include "core/std_instrument.h"
#include "core/target.h"
#include "core/xdatabase.h"

// Rows are gathered in `loaded` and appended only after the reader's scope ends, so a throw while
// reading a row leaves `targets` as it was.
void TSample::LoadTargets(TXProgressIndicator* progress) {
    TStdInstrument& std_instrument = *run->instrument->std_instrument;
    // The cache rows are copies of TARGET rows without their own id.
    std::vector<PTTarget> loaded;
    {
        TDbRowReader rows(TXDatabase::Instance()->GetSession(),
                          "SELECT std_tgt_rowid, ct, threshold, flags, proportion FROM MEM.TARGET_CACHE "
                          "WHERE sample_rowid=?",
                          "TARGET", -1);
        rows.Bind(1, id);
        rows.SetRowLabel("row with sample_rowid " + std::to_string(id));
        while (rows.Next()) {
            const int std_tgt_rowid = rows.GetInt(0);
            const unsigned stored_flags = static_cast<unsigned>(rows.GetInt(3, 0));
            const double ct = rows.GetDouble(1);
            const double threshold = rows.GetDouble(2);
            const double proportion = rows.GetDouble(4);
            const PTStdInstrumentTarget mapping =
                rows.Check(0, [&] { return std_instrument.GetTargetByStdTargetId(std_tgt_rowid); });
            PTTarget target = std::make_shared<TTarget>(this, mapping);
            // Only the five flag bits are kept: a stored 0x25 becomes 0x05, tfCalculated and
            // tfPcrNegSevere.
            target->flags = TTargetFlags(stored_flags & 0x1Fu);
            target->ct = ct;
            target->threshold = threshold;
            target->proportion = proportion;
            loaded.push_back(target);
        }
    }
    targets.insert(targets.end(), loaded.begin(), loaded.end());
    // The loop covers every target of the sample, including any held before this call, and each
    // gets its curve reloaded.
    const unsigned count = static_cast<unsigned>(targets.size());
    for (unsigned k = 0; k < count; ++k) {
        // The position is reported before each target, so with four targets it reads 0, 25, 50 and
        // 75; with none the loop does not run and nothing is divided by zero.
        if (progress != nullptr) progress->SetPosition(static_cast<int>(k * 100u / count));
        targets[k]->LoadValues(*this);
    }
}
