// Workbook cells, and ".xls" workbooks read in a worker process: the
// compound-document container opened with libgsf, the workbook stream read
// by ReadXlsWorkbookStream.
#include "core/readers/workbook.h"

#include <fcntl.h>
#include <glib.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/readers/memory_workbook.h"
#include "core/readers/workbook_process.h"
#include "core/readers/xls_records.h"
#include "core/platform/text_encoding.h"

std::string TCell::Text() const {
    if (kind_ != TCellKind::Number) return text_;
    // std::to_chars with a precision writes what printf's "%.15g" writes in
    // the "C" locale; whole numbers of up to 15 digits come out in decimal.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, number_, std::chars_format::general, 15);
    return std::string(buffer, result.ptr);
}

bool TCell::TextEquals(const std::string& text) const {
    if (kind_ == TCellKind::Number) return Text() == text;
    return text_ == text;
}

const char* const XlsxWorkbookReason = "an Excel 2007 or later workbook (.xlsx), which is not read";
const char* const Biff5WorkbookReason = "an Excel 5.0/95 workbook, which is not read";
const char* const OldBiffWorkbookReason = "an Excel workbook older than Excel 5.0, which is not read";
const char* const EncryptedWorkbookReason = "the workbook is encrypted (password-protected)";

std::string WorkbookReasonForUser(const std::string& reason) {
    static const std::string SaveAsXls =
        " Open it in Excel, save it as an Excel 97-2003 workbook (.xls) and import that file.";
    if (reason == XlsxWorkbookReason) return "The file is an Excel 2007 or later workbook (.xlsx)." + SaveAsXls;
    if (reason == Biff5WorkbookReason)
        return "The file is an Excel 5.0/95 workbook, older than Excel 97." + SaveAsXls;
    if (reason == OldBiffWorkbookReason) return "The file is an Excel workbook older than Excel 97." + SaveAsXls;
    if (reason == EncryptedWorkbookReason)
        return "The workbook is encrypted (password-protected). Open it in Excel, remove the password, save it "
               "and import it again.";
    std::string text = reason.empty() ? std::string("No reason was given") : reason;
    // "not an Excel 97-2003 workbook (...)" and the like describe the file.
    if (text.rfind("not an ", 0) == 0 || text.rfind("an ", 0) == 0) text = "The file is " + text;
    if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    if (text.back() != '.') text += '.';
    return text;
}

namespace {

// The largest file that is read: far beyond any export of a plate.
const std::size_t MaxFileBytes = std::size_t{256} << 20;

// A file's bytes, in a buffer that is not cleared before they are read in.
struct TFileBytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;

    std::string_view View() const { return std::string_view(data.get(), size); }
};

// The whole file, or TWorkbookError with the reason it cannot be read.
TFileBytes ReadWholeFile(const std::string& path) {
    // A named pipe or a device is refused before it is opened: opening a
    // named pipe would wait for a writer, which may have gone.
    struct stat named {};
    if (stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode))
        throw TWorkbookError(S_ISDIR(named.st_mode) ? "the path names a folder or a device, not a file"
                                                    : "the path names a pipe or a device, not a file on a disk");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw TWorkbookError(std::string("the file cannot be opened (") + std::strerror(errno) + ")");
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat status {};
    if (fstat(fd, &status) != 0) throw TWorkbookError(std::string("the file cannot be read (") + std::strerror(errno) + ")");
    if (!S_ISREG(status.st_mode)) throw TWorkbookError("the path names a folder or a device, not a file");
    if (static_cast<std::uint64_t>(status.st_size) > MaxFileBytes)
        throw TWorkbookError("the file is too large for a workbook (over " + std::to_string(MaxFileBytes >> 20) +
                             " MiB)");
    TFileBytes bytes;
    const auto capacity = static_cast<std::size_t>(status.st_size);
    // new char[] leaves the bytes uncleared; only those read are used.
    bytes.data.reset(new char[std::max<std::size_t>(capacity, 1)]);
    while (bytes.size < capacity) {
        const ssize_t got = read(fd, bytes.data.get() + bytes.size, capacity - bytes.size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw TWorkbookError(std::string("the file cannot be read (") + std::strerror(errno) + ")");
        if (got == 0) break;
        bytes.size += static_cast<std::size_t>(got);
    }
    return bytes;
}

