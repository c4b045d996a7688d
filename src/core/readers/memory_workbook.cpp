// The in-memory workbook and its sheets.
#include "core/readers/memory_workbook.h"

#include <algorithm>

namespace {

class TMemoryWorksheet : public TWorksheet {
public:
    TMemoryWorksheet(const TSheetCells* sheet, const TTextTable& texts) : sheet_(sheet), texts_(texts) {}

    int RowCount() const override { return sheet_ != nullptr ? static_cast<int>(sheet_->rows) : 0; }
    int ColumnCount() const override { return sheet_ != nullptr ? static_cast<int>(sheet_->columns) : 0; }

    TCell Cell(int row, int column) const override {
        if (sheet_ == nullptr || row < 0 || column < 0 || static_cast<std::uint32_t>(row) >= sheet_->rows ||
            static_cast<std::uint32_t>(column) >= sheet_->columns)
            return TCell();
        const std::uint32_t key = CellKey(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column));
        const std::vector<TStoredCell>& cells = sheet_->cells;
        // The first cell at or after the key, searched from where the last
        // search ended in steps that double: a reader that goes through the
        // sheet row by row finds it in a few.
        const auto less = [](const TStoredCell& cell, std::uint32_t k) { return cell.key < k; };
        const std::size_t size = cells.size();
        std::size_t index = std::min(hint_, size);
        // A reader that goes along a row finds the cell where the last search
        // ended or just after it.
        if ((index == 0 || cells[index - 1].key < key) && (index == size || cells[index].key >= key)) {
            // Here.
        } else if (index < size && cells[index].key < key && (index + 1 == size || cells[index + 1].key >= key)) {
            ++index;
        } else if (index < size && cells[index].key < key) {
            std::size_t below = index;
            std::size_t step = 1;
            std::size_t next = below + 1;
            while (next < size && cells[next].key < key) {
                below = next;
                step *= 2;
                next = below + step;
            }
            index = static_cast<std::size_t>(
                std::lower_bound(cells.begin() + static_cast<std::ptrdiff_t>(below + 1),
                                 cells.begin() + static_cast<std::ptrdiff_t>(std::min(next, size)), key, less) -
                cells.begin());
        } else {
            std::size_t low = 0;
            std::size_t high = index;
            std::size_t step = 1;
            while (high > 0) {
                const std::size_t probe = high > step ? high - step : 0;
                if (cells[probe].key < key) {
                    low = probe + 1;
                    break;
                }
                high = probe;
                step *= 2;
            }
            index = static_cast<std::size_t>(
                std::lower_bound(cells.begin() + static_cast<std::ptrdiff_t>(low),
                                 cells.begin() + static_cast<std::ptrdiff_t>(high), key, less) -
                cells.begin());
        }
        hint_ = index;
        if (index == cells.size() || cells[index].key != key) return TCell();
        const TStoredCell& found = cells[index];
        if (found.text == NumberCell) return TCell::FromNumber(found.number);
        const TTextSpan& span = texts_.spans[found.text];
        return TCell::FromText(std::string(texts_.bytes.data() + span.offset, span.length));
    }

private:
    const TSheetCells* sheet_;
    const TTextTable& texts_;
    // Where the last search for a cell ended.
    mutable std::size_t hint_ = 0;
};

}  // namespace

std::string TMemoryWorkbook::SheetName(int index) const
{
    return ValidIndex(index) ? sheets[static_cast<std::size_t>(index)].name : std::string();
}

std::unique_ptr<TWorksheet> TMemoryWorkbook::OpenSheet(int index)
{
    return std::make_unique<TMemoryWorksheet>(ValidIndex(index) ? sheets[static_cast<std::size_t>(index)].cells.get()
                                                                : nullptr,
                                              texts);
}
