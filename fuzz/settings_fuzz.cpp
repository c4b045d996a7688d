// Fuzzes the settings store. The input is the settings file: every value
// named in it is read, one value is set, and the file is read again. A write
// must leave every line it does not set byte for byte as it was, keep every
// other value, give back the value it stored, and change nothing when it is
// repeated.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"

#include "core/base/config_registry_reader.h"
#include "core/platform/text_encoding.h"

namespace {

using namespace fuzz_support;

std::string ReadFile(const std::string& path)
{
    std::string bytes;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("cannot read the settings file");
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof(buffer))) > 0)
        bytes.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return bytes;
}

// The pieces of `bytes` between line feeds (a final line feed leaves an empty
// last piece).
std::vector<std::string> Pieces(const std::string& bytes)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t feed = bytes.find('\n', start);
        if (feed == std::string::npos) {
            pieces.push_back(bytes.substr(start));
            return pieces;
        }
        pieces.push_back(bytes.substr(start, feed - start));
        start = feed + 1;
    }
}

// The text before the first "=" of each piece, trimmed, as a name to ask for;
// a few fixed names besides.
std::vector<std::wstring> Names(const std::vector<std::string>& pieces)
{
    std::vector<std::wstring> names = {L"Database", L"EnableQC", L""};
    for (const std::string& piece : pieces) {
        std::size_t equals = piece.find('=');
        if (equals == std::string::npos)
            continue;
        std::size_t first = 0, last = equals;
        while (first < last && (piece[first] == ' ' || piece[first] == '\t' || piece[first] == '\r'))
            ++first;
        while (last > first && (piece[last - 1] == ' ' || piece[last - 1] == '\t' || piece[last - 1] == '\r'))
            --last;
        names.push_back(FromUtf8(piece.substr(first, last - first).c_str()));
    }
    return names;
}

bool SameName(const std::wstring& a, const std::wstring& b)
{
    auto fold = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

struct TRead {
    bool has;
    std::wstring value;
};

TRead Read(TRegistryReader& reader, const std::wstring& name)
{
    TRead read;
    read.has = reader.HasValue(name);
    reader.GetValue(name, read.value, L"\x1<none>");
    return read;
}

// `after` is `before` with at most one line changed (keeping the text up to
// its first "="), or with up to four lines put in at one place; the last line,
// when it had no line end, may have gained one.
// A byte-order mark before the first line stays.
void CheckLines(std::string before, std::string after)
{
    const std::string mark = "\xEF\xBB\xBF";
    if (before.compare(0, 3, mark) == 0) {
        if (after.compare(0, 3, mark) != 0)
            Fail("a write dropped the byte-order mark");
        before.erase(0, 3);
        after.erase(0, 3);
    }
    std::vector<std::string> old_lines = Pieces(before), new_lines = Pieces(after);
    std::size_t limit = std::min(old_lines.size(), new_lines.size());
    std::size_t prefix = 0;
    while (prefix < limit && old_lines[prefix] == new_lines[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (prefix + suffix < limit &&
           old_lines[old_lines.size() - 1 - suffix] == new_lines[new_lines.size() - 1 - suffix])
        ++suffix;
    std::size_t old_changed = old_lines.size() - prefix - suffix;
    std::size_t new_changed = new_lines.size() - prefix - suffix;
    if (old_changed > 1)
        Fail("a write changed more than one line");
    if (new_changed > old_changed + 4)
        Fail("a write added too many lines");
    if (old_changed == 0)
        return;
    const std::string& old_line = old_lines[prefix];
    const std::string& new_line = new_lines[prefix];
    if (prefix + 1 == old_lines.size() && (new_line == old_line || new_line == old_line + "\r"))
        return;  // the last line, given a line end
    std::size_t equals = old_line.find('=');
    if (new_changed != 1 || equals == std::string::npos || new_line.compare(0, equals + 1, old_line, 0, equals + 1) != 0)
        Fail("a write changed a line it does not set");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetTarget("settings_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 8192)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string file = Folder() + "/Sorbelbench.ini";
    WriteFile(file, input, "cannot write the settings file");
    TRegistryReader reader(L"", FromUtf8(Folder().c_str()));

    std::vector<std::wstring> names = Names(Pieces(input));
    std::vector<TRead> reads;
    for (const std::wstring& name : names)
        reads.push_back(Read(reader, name));

    // The name set is picked by the first byte; the value, made of the last
    // bytes, has control characters, blanks, backslashes and non-ASCII text.
    const std::wstring key = names[size > 0 ? data[0] % names.size() : 0];
    std::wstring value;
    for (std::size_t i = size > 8 ? size - 8 : 0; i < size; ++i)
        value += data[i] < 0x80 ? static_cast<wchar_t>(data[i]) : static_cast<wchar_t>(0x100 + data[i]);

    reader.SetValue(key, value);
    const std::string written = ReadFile(file);
    CheckLines(input, written);

    TRead stored = Read(reader, key);
    if (!stored.has || stored.value != value)
        Fail("the value set is not read back");
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (SameName(names[i], key))
            continue;
        TRead now = Read(reader, names[i]);
        if (now.has != reads[i].has || now.value != reads[i].value)
            Fail("a write changed another value");
    }

    reader.SetValue(key, value);
    if (ReadFile(file) != written)
        Fail("writing the same value again changed the file");
    return 0;
}
