#pragma once
// Small helpers shared by the tests of the settings, log and text helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/base/xlog.h"
#include "core/base/config_registry_reader.h"

// A fresh folder under the system temporary folder, removed with its content
// when the object goes.
class TTempFolder {
public:
    TTempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sbtestXXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TTempFolder()
    {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
    std::string File(const std::string& name) const { return (path / name).string(); }
    std::wstring WFile(const std::string& name) const
    {
        std::string narrow = File(name);
        return std::wstring(narrow.begin(), narrow.end());
    }
    std::filesystem::path path;
};

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The UTF-16LE bytes of ASCII text.
inline std::string Utf16Le(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The log written to "log.txt" in a fresh folder and released at the end.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override { TXLog::Instance()->SetDestination(folder.WFile("log.txt")); }
    void TearDown() override { TXLog::Release(); }
    // Releases the log and returns its text as ASCII, opening line included.
    std::string WholeLogText()
    {
        TXLog::Release();
        std::string bytes = ReadBytes(folder.File("log.txt"));
        std::string text;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += bytes[i];
        return text;
    }
    // The same after the opening line.
    std::string LogText() { return WholeLogText().substr(std::string("Logging started\n").size()); }
    TTempFolder folder;
};

// A settings store whose file turns into a folder between HasValue and the
// read, so that reading it fails.
class VanishingReader : public TRegistryReader {
public:
    using TRegistryReader::TRegistryReader;
    bool HasValue(const std::wstring& key) override
    {
        bool has = TRegistryReader::HasValue(key);
        const std::wstring& path = GetFilePath();
        std::filesystem::path file(std::string(path.begin(), path.end()));
        std::filesystem::remove(file);
        std::filesystem::create_directory(file);
        return has;
    }
};
