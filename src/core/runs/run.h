#pragma once
// A run: one plate that one of the user's instruments ran (RUN).
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/db/db_elem.h"
#include "core/instruments/instrument.h"
#include "core/runs/sample.h"

class TTextInput;
class TXProgressIndicator;

// Run flag bits (RUN.flags, low 8 bits).
enum : unsigned {
    rfCalculated = 0x01,
    rfPcrNegIacFailure = 0x02,
    rfSamplePositive = 0x04,
    rfPcrNegPositive = 0x08,
    rfPcrNegPositiveMany = 0x10,
    rfExtrNegIacFailure = 0x20,
    rfExtrNegPositive = 0x40,
    rfExtrNegPositiveMany = 0x80
};

class TRun : public TXDBElemBase {
public:
    TRun(int id, const std::wstring& name, int run_date, int calibration, unsigned flags,
         const PTInstrument& instrument);
    virtual ~TRun();

    // -1 stores the current time.
    void SetRunDate(int date);
    // The cached PCR negative control; while the samples are loaded and none
    // is cached, the first sample flagged sfPcrNegativeControl becomes it.
    TSample* GetPcrNegativeControl();

    // Control samples.
    void SetPcrNegativeControl(TSample* sample);
    bool OwnsExtractionBlank() const;
    void SetExtractionBlank(TSample* sample);
    TSample* GetSampleByRowid(int rowid);
    // The run's own sample with this name (both trimmed of white space,
    // compared exactly) becomes the extraction negative control;
    // std::invalid_argument naming the sample and the run when none matches.
    void FindSampleByName(const std::wstring& sample_name);
    // The other runs of the run list that share the extraction negative
    // control this run owns; 0 when it owns none.
    int GetRunsSharingExtractionBlank(std::vector<PTRun>& runs);
    // The sample covering the well (e.g. "B7"), or null, with a log line,
    // for a well no sample covers or a name that names no well.
    TSample* GetSampleForWell(std::wstring well_name);
    // Gives a control sample of this run its control label as name,
    // remembering the name it had (a name it carried, other than its wells
    // text, is logged). A sample that stopped being a control and still
    // carries a label gets that remembered name back; an unnamed other
    // sample gets its wells text.
    void UpdateControlName(TSample* sample);
    // UpdateControlName for every sample of the run: once names were applied
    // to a calculated run (names file, names typed by the user), every
    // control carries its label again and no ordinary sample does. Only
    // names change.
    void UpdateControlNames();

    // ---- Status and calculation (run_status.cpp, run_calculation.cpp) -----
    // The status (TRunStatus) from the flags, and its text; rsOwnStatus as
    // the argument stands for the run's own status. std::out_of_range
    // outside 0..rsOwnStatus.
    int GetStatus() const;
    const std::wstring& GetStatusText(int status) const;
    // Calculates the run once: PCR negative control, every sample's Cts,
    // status and proportions, then the run's flags and calibration date.
    // std::logic_error "Cannot calculate empty sample" without samples.
    void Calculate(TXProgressIndicator* progress);
    // Clears every result (keeping the controls) and calculates again.
    void Recalculate(TXProgressIndicator* progress);
    // Run flags 0x02..0x80 from the statuses of this run's samples.
    void EvaluateStatus();
    // The user's verdict that a detected target of this run is a false
    // positive; stored rows are updated in one transaction. When that
    // transaction fails, the sample's targets, its status and the run's
    // status are as they were.
    void SetFalsePositive(TTarget* target);
    // ---- end of status and calculation -------------------------------------

    // Storage. LoadAll replaces the database object's run list with the
    // stored runs (without their target results) and links the extraction
    // negative controls across runs.
    static void LoadAll(TXProgressIndicator* progress);
    // Reads the run's SAMPLE rows (and, with LoadStartupData, their results).
    void LoadFromDb(TXProgressIndicator* progress);
    // Brings the target results and curves of a stored run into memory.
    void LoadSampleData(TXProgressIndicator* progress = nullptr);
    // Deletes the run's TARGET, TARGET_DATA, SAMPLE and RUN rows in one
    // transaction; the object is left unchanged.
    void DeleteFromDb(TXProgressIndicator* progress);
    // A new run (row id -1): stores the run, its samples, target results and
    // curves in one transaction and counts the run as loaded. When the save
    // fails, the run and every sample it gave a row id are new again. A
    // stored run: writes its flags only, in the caller's transaction.
    void SaveToDb(TXProgressIndicator* progress);
    // Releases the target results and curves of a stored, loaded run once at
    // least MaxLoadedRuns (when above 0) runs are loaded.
    void UnloadSampleData();

