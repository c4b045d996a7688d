/*
 * Keeps string settings in a UTF-8 text file in INI form, and reads or changes the values of its
 * [Common] section. Every lookup or change reads the whole file afresh into TIniLine records, one
 * per line, each keeping the line's text as read. Lookups walk these records. SetValue rewrites
 * the text of one record or adds records, then writes every line back through a temporary file
 * that is renamed over the old one. The file's path is fixed when the reader is made, from a
 * folder (by default the user's configuration folder) and a key name that becomes the file name.
 */
#include "vcl/config_registry_reader.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/sorbel_core_common.h"
#include "core/xlog.h"
#include "vcl/sorbel_vcl_common.h"

// The settings file is UTF-8 text:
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

// Compared without regard to ASCII case, so [common] or [COMMON] in the file is the same section;
// new headers are written with this spelling.
const wchar_t* const SectionName = L"Common";
// File name used when the key name given is empty.
const wchar_t* const DefaultKeyName = L"Sorbelbench.ini";

// Folds only the ASCII capitals A to Z; any other character, accented letters included, must match
// exactly.
wchar_t FoldCase(wchar_t c) { return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c; }

bool EqualNoCase(const std::wstring& a, const std::wstring& b)
{
    // Strings of different lengths can never match, and checking this first keeps the loop below
    // within both strings.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    return true;
}

// Only blank and tab count as line blanks; other whitespace stays part of a name or value.
bool IsLineBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring TrimBlanks(const std::wstring& text)
{
    std::size_t first = 0, last = text.size();
    while (first < last && IsLineBlank(text[first]))
        ++first;
    while (last > first && IsLineBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// Turns text into the form one side of an entry line takes, the inverse of Unescape. Spaces are
// escaped only at either end, because ParseLine trims the blanks around a name; inner spaces stay
// as they are. For example a value "  a b " becomes "\s\sa b\s".
std::wstring Escape(const std::wstring& text, bool is_name)
{
    static const wchar_t* const hex = L"0123456789ABCDEF";
    // For text of spaces only, lead reaches the end, so every space counts as outer and is
    // escaped.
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
            // Control characters and DEL are written as two hex digits, which is enough since all
            // are below 0x80. In names, "=" is escaped so that the first "=" of the line stays the
            // separator, and a leading "[", ";" or "#" is escaped so that the line is not read as
            // a section header or a comment.
            out += L"\\x";
            // High nibble first: a character 0x1B gives "1" then "B".
            out += hex[(c >> 4) & 0xF];
            out += hex[c & 0xF];
        } else
            out += c;
    }
    return out;
}

// Reverses Escape. A backslash at the very end, or before a character with no escape meaning, is
// kept as written, as is "\x" not followed by two hex digits; the character after the backslash is
// then copied on the next pass.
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
            // Needs two characters after the "x", and a non-negative HexDigit result counts as a
            // digit. For "\x1B" the character 0x1B is added and i skips the three characters after
            // the backslash.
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

// One line of the settings file, as read.
struct TIniLine {
    // The line exactly as read, without its line end. SetValue writes this back, so lines it does
    // not change keep their form, comments and blank lines included.
    std::wstring text;
    // Other covers blank lines, comments, a "[" line without a closing "]", and lines with no "=".
    enum { Other, Section, Entry } kind = Other;
    std::wstring name;  // section name or entry name, unescaped
    std::wstring value; // entry value, unescaped
};

// Sorts one line into a kind. The section and comment tests use the trimmed line, but the "=" is
// searched in the raw text and the value is taken untrimmed after it, so "Key = v " gives the name
// "Key" and the value " v ".
TIniLine ParseLine(const std::wstring& text)
{
    TIniLine line;
    line.text = text;
    std::wstring trimmed = TrimBlanks(text);
    if (trimmed.empty() || trimmed[0] == L';' || trimmed[0] == L'#')
        return line;
    if (trimmed[0] == L'[') {
        if (trimmed.back() == L']') {
            line.kind = TIniLine::Section;
            // Blanks inside the brackets are dropped, so "[ Common ]" names the section Common.
            // Section names are not unescaped.
            line.name = TrimBlanks(trimmed.substr(1, trimmed.size() - 2));
        }
        return line;
    }
    // Names have their "=" escaped, so the first "=" is the separator and any later one belongs to
    // the value.
    std::size_t equals = text.find(L'=');
    if (equals == std::wstring::npos)
        return line;
    line.kind = TIniLine::Entry;
    line.name = Unescape(TrimBlanks(text.substr(0, equals)));
    line.value = Unescape(text.substr(equals + 1));
    return line;
}

std::string Narrow(const std::wstring& path) { return WStringToUtf8(path); }

std::string ErrorText(int error) { return std::strerror(error); }

