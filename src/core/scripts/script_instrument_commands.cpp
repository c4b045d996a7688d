/*
 * Script handlers that add and delete instruments, calibrate an instrument from a data file and
 * add an internal quality-control run. Each handler follows the same frame: it logs an opening
 * line, checks its required keys, runs its body under ScriptCapture and then logs a closing line.
 * Instruments are found by name through the TXDatabase singleton. Data-file arguments may be
 * "@name" resources, which ResolveResourceArgument writes to temporary files that are deleted when
 * the script run ends.
 */
#include "core/scripts/script_instrument_commands.h"

#include <memory>
#include <sstream>
#include <string>

#include "core/instruments/calibration.h"
#include "core/instruments/ct_map.h"
#include "core/instruments/instrument.h"
#include "core/instruments/instrument_quality.h"
#include "core/instruments/qc_import.h"
#include "core/runs/run.h"
#include "core/scripts/script.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "core/platform/dates.h"

namespace {

// The kit of an "add_instrument" line without "kit".
const wchar_t* const DefaultKitName = L"plenar12";

}  // namespace

void add_instrument_cmd(TCmdArgs& args, TXProgressIndicator* /*progress*/)
{
    ScriptLog() << L"*** Command: add_instrument_cmd\n";
    if (HasArgs(args, {L"name", L"type"})) {
        ScriptCapture([&] {
            const std::wstring name = ArgValue(args, L"name");
            const std::wstring type = ArgValue(args, L"type");
            // Only the key's presence is checked: "kit=" gives an empty kit, not the default.
            const std::wstring kit = HasArg(args, L"kit") ? ArgValue(args, L"kit") : DefaultKitName;
            ScriptLog() << L"Adding instrument type:\"" << type << L"\"; name: \"" << name
                        << L"\"  kit:" << kit << L"\n";
            TXDatabase* db = TXDatabase::Instance();
            // The standard instrument is fetched for the type and kit pair. Any exception there is
            // logged by ScriptCapture, and nothing is saved or listed.
            auto instrument = std::make_shared<TInstrument>(name, db->GetStdInstrument(type, kit));
            // Both dates are set to -1 before the save so the stored row carries them.
            instrument->cal_date = -1;
            instrument->qc_date_ref = -1;
            ScriptLog() << L"Saving instrument \n";
            // Saved first: an instrument whose save failed has no row id and
            // must not be listed (its runs would be stored without one).
            instrument->Save();
            db->instruments.push_back(instrument);
        });
    }
    ScriptLog() << L"*** Done: add_instrument_cmd\n";
}

void del_instrument_cmd(TCmdArgs& args, TXProgressIndicator* /*progress*/)
{
    ScriptLog() << L"*** Command: del_instrument_cmd\n";
    if (HasArg(args, L"name")) {
        ScriptCapture([&] {
            const std::wstring name = ArgValue(args, L"name");
            ScriptLog() << L"Deleting instrument " << name << L"\n";
            TXDatabase* db = TXDatabase::Instance();
            // Any exception from the lookup or the removal is logged by ScriptCapture, and the
            // closing line is still written.
            PTInstrument instrument = db->GetInstrumentByName(name);
            db->RemoveInstrument(instrument.get());
        });
    }
    ScriptLog() << L"*** Done: del_instrument_cmd\n";
}

