#pragma once
// Plate geometry of a standard instrument: rows, columns, wells per sample, well
// numbering, sample order and well naming, built from a compact layout code such
// as "R08C12P04NA1ScWr". Rows, columns, wells and samples are counted from 1.
#include <memory>
#include <string>
#include <vector>

class TPlateLayout {
public:
    // Orders of samples and wells.
    static const int RowWise = 0;     // code 'r'
    static const int ColumnWise = 1;  // code 'c'
    // Well namings.
    static const int NamingA1 = 0;  // row letter, column number: "B7"
    static const int Naming1A = 1;  // row number, column letter: "2G"
    static const int NamingAA = 2;  // row letter, column letter: "BG"

    // Reads a layout code. Throws std::invalid_argument
    // "Invalid plate layout std::string passed" for a code shorter than 15
    // characters, and "Malformed plate layout std::string passed" for an unknown
    // naming or order code, a non-positive number of rows, columns or wells per
    // sample, or samples whose wells would not fit on the plate.
    explicit TPlateLayout(const std::string& code);

    // The layout code, "R%02iC%02iP%02iN%sS%cW%c".
    std::string ToString() const;
    // "A1", "1A" or "AA" ("INVALID" for an unknown naming).
    std::string GetNamingText() const;

    // Row and column of a well; std::out_of_range "Invalid well" outside the plate.
    void WellToRowColumn(int well, int& row, int& column) const;
    // Row and column of a sample's first well; std::invalid_argument
    // "Invalid sample no" for a sample outside 1..GetSampleCount().
    void SampleWells(int sample, int& row, int& column) const;
    // First well of a sample; std::invalid_argument "Invalid sample!" outside
    // 1..GetSampleCount().
    int SampleFirstWell(int sample) const;
    // Last well of a sample, or -1 for a sample outside 1..GetSampleCount().
    int SampleLastWell(int sample) const;
    // The sample that covers a well, 0 when none does; std::invalid_argument
    // "Invalid well" outside the plate.
    int WellToSample(int well) const;
    // The well that a name in this layout's naming stands for, or -1.
    int ParseWellName(const std::string& name) const;

    // n in decimal when numeric, else the letter 'A' + n - 1; empty for n < 1
    // and std::invalid_argument "invalid well label" for n > 99 when not
    // numeric.
    static std::string WellLabel(int n, bool numeric);
    // Row label in this layout's naming; std::invalid_argument "invalid row".
    std::string RowLabel(int row) const;
    // Column label in this layout's naming; std::invalid_argument "invalid column".
    std::string ColumnLabel(int column) const;
    // Plate quadrant 0..3 of a well (0 top left, 1 top right, 2 bottom left,
    // 3 bottom right); std::out_of_range "Invalid well" outside the plate.
    int GetQuadrant(int well) const;

    int GetRows() const { return rows_; }
    int GetColumns() const { return columns_; }
    int GetWellsPerSample() const { return wells_per_sample_; }
    int GetWellCount() const { return rows_ * columns_; }
    // rows x columns / wells per sample.
    int GetSampleCount() const { return rows_ * columns_ / wells_per_sample_; }
    int GetSampleOrder() const { return sample_order_; }
    int GetWellOrder() const { return well_order_; }
    int GetNaming() const { return naming_; }

private:
    int RowColumnToWell(int row, int column) const;
    void SamplePosition(int sample, int& row, int& column) const;
    void FillSampleFirstWells() const;

    int sample_order_ = RowWise;
    int well_order_ = RowWise;
    int naming_ = NamingA1;
    int rows_ = 0;
    int columns_ = 0;
    int wells_per_sample_ = 0;
    // Filled on first use: the sample of each well (index well - 1, 0 for none)
    // and the first well of each sample (index sample - 1).
    mutable std::vector<int> well_to_sample_;
    mutable std::vector<int> sample_first_well_;
};

typedef std::shared_ptr<TPlateLayout> PTPlateLayout;
