#include "core/base/config_registry_reader.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/base/value_parse.h"
#include "core/platform/atomic_file.h"
#include "core/platform/files.h"
#include "core/platform/text_encoding.h"
#include "core/base/xlog.h"

// The settings file is UTF-8 text (a byte-order mark and CR LF line ends are
// accepted and kept):
//
//   [Common]
//   Database=/home/lab/sorbeldb.bin
//
// A value is everything after the first "=" of its line, blanks included.
// Characters that would not survive the line format are escaped with a
// backslash: "\\" backslash, "\n" line feed, "\r" carriage return, "\t" tab,
// "\s" a blank at either end, "\xHH" any other control character (and, in
// names, "=" and a leading "[", ";" or "#"). A backslash followed by anything
// else is read as it stands.

namespace {

const wchar_t* const SectionName = L"Common";
const wchar_t* const DefaultKeyName = L"Sorbelbench.ini";

// Writes of the settings, one at a time: each reads the file, changes a line
// and replaces the file, so that two at once would lose the change of the
// one that renamed first. A write may wait for its sync with a window's
// events processed (TSyncWaitScope); a write started from there, on the
// same thread, cannot wait for the one it interrupts.
std::mutex settings_writes;
thread_local bool writing_settings = false;

wchar_t FoldCase(wchar_t c) { return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c; }

bool EqualNoCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    return true;
}

std::wstring Escape(const std::wstring& text, bool is_name)
{
    static const wchar_t* const hex = L"0123456789ABCDEF";
    std::size_t lead = 0, trail = text.size();
    while (lead < text.size() && text[lead] == L' ')
        ++lead;
    while (trail > lead && text[trail - 1] == L' ')
        --trail;
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L' ' && (i < lead || i >= trail))
            out += L"\\s";
        else if (c == L'\\')
            out += L"\\\\";
        else if (c == L'\n')
            out += L"\\n";
        else if (c == L'\r')
            out += L"\\r";
        else if (c == L'\t')
            out += L"\\t";
        else if ((c >= 0 && c < 0x20) || c == 0x7F || (is_name && c == L'=') ||
                 (is_name && i == 0 && (c == L'[' || c == L';' || c == L'#'))) {
            out += L"\\x";
            out += hex[(c >> 4) & 0xF];
            out += hex[c & 0xF];
        } else
            out += c;
    }
    return out;
}

std::wstring Unescape(const std::wstring& text)
{
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c != L'\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        wchar_t next = text[i + 1];
        switch (next) {
        case L'\\': out += L'\\'; ++i; continue;
        case L'n': out += L'\n'; ++i; continue;
        case L'r': out += L'\r'; ++i; continue;
        case L't': out += L'\t'; ++i; continue;
        case L's': out += L' '; ++i; continue;
        case L'x':
            if (i + 3 < text.size() && HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
                out += static_cast<wchar_t>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
                i += 3;
                continue;
            }
            break;
        default:
            break;
        }
        out += c;
    }
    return out;
}

std::string Narrow(const std::wstring& path) { return WStringToUtf8(path); }

std::string ErrorText(int error) { return std::strerror(error); }

// The reader and the writer see the file through the one splitter below, so
// that they agree on what a line, a section and an entry are. A line ends at
// a line feed, or at a carriage return and line feed; any other carriage
// return belongs to the line. A UTF-8 byte-order mark before the first line
// is skipped. Around section names and entry names, blanks, tabs and stray
// carriage returns do not count; a value is every byte after the first "="
// up to the line end.
//
// The writer works on the file's bytes: it replaces the value bytes of the
// one entry it sets, or inserts the one new line (with a section header when
// [Common] is missing), and keeps every other byte as found, so that text in
// another encoding, null bytes or odd line ends elsewhere survive a write.

const char ByteOrderMark[] = "\xEF\xBB\xBF";

