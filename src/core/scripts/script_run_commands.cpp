/*
 * Implements the add_run and del_run script commands over the database singleton's run list.
 * add_run_cmd imports a run from a data file for a named instrument and calculates it. It then
 * applies sample names, the run date, an optional extraction blank and control names before
 * naming, saving and appending the run, in that order. del_run_cmd uses RunsUsingSamplesOf to
 * refuse removing a run whose samples serve as another run's extraction negative control. Both
 * commands log a start and a closing line and work inside ScriptCapture.
 */
#include "core/scripts/script_run_commands.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/runs/run.h"
#include "core/scripts/script.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "core/platform/dates.h"
#include "core/platform/text_encoding.h"

namespace {

// "Run-%03i": the number padded with zeros to at least three digits.
std::wstring DefaultRunName(std::size_t number)
{
    // For example, 7 gives "Run-007" and 42 gives "Run-042", while 1234 stays "Run-1234" because
    // only strings shorter than three digits are padded.
    std::wstring digits = std::to_wstring(number);
    if (digits.size() < 3)
        digits.insert(0, 3 - digits.size(), L'0');
    return L"Run-" + digits;
}

// The other runs of the run list whose extraction negative control is a
// sample of `run`; deleting `run` would leave them linked to a sample that
// no longer exists, and the next load of the stored runs would fail.
std::vector<PTRun> RunsUsingSamplesOf(const TRun& run)
{
    std::vector<PTRun> users;
    for (const PTRun& other : TXDatabase::Instance()->runs) {
        // Null entries and the run itself are skipped; the link is found by comparing the blank
        // sample's owning run pointer with the address of run.
        if (other && other.get() != &run && other->extraction_blank != nullptr &&
            other->extraction_blank->run == &run)
            users.push_back(other);
    }
    return users;
}

}  // namespace

void add_run_cmd(TCmdArgs& args, TXProgressIndicator* progress)
{
    ScriptLog() << L"*** Command: add_run_cmd\n";
    if (HasArgs(args, {L"instrument", L"data_file"})) {
        ScriptCapture([&] {
            const std::wstring instrument_name = ArgValue(args, L"instrument");
            const std::wstring data_file = ArgValue(args, L"data_file");
            TXDatabase* db = TXDatabase::Instance();

            ScriptLog() << L"Getting instrument for name " << instrument_name << L"\n";
            PTInstrument instrument = db->GetInstrumentByName(instrument_name);

            ScriptLog() << L"Creating run from data file \"" << data_file << L"\"\n";
            PTRun run = TRun::Import(ResolveResourceArgument(data_file), instrument, progress);
            ScriptLog() << L"Calculating\n";
            run->Calculate(nullptr);

            // A data file that carries its own sample names wins, and names_file is then ignored;
            // with neither, names_source stays empty and no names step runs.
            std::wstring names_source;
            if (run->DataFileHasSampleNames())
                names_source = data_file;
            else if (HasArg(args, L"names_file"))
                names_source = ArgValue(args, L"names_file");
            if (!names_source.empty()) {
                ScriptLog() << L"Importing sample names from \"" << names_source << L"\"\n";
                std::wstringstream warnings;
                // A false result only logs the collected warnings; the command goes on to store
                // the run.
                if (!run->ApplySampleNamesFile(ResolveResourceArgument(names_source), warnings,
                                               progress))
                    ScriptLog() << L"Warnings encountered: " << warnings.str() << L"\n";
            }

            int date = -1;
            if (HasArg(args, L"date"))
                date = ParseDateMultiLocale(ArgValue(args, L"date"));
            // -1 (no date, or none that could be read) stores the current time.
            run->SetRunDate(date);

            if (HasArg(args, L"xblank_sample")) {
                // Any exception from the lookup or the recalculation is caught and logged here, so
                // the run is still named, saved and listed.
                try {
                    const std::wstring blank = ArgValue(args, L"xblank_sample");
                    ScriptLog() << L"Assigning xblank_sample to be " << blank << L"\n";
                    run->FindSampleByName(blank);
                    ScriptLog() << L"Recalculating...\n";
                    run->Recalculate(nullptr);
                } catch (...) {
                    ScriptLog() << L"Error assigning extraction blank sample\n";
                }
            }

            // The names step may have named a control after its wells; the
            // run is saved with its controls' labels.
            run->UpdateControlNames();

            // With four runs already in the list and no name argument, the run is named "Run-005".
            run->name = HasArg(args, L"name") ? ArgValue(args, L"name")
                                              : DefaultRunName(db->runs.size() + 1);
            ScriptLog() << L"Saving to DB\n";
            // The run is saved before it is appended, so a save that throws leaves the list
            // without it.
            run->SaveToDb(progress);
            db->runs.push_back(run);
        });
    }
    ScriptLog() << L"*** Done: add_run_cmd\n";
}

void del_run_cmd(TCmdArgs& args, TXProgressIndicator* /*progress*/)
{
    ScriptLog() << L"*** Command: del_run_cmd\n";
    if (HasArg(args, L"name")) {
        ScriptCapture([&] {
            const std::wstring name = ArgValue(args, L"name");
            ScriptLog() << L"Deleting run " << name << L"\n";
            TXDatabase* db = TXDatabase::Instance();
            PTRun run = db->GetRunByName(name);
            // The check runs before RemoveRun, so a refused delete changes nothing.
            const std::vector<PTRun> users = RunsUsingSamplesOf(*run);
            if (!users.empty()) {
                std::wstring names;
                for (const PTRun& user : users)
                    names += (names.empty() ? L"" : L", ") + user->name;
                throw std::logic_error(WStringToUtf8(L"Cannot delete run \"" + run->name +
                                                     L"\" containing extraction negative for: " +
                                                     names));
            }
            db->RemoveRun(run.get(), nullptr);
        });
    }
    ScriptLog() << L"*** Done: del_run_cmd\n";
}