// Reads the settings file. No file gives no lines; any other failure throws.
std::vector<TIniLine> ReadIni(const std::wstring& path)
{
    std::vector<TIniLine> lines;
    std::string narrow = Narrow(path);
    // O_CLOEXEC keeps the descriptor out of any program this process starts.
    int fd = ::open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file, or a path component that is not a folder, reads as an empty settings
        // file. Lookups then find no value, and SetValue creates the file.
        if (errno == ENOENT || errno == ENOTDIR)
            return lines;
        throw std::logic_error("Cannot read the settings file " + narrow + ": " + ErrorText(errno));
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0) {
            // A read cut short by a signal is retried; any other error closes the descriptor
            // before throwing.
            if (errno == EINTR)
                continue;
            // errno is saved first, because close may overwrite it.
            int error = errno;
            ::close(fd);
            throw std::logic_error("Cannot read the settings file " + narrow + ": " + ErrorText(error));
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    std::size_t start = 0;
    // Splits on line feeds and drops one carriage return before each, so a file with CRLF line
    // ends reads the same. A final line feed gives no empty last line, since start then equals the
    // size; blank lines inside the file stay as Other records.
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(ParseLine(FromUtf8(line.c_str())));
        start = end + 1;
    }
    return lines;
}

// The value of `key` in [Common]; the first entry of that name counts.
std::optional<std::wstring> FindValue(const std::vector<TIniLine>& lines, const std::wstring& key)
{
    // Each [Common] header turns matching on and every other header turns it off. Entries before
    // the first header are therefore never found, and a repeated [Common] section is searched too.
    bool in_section = false;
    for (const TIniLine& line : lines) {
        if (line.kind == TIniLine::Section)
            in_section = EqualNoCase(line.name, SectionName);
        else if (in_section && line.kind == TIniLine::Entry && EqualNoCase(line.name, key))
            return line.value;
    }
    return std::nullopt;
}

// Writes the whole content to a temporary file beside the target, flushes it with fsync and
// renames it over the target, so the file holds either the old or the new content, never part of
// it. The temporary file sits in the same folder so that the rename stays within one file system.
void WriteIniAtomically(const std::wstring& path, const std::string& content)
{
    std::filesystem::path file(Narrow(path));
    std::filesystem::path folder = file.parent_path();
    std::error_code ec;
    if (!folder.empty()) {
        // Missing folders on the path are made; a folder that already exists is no error.
        std::filesystem::create_directories(folder, ec);
        if (ec)
            throw std::logic_error("Cannot create the settings folder " + folder.string() + ": " + ec.message());
    }
    // mkstemp replaces the six X's in place with unique characters and creates the file with
    // owner-only access.
    std::string temp = file.string() + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw std::logic_error("Cannot write the settings file " + file.string() + ": " + ErrorText(errno));
    const char* data = content.data();
    std::size_t left = content.size();
    int error = 0;
    while (left > 0) {
        // write may take fewer bytes than asked; the loop goes on from where it stopped, and
        // retries after a signal.
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // The first error is kept, and fsync and rename are skipped once an error has occurred; close
    // runs either way to free the descriptor.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.c_str(), file.c_str()) != 0)
        error = errno;
    // On failure the temporary file is removed and the target is left as it was.
    if (error != 0) {
        ::unlink(temp.c_str());
        throw std::logic_error("Cannot write the settings file " + file.string() + ": " + ErrorText(error));
    }
}

// Finds where the settings file lives by default. XDG_CONFIG_HOME counts only when it holds an
// absolute path. Otherwise the home folder comes from HOME, else from the user database, with
// "/.config" added; for HOME=/home/lab the folder is /home/lab/.config.
std::wstring DefaultSettingsFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return FromUtf8(xdg);
    std::string home;
    const char* home_env = std::getenv("HOME");
    if (home_env != nullptr && home_env[0] != '\0') {
        home = home_env;
    } else {
        struct passwd entry {};
        struct passwd* result = nullptr;
        // getpwuid_r puts the entry's strings into this buffer; a failure or a missing entry
        // leaves home empty.
        std::vector<char> buffer(16384);
        if (getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
            result->pw_dir != nullptr)
            home = result->pw_dir;
    }
    if (home.empty())
        throw std::logic_error("Cannot find the settings folder: neither XDG_CONFIG_HOME nor HOME is set");
    return FromUtf8((home + "/.config").c_str());
}

}  // namespace

TRegistryReader::TRegistryReader(const std::wstring& key_name)
{
    // Throws std::logic_error when no home folder can be found.
    SetLocation(key_name, DefaultSettingsFolder());
}

TRegistryReader::TRegistryReader(const std::wstring& key_name, const std::wstring& folder)
{
    SetLocation(key_name, folder);
}