bool IsByteBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The text of bytes [begin, end) read as UTF-8; a null byte is kept as a null
// character (the shared decoder stops at one).
std::wstring DecodeBytes(const std::string& bytes, std::size_t begin, std::size_t end)
{
    std::wstring out;
    while (begin < end) {
        std::size_t null = bytes.find('\0', begin);
        std::size_t piece_end = (null == std::string::npos || null > end) ? end : null;
        out += FromUtf8(bytes.substr(begin, piece_end - begin).c_str());
        if (piece_end == end)
            break;
        out += L'\0';
        begin = piece_end + 1;
    }
    return out;
}

// One line of the settings file: where its bytes lie and what it holds.
struct TIniLine {
    std::size_t begin = 0;        // first byte of the line
    std::size_t end = 0;          // end of the line, its line end excluded
    std::size_t next = 0;         // first byte after its line end
    enum { Other, Section, Entry } kind = Other;
    std::wstring name;            // section name, or entry name unescaped
    std::size_t value_begin = 0;  // entries: the first byte after "="
};

struct TIniFile {
    std::string bytes;
    std::vector<TIniLine> lines;
};

void ParseLine(const std::string& bytes, TIniLine& line)
{
    std::size_t first = line.begin, last = line.end;
    while (first < last && IsByteBlank(bytes[first]))
        ++first;
    while (last > first && IsByteBlank(bytes[last - 1]))
        --last;
    if (first == last || bytes[first] == ';' || bytes[first] == '#')
        return;
    if (bytes[first] == '[') {
        if (last - first >= 2 && bytes[last - 1] == ']') {
            std::size_t name_begin = first + 1, name_end = last - 1;
            while (name_begin < name_end && IsByteBlank(bytes[name_begin]))
                ++name_begin;
            while (name_end > name_begin && IsByteBlank(bytes[name_end - 1]))
                --name_end;
            line.kind = TIniLine::Section;
            line.name = DecodeBytes(bytes, name_begin, name_end);
        }
        return;
    }
    std::size_t equals = bytes.find('=', first);
    if (equals >= line.end)
        return;
    std::size_t name_end = equals;
    while (name_end > first && IsByteBlank(bytes[name_end - 1]))
        --name_end;
    line.kind = TIniLine::Entry;
    line.name = Unescape(DecodeBytes(bytes, first, name_end));
    line.value_begin = equals + 1;
}

TIniFile SplitIni(std::string bytes)
{
    TIniFile file;
    file.bytes = std::move(bytes);
    const std::string& text = file.bytes;
    std::size_t start = text.compare(0, 3, ByteOrderMark) == 0 ? 3 : 0;
    while (start < text.size()) {
        TIniLine line;
        line.begin = start;
        std::size_t feed = text.find('\n', start);
        if (feed == std::string::npos) {
            line.end = line.next = text.size();
        } else {
            line.end = (feed > start && text[feed - 1] == '\r') ? feed - 1 : feed;
            line.next = feed + 1;
        }
        ParseLine(text, line);
        file.lines.push_back(std::move(line));
        start = file.lines.back().next;
    }
    return file;
}

std::wstring ValueOf(const TIniFile& file, const TIniLine& line)
{
    return Unescape(DecodeBytes(file.bytes, line.value_begin, line.end));
}

// Reads the settings file (through a symbolic link). No file gives no lines;
// any other failure throws.
TIniFile ReadIni(const std::wstring& path)
{
    std::string narrow = Narrow(path);
    int fd = ::open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return TIniFile{};
        throw std::logic_error("Cannot read the settings file " + narrow + ": " + ErrorText(errno));
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::close(fd);
            throw std::logic_error("Cannot read the settings file " + narrow + ": " + ErrorText(error));
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return SplitIni(std::move(bytes));
}

