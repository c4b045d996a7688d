#pragma once
// Excel workbooks as the workbook readers see them: sheets by name, each a
// grid of cells counted from row 0 and column 0, each cell a kind, a text
// and a number. OpenXlsWorkbook reads ".xls" files; tests may hand the
// readers a workbook of their own.
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

enum class TCellKind { Empty, Number, Text };

class TCell {
public:
    TCell() = default;
    static TCell FromNumber(double number) {
        TCell cell;
        cell.kind_ = TCellKind::Number;
        cell.number_ = number;
        return cell;
    }
    static TCell FromText(std::string text) {
        TCell cell;
        cell.kind_ = TCellKind::Text;
        cell.text_ = std::move(text);
        return cell;
    }
    // A text cell with a copy of `size` bytes at `text`.
    static TCell FromText(const char* text, std::size_t size) { return TCell(text, size); }

    TCellKind Kind() const { return kind_; }
    // The number of a number cell; 0 for other cells.
    double Number() const { return number_; }
    // The cell's text: a text cell's own (UTF-8; dates and times as
    // "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS", "HH:MM:SS"); a number's text in
    // the classic locale, whole numbers in decimal and others as "%.15g"
    // writes them; "" for an empty cell.
    std::string Text() const;
    // An empty cell, or a text cell whose text is "".
    bool IsEmpty() const { return kind_ == TCellKind::Empty || (kind_ == TCellKind::Text && text_.empty()); }
    // Whether Text() would equal `text`, without building it for a number.
    bool TextEquals(const std::string& text) const;

private:
    TCell(const char* text, std::size_t size) : kind_(TCellKind::Text), text_(text, size) {}

    TCellKind kind_ = TCellKind::Empty;
    double number_ = 0.0;
    std::string text_;
};

// One sheet of a workbook.
class TWorksheet {
public:
    virtual ~TWorksheet() = default;
    // The number of rows and of columns; the last row is RowCount() - 1.
    // A sheet of a file reaches as far as its cells do.
    virtual int RowCount() const = 0;
    virtual int ColumnCount() const = 0;
    // The cell at `row`, `column`; a cell outside the sheet is empty.
    virtual TCell Cell(int row, int column) const = 0;
};

class TWorkbook {
public:
    virtual ~TWorkbook() = default;
    virtual int SheetCount() const = 0;
    // The sheet's name in UTF-8.
    virtual std::string SheetName(int index) const = 0;
    // The sheet `index` (0 to SheetCount() - 1). Valid until the next
    // OpenSheet of this workbook or the workbook's end.
    virtual std::unique_ptr<TWorksheet> OpenSheet(int index) = 0;
};

// A file that is no workbook that can be read: missing, not an Excel 97-2003
// workbook (an ".xlsx" included), password-protected, or damaged.
class TWorkbookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reasons of TWorkbookError for workbooks that a spreadsheet program can
// turn into one that is read.
extern const char* const XlsxWorkbookReason;       // an Excel 2007 or later (".xlsx") workbook
extern const char* const Biff5WorkbookReason;      // an Excel 5.0/95 workbook
extern const char* const OldBiffWorkbookReason;    // a workbook older than Excel 5.0
extern const char* const EncryptedWorkbookReason;  // a password-protected workbook

// A reason of TWorkbookError as a user reads it under "Cannot open file for
// import": a sentence that begins with a capital and ends with a full stop,
// and for the reasons above what to do about it.
std::string WorkbookReasonForUser(const std::string& reason);

// Reads an Excel 97-2003 (".xls") workbook into memory, in a worker process
// (workbook_process.h): the compound-document container with libgsf, the
// workbook stream's records with ReadXlsWorkbookStream (xls_records.h).
// TWorkbookError, with the reason, when it cannot be read, and when the
// worker crashes on the file or takes longer than a minute. Nothing of the
// file stays open after the call.
std::unique_ptr<TWorkbook> OpenXlsWorkbook(const std::wstring& path);

// The workbook stream ("Workbook") of an ".xls" file's bytes, taken out of
// its compound-document container. TWorkbookError when the bytes are no
// compound document, hold no workbook stream (an Excel 5.0/95 file's "Book"
// is named as such), or the stream cannot be read.
std::string XlsWorkbookStream(const std::string& file);