TRegistryReader::~TRegistryReader() = default;

void TRegistryReader::SetLocation(const std::wstring& key_name, const std::wstring& folder)
{
    // The key name becomes the file name inside the folder. ".", "..", a "/" or a NUL could make
    // it name another place or cut the path short, so these are refused.
    std::wstring name = key_name.empty() ? std::wstring(DefaultKeyName) : key_name;
    if (name == L"." || name == L".." || name.find(L'/') != std::wstring::npos ||
        name.find(L'\0') != std::wstring::npos)
        throw std::invalid_argument("Invalid settings key name: " + WStringToUtf8(name));
    file_path = folder;
    // A slash is added only when missing; an empty folder gives a path relative to the current
    // folder.
    if (!file_path.empty() && file_path.back() != L'/')
        file_path += L'/';
    file_path += name;
}

bool TRegistryReader::HasValue(const std::wstring& key)
{
    // Any failure reading or decoding the file is taken as no value.
    try {
        return FindValue(ReadIni(file_path), key).has_value();
    } catch (...) {
        return false;
    }
}

bool TRegistryReader::GetValue(const std::wstring& key, std::wstring& value, const std::wstring& default_value)
{
    // value holds the default unless a stored value is found. The result is true only when the
    // value found differs from default_value, so a stored value equal to the default also returns
    // false.
    value = default_value;
    if (HasValue(key)) {
        try {
            // The file is read again here, so if the entry is gone by now, the default is used.
            std::optional<std::wstring> stored = FindValue(ReadIni(file_path), key);
            value = stored ? *stored : default_value;
        } catch (...) {
            TXLog::Instance()->Stream() << L"vcl\\config_registry_reader(57):Error reading registry key " << key
                                        << L"\n";
            value = default_value;
        }
    }
    return value != default_value;
}

// Changes the first entry named key (ASCII case ignored) in any [Common] section, or adds one,
// then writes the file back. Failures reading or writing the file throw std::logic_error.
void TRegistryReader::SetValue(const std::wstring& key, const std::wstring& value)
{
    std::vector<TIniLine> lines = ReadIni(file_path);
    bool in_section = false, replaced = false;
    std::size_t insert_at = lines.size();
    bool section_found = false;
    // insert_at starts after the first [Common] header and moves past each entry of a [Common]
    // section. A new entry therefore follows the last such entry, ahead of any blank or comment
    // lines after it. For [Common], A=1, [Other], B=2 the new entry goes in at index 2, before
    // [Other].
    for (std::size_t i = 0; i < lines.size(); ++i) {
        TIniLine& line = lines[i];
        if (line.kind == TIniLine::Section) {
            in_section = EqualNoCase(line.name, SectionName);
            if (in_section && !section_found) {
                section_found = true;
                insert_at = i + 1;
            }
        } else if (in_section && line.kind == TIniLine::Entry) {
            // Only the first match is rewritten. Later entries of the same name stay, but
            // FindValue never reaches them. Only the record's text changes, and only the text is
            // written out.
            if (!replaced && EqualNoCase(line.name, key)) {
                // The stored name keeps its spelling.
                line.text = Escape(line.name, true) + L"=" + Escape(value, false);
                replaced = true;
            }
            if (section_found && !replaced)
                insert_at = i + 1;
        }
    }
    if (!replaced) {
        TIniLine entry;
        entry.text = Escape(key, true) + L"=" + Escape(value, false);
        if (section_found) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), entry);
        } else {
            // Drop the empty remainder after a final line feed before appending.
            while (!lines.empty() && lines.back().text.empty())
                lines.pop_back();
            // A blank line separates the new section from the text above it.
            if (!lines.empty())
                lines.push_back(TIniLine{});
            TIniLine header;
            header.text = std::wstring(L"[") + SectionName + L"]";
            lines.push_back(header);
            lines.push_back(entry);
        }
    }
    // Trailing blank lines are dropped, and each kept line is written with a line feed, so the
    // file ends in exactly one line feed and CRLF line ends become LF.
    while (!lines.empty() && lines.back().text.empty())
        lines.pop_back();
    std::string content;
    for (const TIniLine& line : lines)
        content += WStringToUtf8(line.text) + "\n";
    WriteIniAtomically(file_path, content);
}

// Returns the program's folder with a trailing "/", taken from the /proc/self/exe link, and keeps
// it for later calls. On failure it returns empty, and the next call tries again.
std::wstring TRegistryReader::GetApplicationPath()
{
    if (application_path.empty()) {
        std::vector<char> buffer(4096);
        for (;;) {
            ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
            if (length < 0)
                return application_path;
            // readlink neither ends the text with a NUL nor reports truncation. A length equal to
            // the buffer size may be cut short, so the buffer doubles and the link is read again.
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