// The first entry named `key` in a [Common] section (there may be several);
// null when there is none.
const TIniLine* FindEntry(const TIniFile& file, const std::wstring& key)
{
    bool in_section = false;
    for (const TIniLine& line : file.lines) {
        if (line.kind == TIniLine::Section)
            in_section = EqualNoCase(line.name, SectionName);
        else if (in_section && line.kind == TIniLine::Entry && EqualNoCase(line.name, key))
            return &line;
    }
    return nullptr;
}

// Why the settings file `path` could not be written: a folder missing on
// the way (a link's included) is named.
std::string WriteErrorText(const std::string& path, int error)
{
    if (error == ENOENT) {
        const std::string missing = MissingFolderOnPath(path);
        if (!missing.empty())
            return "the folder " + missing + " does not exist";
    }
    return ErrorText(error);
}

// Replaces the settings file (the target of a symbolic link, which stays a
// link) with `content`, whole or not at all (TAtomicFile): the new file is
// written beside it, synced and renamed over it, and keeps the earlier
// file's mode; a new one gets 0666 less the umask. Links that lead to no
// file fail as a write through them would. The temporary files of writes
// that never ended (killed) are removed on the way; they carry the
// program's mark, so that no file of the user's that merely starts with the
// settings file's name ("Sorbelbench.ini.backup") is ever taken for one.
void WriteIniAtomically(const std::wstring& path, const std::string& content)
{
    std::filesystem::path link(Narrow(path));
    std::filesystem::path folder = link.parent_path();
    std::error_code ec;
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec)
            throw std::logic_error("Cannot create the settings folder " + folder.string() + ": " + ec.message());
    }
    TAtomicFile file;
    // Earlier versions named their temporary files otherwise: an unmarked
    // name beside the settings file is the user's.
    file.SetTakeUnmarkedLeftovers(false);
    if (!(file.Open(link.string()) && file.Write(content.data(), content.size()) && file.Commit())) {
        const int error = file.Error() != 0 ? file.Error() : errno;
        const std::string target = file.TargetPath().empty() ? link.string() : file.TargetPath();
        throw std::logic_error("Cannot write the settings file " + target + ": " + WriteErrorText(link.string(), error));
    }
}

// The bytes of `file` with `key` set to `value`: only the line of that value
// changes, or one line is added (with a [Common] header when there is none).
std::string WithValue(const TIniFile& file, const std::wstring& key, const std::wstring& value)
{
    const std::string& bytes = file.bytes;
    const std::string new_value = WStringToUtf8(Escape(value, false));
    std::string content;
    if (const TIniLine* entry = FindEntry(file, key)) {
        // The stored name keeps its spelling; only the value is new.
        return bytes.substr(0, entry->value_begin) + new_value + bytes.substr(entry->end);
    }
    // New lines end as the file's first line does.
    std::string line_end = "\n";
    for (const TIniLine& line : file.lines) {
        if (line.next > line.end) {
            line_end = bytes.substr(line.end, line.next - line.end);
            break;
        }
    }
    const std::string new_line = WStringToUtf8(Escape(key, true)) + "=" + new_value + line_end;
    // The line end given to a last line that has none: after a carriage
    // return a bare line feed would take it into the line end.
    auto end_last_line = [&](const TIniLine& line) {
        return line.end > line.begin && bytes[line.end - 1] == '\r' ? std::string("\r\n") : line_end;
    };
    // After the header or the last entry of the first [Common] section.
    const TIniLine* after = nullptr;
    bool in_first = false;
    for (const TIniLine& line : file.lines) {
        if (line.kind == TIniLine::Section) {
            if (after != nullptr)
                break;
            in_first = EqualNoCase(line.name, SectionName);
            if (in_first)
                after = &line;
        } else if (in_first && line.kind == TIniLine::Entry) {
            after = &line;
        }
    }
    if (after != nullptr) {
        content = bytes.substr(0, after->next);
        if (after->next == after->end)  // the last line, without a line end
            content += end_last_line(*after);
        content += new_line + bytes.substr(after->next);
    } else {
        content = bytes;
        if (!file.lines.empty()) {
            const TIniLine& last = file.lines.back();
            if (last.next == last.end)
                content += end_last_line(last);
            bool blank = true;
            for (std::size_t i = last.begin; i < last.end && blank; ++i)
                blank = IsByteBlank(bytes[i]);
            if (!blank)
                content += line_end;  // an empty line before the new section
        }
        content += std::string("[") + WStringToUtf8(SectionName) + "]" + line_end + new_line;
    }
    return content;
}

