// The in-memory workbook and its sheets.
#include "core/readers/memory_workbook.h"

#include <algorithm>

namespace {

class TMemoryWorksheet : public TWorksheet {
public:
    TMemoryWorksheet(const TSheetCells* sheet, const TTextTable& texts)
        : cells_(sheet != nullptr ? sheet->cells.data() : nullptr),
          size_(sheet != nullptr ? sheet->cells.size() : 0),
          rows_(sheet != nullptr ? sheet->rows : 0),
          columns_(sheet != nullptr ? sheet->columns : 0),
          spans_(texts.spans.data()),
          bytes_(texts.bytes.data()) {}

    int RowCount() const override { return static_cast<int>(rows_); }
    int ColumnCount() const override { return static_cast<int>(columns_); }

    TCell Cell(int row, int column) const override {
        if (static_cast<std::uint32_t>(row) >= rows_ || static_cast<std::uint32_t>(column) >= columns_)
            return TCell();
        const std::uint32_t key = CellKey(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column));
        // A reader that goes through the sheet in order finds the place at
        // the cell after the last one found: that cell, or an empty place
        // before it.
        std::size_t index = next_;
        if (index < size_ && cells_[index].key == key) {
            next_ = index + 1;
            return CellAt(cells_[index]);
        }
        if ((index == size_ || cells_[index].key > key) && (index == 0 || cells_[index - 1].key < key))
            return TCell();
        index = Find(key);
        if (index == size_ || cells_[index].key != key) {
            next_ = index;
            return TCell();
        }
        next_ = index + 1;
        return CellAt(cells_[index]);
    }

private:
    TCell CellAt(const TStoredCell& cell) const {
        if (cell.text == NumberCell) return TCell::FromNumber(cell.number);
        const TTextSpan& span = spans_[cell.text];
        return TCell::FromText(bytes_ + span.offset, span.length);
    }

    // The first cell at or after the key, searched from the cell after the
    // last one found in steps that double: a reader that goes back and forth
    // along a row finds it in a few.
    std::size_t Find(std::uint32_t key) const {
        const TStoredCell* cells = cells_;
        const auto less = [](const TStoredCell& cell, std::uint32_t k) { return cell.key < k; };
        const std::size_t size = size_;
        const std::size_t index = std::min(next_, size);
        if (index < size && cells[index].key < key) {
            std::size_t below = index;
            std::size_t step = 1;
            std::size_t next = below + 1;
            while (next < size && cells[next].key < key) {
                below = next;
                step *= 2;
                next = below + step;
            }
            return static_cast<std::size_t>(std::lower_bound(cells + below + 1, cells + std::min(next, size), key, less) -
                                            cells);
        }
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
        return static_cast<std::size_t>(std::lower_bound(cells + low, cells + high, key, less) - cells);
    }

    const TStoredCell* cells_;
    std::size_t size_;
    std::uint32_t rows_;
    std::uint32_t columns_;
    // The workbook's texts, which do not change while it is read.
    const TTextSpan* spans_;
    const char* bytes_;
    // The cell after the last one found, or where the last search for an
    // empty place ended.
    mutable std::size_t next_ = 0;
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