    // ---- Import from an instrument's data file, and sample names ----------
    // (run_import.cpp, run_sample_names.cpp, core/readers/)
    //
    // The run reader interface, in this order. A run read from a file is an
    // object of its instrument model's reader class, which overrides these;
    // a run loaded from the database is a plain TRun.
    //
    // Opens the data file as text (core/readers/text_file.h: read once,
    // UTF-8, UTF-16 or cp1252, CR LF one line end) and hands it to
    // ParseDataStream. Throws
    // std::invalid_argument "Cannot open data file" when it cannot be opened.
    virtual void ReadDataFile(const std::wstring& path, TXProgressIndicator* progress,
                              std::vector<PTSample>& samples);
    // Fills the curves of `samples` (entry n - 1 is plate sample n) from the
    // data file, read from its start; `length` is its size in bytes (0 for a
    // pipe, whose size is not known), against which progress is reported. Base: std::logic_error "Should not be called".
    virtual void ParseDataStream(TTextInput& stream, std::uint64_t length,
                                 TXProgressIndicator* progress, std::vector<PTSample>& samples);
    // Fills `names_by_well` (rows x columns entries, entry w - 1 for well w,
    // all empty on entry) from a sample-names file; problems that stop
    // nothing go to `warnings`. True when names were found. Base:
    // std::logic_error "Should not be called".
    virtual bool ReadSampleNames(TTextInput& stream, std::uint64_t length,
                                 TXProgressIndicator* progress,
                                 std::vector<std::wstring>& names_by_well,
                                 std::wstringstream& warnings);
    // Names every sample from the names of its wells (MatchSampleName) and
    // writes a "possibly incorrect name" line for each whose wells disagree;
    // true when it wrote any.
    virtual bool ApplySampleNames(const std::vector<std::wstring>& names_by_well,
                                  std::wstringstream& warnings);
    // True when the data file itself carries the sample names. Such a
    // reader keeps the names it met in the data file for the names step,
    // which then does not read a pipe a second time.
    virtual bool DataFileHasSampleNames() const;
    // Lets go of what the reader kept for the names step; SaveToDb calls it
    // once the run is stored, so that a stored run holds no names by well.
    // Base: nothing.
    virtual void ReleaseImportNames();

    // Reads a data file with the reader of the instrument's model into a new
    // run of the plate's samples that hold full curves; neither calculated nor
    // stored. std::logic_error "Invalid instrument!" for an instrument without
    // a standard instrument, model or layout, or with a model id outside the
    // model table.
    static PTRun Import(const std::wstring& path, const PTInstrument& instrument,
                        TXProgressIndicator* progress);
    // Import of a calibration run: exactly three samples, named in plate order.
    static PTRun CreateCalibrationRun(const std::wstring& path, const PTInstrument& instrument,
                                      TXProgressIndicator* progress);
    // Reads a sample-names file with this run's reader and applies the names.
    // True when `warnings` holds no text afterwards.
    bool ApplySampleNamesFile(const std::wstring& path, std::wstringstream& warnings,
                              TXProgressIndicator* progress);
    // ---- end of import and sample names ------------------------------------

    std::wstring name;
    int run_date = -1;
    int calibration = -1;
    unsigned flags = 0;  // TRunFlags
    bool samples_loaded = false;
    // Set while LoadSampleData runs, so that runs whose extraction negative
    // controls lead back to this one do not load it again.
    bool loading_sample_data = false;
    TSample* pcr_negative_control = nullptr;  // not owned; cache
    TSample* extraction_blank = nullptr;      // not owned; may belong to another run
    std::map<int, TSample*> well_map;
    std::map<int, TSample*> rowid_map;
    PTInstrument instrument;
    std::vector<PTSample> samples;  // ascending plate sample number
    // The name each control sample had before UpdateControlName gave it its
    // label (empty when it had none), until it stops being a control. Only a
    // run being imported needs them: made at the first label, dropped once
    // the run is stored, so that a loaded run carries none. Not stored.
    std::unique_ptr<std::map<const TSample*, std::wstring>> unlabelled_names;
};
typedef std::shared_ptr<TRun> PTRun;

// Run status (TRunStatus); TRun::GetStatus tests the flags in this order
// (run_status.cpp).
enum TRunStatus : int {
    rsPcrNegIacFailure = 0,
    rsPcrNegPositive = 1,
    rsExtrNegIacFailure = 2,
    rsExtrNegPositive = 3,
    rsSamplePositive = 4,
    rsNegative = 5,
    rsOwnStatus = 6  // never a run's status; "Internal error: Invalid status"
};
constexpr int RunStatusCount = 7;
extern const std::wstring RunStatusTexts[RunStatusCount];
// Entry `index` of RunStatusTexts; std::out_of_range outside 0..6.
const std::wstring& RunStatusText(int index);

// Control labels, by kind: 0 PCR negative control, 1 extraction negative
// control, 2 both. std::out_of_range for any other kind.
const std::wstring& ControlSampleName(int kind);

// The name of each run followed by "\n"; empty for no runs.
std::wstring JoinLines(const std::vector<PTRun>& runs);

// Sets the sample's name from the names of its wells, in well order (at least
// one), and answers whether they agree (run_sample_names.cpp).
bool MatchSampleName(TSample& sample, const std::vector<std::wstring>& names);