// Holds a GObject reference and drops it as it goes out of scope.
template <class T>
class TGObject {
public:
    explicit TGObject(T* object = nullptr) : object_(object) {}
    TGObject(const TGObject&) = delete;
    TGObject& operator=(const TGObject&) = delete;
    ~TGObject() {
        if (object_ != nullptr) g_object_unref(object_);
    }
    T* get() const { return object_; }

private:
    T* object_;
};

// The message of a GError, freed.
std::string TakeMessage(GError* error) {
    std::string message = error != nullptr && error->message != nullptr ? error->message : "no reason given";
    if (error != nullptr) g_error_free(error);
    return message;
}

}  // namespace

namespace {

// Calls `use` with the workbook stream of an ".xls" file's bytes, as
// XlsWorkbookStream takes it out; the bytes it sees lie in `file` itself
// when the stream's sectors follow each other there, and are valid during
// the call only.
void WithXlsWorkbookStream(std::string_view file, const std::function<void(std::string_view)>& use) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { gsf_init(); });
    if (file.empty()) throw TWorkbookError("not an Excel 97-2003 workbook (the file is empty)");
    static const char Signature[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
    if (file.size() < sizeof Signature || std::memcmp(file.data(), Signature, sizeof Signature) != 0) {
        if (file.substr(0, 4) == std::string_view("PK\x03\x04", 4))
            throw TWorkbookError(XlsxWorkbookReason);
        throw TWorkbookError("not an Excel 97-2003 workbook (no compound document)");
    }
    // libgsf reads the bytes in place; nothing is copied or freed by it.
    TGObject<GsfInput> source(gsf_input_memory_new(reinterpret_cast<const guint8*>(file.data()),
                                                   static_cast<gsf_off_t>(file.size()), FALSE));
    if (source.get() == nullptr) throw TWorkbookError("not enough memory to read the file");
    GError* error = nullptr;
    TGObject<GsfInfile> container(gsf_infile_msole_new(source.get(), &error));
    if (container.get() == nullptr)
        throw TWorkbookError("the file is damaged: its compound document cannot be read (" + TakeMessage(error) + ")");
    if (error != nullptr) g_error_free(error);
    // The workbook stream; an Excel 5.0/95 file calls it "Book".
    const int count = gsf_infile_num_children(container.get());
    int workbook_index = -1;
    bool book = false;
    for (int index = 0; index < count; ++index) {
        const char* name = gsf_infile_name_by_index(container.get(), index);
        if (name == nullptr) continue;
        if (strcasecmp(name, "Workbook") == 0) {
            workbook_index = index;
            break;
        }
        if (strcasecmp(name, "Book") == 0) book = true;
    }
    if (workbook_index < 0) {
        if (book) throw TWorkbookError(Biff5WorkbookReason);
        throw TWorkbookError("not an Excel 97-2003 workbook (no workbook stream)");
    }
    TGObject<GsfInput> stream(gsf_infile_child_by_index(container.get(), workbook_index));
    if (stream.get() == nullptr) throw TWorkbookError("the file is damaged: the workbook stream cannot be read");
    const gsf_off_t size = gsf_input_size(stream.get());
    // A stream's sectors lie in the file, so it cannot be larger.
    if (size <= 0 || static_cast<std::uint64_t>(size) > file.size())
        throw TWorkbookError("the file is damaged: the workbook stream states " + std::to_string(size) + " bytes");
    // Without a buffer of ours libgsf hands out the bytes in place when the
    // stream's sectors follow each other in the file, and gathers them in a
    // buffer of its own otherwise.
    const guint8* bytes = gsf_input_read(stream.get(), static_cast<std::size_t>(size), nullptr);
    if (bytes == nullptr) throw TWorkbookError("the file is damaged: the workbook stream cannot be read");
    use(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)));
}

}  // namespace

std::string XlsWorkbookStream(const std::string& file) {
    std::string bytes;
    WithXlsWorkbookStream(file, [&](std::string_view stream) { bytes.assign(stream); });
    return bytes;
}

