#pragma once
// The workbook stream of an Excel 97-2003 file (BIFF8 records) read into an
// in-memory workbook. The stream comes out of the file's compound-document
// container (OpenXlsWorkbook in workbook.h); this part never touches a file.
//
// What is read: the workbook globals (BOUNDSHEET for the sheets, SST with its
// CONTINUE records for the shared strings, XF and FORMAT for which numbers
// are dates, DATEMODE, FILEPASS for an encrypted workbook) and, of every
// worksheet, its cells: LABELSST, LABEL, RSTRING, NUMBER, RK, MULRK, BOOLERR
// and FORMULA with its cached result (a text result from the STRING record
// after it). BLANK and MULBLANK (cells with a format and no value) add no
// cells but count toward the sheet's extent, which is that of the cells it
// holds, blank ones included, whatever its DIMENSION record states. Substreams nested in a sheet (embedded charts:
// BOF ... EOF) are passed over, and the sheet goes on after them up to its
// own EOF.
//
// Every offset and length is checked against the stream: a record that
// reaches beyond the stream, a sheet that starts outside it or ends before
// its EOF, a shared string that is not there, and a cell beyond the 256
// columns of the format make the workbook damaged.
#include <memory>
#include <string_view>

#include "core/readers/workbook.h"

// TWorkbookError when the stream is no BIFF8 workbook (an Excel 5.0/95
// workbook included), is encrypted, or is damaged; the message says which.
std::unique_ptr<TWorkbook> ReadXlsWorkbookStream(std::string_view stream);