void calibrate_cmd(TCmdArgs& args, TXProgressIndicator* progress)
{
    ScriptLog() << L"*** Command: calibrate_cmd\n";
    if (HasArgs(args, {L"instrument", L"data_file"})) {
        ScriptCapture([&] {
            const std::wstring instrument_name = ArgValue(args, L"instrument");
            const std::wstring data_file = ArgValue(args, L"data_file");
            const bool with_cts = HasArg(args, L"ct_file");
            // Empty when the key is absent, so the comment built below then ends in "using CT file
            // " with nothing after it.
            const std::wstring ct_file = ArgValue(args, L"ct_file");

            ScriptLog() << L"Getting instrument " << instrument_name << L"\n";
            PTInstrument instrument = TXDatabase::Instance()->GetInstrumentByName(instrument_name);
            ScriptLog() << L"Loading data file from " << data_file << L"\n";
            // An "@name" data file is written to a temporary file first. The run is built from
            // that file with the instrument looked up above.
            PTRun run =
                TRun::CreateCalibrationRun(ResolveResourceArgument(data_file), instrument, progress);

            TStdTargetValueMap reference_cts;
            if (with_cts) {
                ScriptLog() << L"Loading CTs from " << ct_file << L"\n";
                LoadCtMap(instrument->std_instrument.get(), reference_cts,
                          ResolveResourceArgument(ct_file));
            } else {
                ScriptLog() << L"Using new calibration routine\n";
                // With no CT file, the map is filled from an empty path, and the last argument of
                // CalculateCalibration below is true.
                LoadCtMap(instrument->std_instrument.get(), reference_cts, L"");
            }

            ScriptLog() << L"Calculating calibration ... \n";
            TStdTargetValueMap thresholds;
            std::wostringstream messages;
            // A false result only adds a warning: the thresholds are saved below all the same.
            if (!CalculateCalibration(instrument.get(), thresholds, run.get(), reference_cts, messages,
                                      !with_cts))
                ScriptLog() << L"Warning: Calibration might be unusable, errors:\n " << messages.str()
                            << L"\n";

            // For example, data_file "@cal1" with ct_file "cts.txt" gives "Calibrated from @cal1
            // using CT file cts.txt".
            const std::wstring comment = L"Calibrated from " + data_file + L" using CT file " + ct_file;
            ScriptLog() << L"Saving calibration ... \n";
            instrument->SetCalibration(thresholds, comment, -1);
        });
    }
    ScriptLog() << L"*** Done: calibrate_cmd\n";
}

void add_iqc(TCmdArgs& args, TXProgressIndicator* /*progress*/)
{
    ScriptLog() << L"*** Command: add_iqc\n";
    if (HasArgs(args, {L"instrument", L"data_file"})) {
        // Written inside the lambda and read after it, so the outer function can tell the
        // disabled-QC case apart from a normal finish.
        bool qc_enabled = true;
        ScriptCapture([&] {
            const std::wstring instrument_name = ArgValue(args, L"instrument");
            const std::wstring data_file = ArgValue(args, L"data_file");

            ScriptLog() << L"Getting instrument " << instrument_name << L"\n";
            PTInstrument instrument = TXDatabase::Instance()->GetInstrumentByName(instrument_name);
            // A missing standard instrument counts the same as disabled quality control. The
            // lambda returns normally, so ScriptCapture reports success.
            if (!instrument->std_instrument || !instrument->std_instrument->IsQcEnabled()) {
                ScriptLog() << L"Error: IQC is not enabled for instrument " << instrument->name
                            << L"\n";
                qc_enabled = false;
                return;
            }
            ScriptLog() << L"Loading instrument quality data file from " << data_file << L"\n";
            // Without "date" the run gets -1. With "date", the text is parsed by
            // ParseDateMultiLocale.
            const int date = HasArg(args, L"date") ? ParseDateMultiLocale(ArgValue(args, L"date")) : -1;
            // Only the key's presence counts: "reference=0" still marks the run as a reference and
            // passes 1.
            const bool reference = HasArg(args, L"reference");
            PTInstrumentQualityRun run = CreateInstrumentQualityRun(
                *instrument, ResolveResourceArgument(data_file), date, reference ? 1 : 0, nullptr);
            ScriptLog() << L"Saving IQC run ... \n";
            instrument->quality.AddRun(run, false);
            // The history now holds the run; evaluating it reloads the list,
            // which warns about runs still held elsewhere.
            run.reset();
            // The status is read after the new run was added, so it includes that run.
            const std::wstring status = GetIqStatusText(instrument->quality);
            ScriptLog() << L"Quality Control added to instrument " << instrument->name
                        << L" Now instrument QC status is " << status << L"\n";
        });
        // An instrument without quality control ends the command here.
        if (!qc_enabled)
            return;
    }
    ScriptLog() << L"*** Done: add_iqc\n";
}