namespace {

// Sends the messages that GLib's logging gives (libgsf's warnings and
// failed assertions on damaged files, say) to the program's log through the
// reply, instead of the terminal; a hundred a request at most.
class TLibraryMessages {
public:
    explicit TLibraryMessages(TWorkbookStreamWriter& out)
        : out_(out), previous_(g_log_set_default_handler(&TLibraryMessages::Forward, this)) {}
    TLibraryMessages(const TLibraryMessages&) = delete;
    TLibraryMessages& operator=(const TLibraryMessages&) = delete;
    ~TLibraryMessages() { g_log_set_default_handler(previous_, nullptr); }

private:
    static void Forward(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
        auto* self = static_cast<TLibraryMessages*>(data);
        const char* name = nullptr;
        if ((level & G_LOG_LEVEL_ERROR) != 0) {
            name = "ERROR";
        } else if ((level & G_LOG_LEVEL_CRITICAL) != 0) {
            name = "CRITICAL";
        } else if ((level & G_LOG_LEVEL_WARNING) != 0) {
            name = "WARNING";
        } else if ((level & G_LOG_LEVEL_MESSAGE) != 0) {
            name = "Message";
        } else {
            // Debugging and information, which GLib shows only on request.
            return;
        }
        if (self->left_ == 0) return;
        --self->left_;
        std::string text = std::string(domain != nullptr ? domain : "") + "-" + name + " **: " +
                           (message != nullptr ? message : "");
        std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\0'; }, ' ');
        self->out_.Message(text.c_str());
        // GLib ends the process after a fatal message: it goes out first.
        if ((level & G_LOG_FLAG_FATAL) != 0) self->out_.Flush();
    }

    TWorkbookStreamWriter& out_;
    GLogFunc previous_;
    int left_ = 100;
};

// Reads the workbook and writes every sheet's name, extent and cells to
// `out`. Runs in the worker, which reads one workbook after another.
int WalkXlsWorkbook(const char* path, TWorkbookStreamWriter& out) {
    const TLibraryMessages messages(out);
    std::unique_ptr<TWorkbook> workbook;
    try {
        WithXlsWorkbookStream(ReadWholeFile(path).View(),
                              [&](std::string_view stream) { workbook = ReadXlsWorkbookStream(stream); });
    } catch (const TWorkbookError& error) {
        out.OpenFailed(error.what());
        return 0;
    }
    auto& memory = dynamic_cast<TMemoryWorkbook&>(*workbook);
    const int sheet_count = memory.SheetCount();
    if (static_cast<std::uint32_t>(sheet_count) > MaxStreamSheets) {
        out.OpenFailed("the file is damaged: it states more than 65535 sheets");
        return 0;
    }
    // A text ends at a NUL, and so does a sheet name.
    for (TTextSpan& span : memory.texts.spans) {
        const void* nul = std::memchr(memory.texts.bytes.data() + span.offset, '\0', span.length);
        if (nul != nullptr)
            span.length = static_cast<std::uint32_t>(static_cast<const char*>(nul) -
                                                     (memory.texts.bytes.data() + span.offset));
    }
    out.Workbook(static_cast<std::uint32_t>(sheet_count));
    out.Texts(memory.texts);
    for (const TMemorySheet& sheet : memory.sheets) {
        if (out.Failed()) break;
        const std::string name = sheet.name.substr(0, sheet.name.find('\0'));
        if (sheet.cells == nullptr) {
            out.Sheet(name.c_str(), 0, 0);
            continue;
        }
        out.Sheet(name.c_str(), sheet.cells->rows, sheet.cells->columns);
        if (!sheet.cells->cells.empty()) out.Cells(sheet.cells->cells.data(), sheet.cells->cells.size());
    }
    out.End();
    return 0;
}

// The worker that reads ".xls" files, started on the first one.
TWorkbookWorker& XlsWorker() {
    static TWorkbookWorker worker(
        [](const char* path, TWorkbookStreamWriter& out) { return WalkXlsWorkbook(path, out); });
    return worker;
}

}  // namespace

std::unique_ptr<TWorkbook> OpenXlsWorkbook(const std::wstring& path) {
    std::string utf8_path;
    if (!PathToUtf8(path, utf8_path)) throw TWorkbookError("Invalid file name");
    // libgsf has had faults of memory safety on crafted compound documents,
    // and leaks on some: the file is read in a worker process, which hands
    // over the sheets and their cells, and whose crash, hang or leak costs
    // that read only.
    return XlsWorker().Read(utf8_path);
}

pid_t XlsWorkbookWorkerPid() { return XlsWorker().WorkerPid(); }
