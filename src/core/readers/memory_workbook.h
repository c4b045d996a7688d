#pragma once
// A workbook held in memory: its sheets' cells in row order and their texts
// end to end. The record reader fills it in this process; the worker's
// reply is read back into it in the program's.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/readers/workbook.h"

// Columns are at most 256, so row * 256 + column orders cells row by row.
inline std::uint32_t CellKey(std::uint32_t row, std::uint32_t column) { return row * 256 + column; }

inline constexpr std::uint32_t NumberCell = UINT32_MAX;

struct TStoredCell {
    // Left unset: room for cells that are read into it whole is not cleared
    // first.
    TStoredCell() {}
    TStoredCell(std::uint32_t key, std::uint32_t text, double number) : key(key), text(text), number(number) {}

    std::uint32_t key;
    // NumberCell, or the cell's text in the workbook's texts.
    std::uint32_t text;
    double number;
};

// The texts of a workbook's cells, end to end, each found by its span.
struct TTextSpan {
    // Left unset, as a TStoredCell.
    TTextSpan() {}
    TTextSpan(std::uint32_t offset, std::uint32_t length) : offset(offset), length(length) {}

    std::uint32_t offset;
    std::uint32_t length;
};

struct TTextTable {
    std::string bytes;
    std::vector<TTextSpan> spans;

    std::size_t size() const { return spans.size(); }
    // TWorkbookError when the texts would pass 4 GiB.
    void push_back(const std::string& text) {
        if (text.size() > UINT32_MAX - bytes.size())
            throw TWorkbookError("the workbook is too large to read (over 4 GiB of texts)");
        spans.push_back({static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(text.size())});
        bytes += text;
    }
    std::string operator[](std::size_t index) const {
        return bytes.substr(spans[index].offset, spans[index].length);
    }
};

struct TSheetCells {
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    // In the order of their keys, each key once.
    std::vector<TStoredCell> cells;
};

struct TMemorySheet {
    std::string name;
    // Null for a sheet without cells of its own (a chart sheet, say). Sheets
    // that start at the same offset share their cells.
    std::shared_ptr<const TSheetCells> cells;
};

// Its sheets and texts are filled in before its first OpenSheet and stay as
// they are while a sheet is open.
class TMemoryWorkbook : public TWorkbook {
public:
    int SheetCount() const override { return static_cast<int>(sheets.size()); }
    std::string SheetName(int index) const override;
    std::unique_ptr<TWorksheet> OpenSheet(int index) override;

    std::vector<TMemorySheet> sheets;
    TTextTable texts;

private:
    bool ValidIndex(int index) const { return index >= 0 && static_cast<std::size_t>(index) < sheets.size(); }
};