std::wstring DefaultSettingsFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return FromUtf8(xdg);
    const std::string home = UserHomeFolder();
    if (home.empty())
        throw std::logic_error("Cannot find the settings folder: neither XDG_CONFIG_HOME nor HOME is set");
    return FromUtf8((home + "/.config").c_str());
}

}  // namespace

TRegistryReader::TRegistryReader(const std::wstring& key_name)
{
    SetLocation(key_name, DefaultSettingsFolder());
}

TRegistryReader::TRegistryReader(const std::wstring& key_name, const std::wstring& folder)
{
    SetLocation(key_name, folder);
}

TRegistryReader::~TRegistryReader() = default;

void TRegistryReader::SetLocation(const std::wstring& key_name, const std::wstring& folder)
{
    std::wstring name = key_name.empty() ? std::wstring(DefaultKeyName) : key_name;
    if (name == L"." || name == L".." || name.find(L'/') != std::wstring::npos ||
        name.find(L'\0') != std::wstring::npos)
        throw std::invalid_argument("Invalid settings key name: " + WStringToUtf8(name));
    file_path = folder;
    if (!file_path.empty() && file_path.back() != L'/')
        file_path += L'/';
    file_path += name;
}

bool TRegistryReader::HasValue(const std::wstring& key)
{
    try {
        return FindEntry(ReadIni(file_path), key) != nullptr;
    } catch (...) {
        return false;
    }
}

bool TRegistryReader::GetValue(const std::wstring& key, std::wstring& value, const std::wstring& default_value)
{
    value = default_value;
    if (HasValue(key)) {
        try {
            TIniFile file = ReadIni(file_path);
            const TIniLine* entry = FindEntry(file, key);
            value = entry != nullptr ? ValueOf(file, *entry) : default_value;
        } catch (...) {
            TXLog::Instance()->Stream() << L"vcl\\config_registry_reader(57):Error reading registry key " << key
                                        << L"\n";
            value = default_value;
        }
    }
    return value != default_value;
}

void TRegistryReader::SetValue(const std::wstring& key, const std::wstring& value)
{
    SetValues({{key, value}});
}

void TRegistryReader::SetValues(const std::vector<std::pair<std::wstring, std::wstring>>& values)
{
    if (writing_settings)
        throw std::logic_error("Cannot write the settings file " + Narrow(file_path) +
                               ": another write of it is under way");
    const std::lock_guard<std::mutex> lock(settings_writes);
    writing_settings = true;
    try {
        StoreValues(values);
    } catch (...) {
        writing_settings = false;
        throw;
    }
    writing_settings = false;
}

void TRegistryReader::StoreValues(const std::vector<std::pair<std::wstring, std::wstring>>& values)
{
    if (values.empty())
        return;
    std::string content = ReadIni(file_path).bytes;
    for (const auto& [key, value] : values)
        content = WithValue(SplitIni(std::move(content)), key, value);
    WriteIniAtomically(file_path, content);
}

std::wstring TRegistryReader::GetApplicationPath()
{
    if (application_path.empty()) {
        std::vector<char> buffer(4096);
        for (;;) {
            ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
            if (length < 0)
                return application_path;
            if (static_cast<std::size_t>(length) < buffer.size()) {
                std::string exe(buffer.data(), static_cast<std::size_t>(length));
                application_path = FromUtf8(exe.substr(0, exe.rfind('/') + 1).c_str());
                break;
            }
            buffer.resize(buffer.size() * 2);
        }
    }
    return application_path;
}
